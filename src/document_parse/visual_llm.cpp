// src/document_parse/visual_llm.cpp
#include "document_parse/visual_llm.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/base64.h"
#include "base/text_helpers.h"
#include "document_parse/visual_image.h"
#include "document_parse/visual_manifest.h"
#include "http_utils/curl_json.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "logging/file_io.h"

namespace vantor::document_parse {

namespace {

// Turns one picture into a visual manifest by asking a chat-completions model to describe it.
// analyze_visual_source drives the path: it checks the settings, prepares the payload, posts it,
// pulls a manifest out of the reply, normalizes it and stamps it with the configuration used. A
// failed check, payload, request or reply becomes a metadata-only manifest carrying the reason, so
// the caller gets a manifest instead of an error. The functions share no mutable state; what they
// agree on is the configuration passed along.
constexpr std::string_view kVisualProvider = "openai-compatible-chat-completions";
// Used twice: as the side length below which a picture may be skipped, and as the floor for the
// configured maximum edge.
constexpr std::uint32_t kSmallImageEdge = 64;
constexpr std::size_t kPreviewChars = 420;
constexpr std::size_t kPayloadErrorChars = 320;

// Hexadecimal of the first 12 bytes of the SHA-256 digest.
std::string short_sha256_hex(std::string_view bytes) {
  // Sized for the largest digest OpenSSL can write; only the first bytes are used.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  // Twelve bytes at two digits each give 24 characters. Changing the cut changes each endpoint
  // hash and configuration signature.
  for (unsigned int i = 0; i < std::min(length, 12u); ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Makes a blank setting count as an absent one, so "  " and an unset value behave alike.
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_text(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string unit_fields(const VisualSourceUnit& unit) {
  return fmt::format("unit={} kind={} source={} path={}", unit.unit_id, unit.unit_kind, unit.source_id,
                     unit.relative_path);
}

// A missing key or a value that is no array counts as 0, so logging an odd manifest needs no
// checks of its own.
std::size_t json_array_size(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  return value && value->is_array() ? value->size() : 0;
}

// The text of one content part of a reply: its "text", or "output_text" without one.
const Json* content_part_text(const Json& part) {
  // A "text" member wins whatever its type; the caller checks that it is a string.
  if (const Json* text = json_member(&part, "text")) return text;
  return json_member(&part, "output_text");
}

}  // namespace

// Spells out the settings that shape a payload. An edge of 1024, 144 dpi, 20 pages and skipping on
// give "visual-payload-v1-edge-1024-pdfdpi-144-pdfpages-20-skip-small-true".
std::string VisualIndexConfig::payload_policy_version() const {
  return fmt::format("visual-payload-v1-edge-{}-pdfdpi-{}-pdfpages-{}-skip-small-{}", max_image_edge,
                     pdf_render_dpi, pdf_max_pages, skip_small_images ? "true" : "false");
}

// Changes when the endpoint, model, prompt version or payload policy changes. The key, the timeout
// and the enabled switch are left out, so changing those keeps the signature. The prompt's wording
// counts only through its version.
std::string VisualIndexConfig::config_signature() const {
  return stable_hash(fmt::format("endpoint={};model={};prompt={};payload={}",
                                 visual_endpoint_hash(*this).value_or(""),
                                 trimmed_non_blank(model).value_or(""), prompt_version,
                                 payload_policy_version()));
}

// Unlike std::hash, this gives the same value in every run, so results can be compared between
// runs.
std::string stable_hash(std::string_view text) { return short_sha256_hex(text); }

// Hashes the trimmed text as configured, before the request path is added, so a trailing slash
// does change the hash.
std::optional<std::string> visual_endpoint_hash(const VisualIndexConfig& config) {
  auto endpoint = trimmed_non_blank(config.endpoint);
  if (!endpoint) return std::nullopt;
  return stable_hash(*endpoint);
}

// Accepts a base address or the full one: "host/v1/" becomes "host/v1/chat/completions", and an
// address already ending in that path is kept.
std::string visual_chat_completions_url(std::string_view endpoint) {
  std::string_view base = trim_text(endpoint);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  constexpr std::string_view kPath = "/chat/completions";
  // Tested after the slashes are gone, so "/chat/completions/" is recognised too and the path is
  // not added twice.
  if (base.ends_with(kPath)) return std::string(base);
  return std::string(base) + std::string(kPath);
}

std::string visual_system_prompt(std::string_view prompt_version) {
  // The size must match the entries: a smaller number does not compile, a larger one adds empty
  // lines at the end. Neighbouring literals without a comma between them form one entry.
  const std::array<std::string, 23> lines = {
      "你是视觉索引编制器。只返回严格 JSON，schemaVersion 必须是 vantor.visual_manifest.v1。",
      "你需要用多模态视觉理解来描述图片、扫描型 PDF 页面、截图、图表、海报、商品图、UI、表格和其他视觉内容。",
      "",
      "语言规则非常重要：",
      "- 除图片中实际可见的文字/OCR "
      "文字以外，所有由你生成的描述、摘要、标题、标签、关键词、检索短语、疑点都必须使用简体中文。",
      "- 图片里看到的原文必须原样保留，不能翻译、改写或纠错；把它放入 kind=visible_text 的 factBlocks 和 "
      "purpose=visible_text 的 retrievalProjection。",
      "- 如果可见文字不是中文，可以在同一个 visible_text projection "
      "中追加简短中文说明和中文关键词，但原文必须一字不差保留。",
      "- 没有文字的风景、人物、物品、截图、图表也必须生成可检索的中文自然语言描述，覆盖主体、场景、布局、风格、"
      "颜色、情绪、用途、可能的搜索词。",
      "- summary.languageHints 至少包含 \"zh-CN\"，如果图片里有其他语言文字，也把对应语言加入。",
      "",
      "使用这个稳定的顶层结构：",
      "{",
      "  \"schemaVersion\": \"vantor.visual_manifest.v1\",",
      "  \"documentKind\": \"visual_semantic_manifest\",",
      "  \"analysis\": {\"promptVersion\": \"" + std::string(prompt_version) +
          "\", \"processingMode\": \"visual_llm\"},",
      "  \"summary\": {\"title\": \"...\", \"short\": \"...\", \"detailed\": \"...\", \"languageHints\": []},",
      "  \"visualTypes\": [{\"type\": \"scene|document|chart|table|ui|diagram|poster|product|other\", "
      "\"confidence\": 0.0}],",
      "  \"factBlocks\": [{\"id\": \"fact_1\", \"kind\": "
      "\"scene|visible_text|layout|style|object|chart|table|ui|document\", \"title\": \"...\", \"text\": "
      "\"...\", \"confidence\": 0.0}],",
      "  \"retrievalProjection\": [{\"id\": \"rp_1\", \"purpose\": "
      "\"scene|visible_text|style|usage|document|chart|table|ui|metadata\", \"text\": \"...\", \"keywords\": "
      "[], \"evidenceIds\": []}],",
      "  \"tags\": [],",
      "  \"uncertainties\": []",
      "}",
      "每个 retrievalProjection.text "
      "都必须是适合全文检索的自然语言。keywords "
      "优先写中文搜索词；只有在保留图片可见原文、品牌名、文件名、代码、英文专有名词时才使用非中文。",
  };
  std::string prompt;
  // The newline goes before each line but the first, so the prompt does not end in one.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) prompt += '\n';
    prompt += lines[i];
  }
  return prompt;
}

Result<VisualPayload> prepare_visual_payload(const std::filesystem::path& image_path,
                                             const VisualSourceUnit& unit, const VisualIndexConfig& config) {
  auto bytes = logging::file_io::read_file(image_path);
  if (!bytes) return fail(bytes.error());
  // A configured edge below 64 is raised to 64, so a tiny or zero setting cannot shrink pictures
  // to nothing.
  const std::uint32_t edge = std::max(config.max_image_edge, kSmallImageEdge);
  // Scales only when both sides are known and the longer one exceeds the edge. With an edge of
  // 1024, 2048x1000 is sent as 1024x500, while 1024x700 goes out unchanged.
  if (unit.width && unit.height && std::max(*unit.width, *unit.height) > edge) {
    auto scaled = visual_image::scaled_jpeg(*bytes, edge);
    if (!scaled) return fail("failed to encode resized visual payload: " + scaled.error().message());
    // The bytes are now JPEG whatever the source was, so the type must change with them.
    if (*scaled) return VisualPayload{std::move((*scaled)->bytes), "image/jpeg"};
  }
  // Also reached when the scaler could not decode the picture: the original bytes are then sent
  // under the unit's own type.
  return VisualPayload{std::move(*bytes), unit.mime_type};
}

Json visual_request_body(const VisualSourceUnit& unit, const VisualIndexConfig& config,
                         const VisualPayload& payload) {
  // The picture travels inside the body as base64, which takes four characters for every three
  // bytes.
  const std::string data_url = "data:" + payload.mime_type + ";base64," + encode_base64(payload.bytes);
  const std::string unit_text = dump_compact(unit.to_ordered_json());
  // The detail level follows the configured edge, not the picture's real size: 1024 or less asks
  // for "low", anything above for "high".
  Json user_content = Json::array(
      {Json{{"type", "text"},
            {"text", "Create a visual semantic manifest for this source unit. Source metadata JSON: " + unit_text}},
       Json{{"type", "image_url"},
            {"image_url", {{"url", data_url}, {"detail", config.max_image_edge <= 1024 ? "low" : "high"}}}}});
  return Json{{"messages", Json::array({Json{{"role", "system"}, {"content", visual_system_prompt(config.prompt_version)}},
                                        Json{{"role", "user"}, {"content", std::move(user_content)}}})},
              {"model", trimmed_non_blank(config.model).value_or("")},
              {"response_format", {{"type", "json_object"}}},
              {"temperature", 0.1}};
}

// Tries the shapes a reply can take in order: the manifest itself, the first choice's message
// content, then a top-level "output_text".
std::optional<Json> extract_manifest_from_reply(const Json& reply) {
  const Json* schema = json_member(&reply, "schemaVersion");
  if (schema && schema->is_string() && *schema == kVisualManifestSchemaVersion) return reply;

  const Json* message = json_member(json_first_element(json_member(&reply, "choices")), "message");
  if (const Json* content = json_member(message, "content")) {
    // String content settles the matter: if it holds no JSON, "output_text" is not tried. Content
    // that is neither string nor array falls through to it.
    if (content->is_string()) return parse_json_from_text(content->get_ref<const std::string&>());
    if (content->is_array()) {
      for (const Json& part : *content) {
        const Json* text = content_part_text(part);
        if (!text || !text->is_string()) continue;
        // Parts are parsed one by one and never joined; the first that yields JSON wins, so an
        // introductory part of plain prose is passed over.
        if (auto value = parse_json_from_text(text->get_ref<const std::string&>())) return value;
      }
      return std::nullopt;
    }
  }
  const Json* output_text = json_member(&reply, "output_text");
  if (output_text && output_text->is_string()) {
    return parse_json_from_text(output_text->get_ref<const std::string&>());
  }
  return std::nullopt;
}

// Overwrites what the model claimed about its own configuration, while other members of "analysis"
// stay.
Json stamp_manifest_config(Json manifest, const VisualIndexConfig& config,
                           const std::optional<std::string>& model) {
  // Indexing an array, string or number by key would throw, so anything but an object is replaced
  // first.
  if (!manifest.is_object()) manifest = Json::object();
  // Indexing a missing key inserts null, which is no object, so this covers an absent "analysis"
  // as well as a malformed one.
  if (!manifest["analysis"].is_object()) manifest["analysis"] = Json::object();
  Json& analysis = manifest["analysis"];
  // Without a configured model, a "model" already in the manifest is left alone.
  if (model) analysis["model"] = *model;
  analysis["promptVersion"] = config.prompt_version;
  analysis["provider"] = kVisualProvider;
  auto endpoint_hash = visual_endpoint_hash(config);
  // Written as null when there is no endpoint, so the key is present either way.
  analysis["endpointHash"] = endpoint_hash ? Json(*endpoint_hash) : Json(nullptr);
  analysis["payloadPolicyVersion"] = config.payload_policy_version();
  analysis["configSignature"] = config.config_signature();
  return manifest;
}

// The checks on settings and size come first, so a unit that will not be sent costs neither a file
// read nor a request.
Json analyze_visual_source(const std::filesystem::path& image_path, const VisualSourceUnit& unit,
                           const VisualIndexConfig& config) {
  const std::optional<std::string> model = trimmed_non_blank(config.model);
  // Stamps the fallback too, so it carries the same configuration fields as a real answer.
  auto metadata_only = [&](const std::optional<std::string>& manifest_model, std::string reason) {
    return stamp_manifest_config(
        visual_manifest::metadata_only_manifest(unit, manifest_model, config.prompt_version, reason), config,
        model);
  };

  if (!config.enabled) return metadata_only(config.model, "visual index is disabled");
  // One short side is enough: 63x500 is skipped, 64x64 is not. A picture of unknown size goes on.
  if (config.skip_small_images && unit.width && unit.height &&
      (*unit.width < kSmallImageEdge || *unit.height < kSmallImageEdge)) {
    return metadata_only(config.model, "image is below visual index size threshold");
  }
  const std::optional<std::string> endpoint = trimmed_non_blank(config.endpoint);
  if (!endpoint) return metadata_only(config.model, "visual index endpoint is not configured");
  if (!model) return metadata_only(std::nullopt, "visual index model is not configured");

  auto payload = prepare_visual_payload(image_path, unit, config);
  if (!payload) {
    visual_index_log(fmt::format("payload_failed {} error={}", unit_fields(unit),
                                 truncate_log_value(payload.error().message(), kPayloadErrorChars)));
    return metadata_only(model, "visual payload preparation failed: " + payload.error().message());
  }

  // Keeps the wait between 10 and 300 seconds: 0 becomes 10, 900 becomes 300.
  const std::uint64_t timeout = std::clamp<std::uint64_t>(config.timeout_seconds, 10, 300);
  const std::string url = visual_chat_completions_url(*endpoint);
  const std::string size =
      unit.width && unit.height ? fmt::format("{}x{}", *unit.width, *unit.height) : "unknown";
  // Logs the endpoint as a hash and the payload as a hash and byte count, never the address or the
  // picture itself.
  visual_index_log(fmt::format(
      "request_start unit={} kind={} source={} path={} page={} model={} endpointHash={} mime={} bytes={} "
      "payloadHash={} size={} timeout={}s",
      unit.unit_id, unit.unit_kind, unit.source_id, unit.relative_path,
      unit.page_number ? std::to_string(*unit.page_number) : "-", *model,
      visual_endpoint_hash(config).value_or("-"), payload->mime_type, payload->bytes.size(),
      short_sha256_hex(payload->bytes), size, timeout));

  auto response = http_utils::run_curl_json_response_attempt("POST", url, config.api_key, {},
                                                             visual_request_body(unit, config, *payload),
                                                             timeout, true, true);
  if (!response) {
    visual_index_log(fmt::format("request_failed {} error={}", unit_fields(unit),
                                 truncate_log_value(response.error().message(), kPreviewChars)));
    return metadata_only(model, "visual model request failed: " + response.error().message());
  }
  const std::uint16_t status = response->status;
  const std::string preview = json_preview(response->body);
  visual_index_log(fmt::format("request_done unit={} status={} responseBytes={} responsePreview={}",
                               unit.unit_id, status, char_count(dump_compact(response->body)), preview));
  // Any 2xx passes; one without a usable body ends in the missing-manifest case below.
  if (status < 200 || status > 299) {
    visual_index_log(
        fmt::format("request_http_error unit={} status={} responsePreview={}", unit.unit_id, status, preview));
    return metadata_only(model, fmt::format("visual model request failed: HTTP {}; body: {}", status, preview));
  }

  std::optional<Json> answer = extract_manifest_from_reply(response->body);
  if (!answer) {
    visual_index_log(
        fmt::format("manifest_missing unit={} status={} responsePreview={}", unit.unit_id, status, preview));
    // Not returned at once, unlike the earlier fallbacks: it takes the place of the answer and
    // goes through the same normalizing and stamping.
    answer = visual_manifest::metadata_only_manifest(
        unit, model, config.prompt_version,
        fmt::format("visual model response did not contain JSON manifest; HTTP {}", status));
  }
  Json manifest = visual_manifest::normalize_manifest(*answer, unit);
  const Json* analysis = json_member(&manifest, "analysis");
  visual_index_log(fmt::format("manifest_ready unit={} status={} facts={} retrieval={} warnings={}",
                               unit.unit_id, status, json_array_size(manifest, "factBlocks"),
                               json_array_size(manifest, "retrievalProjection"),
                               analysis ? json_array_size(*analysis, "warnings") : 0));
  // Stamped last, so the configured values win over whatever the answer and normalizing left
  // there.
  return stamp_manifest_config(std::move(manifest), config, model);
}

// Copes with models that wrap their JSON in prose or code fences: the whole text is tried first,
// then the span between the outermost braces.
std::optional<Json> parse_json_from_text(std::string_view text) {
  std::string_view trimmed = trim_text(text);
  if (auto whole = parse_json(trimmed)) return *whole;
  std::size_t open = trimmed.find('{');
  std::size_t close = trimmed.rfind('}');
  // Covers text without braces and text such as "} {", where the last closing brace precedes the
  // first opening one.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // The span runs from the first "{" to the last "}", so two separate objects with words between
  // them do not parse and yield nothing.
  auto span = parse_json(trimmed.substr(open, close - open + 1));
  if (!span) return std::nullopt;
  return *span;
}

std::string json_preview(const Json& value) {
  // Data URLs are redacted before the cut, so an echoed picture does not use up the preview's
  // characters.
  return truncate_log_value(http_utils::redact_data_urls_in_text(dump_compact(value)), kPreviewChars);
}

// The limit counts characters after trimming, and the dots come on top: "abcdefg" with a limit of
// 5 gives "abcde...".
std::string truncate_log_value(std::string_view text, std::size_t max_chars) {
  std::string_view trimmed = trim_text(text);
  if (char_count(trimmed) <= max_chars) return std::string(trimmed);
  return std::string(take_chars(trimmed, max_chars)) + "...";
}

void visual_index_log(std::string_view message) {
  const std::string line = "[visual-index] " + std::string(message);
  http_utils::debug_trace::write_stderr_line(line);
  http_utils::debug_trace::append_debug_trace_global(line);
}

}  // namespace vantor::document_parse
