#include "store/memory_records.h"

#include <cmath>

#include "record_io/codec.h"

namespace vantor {

// In the array form the keys from "entities" to "confidence" may be left off the end of
// the array and take their missing-key values, so they are `defaulted` (an empty list
// or an empty optional); the keys after "createdAt" need their element.
template <>
struct record_io::Schema<UserMemoryRecord> {
  using R = UserMemoryRecord;
  static constexpr std::string_view name = "UserMemoryRecord";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("content", &R::content), required("type", &R::type),
      required("tags", &R::tags), defaulted("entities", &R::entities),
      defaulted("scope", &R::scope), defaulted("spaceId", &R::space_id),
      defaulted("projectId", &R::project_id), defaulted("sessionId", &R::session_id),
      defaulted("source", &R::source), defaulted("confidence", &R::confidence),
      required("createdAt", &R::created_at), optional("updatedAt", &R::updated_at),
      optional("lastAccessed", &R::last_accessed), optional("status", &R::status),
      optional("archivedAt", &R::archived_at), optional("archiveReason", &R::archive_reason),
      optional("originId", &R::origin_id), optional("canonicalKey", &R::canonical_key),
      optional("revision", &R::revision), optional("lastConflictAt", &R::last_conflict_at));
};

template <>
struct record_io::Schema<MemoryHistoryRecord> {
  using R = MemoryHistoryRecord;
  static constexpr std::string_view name = "MemoryHistoryRecord";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("memoryId", &R::memory_id),
      required("originId", &R::origin_id), required("action", &R::action),
      optional("reason", &R::reason), required("timestamp", &R::timestamp),
      optional("before", &R::before), optional("after", &R::after),
      optional("archivedMemoryId", &R::archived_memory_id));
};

template <>
struct record_io::Schema<WanderHistoryRecord> {
  using R = WanderHistoryRecord;
  static constexpr std::string_view name = "WanderHistoryRecord";
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("items", &R::items),
                      required("result", &R::result), required("createdAt", &R::created_at));
};

namespace {

// A confidence that is infinite or not a number has no JSON form: both writers give
// null, which reads back as absent.
template <class J>
J with_finite_memory_confidence(J written) {
  J& confidence = written["confidence"];
  if (confidence.is_number_float() && !std::isfinite(confidence.template get<double>())) {
    confidence = nullptr;
  }
  return written;
}

}  // namespace

bool read_record_text(JsonCursor& cursor, UserMemoryRecord& out) {
  return record_io::read_record_text_impl(cursor, out);
}
bool read_record_value(Json&& value, UserMemoryRecord& out, std::string& error) {
  return record_io::read_record_value_impl(std::move(value), out, error);
}
OrderedJson write_record_ordered(const UserMemoryRecord& record) {
  return with_finite_memory_confidence(record_io::write_ordered_impl(record));
}
Json write_record_value(const UserMemoryRecord& record) {
  return with_finite_memory_confidence(record_io::write_value_impl(record));
}

VANTOR_DEFINE_RECORD_IO(MemoryHistoryRecord)
VANTOR_DEFINE_RECORD_IO(WanderHistoryRecord)

}  // namespace vantor
