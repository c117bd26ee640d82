#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {
class WorkspaceHost;
}

namespace vantor::tools::app_cli {

// The first of `path`, `path`-2, `path`-3, … (in normal form) that names nothing in the
// manuscripts folder: neither a file or folder at that path nor a Markdown file at that
// path plus ".md". New projects are named from the current milliseconds, and two made in
// the same millisecond, or by another process, must not land on (and overwrite) one
// package. Fails with the text of `helpers::resolve_manuscript_path`.
Result<std::string> next_free_package_path(const WorkspaceHost& host, std::string_view path);

}  // namespace vantor::tools::app_cli
