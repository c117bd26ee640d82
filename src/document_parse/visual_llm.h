// src/document_parse/visual_llm.h
//
// Analysis of one picture by a vision model behind an OpenAI-compatible
// chat-completions endpoint, and the settings record of that model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::document_parse {

struct VisualSourceUnit;

// The settings of the vision model that analyses scanned pages and images. The index
// build fills it from the settings; the parsers only read it.
struct VisualIndexConfig {
  std::string prompt_version = "visual-manifest-v2-zh";
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::uint64_t timeout_seconds = 90;
  std::uint64_t pdf_max_pages = 12;
  std::uint64_t concurrency = 1;
  std::uint32_t max_image_edge = 1536;
  std::uint32_t pdf_render_dpi = 144;
  bool enabled = false;
  bool skip_small_images = true;

  // "visual-payload-v1-edge-{}-pdfdpi-{}-pdfpages-{}-skip-small-{}": what decides the
  // pictures the model is shown.
  std::string payload_policy_version() const;
  // 24 hexadecimal digits over the endpoint hash, model, prompt version and payload
  // policy; a stored manifest with another signature was made by another setup. The
  // key, time limit, concurrency and the enabled flag do not enter it.
  std::string config_signature() const;
};

// The first 12 bytes of the SHA-256 of the text, as 24 lowercase hexadecimal digits.
std::string stable_hash(std::string_view text);

// The picture sent to the model: the file's bytes, or a JPEG when it had to shrink.
struct VisualPayload {
  std::string bytes;
  std::string mime_type;
};

// The stable hash of the trimmed endpoint; nothing when it is absent or blank.
std::optional<std::string> visual_endpoint_hash(const VisualIndexConfig& config);

// The request URL: the trimmed endpoint without trailing slashes, with
// "/chat/completions" appended unless it already ends so.
std::string visual_chat_completions_url(std::string_view endpoint);

// The system prompt of the analysis, with the prompt version written into it.
std::string visual_system_prompt(std::string_view prompt_version);

// Reads the picture and, when the unit's larger edge exceeds the limit, shrinks it to
// a JPEG. A picture that cannot be decoded is sent as read. Fails with the file
// system's text, or when the shrunk picture cannot be encoded.
Result<VisualPayload> prepare_visual_payload(const std::filesystem::path& image_path,
                                             const VisualSourceUnit& unit, const VisualIndexConfig& config);

// The chat-completions body: system prompt, the unit's metadata and the picture as a
// data URL, JSON answer format, temperature 0.1.
Json visual_request_body(const VisualSourceUnit& unit, const VisualIndexConfig& config,
                         const VisualPayload& payload);

// The manifest inside a successful reply (the reply itself, the first choice's
// message content, or "output_text"); nothing when none is found.
std::optional<Json> extract_manifest_from_reply(const Json& reply);

// The unit's manifest as the vision model describes it. Never fails: a skipped unit,
// an incomplete configuration, an unreadable picture, a failed request or a reply
// without a manifest give a metadata-only manifest whose warning says why. Every
// manifest is stamped with the configuration that produced it. Blocks the caller for
// up to the request's time limit.
Json analyze_visual_source(const std::filesystem::path& image_path, const VisualSourceUnit& unit,
                           const VisualIndexConfig& config);

// Sets "model" (when given), "promptVersion", "provider", "endpointHash",
// "payloadPolicyVersion" and "configSignature" under the manifest's "analysis".
Json stamp_manifest_config(Json manifest, const VisualIndexConfig& config,
                           const std::optional<std::string>& model);

// The JSON value of the whole trimmed text, else of the span from its first "{" to its
// last "}"; nothing when neither parses.
std::optional<Json> parse_json_from_text(std::string_view text);

// The compact text of the value for a log line: data URLs shortened, then cut to 420
// characters.
std::string json_preview(const Json& value);

// The trimmed text, cut to `max_chars` characters followed by "..." when longer.
std::string truncate_log_value(std::string_view text, std::size_t max_chars);

// Writes "[visual-index] " and the message to standard error and the debug trace.
void visual_index_log(std::string_view message);

}  // namespace vantor::document_parse
