#include "shell/frontend_protocol.h"

#include <array>
#include <utility>

#include "base/text_helpers.h"
#include "workspace/local_paths.h"

namespace vantor::shell {

namespace {

constexpr std::string_view kStartPage = "/index.html";

bool looks_like_html(std::string_view content) {
  content = trim_text(content.substr(0, 256));
  return starts_with_ignore_ascii_case(content, "<!doctype html") || starts_with_ignore_ascii_case(content, "<html");
}

}  // namespace

std::string frontend_mime_type(std::string_view key, std::string_view content) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    const std::string extension = ascii_lower(name.substr(dot));
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return std::string(type);
    }
  }
  return looks_like_html(content) ? "text/html; charset=utf-8" : "application/octet-stream";
}

std::optional<FrontendResponse> serve_frontend_request(const app::AssetSource& assets, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = workspace::decode_local_path_segment(path);
  std::string_view relative = decoded;
  if (relative.starts_with('/')) relative.remove_prefix(1);
  const std::string key = relative.empty() ? std::string(kStartPage) : "/" + std::string(relative);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string(kStartPage)}) {
    if (auto body = assets.get(candidate)) {
      std::string mime_type = frontend_mime_type(candidate, *body);
      return FrontendResponse{candidate, std::move(*body), std::move(mime_type)};
    }
  }
  return std::nullopt;
}

}  // namespace vantor::shell
