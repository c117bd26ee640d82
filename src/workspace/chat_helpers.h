#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vantor::workspace {

// Creates the path's parent folder with all missing ancestors (default permissions);
// an existing folder, or a bare name without a parent, needs nothing. Failure: the
// operating system's message.
Result<void> ensure_parent_dir(const std::filesystem::path& path);

// ensure_parent_dir, then writes the text as the file's whole content, created or
// replaced whole: through a hidden temporary sibling (named with
// kTemporarySiblingPrefix) renamed over it, file and folder synced, so a crash or a
// power cut leaves the old text or the new one. An existing file keeps its permission
// bits; a symbolic link is written through to the file it names.
Result<void> write_text_file(const std::filesystem::path& path, std::string_view text);

// How the temporary files `write_text_file` writes beside their target begin.
inline constexpr std::string_view kTemporarySiblingPrefix = ".vantor-save.";

}  // namespace vantor::workspace
