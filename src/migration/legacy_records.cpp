// How each row of the previous generation's record tables becomes a store record: the
// select list each table is read with (every key present, whether or not the old
// table had the column) and the readers that turn the row's JSON values into fields.

#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "migration/legacy_import.h"
#include "runtime_records/session_records.h"
#include "store/app_store.h"

namespace vantor::migration {

namespace {

using Form = LegacyColumn::Form;

LegacyColumn as_stored(std::string key, std::string column, std::string fallback) {
  return {std::move(key), std::move(column), Form::AsStored, "", std::move(fallback)};
}

LegacyColumn cast_text(std::string key, std::string column, std::string fallback) {
  return {std::move(key), std::move(column), Form::CastText, "", std::move(fallback)};
}

// The stored value, or `value_sql` when it is NULL; the same SQL stands in for a
// missing column.
LegacyColumn with_default(std::string key, std::string column, const std::string& value_sql) {
  return {std::move(key), std::move(column), Form::WithDefault, value_sql, value_sql};
}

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

const std::vector<LegacyColumn>& space_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      as_stored("name", "name", "'未命名空间'"),
      cast_text("created_at", "created_at", "'0'"),
      cast_text("updated_at", "updated_at", "'0'"),
  };
  return columns;
}

const std::vector<LegacyColumn>& chat_session_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      with_default("title", "title", "'New Chat'"),
      cast_text("created_at", "created_at", "'0'"),
      cast_text("updated_at", "updated_at", "'0'"),
      as_stored("metadata", "metadata", "null"),
  };
  return columns;
}

const std::vector<LegacyColumn>& chat_message_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      as_stored("session_id", "session_id", "''"),
      with_default("role", "role", "'assistant'"),
      with_default("content", "content", "''"),
      as_stored("timestamp", "timestamp", "0"),
  };
  return columns;
}

const std::vector<LegacyColumn>& transcript_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      as_stored("session_id", "session_id", "''"),
      with_default("record_type", "record_type", "'message'"),
      with_default("role", "role", "'assistant'"),
      with_default("content", "content", "''"),
      as_stored("payload", "payload_json", "null"),
      as_stored("created_at", "created_at", "0"),
  };
  return columns;
}

const std::vector<LegacyColumn>& checkpoint_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      as_stored("session_id", "session_id", "''"),
      with_default("checkpoint_type", "checkpoint_type", "'checkpoint'"),
      with_default("summary", "summary", "''"),
      as_stored("payload", "payload_json", "null"),
      as_stored("created_at", "created_at", "0"),
  };
  return columns;
}

const std::vector<LegacyColumn>& tool_result_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      as_stored("session_id", "session_id", "''"),
      with_default("call_id", "call_id", "''"),
      with_default("tool_name", "tool_name", "''"),
      as_stored("command", "command", "null"),
      as_stored("success", "success", "0"),
      as_stored("result_text", "result_text", "null"),
      as_stored("summary_text", "summary_text", "null"),
      as_stored("prompt_text", "prompt_text", "null"),
      as_stored("original_chars", "original_chars", "null"),
      as_stored("prompt_chars", "prompt_chars", "null"),
      as_stored("truncated", "truncated", "0"),
      as_stored("payload", "payload_json", "null"),
      as_stored("created_at", "created_at", "0"),
      as_stored("updated_at", "updated_at", "0"),
  };
  return columns;
}

const std::vector<LegacyColumn>& wander_history_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      with_default("items", "items", "''"),
      with_default("result", "result", "''"),
      as_stored("created_at", "created_at", "0"),
  };
  return columns;
}

const std::vector<LegacyColumn>& memory_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      with_default("content", "content", "''"),
      with_default("type", "type", "'general'"),
      with_default("tags", "tags", "'[]'"),
      as_stored("created_at", "created_at", "0"),
      as_stored("updated_at", "updated_at", "null"),
      as_stored("last_accessed", "last_accessed", "null"),
  };
  return columns;
}

const std::vector<LegacyColumn>& archive_profile_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      with_default("name", "name", "'未命名档案'"),
      as_stored("platform", "platform", "null"),
      as_stored("goal", "goal", "null"),
      as_stored("domain", "domain", "null"),
      as_stored("audience", "audience", "null"),
      with_default("tone_tags", "tone_tags", "'[]'"),
      as_stored("created_at", "created_at", "0"),
      as_stored("updated_at", "updated_at", "0"),
  };
  return columns;
}

const std::vector<LegacyColumn>& archive_sample_columns() {
  static const std::vector<LegacyColumn> columns = {
      as_stored("id", "id", "''"),
      as_stored("profile_id", "profile_id", "''"),
      as_stored("title", "title", "null"),
      as_stored("content", "content", "null"),
      as_stored("excerpt", "excerpt", "null"),
      with_default("tags", "tags", "'[]'"),
      with_default("images", "images", "'[]'"),
      as_stored("platform", "platform", "null"),
      as_stored("source_url", "source_url", "null"),
      as_stored("sample_date", "sample_date", "null"),
      as_stored("is_featured", "is_featured", "0"),
      as_stored("created_at", "created_at", "0"),
  };
  return columns;
}

std::optional<SpaceRecord> space_from_row(const Json& row) {
  const Json* id = member(row, "id");
  if (!id || !id->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_text(id->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  SpaceRecord space;
  space.id = std::string(trimmed);
  space.name = text_or(row, "name", "未命名空间");
  space.created_at = text_or(row, "created_at", "0");
  space.updated_at = text_or(row, "updated_at", "0");
  return space;
}

ChatSessionRecord chat_session_from_row(const Json& row) {
  ChatSessionRecord session;
  session.id = text_or(row, "id", "");
  session.title = text_or(row, "title", "New Chat");
  session.created_at = text_or(row, "created_at", "0");
  session.updated_at = text_or(row, "updated_at", "0");
  session.metadata = optional_json_text_field(row, "metadata");
  return session;
}

ChatMessageRecord chat_message_from_row(const Json& row) {
  ChatMessageRecord message;
  message.id = text_or(row, "id", "");
  message.session_id = text_or(row, "session_id", "");
  message.role = text_or(row, "role", "assistant");
  message.content = text_or(row, "content", "");
  message.created_at = std::to_string(integer(row, "timestamp"));
  return message;
}

runtime_records::SessionTranscriptRecord transcript_from_row(const Json& row) {
  runtime_records::SessionTranscriptRecord record;
  record.id = text_or(row, "id", "");
  record.session_id = text_or(row, "session_id", "");
  record.record_type = text_or(row, "record_type", "message");
  record.role = text_or(row, "role", "assistant");
  record.content = text_or(row, "content", "");
  record.payload = optional_json_text_field(row, "payload");
  record.created_at = integer(row, "created_at");
  return record;
}

runtime_records::SessionCheckpointRecord checkpoint_from_row(const Json& row) {
  runtime_records::SessionCheckpointRecord record;
  record.id = text_or(row, "id", "");
  record.session_id = text_or(row, "session_id", "");
  record.checkpoint_type = text_or(row, "checkpoint_type", "checkpoint");
  record.summary = text_or(row, "summary", "");
  record.payload = optional_json_text_field(row, "payload");
  record.created_at = integer(row, "created_at");
  return record;
}

runtime_records::SessionToolResultRecord tool_result_from_row(const Json& row) {
  runtime_records::SessionToolResultRecord record;
  record.id = text_or(row, "id", "");
  record.session_id = text_or(row, "session_id", "");
  record.call_id = text_or(row, "call_id", "");
  record.tool_name = text_or(row, "tool_name", "");
  record.command = optional_text(row, "command");
  record.success = flag(row, "success");
  record.result_text = optional_text(row, "result_text");
  record.summary_text = optional_text(row, "summary_text");
  record.prompt_text = optional_text(row, "prompt_text");
  record.original_chars = optional_integer(row, "original_chars");
  record.prompt_chars = optional_integer(row, "prompt_chars");
  record.truncated = flag(row, "truncated");
  record.payload = optional_json_text_field(row, "payload");
  record.created_at = integer(row, "created_at");
  record.updated_at = integer(row, "updated_at");
  return record;
}

WanderHistoryRecord wander_history_from_row(const Json& row) {
  WanderHistoryRecord record;
  record.id = text_or(row, "id", "");
  record.items = text_or(row, "items", "");
  record.result = text_or(row, "result", "");
  record.created_at = integer(row, "created_at");
  return record;
}

UserMemoryRecord memory_from_row(const Json& row) {
  UserMemoryRecord memory;
  memory.id = text_or(row, "id", "");
  memory.content = text_or(row, "content", "");
  memory.type = text_or(row, "type", "general");
  memory.tags = string_list(row, "tags");
  memory.scope = "user";
  memory.source = Json{{"kind", "legacy_import"}};
  memory.confidence = 0.75;
  memory.created_at = integer(row, "created_at");
  memory.updated_at = optional_integer(row, "updated_at");
  memory.last_accessed = optional_integer(row, "last_accessed");
  return memory;
}

ArchiveProfileRecord archive_profile_from_row(const Json& row) {
  ArchiveProfileRecord profile;
  profile.id = text_or(row, "id", "");
  profile.name = text_or(row, "name", "未命名档案");
  profile.platform = optional_text(row, "platform");
  profile.goal = optional_text(row, "goal");
  profile.domain = optional_text(row, "domain");
  profile.audience = optional_text(row, "audience");
  profile.tone_tags = string_list(row, "tone_tags");
  profile.created_at = integer(row, "created_at");
  profile.updated_at = integer(row, "updated_at");
  return profile;
}

ArchiveSampleRecord archive_sample_from_row(const Json& row) {
  ArchiveSampleRecord sample;
  sample.id = text_or(row, "id", "");
  sample.profile_id = text_or(row, "profile_id", "");
  sample.title = optional_text(row, "title");
  sample.content = optional_text(row, "content");
  sample.excerpt = optional_text(row, "excerpt");
  sample.tags = string_list(row, "tags");
  sample.images = string_list(row, "images");
  sample.platform = optional_text(row, "platform");
  sample.source_url = optional_text(row, "source_url");
  sample.sample_date = optional_text(row, "sample_date");
  sample.is_featured = integer(row, "is_featured");
  sample.created_at = integer(row, "created_at");
  return sample;
}

}  // namespace vantor::migration
