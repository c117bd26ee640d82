// src/document_parse/parser_services.cpp
#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/record_fields.h"
#include "http_utils/curl_json.h"
#include "logging/file_io.h"

namespace vantor::document_parse {

namespace {

// Sends a file, base64-encoded inside a JSON body, to the configured parsing services and turns
// the first useful answer into ParsedSections. The services are tried one after another; an
// unreadable file, a failed request or an answer without text moves on to the next. An answer is
// searched for blocks, then pages, then plain text, and the helpers here read single elements
// leniently, replacing missing or mistyped fields with defaults. The strategy and the fallback
// flag are filled in last, by the loop that knows which service answered.
constexpr std::uint64_t kMinTimeoutSeconds = 10;
constexpr std::uint64_t kMaxTimeoutSeconds = 300;

// Service failures are diagnostics of the parse only; they stay out of the app log.
void report_service_failure(std::string_view service, std::string_view error) {
  std::string line = "[Vantor document parser] " + std::string(service) + " failed: " +
                     std::string(error);
  // Keeps one failure on one line of stderr, even when the error message spans several.
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::cerr << line << '\n';
}

// Takes a null pointer so that the result of member can be passed straight in; a missing key then
// means no number.
std::optional<std::int64_t> signed_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return json_i64(*value);
}

// The pointer refers into object and is valid only as long as that lives unchanged. A key that
// holds JSON null gives a non-null pointer, so callers still have to check the type.
const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The fields that block and page elements read the same way.
void fill_common(const Json& element, ParsedSection& section) {
  // Detection reads section.text, so callers must set the text before calling this function.
  const Json* language = member(element, "language");
  section.language = language != nullptr && language->is_string()
                         ? std::optional<std::string>(language->get<std::string>())
                         : detect_language(section.text);
  const Json* origin = member(element, "contentOrigin");
  section.content_origin =
      origin != nullptr && origin->is_string() ? origin->get<std::string>() : "native";
  // "confidence" only counts when "ocrConfidence" is missing altogether.
  const Json* confidence = member(element, "ocrConfidence");
  // With "ocrConfidence": null and "confidence": 0.9 the section gets no confidence, because the
  // null member was found and is not a number.
  if (confidence == nullptr) confidence = member(element, "confidence");
  if (confidence != nullptr && confidence->is_number()) {
    section.ocr_confidence = confidence->get<double>();
  }
}

std::optional<ParsedSection> block_section(const Json& element, std::string_view service) {
  auto text = extract_response_text(element);
  if (!text) return std::nullopt;
  ParsedSection section;
  section.text = std::move(*text);
  const Json* type = member(element, "blockType");
  // The same precedence as for the confidence: a "blockType" that is present but not a string
  // hides "type" and gives "document-block".
  if (type == nullptr) type = member(element, "type");
  section.block_type = type != nullptr && type->is_string() ? type->get<std::string>()
                                                            : "document-block";
  if (const Json* path = member(element, "sectionPath"); path != nullptr && path->is_array()) {
    for (const Json& part : *path) {
      if (part.is_string()) section.section_path.push_back(part.get<std::string>());
    }
  }
  // Covers a missing path, one that is not an array and one without any strings, so the section
  // path is never empty.
  if (section.section_path.empty()) section.section_path = {std::string(service)};
  section.page = signed_integer(member(element, "page"));
  fill_common(element, section);
  if (const Json* attachment = member(element, "attachmentPath");
      attachment != nullptr && attachment->is_string()) {
    section.attachment_path = attachment->get<std::string>();
  }
  return section;
}

std::optional<ParsedSection> page_section(const Json& element, std::size_t index) {
  auto text = extract_response_text(element);
  if (!text) return std::nullopt;
  ParsedSection section;
  section.text = std::move(*text);
  section.block_type = "page";
  // The path uses the position in the array while page prefers the service's own number: a third
  // element with "page": 7 gets the path "page", "3" and page 7.
  section.section_path = {"page", std::to_string(index + 1)};
  section.page = signed_integer(member(element, "page"))
                     .value_or(static_cast<std::int64_t>(index + 1));
  fill_common(element, section);
  return section;
}

// The sections an answer holds: its blocks, else its pages, else its text.
std::vector<ParsedSection> sections_of_answer(const Json& body, std::string_view service) {
  std::vector<ParsedSection> sections;
  if (!body.is_object()) return sections;
  if (const Json* blocks = member(body, "blocks"); blocks != nullptr && blocks->is_array()) {
    for (const Json& element : *blocks) {
      if (!element.is_object()) continue;
      if (auto section = block_section(element, service)) sections.push_back(std::move(*section));
    }
    // A "blocks" array that yields no section does not end the search; the pages are tried next.
    if (!sections.empty()) return sections;
  }
  if (const Json* pages = member(body, "pages"); pages != nullptr && pages->is_array()) {
    // Goes by index because the position numbers the pages. Skipped elements still count, so the
    // page after an unusable first one remains number 2.
    for (std::size_t index = 0; index < pages->size(); ++index) {
      const Json& element = (*pages)[index];
      if (!element.is_object()) continue;
      if (auto section = page_section(element, index)) sections.push_back(std::move(*section));
    }
    if (!sections.empty()) return sections;
  }
  if (auto text = extract_response_text(body); text && !is_blank(*text)) {
    ParsedSection section;
    section.page = 1;
    section.block_type = "document";
    section.section_path = {std::string(service)};
    // Has to run before the next line moves the text away.
    section.language = detect_language(*text);
    section.text = std::move(*text);
    section.content_origin = "native";
    sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace

SectionList parse_with_external_services(const std::filesystem::path& path,
                                         std::string_view extension,
                                         const ParserProviderConfig& config) {
  struct Service {
    std::string_view name;
    // A reference into config, not a copy; the table is used only during this call.
    const std::optional<std::string>& endpoint;
    // Depends on the service alone: an answer from tika is marked as a fallback even when no
    // docling endpoint is set.
    bool fallback;
  };
  const Service services[] = {{"docling", config.docling_endpoint, false},
                              {"tika", config.tika_endpoint, true},
                              {"unstructured", config.unstructured_endpoint, true}};
  for (const Service& service : services) {
    // An unset or blank endpoint means the service is switched off, so it is passed over without a
    // report.
    if (!service.endpoint) continue;
    std::string endpoint(trim_text(*service.endpoint));
    if (endpoint.empty()) continue;
    // Read only after an endpoint is found, so a setup without services does not touch the file.
    auto bytes = logging::file_io::read_file(path);
    if (!bytes) {
      report_service_failure(service.name, bytes.error().message());
      continue;
    }
    std::string file_name = path.filename().string();
    // JSON strings must be valid UTF-8, which file names on disk need not be.
    if (file_name.empty() || !is_valid_utf8(file_name)) file_name = "document";
    Json body = Json::object();
    body["dataBase64"] = encode_base64(*bytes);
    body["fileName"] = file_name;
    body["mimeType"] = mime_type_for_path(path);
    body["provider"] = service.name;
    body["sourceType"] = extension;
    // Holds the setting between 10 and 300 seconds: 0 becomes 10, 45 stays and 3600 becomes 300.
    std::uint64_t timeout =
        std::clamp(config.timeout_seconds, kMinTimeoutSeconds, kMaxTimeoutSeconds);
    auto answer = http_utils::run_curl_json_response_attempt(
        "POST", endpoint, config.api_key, {}, body, timeout, true, true);
    if (!answer) {
      report_service_failure(service.name, answer.error().message());
      continue;
    }
    std::vector<ParsedSection> sections = sections_of_answer(answer->body, service.name);
    // An answer without usable text is not reported as a failure. Moving on here also keeps the
    // promise of SectionList that a list, when present, is not empty.
    if (sections.empty()) continue;
    for (auto& section : sections) {
      section.strategy = std::string(service.name);
      section.fallback_used = service.fallback;
    }
    return sections;
  }
  return std::nullopt;
}

}  // namespace vantor::document_parse
