#include "knowledge_index/visual_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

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

// Lower-case hex of the first 12 bytes of SHA-256: the stable hash the stamps use.
std::string stable_hash(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(24);
  for (std::size_t i = 0; i < 12; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? std::string(trim_text(*text)) : std::string();
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

bool text_equals(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// A unit is current when the vision model analysed it under exactly this model, prompt,
// manifest schema and configuration signature.
bool unit_is_current(const Json& unit, std::string_view model, std::string_view prompt_version,
                     std::string_view signature) {
  const Json* analysis = member(unit, "analysis");
  if (analysis == nullptr) return false;
  return text_equals(member(*analysis, "processingMode"), "visual_llm") &&
         text_equals(member(*analysis, "model"), model) &&
         text_equals(member(*analysis, "promptVersion"), prompt_version) &&
         text_equals(member(unit, "schemaVersion"), kVisualManifestSchema) &&
         text_equals(member(*analysis, "configSignature"), signature);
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

std::string visual_config_signature(const document_parse::VisualIndexConfig& config) {
  const std::string endpoint = trimmed_or_empty(config.endpoint);
  const std::string endpoint_hash = endpoint.empty() ? std::string() : stable_hash(endpoint);
  const std::string payload_policy =
      fmt::format("visual-payload-v1-edge-{}-pdfdpi-{}-pdfpages-{}-skip-small-{}", config.max_image_edge,
                  config.pdf_render_dpi, config.pdf_max_pages, config.skip_small_images);
  return stable_hash(fmt::format("endpoint={};model={};prompt={};payload={}", endpoint_hash,
                                 trimmed_or_empty(config.model), config.prompt_version, payload_policy));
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
  if (const Json* pages = member(manifest, "pages"); pages != nullptr && pages->is_array()) {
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
  const std::string signature = visual_config_signature(config);

  bool work_due = false;
  std::vector<std::string> unit_ids;
  for (const Json* unit : units) {
    if (unit_is_current(*unit, model, config.prompt_version, signature)) continue;
    work_due = true;
    const Json* source = member(*unit, "source");
    const Json* unit_id = source != nullptr ? member(*source, "unitId") : nullptr;
    if (unit_id != nullptr && unit_id->is_string()) unit_ids.push_back(unit_id->get<std::string>());
  }
  if (!work_due) return std::nullopt;
  return unit_ids;
}

bool canonical_needs_visual_backfill_for_config(const document_parse::CanonicalDocument& document,
                                                const document_parse::VisualIndexConfig& config) {
  return visual_backfill_candidate_unit_ids(document, config).has_value();
}

void emit_visual_index_progress(const shell::AppHandle& app,
                                const std::vector<canonical_store::CanonicalDocumentRow>& documents) {
  // The stored JSON is not parsed: the key with its quotation marks marks a manifest.
  const auto updated = std::count_if(documents.begin(), documents.end(), [](const auto& row) {
    return row.canonical_json.find("\"visualManifest\"") != std::string::npos;
  });
  if (updated == 0) return;
  shell::emit_best_effort(app, "knowledge:file-index-updated",
                          Json{{"at", now_iso()}, {"kind", "visual_index"}, {"updated", updated}});
}

}  // namespace vantor::knowledge_index::indexer
