#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {
class WorkspaceHost;
}  // namespace vantor

namespace vantor::manuscript_package {

// Turns the plain manuscript file at `source_path` (relative to the manuscripts folder;
// any extension) into a package beside it named "manuscript-<ms>" (with "-2", "-3", ...
// when taken), its text as the entry document and its file stem as the title, then
// deletes the file. Answers the package's relative path. Nothing is written before the
// package is created; when the source cannot be deleted afterwards, the package stays
// and the error is answered.
Result<std::string> upgrade_markdown_manuscript_to_package(const WorkspaceHost& host, std::string_view source_path,
                                                           const std::optional<std::string>& target_kind);

}  // namespace vantor::manuscript_package
