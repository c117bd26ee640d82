#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vantor::chat_helpers {

// Creates the path's parent folder with all missing ancestors (default permissions);
// an existing folder, or a bare name without a parent, needs nothing. Failure: the
// operating system's message.
Result<void> ensure_parent_dir(const std::filesystem::path& path);

// ensure_parent_dir, then writes the text as the file's whole content, created or
// replaced in place (no temporary file: a caller sharing the file orders its writes).
Result<void> write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vantor::chat_helpers
