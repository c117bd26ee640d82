// How each row of the previous generation's record tables becomes a store record: the
// select list each table is read with (every key present, whether or not the old
// table had the column) and the readers that turn the row's JSON values into fields.

#include <functional>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/shared_text.h"
#include "base/text_helpers.h"
#include "migration/legacy_import.h"
#include "runtime_records/session_records.h"
#include "store/app_store.h"

namespace vantor::migration {

namespace {

using Form = LegacyColumn::Form;

const Json* member(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

std::string text_or(const Json& row, std::string_view key, std::string_view fallback) {
  const Json* value = member(row, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::string(fallback);
}

std::optional<std::string> optional_text(const Json& row, std::string_view key) {
  const Json* value = member(row, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Only a JSON integer within the signed 64-bit range counts; reals and texts do not.
std::optional<std::int64_t> optional_integer(const Json& row, std::string_view key) {
  const Json* value = member(row, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  return std::nullopt;
}

std::int64_t integer(const Json& row, std::string_view key) {
  return optional_integer(row, key).value_or(0);
}

bool flag(const Json& row, std::string_view key) { return integer(row, key) != 0; }

// A text holding a JSON array of strings, read untrimmed; anything else is no list.
std::vector<std::string> string_list(const Json& row, std::string_view key) {
  const Json* value = member(row, key);
  if (!value || !value->is_string()) return {};
  auto parsed = parse_json(value->get_ref<const std::string&>());
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const Json& element : *parsed) {
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

// One column of a previous-generation table and where its value lands in the record.
template <class R>
struct LegacyField {
  LegacyColumn column;
  std::function<void(const Json& row, R& out)> read;
};

// A record's columns, once: the select list and the mapping both come from it.
template <class R>
struct LegacyTable {
  std::vector<LegacyColumn> columns;
  std::vector<std::function<void(const Json& row, R& out)>> readers;

  LegacyTable(std::initializer_list<LegacyField<R>> fields) {
    for (const auto& field : fields) {
      columns.push_back(field.column);
      readers.push_back(field.read);
    }
  }

  R read(const Json& row) const {
    R out;
    for (const auto& reader : readers) reader(row, out);
    return out;
  }
};

template <class M>
constexpr bool is_text_v = std::is_same_v<M, std::string> || std::is_same_v<M, SharedText>;

// What stands in for a missing column, by the kind of field it fills: the text's own
// fallback as an SQL literal, 0 for numbers and flags, an empty JSON list for a list.
template <class M>
std::string fallback_sql(std::string_view text) {
  if constexpr (is_text_v<M>) {
    std::string literal = "'";
    for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'";
  } else if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::int64_t>) {
    return "0";
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    return "'[]'";
  } else {
    return "null";
  }
}

template <class M>
void read_member(const Json& row, std::string_view key, std::string_view fallback, M& out) {
  if constexpr (is_text_v<M>) {
    out = text_or(row, key, fallback);
  } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
    out = optional_text(row, key);
  } else if constexpr (std::is_same_v<M, bool>) {
    out = flag(row, key);
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    out = integer(row, key);
  } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
    out = optional_integer(row, key);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    out = string_list(row, key);
  } else {
    static_assert(std::is_same_v<M, std::optional<Json>>, "no legacy reading for this field");
    out = optional_json_text_field(row, key);
  }
}

// The row's `key`, selected from `column` in `form`, read into `member`; a text takes
// `fallback` when the row has none.
template <class R, class M>
LegacyField<R> column_into(Form form, std::string key, std::string column, M R::*member,
                           std::string fallback = "") {
  LegacyColumn selected{key, std::move(column), form, "", fallback_sql<M>(fallback)};
  if (form == Form::WithDefault) selected.default_sql = selected.fallback_sql;
  return {std::move(selected), [key = std::move(key), fallback = std::move(fallback), member](const Json& row, R& out) {
            read_member(row, key, fallback, out.*member);
          }};
}

// The column as stored.
template <class R, class M>
LegacyField<R> stored(std::string key, M R::*member, std::string fallback = "") {
  std::string column = key;
  return column_into(Form::AsStored, std::move(key), std::move(column), member, std::move(fallback));
}

// The column cast to text (times the old tables kept as numbers or texts).
template <class R, class M>
LegacyField<R> cast_text(std::string key, M R::*member, std::string fallback) {
  std::string column = key;
  return column_into(Form::CastText, std::move(key), std::move(column), member, std::move(fallback));
}

// The stored value, or the fallback when it is NULL; the same stands in for a missing
// column.
template <class R, class M>
LegacyField<R> with_default(std::string key, M R::*member, std::string fallback = "") {
  std::string column = key;
  return column_into(Form::WithDefault, std::move(key), std::move(column), member, std::move(fallback));
}

}  // namespace

std::optional<Json> optional_json_text_field(const Json& row, std::string_view key) {
  const Json* value = member(row, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return *value;
  const std::string& text = value->get_ref<const std::string&>();
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto parsed = parse_json(trimmed)) return std::move(*parsed);
  return Json(text);
}

namespace {

const LegacyTable<store::SpaceRecord>& space_table() {
  using R = store::SpaceRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), stored("name", &R::name, "未命名空间"),
      cast_text("created_at", &R::created_at, "0"), cast_text("updated_at", &R::updated_at, "0")};
  return table;
}

const LegacyTable<store::ChatSessionRecord>& chat_session_table() {
  using R = store::ChatSessionRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), with_default("title", &R::title, "New Chat"),
      cast_text("created_at", &R::created_at, "0"), cast_text("updated_at", &R::updated_at, "0"),
      stored("metadata", &R::metadata)};
  return table;
}

const LegacyTable<store::ChatMessageRecord>& chat_message_table() {
  using R = store::ChatMessageRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), stored("session_id", &R::session_id), with_default("role", &R::role, "assistant"),
      with_default("content", &R::content),
      // The old table kept the time as a number; the record holds its digits.
      {{"timestamp", "timestamp", Form::AsStored, "", "0"},
       [](const Json& row, R& out) { out.created_at = std::to_string(integer(row, "timestamp")); }}};
  return table;
}

const LegacyTable<runtime_records::SessionTranscriptRecord>& transcript_table() {
  using R = runtime_records::SessionTranscriptRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), stored("session_id", &R::session_id),
      with_default("record_type", &R::record_type, "message"), with_default("role", &R::role, "assistant"),
      with_default("content", &R::content), column_into(Form::AsStored, "payload", "payload_json", &R::payload),
      stored("created_at", &R::created_at)};
  return table;
}

const LegacyTable<runtime_records::SessionCheckpointRecord>& checkpoint_table() {
  using R = runtime_records::SessionCheckpointRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), stored("session_id", &R::session_id),
      with_default("checkpoint_type", &R::checkpoint_type, "checkpoint"), with_default("summary", &R::summary),
      column_into(Form::AsStored, "payload", "payload_json", &R::payload), stored("created_at", &R::created_at)};
  return table;
}

const LegacyTable<runtime_records::SessionToolResultRecord>& tool_result_table() {
  using R = runtime_records::SessionToolResultRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), stored("session_id", &R::session_id), with_default("call_id", &R::call_id),
      with_default("tool_name", &R::tool_name), stored("command", &R::command), stored("success", &R::success),
      stored("result_text", &R::result_text), stored("summary_text", &R::summary_text),
      stored("prompt_text", &R::prompt_text), stored("original_chars", &R::original_chars),
      stored("prompt_chars", &R::prompt_chars), stored("truncated", &R::truncated),
      column_into(Form::AsStored, "payload", "payload_json", &R::payload), stored("created_at", &R::created_at),
      stored("updated_at", &R::updated_at)};
  return table;
}

const LegacyTable<store::WanderHistoryRecord>& wander_history_table() {
  using R = store::WanderHistoryRecord;
  static const LegacyTable<R> table{stored("id", &R::id), with_default("items", &R::items),
                                    with_default("result", &R::result), stored("created_at", &R::created_at)};
  return table;
}

const LegacyTable<store::UserMemoryRecord>& memory_table() {
  using R = store::UserMemoryRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), with_default("content", &R::content), with_default("type", &R::type, "general"),
      with_default("tags", &R::tags), stored("created_at", &R::created_at), stored("updated_at", &R::updated_at),
      stored("last_accessed", &R::last_accessed)};
  return table;
}

const LegacyTable<store::ArchiveProfileRecord>& archive_profile_table() {
  using R = store::ArchiveProfileRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), with_default("name", &R::name, "未命名档案"), stored("platform", &R::platform),
      stored("goal", &R::goal), stored("domain", &R::domain), stored("audience", &R::audience),
      with_default("tone_tags", &R::tone_tags), stored("created_at", &R::created_at),
      stored("updated_at", &R::updated_at)};
  return table;
}

const LegacyTable<store::ArchiveSampleRecord>& archive_sample_table() {
  using R = store::ArchiveSampleRecord;
  static const LegacyTable<R> table{
      stored("id", &R::id), stored("profile_id", &R::profile_id), stored("title", &R::title),
      stored("content", &R::content), stored("excerpt", &R::excerpt), with_default("tags", &R::tags),
      with_default("images", &R::images), stored("platform", &R::platform), stored("source_url", &R::source_url),
      stored("sample_date", &R::sample_date), stored("is_featured", &R::is_featured),
      stored("created_at", &R::created_at)};
  return table;
}

}  // namespace

const std::vector<LegacyColumn>& space_columns() { return space_table().columns; }
const std::vector<LegacyColumn>& chat_session_columns() { return chat_session_table().columns; }
const std::vector<LegacyColumn>& chat_message_columns() { return chat_message_table().columns; }
const std::vector<LegacyColumn>& transcript_columns() { return transcript_table().columns; }
const std::vector<LegacyColumn>& checkpoint_columns() { return checkpoint_table().columns; }
const std::vector<LegacyColumn>& tool_result_columns() { return tool_result_table().columns; }
const std::vector<LegacyColumn>& wander_history_columns() { return wander_history_table().columns; }
const std::vector<LegacyColumn>& memory_columns() { return memory_table().columns; }
const std::vector<LegacyColumn>& archive_profile_columns() { return archive_profile_table().columns; }
const std::vector<LegacyColumn>& archive_sample_columns() { return archive_sample_table().columns; }

std::optional<store::SpaceRecord> space_from_row(const Json& row) {
  store::SpaceRecord space = space_table().read(row);
  space.id = std::string(trim_text(space.id));
  if (space.id.empty()) return std::nullopt;
  return space;
}

store::UserMemoryRecord memory_from_row(const Json& row) {
  store::UserMemoryRecord memory = memory_table().read(row);
  memory.scope = "user";
  memory.source = Json{{"kind", "legacy_import"}};
  memory.confidence = 0.75;
  return memory;
}

store::ChatSessionRecord chat_session_from_row(const Json& row) { return chat_session_table().read(row); }
store::ChatMessageRecord chat_message_from_row(const Json& row) { return chat_message_table().read(row); }
runtime_records::SessionTranscriptRecord transcript_from_row(const Json& row) { return transcript_table().read(row); }
runtime_records::SessionCheckpointRecord checkpoint_from_row(const Json& row) { return checkpoint_table().read(row); }
runtime_records::SessionToolResultRecord tool_result_from_row(const Json& row) { return tool_result_table().read(row); }
store::WanderHistoryRecord wander_history_from_row(const Json& row) { return wander_history_table().read(row); }
store::ArchiveProfileRecord archive_profile_from_row(const Json& row) { return archive_profile_table().read(row); }
store::ArchiveSampleRecord archive_sample_from_row(const Json& row) { return archive_sample_table().read(row); }

}  // namespace vantor::migration
