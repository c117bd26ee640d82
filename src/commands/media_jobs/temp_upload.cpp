// src/commands/media_jobs/temp_upload.cpp
#include "commands/media_jobs/temp_upload.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/caller_paths.h"
#include "diagnostics/debug_trace.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_requests.h"
#include "logging/file_io.h"
#include "official_support/realm.h"
#include "official_support/requests.h"
#include "persistence/store_access.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::media_jobs {
namespace {

// "generation:upload-temp-file" as it comes over the wire: the file under one of its
// three spellings, the name, type and key prefix under either of two. Texts as sent;
// the first non-blank one of a field's spellings counts, trimmed.
struct TempUploadRequest {
  std::optional<std::string> path, file_path, source_path;
  std::optional<std::string> file_name, filename;
  std::optional<std::string> content_type, content_type_snake;
  std::optional<std::string> key_prefix, key_prefix_snake;
};

}  // namespace
}  // namespace vantor::commands::media_jobs

namespace vantor {

VANTOR_RECORD(commands::media_jobs::TempUploadRequest, "TempUploadRequest",
    optional("path", &R::path), optional("filePath", &R::file_path), optional("sourcePath", &R::source_path),
    optional("fileName", &R::file_name), optional("filename", &R::filename),
    optional("contentType", &R::content_type), optional("content_type", &R::content_type_snake),
    optional("keyPrefix", &R::key_prefix), optional("key_prefix", &R::key_prefix_snake));

}  // namespace vantor

namespace vantor::commands::media_jobs {

namespace {

// The first of the texts that is not blank, trimmed.
std::optional<std::string> first_text(std::initializer_list<const std::optional<std::string>*> values) {
  for (const std::optional<std::string>* value : values) {
    if (auto text = normalize_optional_string(*value)) return text;
  }
  return std::nullopt;
}

namespace fs = std::filesystem;

constexpr std::uint64_t kUploadTimeoutSecs = 180;
constexpr long kUploadMaxRedirects = 5;
constexpr int kUploadAttempts = 2;
constexpr std::size_t kResponseExcerptChars = 500;
constexpr std::string_view kDefaultKeyPrefix = "ai/digital-human";
constexpr std::string_view kDefaultFileName = "media-upload.bin";
constexpr std::string_view kOutsideWorkspace = "only files inside the workspace can be uploaded";

struct ExtensionType {
  std::string_view extension;
  std::string_view content_type;
};
constexpr std::array<ExtensionType, 10> kUploadContentTypes{{{"mp4", "video/mp4"},
                                                             {"m4v", "video/mp4"},
                                                             {"mov", "video/quicktime"},
                                                             {"mkv", "video/x-matroska"},
                                                             {"webm", "video/webm"},
                                                             {"mp3", "audio/mpeg"},
                                                             {"wav", "audio/wav"},
                                                             {"m4a", "audio/mp4"},
                                                             {"aac", "audio/aac"},
                                                             {"ogg", "audio/ogg"}}};

bool is_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return byte < 0x80 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::size_t token_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_token_char(text[at])) ++at;
  return at;
}

// "type/subtype" with optional "; name=value" parameters (a value may be quoted).
bool is_media_type(std::string_view text) {
  std::size_t at = token_end(text, 0);
  if (at == 0 || at >= text.size() || text[at] != '/') return false;
  const std::size_t subtype_start = at + 1;
  at = token_end(text, subtype_start);
  if (at == subtype_start) return false;
  auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  while (true) {
    skip_blanks();
    if (at == text.size()) return true;
    if (text[at] != ';') return false;
    ++at;
    skip_blanks();
    const std::size_t name_start = at;
    at = token_end(text, at);
    if (at == name_start || at >= text.size() || text[at] != '=') return false;
    ++at;
    if (at < text.size() && text[at] == '"') {
      ++at;
      while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
      if (at >= text.size()) return false;
      ++at;
    } else {
      const std::size_t value_start = at;
      at = token_end(text, at);
      if (at == value_start) return false;
    }
  }
}

// The file name the part is sent under: the path's last component when it is UTF-8.
std::string default_upload_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::string(kDefaultFileName);
  return name;
}

// The file's address in the cloud's answer (its own document, not a request).
std::optional<std::string> upload_file_url(const Json& answer) {
  return first_payload_string(answer, {"file_url", "fileUrl", "url"});
}

struct UploadRequest {
  std::string url;
  std::string token;
  std::string file_name;
  std::string content_type;
  std::string key_prefix;
};

// One POST of the form; the parsed response JSON or the attempt's error text.
Result<Json> send_upload_attempt(const UploadRequest& upload, const std::string& bytes) {
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = upload.url;
  request.headers.push_back("Authorization: Bearer " + upload.token);
  http_utils::curl::FormField file{"file", bytes, false, {}};
  file.file_name = upload.file_name;
  if (is_media_type(upload.content_type)) file.content_type = upload.content_type;
  request.form.push_back(std::move(file));
  request.form.push_back(http_utils::curl::FormField{"key_prefix", upload.key_prefix, false, {}});
  request.form.push_back(http_utils::curl::FormField{"content_type", upload.content_type, false, {}});
  request.max_time_secs = kUploadTimeoutSecs;
  request.follow_redirects = true;
  request.max_redirects = kUploadMaxRedirects;
  // The service address is a setting; a redirect must not lead the file anywhere but
  // another web address (libcurl keeps the bearer header to the first host).
  request.web_protocols_only = true;
  const http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
  if (!result.ok()) {
    if (result.status == 0) return fail("official media upload failed: " + result.error);
    return fail("failed to read upload response: " + result.error);
  }
  if (result.status < 200 || result.status > 299) {
    return fail(fmt::format("official media upload failed ({}): {}", result.status,
                            truncate_upload_response(result.body)));
  }
  auto parsed = parse_json(result.body);
  if (!parsed) {
    return fail(fmt::format("official media upload returned invalid JSON ({}): {}: {}", result.status,
                            parsed.error(), truncate_upload_response(result.body)));
  }
  return std::move(*parsed);
}

}  // namespace

std::string guess_upload_content_type(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (!is_valid_utf8(extension)) extension.clear();
  extension = ascii_lower(extension);
  for (const ExtensionType& entry : kUploadContentTypes) {
    if (entry.extension == extension) return std::string(entry.content_type);
  }
  return "application/octet-stream";
}

std::string truncate_upload_response(std::string_view body) {
  const std::string text = utf8_lossy(body);
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return "<empty response>";
  if (char_count(trimmed) <= kResponseExcerptChars) return std::string(trimmed);
  return std::string(take_chars(trimmed, kResponseExcerptChars)) + "...";
}

Result<Json> upload_official_temp_file(AppState& state, const Json& payload, ChannelCaller caller) {
  auto request = record_io::read_payload_request<TempUploadRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  const std::optional<std::string> source = first_text({&request->path, &request->file_path, &request->source_path});
  if (!source) return fail("generation:upload-temp-file requires path");
  // The file leaves the machine: someone acting on what others wrote may send only
  // what the workspace holds.
  auto allowed = caller_local_path(state, caller, fs::path(*source), kOutsideWorkspace);
  if (!allowed) return fail(std::move(allowed.error()));
  const fs::path path = std::move(*allowed);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return fail("file does not exist: " + *source);
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return fail(os_error(error, "failed to inspect upload file: "));
  if (size == 0) return fail("upload file is empty");
  if (size > kMaxUploadBytes) {
    return fail(fmt::format("upload file is too large: {} bytes exceeds {} bytes", size, kMaxUploadBytes));
  }

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(std::move(settings.error()));
  std::optional<std::string> token = auth::official_access_token_from_settings(*settings);
  if (!token) return fail("official account login is required before uploading media");
  const std::string url =
      http_utils::normalize_base_url(official_support::official_base_url_from_settings(*settings)) +
      "/upload/file-buffer";

  auto bytes = logging::file_io::read_file(path);
  if (!bytes) return fail("failed to read upload file: " + bytes.error().message());
  // The file may have grown since it was measured; the limit holds for what is sent.
  if (bytes->size() > kMaxUploadBytes) {
    return fail(fmt::format("upload file is too large: {} bytes exceeds {} bytes", bytes->size(), kMaxUploadBytes));
  }

  const UploadRequest upload{
      .url = url,
      .token = std::move(*token),
      .file_name = first_text({&request->file_name, &request->filename}).value_or(default_upload_file_name(path)),
      .content_type =
          first_text({&request->content_type, &request->content_type_snake}).value_or(guess_upload_content_type(path)),
      .key_prefix =
          first_text({&request->key_prefix, &request->key_prefix_snake}).value_or(std::string(kDefaultKeyPrefix)),
  };
  append_debug_trace_state(state, fmt::format("[media-upload] start path={} bytes={} contentType={} keyPrefix={}",
                                              *source, size, upload.content_type, upload.key_prefix));

  Result<Json> response = fail("official media upload failed");
  for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
    response = send_upload_attempt(upload, *bytes);
    if (response) {
      append_debug_trace_state(
          state, fmt::format("[media-upload] done attempt={} bytes={} keyPrefix={}", attempt, size, upload.key_prefix));
      break;
    }
    append_debug_trace_state(state, fmt::format("[media-upload] failed attempt={} bytes={} keyPrefix={} error={}",
                                                attempt, size, upload.key_prefix, response.error()));
  }
  if (!response) return fail(std::move(response.error()));

  Json unwrapped = official_support::official_unwrap_response_payload(*response);
  std::optional<std::string> file_url = upload_file_url(unwrapped);
  if (!file_url) file_url = upload_file_url(*response);
  if (!file_url) return fail("official media upload response missing file_url: " + dump_compact(*response));
  return Json{{"success", true},
              {"fileUrl", *file_url},
              {"url", *file_url},
              {"contentType", upload.content_type},
              {"keyPrefix", upload.key_prefix},
              {"upload", std::move(unwrapped)}};
}

}  // namespace vantor::commands::media_jobs
