#pragma once

// Long-term memory items, the history of their changes, and the wander brainstorm
// history. Times are JSON integers of epoch milliseconds. Every key is written in both
// forms, an absent optional value as null.
//
// The memory folder's loaders read array-shaped list elements with
// `record_io::from_value<UserMemoryRecord>` / `<MemoryHistoryRecord>` (one element per
// key in table order; errors carry no position).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor {

struct UserMemoryRecord {
  std::string id;
  std::string content;
  std::string type;
  std::vector<std::string> tags;
  std::vector<std::string> entities;
  std::optional<std::string> scope;
  std::optional<std::string> space_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<Json> source;         // e.g. {"kind": "tool"}; a stored null reads as absent
  std::optional<double> confidence;   // written as null when not finite
  std::int64_t created_at = 0;
  std::optional<std::int64_t> updated_at;
  std::optional<std::int64_t> last_accessed;
  std::optional<std::string> status;  // "active" or "archived"
  std::optional<std::int64_t> archived_at;
  std::optional<std::string> archive_reason;
  std::optional<std::string> origin_id;
  std::optional<std::string> canonical_key;
  std::optional<std::int64_t> revision;
  std::optional<std::int64_t> last_conflict_at;

  bool operator==(const UserMemoryRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(UserMemoryRecord);

// A JSON value held as its compact text. A history entry keeps a memory's whole value
// (before and after its change) for as long as the program runs, and as a parsed tree
// that costs several times its text. Read and written as the value it holds: the same
// bytes in every file and answer. Two are equal when their texts are.
class CompactJson {
 public:
  CompactJson() = default;
  CompactJson(const Json& value);  // NOLINT(google-explicit-constructor): a value is taken as it is
  Json value() const;
  const std::string& text() const { return text_; }
  bool operator==(const CompactJson&) const = default;
  friend bool operator==(const CompactJson& held, const Json& value) { return held.value() == value; }

 private:
  std::string text_;
};

// One change made to a memory item, with the item's JSON value form before and after.
struct MemoryHistoryRecord {
  std::string id;
  std::string memory_id;
  std::string origin_id;
  std::string action;  // "create", "update", "archive" or "delete"
  std::optional<std::string> reason;
  std::int64_t timestamp = 0;
  std::optional<CompactJson> before;
  std::optional<CompactJson> after;
  std::optional<std::string> archived_memory_id;

  bool operator==(const MemoryHistoryRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(MemoryHistoryRecord);

// A digest (SipHash-1-3) of every field of a record: two records with the same digest
// are taken as equal, so a text written for one serves the other. A JSON value is fed
// with the kind of each node: equal values written differently (1 and 1.0) differ.
std::uint64_t record_digest(const UserMemoryRecord& memory);
std::uint64_t record_digest(const MemoryHistoryRecord& entry);

// One finished wander run. "items" and "result" are compact JSON written into texts.
struct WanderHistoryRecord {
  std::string id;
  std::string items;
  std::string result;
  std::int64_t created_at = 0;

  bool operator==(const WanderHistoryRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(WanderHistoryRecord);

}  // namespace vantor
