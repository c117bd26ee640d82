#include "skills/session_state.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"

namespace vantor::skills::session_state {

namespace {

constexpr std::array<std::pair<SkillActivationSource, std::string_view>, 6> kSourceNames = {{
    {SkillActivationSource::explicit_, "explicit"},
    {SkillActivationSource::route_policy, "routePolicy"},
    {SkillActivationSource::task_hints, "taskHints"},
    {SkillActivationSource::conditional, "conditional"},
    {SkillActivationSource::session_restore, "sessionRestore"},
    {SkillActivationSource::context_default, "contextDefault"},
}};

// The fields of a record given as an object (by key) or as an array (by position);
// nothing when the shape is wrong or the array has more values than fields.
std::optional<std::vector<const Json*>> record_fields(const Json& value,
                                                      std::initializer_list<std::string_view> keys) {
  std::vector<const Json*> fields(keys.size(), nullptr);
  if (value.is_object()) {
    std::size_t i = 0;
    for (std::string_view key : keys) {
      auto found = value.find(key);
      if (found != value.end()) fields[i] = &*found;
      ++i;
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() > keys.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  return std::nullopt;
}

// A required string field: absent gives the default, anything but a string fails.
bool read_string(const Json* field, std::string& out) {
  if (field == nullptr) return true;
  if (!field->is_string()) return false;
  out = field->get<std::string>();
  return true;
}

// A string-or-null field.
bool read_optional_string(const Json* field, std::optional<std::string>& out) {
  if (field == nullptr || field->is_null()) return true;
  if (!field->is_string()) return false;
  out = field->get<std::string>();
  return true;
}

std::optional<SessionSkillRecord> read_skill_record(const Json& value) {
  auto fields = record_fields(value, {"skillName", "source", "requestedScope", "reason"});
  if (!fields) return std::nullopt;
  SessionSkillRecord record;
  if (!read_string((*fields)[0], record.skill_name)) return std::nullopt;
  if (const Json* source = (*fields)[1]; source != nullptr && !source->is_null()) {
    if (!source->is_string()) return std::nullopt;
    record.source = parse_skill_activation_source(source->get_ref<const std::string&>());
    if (!record.source) return std::nullopt;
  }
  if (!read_optional_string((*fields)[2], record.requested_scope)) return std::nullopt;
  if (!read_optional_string((*fields)[3], record.reason)) return std::nullopt;
  return record;
}

std::optional<RejectedSkillRecord> read_rejected_record(const Json& value) {
  auto fields = record_fields(value, {"skillName", "reason"});
  if (!fields) return std::nullopt;
  RejectedSkillRecord record;
  if (!read_string((*fields)[0], record.skill_name) || !read_string((*fields)[1], record.reason)) return std::nullopt;
  return record;
}

template <typename Record, typename Reader>
bool read_record_list(const Json* field, std::vector<Record>& out, Reader reader) {
  if (field == nullptr) return true;
  if (!field->is_array()) return false;
  for (const Json& element : *field) {
    auto record = reader(element);
    if (!record) return false;
    out.push_back(std::move(*record));
  }
  return true;
}

OrderedJson skill_record_json(const SessionSkillRecord& record) {
  OrderedJson out = OrderedJson::object();
  out["skillName"] = record.skill_name;
  out["source"] = record.source ? OrderedJson(skill_activation_source_name(*record.source)) : OrderedJson(nullptr);
  out["requestedScope"] = record.requested_scope ? OrderedJson(*record.requested_scope) : OrderedJson(nullptr);
  out["reason"] = record.reason ? OrderedJson(*record.reason) : OrderedJson(nullptr);
  return out;
}

bool has_skill_named(const std::vector<SessionSkillRecord>& records, std::string_view name) {
  return std::any_of(records.begin(), records.end(),
                     [&](const SessionSkillRecord& record) { return equals_ignore_ascii_case(record.skill_name, name); });
}

void sort_session_skill_records(std::vector<SessionSkillRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const SessionSkillRecord& a, const SessionSkillRecord& b) {
    return ascii_lower(a.skill_name) < ascii_lower(b.skill_name);
  });
}

Json merge_into_metadata(const Json* metadata, const std::vector<std::string>& names,
                         std::optional<SkillActivationSource> source, std::string_view reason) {
  Json base = metadata != nullptr && metadata->is_object() ? *metadata : Json::object();
  SessionSkillState state = session_skill_state_from_metadata(&base);
  for (const auto& given : names) {
    const std::string_view name = trim_text(given);
    if (name.empty()) continue;
    const SessionSkillRecord record{std::string(name), source, std::string("session"), std::string(reason)};
    if (!has_skill_named(state.requested, name)) state.requested.push_back(record);
    if (!has_skill_named(state.active, name)) state.active.push_back(record);
  }
  state.updated_at = now_iso();
  sort_session_skill_records(state.requested);
  sort_session_skill_records(state.active);
  base["sessionSkillState"] = Json(session_skill_state_json(state));
  base["activeSkills"] = session_skill_record_names(state.active);
  return base;
}

std::vector<std::string> merge_into_session(store::ChatSessionRecord& session, const std::vector<std::string>& names,
                                            std::optional<SkillActivationSource> source, std::string_view reason) {
  const Json* current = session.metadata ? &*session.metadata : nullptr;
  Json merged = merge_into_metadata(current, names, source, reason);
  session.metadata = std::move(merged);
  session.updated_at = now_iso();
  std::vector<std::string> active = dedupe_skill_names(session_skill_record_names(session_skill_state_from_metadata(&*session.metadata).active));
  if (active.empty()) return requested_session_skill_names(&*session.metadata);
  return active;
}

}  // namespace

std::string_view skill_activation_source_name(SkillActivationSource source) {
  for (const auto& [value, name] : kSourceNames) {
    if (value == source) return name;
  }
  return "explicit";
}

std::optional<SkillActivationSource> parse_skill_activation_source(std::string_view name) {
  for (const auto& [value, text] : kSourceNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

OrderedJson session_skill_state_json(const SessionSkillState& state) {
  OrderedJson requested = OrderedJson::array();
  for (const auto& record : state.requested) requested.push_back(skill_record_json(record));
  OrderedJson active = OrderedJson::array();
  for (const auto& record : state.active) active.push_back(skill_record_json(record));
  OrderedJson rejected = OrderedJson::array();
  for (const auto& record : state.rejected) {
    OrderedJson item = OrderedJson::object();
    item["skillName"] = record.skill_name;
    item["reason"] = record.reason;
    rejected.push_back(std::move(item));
  }
  OrderedJson out = OrderedJson::object();
  out["requested"] = std::move(requested);
  out["active"] = std::move(active);
  out["rejected"] = std::move(rejected);
  out["updatedAt"] = state.updated_at;
  return out;
}

std::optional<SessionSkillState> read_session_skill_state(const Json& value) {
  auto fields = record_fields(value, {"requested", "active", "rejected", "updatedAt"});
  if (!fields) return std::nullopt;
  SessionSkillState state;
  if (!read_record_list((*fields)[0], state.requested, read_skill_record) ||
      !read_record_list((*fields)[1], state.active, read_skill_record) ||
      !read_record_list((*fields)[2], state.rejected, read_rejected_record) ||
      !read_string((*fields)[3], state.updated_at)) {
    return std::nullopt;
  }
  return state;
}

std::vector<std::string> dedupe_skill_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const std::string& other) { return equals_ignore_ascii_case(other, name); });
    if (!seen) kept.push_back(name);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
  return kept;
}

std::vector<std::string> requested_skill_names_from_legacy_metadata(const Json& metadata) {
  std::vector<std::string> collected;
  if (!metadata.is_object()) return collected;
  auto take = [&](const Json& value) {
    if (!value.is_string()) return;
    const std::string_view trimmed = trim_text(value.get_ref<const std::string&>());
    if (!trimmed.empty()) collected.emplace_back(trimmed);
  };
  for (std::string_view key : {"activeSkills", "skillNames", "skills", "requiredSkill"}) {
    auto found = metadata.find(key);
    if (found == metadata.end()) continue;
    if (found->is_array()) {
      for (const Json& element : *found) take(element);
    } else {
      take(*found);
    }
  }
  if (auto reference = metadata.find("memberSkillRef"); reference != metadata.end()) take(*reference);
  return dedupe_skill_names(collected);
}

SessionSkillState session_skill_state_from_metadata(const Json* metadata) {
  SessionSkillState state;
  if (metadata == nullptr) return state;
  if (metadata->is_object()) {
    if (auto stored = metadata->find("sessionSkillState"); stored != metadata->end()) {
      auto read = read_session_skill_state(*stored);
      if (read && (!read->requested.empty() || !read->active.empty() || !read->rejected.empty())) return *read;
    }
  }
  for (auto& name : requested_skill_names_from_legacy_metadata(*metadata)) {
    state.requested.push_back(
        SessionSkillRecord{std::move(name), std::nullopt, std::string("session"), std::string("legacy-active-skills")});
  }
  state.active = state.requested;
  return state;
}

std::vector<std::string> session_skill_record_names(const std::vector<SessionSkillRecord>& records) {
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const auto& record : records) {
    const std::string_view name = trim_text(record.skill_name);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> requested_session_skill_names(const Json* metadata) {
  return dedupe_skill_names(session_skill_record_names(session_skill_state_from_metadata(metadata).requested));
}

Json merge_requested_skills_into_metadata(const Json* metadata, const std::vector<std::string>& names,
                                          SkillActivationSource source, std::string_view reason) {
  return merge_into_metadata(metadata, names, source, reason);
}

std::vector<std::string> merge_requested_skills_into_session(store::ChatSessionRecord& session,
                                                             const std::vector<std::string>& names,
                                                             SkillActivationSource source, std::string_view reason) {
  return merge_into_session(session, names, source, reason);
}

std::vector<std::string> merge_requested_skills_into_session_by_source_name(store::ChatSessionRecord& session,
                                                                            const std::vector<std::string>& names,
                                                                            std::string_view source,
                                                                            std::string_view reason) {
  return merge_into_session(session, names, parse_skill_activation_source(source), reason);
}

Json merge_requested_skills_into_metadata_by_source_name(Json metadata, const std::vector<std::string>& names,
                                                         std::string_view source, std::string_view reason) {
  return merge_into_metadata(&metadata, names, parse_skill_activation_source(source), reason);
}

}  // namespace vantor::skills::session_state
