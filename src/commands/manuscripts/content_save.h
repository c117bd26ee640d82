#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class WorkspaceHost;
}  // namespace vantor

namespace vantor::commands::manuscripts {

// Saves manuscript text at a path under the manuscripts folder: a plain file is written
// whole, exactly as received, with missing parent folders created, and answered as
// {"content", "newPath", "success", "title"} (the title from the metadata's non-blank
// "title", else null). Saving into a package, or creating one on the first save, needs
// the package script persistence, which is not part of the program yet: those saves
// fail with "manuscript package save is not available" and write nothing.
Result<Json> save_manuscript_content(const WorkspaceHost& host, std::string_view path, std::string_view content,
                                     const std::optional<Json>& metadata, std::string_view source);

}  // namespace vantor::commands::manuscripts
