#include "store/space_records.h"

#include "record_io/codec.h"

namespace vantor {

template <>
struct record_io::Schema<SpaceRecord> {
  using R = SpaceRecord;
  static constexpr std::string_view name = "SpaceRecord";
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("name", &R::name),
                      required("createdAt", &R::created_at), required("updatedAt", &R::updated_at));
};

VANTOR_DEFINE_RECORD_IO(SpaceRecord)

}  // namespace vantor
