#pragma once

// How the shell's own URL scheme answers the web view from the embedded front end.

#include <optional>
#include <string>
#include <string_view>

#include "app/embedded_assets.h"

namespace vantor::shell {

struct FrontendResponse {
  std::string key;  // the asset that answered
  std::string body;
  std::string mime_type;
};

// Answers a request path: one trailing "/" dropped, percent-decoded, then the key
// itself, the key with ".html", the key with "/index.html", and finally "/index.html",
// so every client-side route of the front end gets the start page. Nothing only when
// even the start page cannot be served.
std::optional<FrontendResponse> serve_frontend_request(const app::AssetSource& assets, std::string_view path);

// The media type by the key's extension; for a key without a known one, HTML when the
// content looks like a page, else octet-stream.
std::string frontend_mime_type(std::string_view key, std::string_view content);

}  // namespace vantor::shell
