#include "memory/payload.h"

#include <charconv>
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"

namespace vantor::memory {

namespace {

// The text at `key` of an object when it is a JSON string; `fallback` otherwise.
std::string_view text_or(const Json& memory, const char* key, std::string_view fallback) {
  auto found = memory.find(key);
  if (found == memory.end() || !found->is_string()) return fallback;
  return found->get_ref<const std::string&>();
}

bool listed(const std::vector<std::string>& accepted, std::string_view value) {
  for (const auto& item : accepted) {
    if (item == value) return true;
  }
  return false;
}

bool string_at_equals(const Json& memory, const char* key, const std::string& wanted) {
  auto found = memory.find(key);
  return found != memory.end() && found->is_string() && found->get_ref<const std::string&>() == wanted;
}

}  // namespace

namespace {

// A number that may also come as its decimal text (the workflow tool's options do).
struct DecimalNumber {
  double value = 0.0;
};

// A list of texts: a JSON list of texts, or one text split at ASCII commas.
struct TextList {
  std::vector<std::string> items;
};

// A field whose presence counts even when its value is null (which clears what it sets).
template <class T>
struct Given {
  bool given = false;
  std::optional<T> value;
};

std::optional<double> parse_decimal(std::string_view digits) {
  // from_chars takes no leading "+", which a written number may carry.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double value = 0.0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

bool read_request_value(const Json& value, DecimalNumber& out, std::string_view path, std::string& error) {
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  else if (value.is_string()) number = parse_decimal(value.get_ref<const std::string&>());
  if (!number) {
    error = record_io::request_wrong_type(path, "数字");
    return false;
  }
  out.value = *number;
  return true;
}

bool read_request_value(const Json& value, TextList& out, std::string_view path, std::string& error) {
  out.items.clear();
  if (value.is_array()) {
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (!value[index].is_string()) {
        error = record_io::request_wrong_type(std::string(path) + "[" + std::to_string(index) + "]", "文本");
        return false;
      }
      auto trimmed = trim_text(value[index].get_ref<const std::string&>());
      if (!trimmed.empty()) out.items.emplace_back(trimmed);
    }
    return true;
  }
  if (!value.is_string()) {
    error = record_io::request_wrong_type(path, "列表");
    return false;
  }
  std::string_view rest = value.get_ref<const std::string&>();
  while (true) {
    const auto comma = rest.find(',');
    auto piece = trim_text(rest.substr(0, comma));
    if (!piece.empty()) out.items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return true;
}

template <class T>
bool read_request_value(const Json& value, Given<T>& out, std::string_view path, std::string& error) {
  out.given = true;
  out.value.reset();
  if (value.is_null()) return true;
  return record_io::read_request_field(value, out.value.emplace(), path, error);
}

// The trimmed text, absent when absent or blank.
std::optional<std::string> text_of(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return normalize_optional_string(*value);
}

std::optional<std::string> first_text(std::initializer_list<const std::optional<std::string>*> values) {
  for (const auto* value : values) {
    if (auto text = text_of(*value)) return text;
  }
  return std::nullopt;
}

std::vector<std::string> items_of(const std::optional<TextList>& list) {
  return list ? list->items : std::vector<std::string>{};
}

// The first of the lists that holds an item.
std::vector<std::string> first_items(std::initializer_list<const std::optional<TextList>*> lists) {
  for (const auto* list : lists) {
    if (*list && !(*list)->items.empty()) return (*list)->items;
  }
  return {};
}

// A cleared text stays given: spaceId null or blank removes the memory's space.
std::optional<std::optional<std::string>> given_text(const Given<std::string>& field) {
  if (!field.given) return std::nullopt;
  return text_of(field.value);
}

std::optional<std::vector<std::string>> given_items(const Given<TextList>& field) {
  if (!field.given) return std::nullopt;
  return field.value ? field.value->items : std::vector<std::string>{};
}

// A channel called without a payload asks with none of its fields.
template <class R>
Result<R> read_memory_request(const Json& payload) {
  if (payload.is_null()) return R{};
  // Each key is read as `payload_string` reads it: another kind is a missing key.
  return record_io::read_payload_request<R>(payload);
}

struct ListWire {
  std::optional<std::int64_t> limit;
  std::optional<Json> cursor;
};

struct AddWire {
  std::optional<std::string> content;
  std::optional<std::string> type;
  std::optional<std::string> memory_type;
  std::optional<TextList> tags;
  std::optional<TextList> entities;
  Given<Json> source;
  std::optional<std::string> scope;
  std::optional<std::string> category;
  std::optional<std::string> space_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<DecimalNumber> confidence;
};

struct UpdateWire {
  std::optional<std::string> id;
  std::optional<std::string> memory_id;
  std::optional<std::string> target_memory_id;
  std::optional<std::string> reason;
  std::optional<std::string> content;
  std::optional<std::string> type;
  std::optional<std::string> memory_type;
  Given<TextList> tags;
  Given<TextList> entities;
  Given<Json> source;
  std::optional<std::string> scope;
  Given<std::string> space_id;
  Given<std::string> project_id;
  Given<std::string> session_id;
  std::optional<DecimalNumber> confidence;
};

struct ArchiveWire {
  std::optional<std::string> id;
  std::optional<std::string> memory_id;
  std::optional<std::string> reason;
};

struct DeleteWire {
  std::optional<std::string> id;
};

struct SearchWire {
  std::optional<std::string> query;
  std::optional<Json> q;
  std::optional<std::int64_t> limit;
  std::optional<bool> include_archived;
  std::optional<TextList> scopes;
  std::optional<TextList> scope;
  std::optional<TextList> memory_types;
  std::optional<TextList> types;
  std::optional<TextList> type;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
};

}  // namespace

}  // namespace vantor::memory

namespace vantor {

VANTOR_RECORD(memory::ListWire, "MemoryListRequest",
    optional("limit", &R::limit), optional("cursor", &R::cursor));

VANTOR_RECORD(memory::AddWire, "MemoryAddRequest",
    optional("content", &R::content), optional("type", &R::type), optional("memoryType", &R::memory_type),
    optional("tags", &R::tags), optional("entities", &R::entities), defaulted("source", &R::source),
    optional("scope", &R::scope), optional("category", &R::category), optional("spaceId", &R::space_id),
    optional("projectId", &R::project_id), optional("sessionId", &R::session_id),
    optional("confidence", &R::confidence));

VANTOR_RECORD(memory::UpdateWire, "MemoryUpdateRequest",
    optional("id", &R::id), optional("memoryId", &R::memory_id),
    optional("targetMemoryId", &R::target_memory_id), optional("reason", &R::reason),
    optional("content", &R::content), optional("type", &R::type), optional("memoryType", &R::memory_type),
    defaulted("tags", &R::tags), defaulted("entities", &R::entities), defaulted("source", &R::source),
    optional("scope", &R::scope), defaulted("spaceId", &R::space_id), defaulted("projectId", &R::project_id),
    defaulted("sessionId", &R::session_id), optional("confidence", &R::confidence));

VANTOR_RECORD(memory::ArchiveWire, "MemoryArchiveRequest",
    optional("id", &R::id), optional("memoryId", &R::memory_id), optional("reason", &R::reason));

VANTOR_RECORD(memory::DeleteWire, "MemoryDeleteRequest", optional("id", &R::id));

VANTOR_RECORD(memory::SearchWire, "MemorySearchRequest",
    optional("query", &R::query), optional("q", &R::q), optional("limit", &R::limit),
    optional("includeArchived", &R::include_archived), optional("scopes", &R::scopes),
    optional("scope", &R::scope), optional("memoryTypes", &R::memory_types), optional("types", &R::types),
    optional("type", &R::type), optional("projectId", &R::project_id), optional("sessionId", &R::session_id));

}  // namespace vantor

namespace vantor::memory {

Result<std::optional<ListPageRequest>> read_memory_list_request(const Json& payload, std::size_t fallback,
                                                                std::size_t maximum) {
  auto wire = read_memory_request<ListWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  if (wire->cursor && !wire->cursor->is_string() && !wire->cursor->is_number_integer()) {
    return fail(record_io::request_wrong_type("cursor", "文本"));
  }
  if (!wire->limit && !wire->cursor) return std::optional<ListPageRequest>{};
  ListPageRequest page;
  page.limit = wire->limit && *wire->limit >= 0 ? static_cast<std::size_t>(*wire->limit) : fallback;
  if (page.limit == 0) page.limit = 1;
  if (page.limit > maximum) page.limit = maximum;
  if (wire->cursor) {
    std::optional<std::int64_t> offset;
    if (wire->cursor->is_string()) offset = parse_i64_decimal(trim_text(wire->cursor->get_ref<const std::string&>()));
    else offset = wire->cursor->get<std::int64_t>();
    if (offset && *offset > 0) page.offset = static_cast<std::size_t>(*offset);
  }
  return std::optional<ListPageRequest>{page};
}

Result<MemoryAddRequest> read_memory_add_request(const Json& payload) {
  auto wire = read_memory_request<AddWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  MemoryAddRequest request;
  request.content = text_of(wire->content).value_or("");
  request.type = first_text({&wire->type, &wire->memory_type}).value_or("general");
  request.tags = items_of(wire->tags);
  request.entities = items_of(wire->entities);
  if (wire->source.given) request.source = wire->source.value.value_or(Json(nullptr));
  request.scope = first_text({&wire->scope, &wire->category}).value_or("user");
  request.space_id = text_of(wire->space_id);
  request.project_id = text_of(wire->project_id);
  request.session_id = text_of(wire->session_id);
  if (wire->confidence) request.confidence = wire->confidence->value;
  return request;
}

Result<MemoryUpdateRequest> read_memory_update_request(const Json& payload) {
  auto wire = read_memory_request<UpdateWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  MemoryUpdateRequest request;
  request.id = first_text({&wire->id, &wire->memory_id, &wire->target_memory_id}).value_or("");
  request.reason = text_of(wire->reason);
  MemoryPatch& patch = request.patch;
  patch.content = text_of(wire->content);
  patch.type = first_text({&wire->type, &wire->memory_type});
  patch.tags = given_items(wire->tags);
  patch.entities = given_items(wire->entities);
  patch.scope = text_of(wire->scope);
  patch.space_id = given_text(wire->space_id);
  patch.project_id = given_text(wire->project_id);
  patch.session_id = given_text(wire->session_id);
  if (wire->source.given) patch.source = wire->source.value.value_or(Json(nullptr));
  if (wire->confidence) patch.confidence = wire->confidence->value;
  return request;
}

Result<MemoryArchiveRequest> read_memory_archive_request(const Json& payload) {
  auto wire = read_memory_request<ArchiveWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return MemoryArchiveRequest{first_text({&wire->id, &wire->memory_id}).value_or(""),
                              text_of(wire->reason).value_or("manual-archive")};
}

Result<std::string> read_memory_delete_request(const Json& payload) {
  // The workflow tool sends the id alone, as the payload's text.
  if (payload.is_string()) return std::string(trim_text(payload.get_ref<const std::string&>()));
  auto wire = read_memory_request<DeleteWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return text_of(wire->id).value_or("");
}

Result<index::MemorySearchOptions> read_memory_search_request(const Json& payload, std::size_t default_limit) {
  auto wire = read_memory_request<SearchWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  index::MemorySearchOptions options;
  options.query = text_of(wire->query).value_or("");
  std::int64_t limit = default_limit > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(default_limit);
  if (wire->limit) limit = *wire->limit;
  options.limit = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, 200));
  options.include_archived = wire->include_archived.value_or(false);
  options.scopes = first_items({&wire->scopes, &wire->scope});
  options.types = first_items({&wire->memory_types, &wire->types, &wire->type});
  options.project_id = text_of(wire->project_id);
  options.session_id = text_of(wire->session_id);
  return options;
}

std::optional<double> payload_f64(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  return parse_decimal(found->get_ref<const std::string&>());
}

bool memory_value_matches_options(const Json& memory, const index::MemorySearchOptions& options) {
  if (!memory.is_object()) {
    // A value that is not an object has no fields: it counts as an active, "user",
    // "general" memory without project or session.
    static const Json kEmpty = Json::object();
    return memory_value_matches_options(kEmpty, options);
  }
  if (!options.include_archived && text_or(memory, "status", "active") != "active") return false;
  if (!options.scopes.empty() && !listed(options.scopes, text_or(memory, "scope", "user"))) return false;
  if (!options.types.empty() && !listed(options.types, text_or(memory, "type", "general"))) return false;
  if (options.project_id && !string_at_equals(memory, "projectId", *options.project_id)) return false;
  if (options.session_id && !string_at_equals(memory, "sessionId", *options.session_id)) return false;
  return true;
}

}  // namespace vantor::memory
