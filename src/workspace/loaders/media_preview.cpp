#include "workspace/loaders/media_preview.h"

#include <algorithm>
#include <array>

#include "base/text_helpers.h"

namespace vantor::workspace::loaders {

bool media_preview_matches_kind(std::string_view path_or_url, std::string_view media_kind) {
  static constexpr std::array<std::string_view, 6> kVideoExtensions = {".mp4", ".webm", ".mov",
                                                                       ".m4v", ".avi",  ".mkv"};
  static constexpr std::array<std::string_view, 8> kImageExtensions = {".png", ".jpg", ".jpeg", ".webp",
                                                                       ".gif", ".bmp", ".svg",  ".avif"};
  const std::string text = ascii_lower(trim_text(path_or_url));
  if (text.empty()) return false;
  auto contains_any = [&](std::span<const std::string_view> extensions) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view extension) { return text.find(extension) != std::string::npos; });
  };
  if (media_kind == "video") return contains_any(kVideoExtensions);
  if (media_kind == "image") return contains_any(kImageExtensions);
  return false;
}

}  // namespace vantor::workspace::loaders
