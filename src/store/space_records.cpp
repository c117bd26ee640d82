/*
 * Ties the JSON keys of a space to its record's fields; all four keys are required, both times
 * included.
 */
#include "store/space_records.h"

#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD(store::SpaceRecord, "SpaceRecord",
    required("id", &R::id), required("name", &R::name), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(SpaceRecord)

}  // namespace vantor::store
