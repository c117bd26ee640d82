#include "store/space_records.h"

#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(SpaceRecord, "SpaceRecord",
    required("id", &R::id), required("name", &R::name), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

VANTOR_DEFINE_RECORD_IO(SpaceRecord)

}  // namespace vantor
