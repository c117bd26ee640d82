/*
 * Searches for an unused package path by probing the normalized path and then numbered variants of
 * it until one is free. The probe asks the file system about both forms a name can take, and a
 * path that cannot be resolved ends the search with that error.
 */
#include "tools/app_cli/free_package_path.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"

namespace vantor::tools::app_cli {

namespace {

Result<bool> manuscript_path_taken(const WorkspaceHost& host, const std::string& path) {
  for (const std::string& candidate : {path, path + ".md"}) {
    auto resolved = helpers::resolve_manuscript_path(host, candidate);
    if (!resolved) return fail(resolved.error());
    // symlink_status fills this, and && guarantees that it does so before the right-hand operand
    // reads it.
    std::error_code error;
    // A link that points nowhere still occupies the name.
    if (std::filesystem::symlink_status(*resolved, error).type() != std::filesystem::file_type::not_found &&
        !error) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> next_free_package_path(const WorkspaceHost& host, std::string_view path) {
  const std::string base = helpers::normalize_relative_path(path);
  std::string candidate = base;
  for (int suffix = 2;; ++suffix) {
    auto taken = manuscript_path_taken(host, candidate);
    if (!taken) return fail(taken.error());
    if (!*taken) return candidate;
    // Built from the base and not from the last candidate, so "a" is followed by "a-2" and "a-3",
    // never "a-2-3".
    candidate = fmt::format("{}-{}", base, suffix);
  }
}

}  // namespace vantor::tools::app_cli
