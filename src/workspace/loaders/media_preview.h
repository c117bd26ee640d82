#pragma once

#include <string>
#include <string_view>

namespace vantor::workspace::loaders {

// One generated image or video as the final answer links it: the asset's name and the
// address the front end loads it from (a local file URL, or a URL or relative path as
// the tool gave it).
struct GeneratedMediaPreview {
  std::string id;
  std::string url;

  bool operator==(const GeneratedMediaPreview&) const = default;
};

// True when the path or URL names a file of the media kind ("image" or "video") by one
// of its extensions appearing anywhere in the trimmed, ASCII-lower-cased text; false for
// blank text and other kinds.
bool media_preview_matches_kind(std::string_view path_or_url, std::string_view media_kind);

}  // namespace vantor::workspace::loaders
