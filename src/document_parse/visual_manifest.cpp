// src/document_parse/visual_manifest.cpp
#include "document_parse/visual_manifest.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/visual_image.h"
#include "logging/file_io.h"
#include "workspace/local_files.h"

namespace vantor::document_parse {

namespace {

constexpr std::string_view kManifestDocumentKind = "visual_semantic_manifest";
constexpr std::string_view kManifestParserName = "vantor-visual-llm-indexer";
constexpr std::string_view kManifestParserVersion = "v1";
constexpr std::string_view kNonObjectWarning = "visual model returned a non-object manifest";

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// The codec of a picture is chosen by its name.
std::string lower_extension_of(const std::filesystem::path& path) {
  std::string extension = path.filename().extension().string();
  if (extension.size() <= 1) return {};
  return ascii_lower(extension.substr(1));
}

std::optional<visual_image::PixelSize> picture_size(const std::filesystem::path& path) {
  auto bytes = logging::file_io::read_file(path);
  if (!bytes) return std::nullopt;
  return visual_image::decoded_size(*bytes, lower_extension_of(path));
}

std::string hash_prefix(const std::optional<std::string>& hash) {
  if (!hash || hash->empty()) return "unknown";
  return hash->substr(0, 16);
}

void set_size(VisualSourceUnit& unit, const std::optional<visual_image::PixelSize>& size) {
  if (!size) return;
  unit.width = size->width;
  unit.height = size->height;
}

// The last element of the relative path ("a.png" of "docs/a.png", "scan.pdf#page=2" of
// a page); the whole path when it has no usable last element.
std::string unit_file_name(const VisualSourceUnit& unit) {
  std::string_view path = unit.relative_path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return unit.relative_path;
  return std::string(name);
}

// A text member of an object whose trimmed value is not empty, trimmed.
std::optional<std::string> non_blank_text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view trimmed = trim_text(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool has_text_member(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  return value && value->is_string();
}

template <class JsonValue>
JsonValue unit_json(const VisualSourceUnit& unit) {
  auto optional_text = [](const std::optional<std::string>& value) {
    return value ? JsonValue(*value) : JsonValue(nullptr);
  };
  auto optional_number = [](const auto& value) { return value ? JsonValue(*value) : JsonValue(nullptr); };
  JsonValue value = JsonValue::object();
  value["unitId"] = unit.unit_id;
  value["unitKind"] = unit.unit_kind;
  value["documentId"] = unit.document_id;
  value["sourceDocumentId"] = unit.source_document_id;
  value["sourceId"] = unit.source_id;
  value["relativePath"] = unit.relative_path;
  value["absolutePath"] = unit.absolute_path;
  value["mimeType"] = unit.mime_type;
  value["contentHash"] = unit.content_hash;
  value["renderedImageHash"] = optional_text(unit.rendered_image_hash);
  value["pageNumber"] = optional_number(unit.page_number);
  value["pageCount"] = optional_number(unit.page_count);
  value["width"] = optional_number(unit.width);
  value["height"] = optional_number(unit.height);
  return value;
}

}  // namespace

VisualSourceUnit VisualSourceUnit::image_file(std::string_view source_id, std::string_view relative_path,
                                              const std::filesystem::path& path) {
  VisualSourceUnit unit;
  unit.document_id = std::string(source_id) + ":" + std::string(relative_path);
  set_size(unit, picture_size(path));
  auto hash = visual_manifest::file_hash(path);
  unit.unit_id = unit.document_id + "#image=" + hash_prefix(hash);
  unit.unit_kind = "image_file";
  unit.source_document_id = unit.document_id;
  unit.source_id = std::string(source_id);
  unit.relative_path = std::string(relative_path);
  unit.absolute_path = path_text(path);
  unit.mime_type = mime_type_for_path(path);
  unit.content_hash = hash.value_or("");
  return unit;
}

VisualSourceUnit VisualSourceUnit::pdf_page(std::string_view source_id, std::string_view relative_path,
                                            const std::filesystem::path& pdf_path,
                                            const std::filesystem::path& image_path,
                                            std::int64_t page_number, std::int64_t page_count) {
  VisualSourceUnit unit;
  unit.source_document_id = std::string(source_id) + ":" + std::string(relative_path);
  unit.document_id = unit.source_document_id + "#page=" + std::to_string(page_number);
  set_size(unit, picture_size(image_path));
  auto source_hash = visual_manifest::file_hash(pdf_path);
  auto render_hash = visual_manifest::file_hash(image_path);
  unit.unit_id =
      unit.document_id + "#source=" + hash_prefix(source_hash) + "#render=" + hash_prefix(render_hash);
  unit.unit_kind = "pdf_page";
  unit.source_id = std::string(source_id);
  unit.relative_path = std::string(relative_path) + "#page=" + std::to_string(page_number);
  unit.absolute_path = path_text(pdf_path);
  unit.mime_type = "image/png";
  unit.content_hash = source_hash.value_or("");
  unit.rendered_image_hash = render_hash;
  unit.page_number = page_number;
  unit.page_count = page_count;
  return unit;
}

OrderedJson VisualSourceUnit::to_ordered_json() const { return unit_json<OrderedJson>(*this); }

Json VisualSourceUnit::to_json() const { return unit_json<Json>(*this); }

namespace visual_manifest {

std::optional<std::string> file_hash(const std::filesystem::path& path) {
  auto hash = workspace::file_content_hash(path);
  if (!hash) return std::nullopt;
  return *hash;
}

std::string fallback_text(const VisualSourceUnit& unit) {
  const std::string size = unit.width && unit.height
                               ? std::to_string(*unit.width) + "x" + std::to_string(*unit.height)
                               : "未知";
  if (unit.unit_kind == "pdf_page") {
    return "扫描型 PDF 页面图片。源文件：" + unit.source_document_id + "。页码：" +
           std::to_string(unit.page_number.value_or(1)) + "。尺寸：" + size + "。MIME：" +
           unit.mime_type + "。";
  }
  return "图片文件。文件名：" + unit_file_name(unit) + "。路径：" + unit.relative_path + "。尺寸：" + size +
         "。MIME：" + unit.mime_type + "。";
}

Json metadata_only_manifest(const VisualSourceUnit& unit, const std::optional<std::string>& model,
                            std::string_view prompt_version, const std::optional<std::string>& warning) {
  const std::string text = fallback_text(unit);
  const std::string file_name = unit_file_name(unit);
  Json warnings = Json::array();
  if (warning) warnings.push_back(*warning);
  return Json{
      {"schemaVersion", kVisualManifestSchemaVersion},
      {"documentKind", kManifestDocumentKind},
      {"source", unit.to_json()},
      {"analysis",
       {{"parserName", kManifestParserName},
        {"parserVersion", kManifestParserVersion},
        {"model", model.value_or("metadata-only")},
        {"promptVersion", prompt_version},
        {"processingMode", "metadata_only"},
        {"warnings", std::move(warnings)}}},
      {"summary",
       {{"title", file_name}, {"short", text}, {"detailed", text}, {"languageHints", Json::array()}}},
      {"visualTypes", Json::array()},
      {"factBlocks", Json::array({Json{{"id", "fact_metadata"},
                                       {"kind", "metadata"},
                                       {"title", "源文件元数据"},
                                       {"text", text},
                                       {"confidence", 1.0}}})},
      {"retrievalProjection",
       Json::array({Json{{"id", "rp_metadata"},
                         {"purpose", "metadata"},
                         {"text", text},
                         {"keywords", {file_name, unit.relative_path, "图片", "视觉索引", "视觉素材"}},
                         {"evidenceIds", {"fact_metadata"}}}})},
      {"tags", Json::array({unit.unit_kind})},
      {"uncertainties", Json::array()},
  };
}

Json normalize_manifest(const Json& answer, const VisualSourceUnit& unit) {
  if (!answer.is_object()) {
    return metadata_only_manifest(unit, std::nullopt, kDefaultVisualPromptVersion,
                                  std::string(kNonObjectWarning));
  }
  Json manifest = answer;
  manifest["schemaVersion"] = kVisualManifestSchemaVersion;
  manifest["documentKind"] = kManifestDocumentKind;
  manifest["source"] = unit.to_json();

  if (!manifest["analysis"].is_object()) manifest["analysis"] = Json::object();
  Json& analysis = manifest["analysis"];
  analysis["parserName"] = kManifestParserName;
  analysis["parserVersion"] = kManifestParserVersion;
  if (!has_text_member(analysis, "promptVersion")) analysis["promptVersion"] = kDefaultVisualPromptVersion;
  if (!has_text_member(analysis, "processingMode")) analysis["processingMode"] = "visual_llm";

  if (!manifest["summary"].is_object()) manifest["summary"] = Json::object();
  Json& summary = manifest["summary"];
  if (!has_text_member(summary, "title")) summary["title"] = unit_file_name(unit);
  std::optional<std::string> summary_text;
  for (std::string_view key : {"detailed", "short", "title", "description", "caption"}) {
    summary_text = non_blank_text_member(summary, key);
    if (summary_text) break;
  }
  const std::string text = summary_text ? *summary_text : fallback_text(unit);
  if (!has_text_member(summary, "short")) summary["short"] = text;
  if (!has_text_member(summary, "detailed")) summary["detailed"] = text;

  if (!manifest["factBlocks"].is_array()) {
    manifest["factBlocks"] = Json::array({Json{
        {"id", "fact_summary"}, {"kind", "summary"}, {"title", "视觉摘要"}, {"text", text}, {"confidence", 0.5}}});
  }
  if (!manifest["retrievalProjection"].is_array()) {
    manifest["retrievalProjection"] = Json::array({Json{{"id", "rp_summary"},
                                                        {"purpose", "summary"},
                                                        {"text", text},
                                                        {"keywords", Json::array()},
                                                        {"evidenceIds", {"fact_summary"}}}});
  }
  return manifest;
}

SectionList sections_from_manifest(const Json& manifest, std::optional<std::int64_t> page) {
  const Json* projections = json_member(&manifest, "retrievalProjection");
  if (!projections || !projections->is_array()) return std::nullopt;
  std::vector<ParsedSection> sections;
  for (std::size_t index = 0; index < projections->size(); ++index) {
    const Json& projection = (*projections)[index];
    const Json* purpose_value = json_member(&projection, "purpose");
    std::string purpose(trim_text(purpose_value && purpose_value->is_string()
                                      ? std::string_view(purpose_value->get_ref<const std::string&>())
                                      : std::string_view("summary")));
    for (char& c : purpose) {
      if (c == ' ' || c == '/' || c == '\\') c = '_';
    }

    std::vector<std::string> lines;
    const Json* text_value = json_member(&projection, "text");
    if (text_value && text_value->is_string()) {
      lines.emplace_back(trim_text(text_value->get_ref<const std::string&>()));
    }
    const Json* keywords = json_member(&projection, "keywords");
    if (keywords && keywords->is_array()) {
      std::string joined;
      for (const Json& keyword : *keywords) {
        if (!keyword.is_string()) continue;
        std::string_view trimmed = trim_text(keyword.get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += trimmed;
      }
      if (!joined.empty()) lines.push_back("关键词: " + joined);
    }
    std::string section_text;
    for (std::size_t i = 0; i < lines.size(); ++i) section_text += (i ? "\n" : "") + lines[i];
    if (is_blank(section_text)) continue;

    std::string section_id = non_blank_text_member(projection, "id")
                                 ? json_member(&projection, "id")->get<std::string>()
                                 : "rp_" + std::to_string(index);
    ParsedSection section;
    section.page = page;
    section.strategy = "visual-semantic-manifest";
    section.block_type = "image." + purpose;
    section.section_path = {"visual", purpose, std::move(section_id)};
    section.language = detect_language(section_text);
    section.text = std::move(section_text);
    section.content_origin = "visual_llm";
    sections.push_back(std::move(section));
  }
  if (sections.empty()) return std::nullopt;
  return sections;
}

}  // namespace visual_manifest

}  // namespace vantor::document_parse
