#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "media_generation/media_transfer.h"

namespace vantor::media_generation::testing_support {

// Lets local files under the given folders go to providers while it lives.
class ScopedLocalMediaRoots {
 public:
  explicit ScopedLocalMediaRoots(std::vector<std::filesystem::path> roots) {
    set_local_media_roots([roots = std::move(roots)] { return roots; });
  }
  ~ScopedLocalMediaRoots() { set_local_media_roots(nullptr); }
  ScopedLocalMediaRoots(const ScopedLocalMediaRoots&) = delete;
  ScopedLocalMediaRoots& operator=(const ScopedLocalMediaRoots&) = delete;
};

// The leading bytes of a PNG and of a JPEG file: enough for the media content check.
inline const std::string kPngBytes = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR";
inline const std::string kJpegBytes = "\xFF\xD8\xFF\xE0JPEGDATA";

}  // namespace vantor::media_generation::testing_support
