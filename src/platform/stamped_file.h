#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::platform {

// A new, empty file whose name carries a millisecond stamp, and the stamp it got.
struct StampedFile {
  std::filesystem::path path;
  std::int64_t stamp_ms = 0;
};

// Creates `folder` (with its parents) and in it a new empty file named
// `name_for(stamp)`, first with `first_stamp_ms`, then, while that name is taken, with
// fresh `unique_ms()` values. The file is created exclusively and never through a
// symbolic link, so two writers never share a name and an existing file is never
// replaced. Fails with the operating system's error text.
Result<StampedFile> create_stamped_file(const std::filesystem::path& folder, std::int64_t first_stamp_ms,
                                        const std::function<std::string(std::int64_t)>& name_for);

// The same file with `bytes` written into it; a file that could not be written whole is
// removed again.
Result<StampedFile> write_stamped_file(const std::filesystem::path& folder, std::int64_t first_stamp_ms,
                                       const std::function<std::string(std::int64_t)>& name_for,
                                       std::string_view bytes);

}  // namespace vantor::platform
