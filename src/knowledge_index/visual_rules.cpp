#include "knowledge_index/visual_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"

namespace vantor::knowledge_index::indexer {

namespace {

constexpr std::array<std::string_view, 9> kVisualCandidateExtensions = {
    "pdf", "png", "jpg", "jpeg", "tif", "tiff", "bmp", "heic", "webp"};
// A PDF is judged by its content origin and manifest alone, so it is not listed here.
constexpr std::array<std::string_view, 8> kImageSourceTypes = {"jpeg", "jpg", "png", "tif",
                                                                "tiff", "bmp", "heic", "webp"};
constexpr std::string_view kVisualManifestSchema = "vantor.visual_manifest.v1";

bool listed(std::string_view value, const auto& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? std::string(trim_text(*text)) : std::string();
}


bool text_equals(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// A unit is current when the vision model analysed it under exactly this model, prompt,
// manifest schema and configuration signature.
bool unit_is_current(const Json& unit, std::string_view model, std::string_view prompt_version,
                     std::string_view signature) {
  const Json* analysis = json_member(&unit, "analysis");
  if (analysis == nullptr) return false;
  return text_equals(json_member(analysis, "processingMode"), "visual_llm") &&
         text_equals(json_member(analysis, "model"), model) &&
         text_equals(json_member(analysis, "promptVersion"), prompt_version) &&
         text_equals(json_member(&unit, "schemaVersion"), kVisualManifestSchema) &&
         text_equals(json_member(analysis, "configSignature"), signature);
}

}  // namespace

bool is_visual_candidate_path(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const auto slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty()) return false;
  return listed(ascii_lower(extension), kVisualCandidateExtensions);
}

std::optional<std::vector<std::string>> visual_backfill_candidate_unit_ids(
    const document_parse::CanonicalDocument& document, const document_parse::VisualIndexConfig& config) {
  const bool image_typed = listed(ascii_lower(trim_text(document.source_type)), kImageSourceTypes);
  if (!document.visual_manifest) {
    if (image_typed || document.content_origin == "visual_llm") return std::vector<std::string>{};
    return std::nullopt;
  }

  const Json& manifest = *document.visual_manifest;
  std::vector<const Json*> units;
  if (const Json* pages = json_member(&manifest, "pages"); pages != nullptr && pages->is_array()) {
    if (pages->empty()) return std::vector<std::string>{};
    for (const Json& page : *pages) units.push_back(&page);
  } else {
    units.push_back(&manifest);
  }

  if (!config.enabled || !config.endpoint || !config.model) return std::nullopt;
  const std::string endpoint = trimmed_or_empty(config.endpoint);
  const std::string model = trimmed_or_empty(config.model);
  // A blank endpoint or model cannot analyse anything, so no unit counts either way.
  if (endpoint.empty() || model.empty()) return std::nullopt;
  const std::string signature = config.config_signature();

  bool work_due = false;
  std::vector<std::string> unit_ids;
  for (const Json* unit : units) {
    if (unit_is_current(*unit, model, config.prompt_version, signature)) continue;
    work_due = true;
    const Json* source = json_member(unit, "source");
    const Json* unit_id = source != nullptr ? json_member(source, "unitId") : nullptr;
    if (unit_id != nullptr && unit_id->is_string()) unit_ids.push_back(unit_id->get<std::string>());
  }
  if (!work_due) return std::nullopt;
  return unit_ids;
}

bool canonical_needs_visual_backfill_for_config(const document_parse::CanonicalDocument& document,
                                                const document_parse::VisualIndexConfig& config) {
  return visual_backfill_candidate_unit_ids(document, config).has_value();
}

void emit_visual_index_progress(const state::AppHandle& app,
                                const std::vector<canonical_store::CanonicalDocumentRow>& documents) {
  // The stored JSON is not parsed: the key with its quotation marks marks a manifest.
  const auto updated = std::count_if(documents.begin(), documents.end(), [](const auto& row) {
    return row.canonical_json.find("\"visualManifest\"") != std::string::npos;
  });
  if (updated == 0) return;
  state::emit_best_effort(app, "knowledge:file-index-updated",
                          Json{{"at", now_iso()}, {"kind", "visual_index"}, {"updated", updated}});
}

}  // namespace vantor::knowledge_index::indexer
