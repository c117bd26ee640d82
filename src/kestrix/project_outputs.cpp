/*
 * Finds a project in the store, reads what its agents left in the metadata, and saves edited
 * section drafts. The readers tolerate values of the wrong JSON type by answering with an empty
 * result, null or a default, so export code can chain them without checks between. They return
 * copies, whereas the project lookup hands out the stored record itself, which the draft writer
 * then changes in place.
 */
#include "kestrix/project_outputs.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "store/app_store.h"
#include "workspace/markdown.h"

namespace vantor::kestrix {

// The pointer leads into the store's own list, so writing through it changes the store. Don't keep
// it after the lock is released or after projects are added or removed.
runtime_records::KestrixProjectRecord* find_kestrix_project(store::AppStore& store, std::string_view project_id) {
  for (auto& project : store.kestrix_state.projects) {
    if (project.id == project_id) return &project;
  }
  return nullptr;
}

std::vector<Json> project_orchestration_outputs(const runtime_records::KestrixProjectRecord& project) {
  if (!project.metadata) return {};
  const Json* outputs = json_member(&*project.metadata, "orchestrationOutputs");
  if (!outputs || !outputs->is_array()) return {};
  return outputs->get<std::vector<Json>>();
}

std::optional<Json> output_for_role(const std::vector<Json>& outputs, std::string_view role_id) {
  for (const Json& output : outputs) {
    const Json* role = json_member(&output, "roleId");
    // The type check comes first because get_ref throws when the value is not a string.
    if (role && role->is_string() && role->get_ref<const std::string&>() == role_id) return output;
  }
  return std::nullopt;
}

Json parsed_output_artifact(const std::optional<Json>& output) {
  if (!output) return nullptr;
  const Json* artifact = json_member(&*output, "artifact");
  if (!artifact || !artifact->is_string()) return nullptr;
  const std::string_view text = trim_text(artifact->get_ref<const std::string&>());
  if (text.empty()) return nullptr;
  // Text that is not JSON is kept, not lost: an artifact of " draft " falls through to {"raw":
  // "draft"}.
  if (auto parsed = workspace::parse_json_value_from_text(text)) return std::move(*parsed);
  return Json{{"raw", std::string(text)}};
}

Json kestrix_output_summary(const std::optional<Json>& output) {
  if (!output) return nullptr;
  // A value is copied with whatever type it has, so "risks" given as a text stays a text; the
  // default covers only an absent key.
  auto copied = [&](std::string_view key, Json absent) {
    const Json* value = json_member(&*output, key);
    return value ? *value : absent;
  };
  return Json{{"roleId", copied("roleId", nullptr)},   {"summary", copied("summary", nullptr)},
              {"artifact", copied("artifact", nullptr)}, {"handoff", copied("handoff", nullptr)},
              {"risks", copied("risks", Json::array())}, {"issues", copied("issues", Json::array())}};
}

// The order of the keys is the order of preference, and a blank value does not stop the search:
// keys "title", "name" on {"title": "  ", "name": " Tea "} give "Tea".
std::optional<std::string> first_string_field(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* field = json_member(&value, key);
    if (!field || !field->is_string()) continue;
    const std::string_view text = trim_text(field->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

// For example [" a ", "", {"b": 1}, 3] gives two items, "a" and the compact text of the object.
std::vector<std::string> value_text_items(const Json* value) {
  std::vector<std::string> items;
  if (!value || !value->is_array()) return items;
  for (const Json& element : *value) {
    if (element.is_string()) {
      const std::string_view text = trim_text(element.get_ref<const std::string&>());
      if (!text.empty()) items.emplace_back(text);
    } else if (element.is_object()) {
      items.push_back(dump_compact(element));
    }
  }
  return items;
}

std::string markdown_list(const std::vector<std::string>& items, std::string_view empty_text) {
  if (items.empty()) return "- " + std::string(empty_text) + "\n";
  std::string text;
  for (const std::string& item : items) text += "- " + item + "\n";
  return text;
}

std::string markdown_json_block(const Json& value) { return dump_pretty(value); }

std::string safe_export_slug(std::string_view text) {
  // Byte by byte: every byte of a non-ASCII character turns into "-", and the run of
  // hyphens collapses below, so the result equals a per-character walk.
  std::string slug;
  for (const char raw : text) {
    const auto byte = static_cast<unsigned char>(raw);
    // The hyphen is the default outcome, so a hyphen in the input is treated like any replaced
    // character and "a - b" becomes "a-b".
    char out = '-';
    if (byte >= 'A' && byte <= 'Z') {
      out = static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_') {
      out = raw;
    }
    if (out == '-' && !slug.empty() && slug.back() == '-') continue;
    slug.push_back(out);
  }
  // "Ä My_Project!" has become "-my_project-" here; first is 1 and last is 10, so the ten
  // characters "my_project" are returned. Once first is found, last exists too.
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "kestrix-project";
  const std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

Json optional_text_value(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<Json> project_metadata_object(const std::optional<Json>& metadata) {
  if (metadata && metadata->is_object()) return *metadata;
  return std::nullopt;
}

// The metadata is edited as a copy and assigned back whole, which keeps its other keys and the
// drafts of other sections. Metadata that is not an object is replaced by a new one.
Result<Json> write_kestrix_project_section(store::AppStore& store, std::string_view project_id, std::string_view section_id,
                                          std::string_view content) {
  runtime_records::KestrixProjectRecord* project = find_kestrix_project(store, project_id);
  if (!project) return fail("Kestrix project not found");
  // Read once, so the draft and the project carry the same time.
  const std::string now = now_iso();
  Json metadata = project_metadata_object(project->metadata).value_or(Json::object());
  Json drafts = Json::object();
  // A "sectionDrafts" of another type is dropped for an empty object, because indexing a JSON text
  // or number by key throws.
  if (const Json* existing = json_member(&metadata, "sectionDrafts"); existing && existing->is_object()) {
    drafts = *existing;
  }
  drafts[std::string(section_id)] = Json{{"content", content}, {"source", "user_edit"}, {"updatedAt", now}};
  metadata["sectionDrafts"] = std::move(drafts);
  project->metadata = std::move(metadata);
  project->updated_at = now;
  return Json{{"success", true}, {"project", write_record_value(*project)}, {"sectionId", section_id}};
}

}  // namespace vantor::kestrix
