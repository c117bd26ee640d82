/*
 * Turns a loose manuscript file into a package folder beside it in three phases: check the source
 * and find a free name, read and check the text, then create the package and delete the source.
 * Each phase starts only when the one before succeeded, so up to the creation call a failure
 * leaves the disk as it was.
 */
#include "manuscript_package/markdown_upgrade.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscript_package/package.h"
#include "workspace/local_files.h"

namespace vantor::manuscript_package {

namespace fs = std::filesystem;

namespace {

// Looks at the path itself without following links, so a dangling symbolic link also counts as
// taken.
bool something_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

Result<std::string> upgrade_markdown_manuscript_to_package(const WorkspaceHost& host, std::string_view source_path,
                                                           const std::optional<std::string>& target_kind) {
  const std::string source = helpers::normalize_relative_path(source_path);
  if (source.empty()) return fail("sourcePath is required");
  auto resolved_source = helpers::resolve_manuscript_path(host, source);
  if (!resolved_source) return fail(std::move(resolved_source.error()));
  std::error_code error;
  // A symbolic link is refused here even when it points to a regular file, because its own status
  // is examined.
  if (!fs::is_regular_file(fs::symlink_status(*resolved_source, error))) return fail("Source manuscript not found");

  const auto slash = source.rfind('/');
  // "notes/trip.md" gives the parent "notes"; a source without a slash gives "", which stands for
  // the manuscripts folder itself.
  const std::string parent = slash == std::string::npos ? std::string() : helpers::normalize_relative_path(
                                                                              std::string_view(source).substr(0, slash));
  // Drawn once per process-unique millisecond, so two upgrades never race for one name.
  const std::string base = make_id("manuscript");
  std::string chosen;
  for (std::uint64_t n = 1;; ++n) {
    const std::string candidate = n == 1 ? base : fmt::format("{}-{}", base, n);
    std::string relative = helpers::normalize_relative_path(helpers::join_relative(parent, candidate));
    auto resolved = helpers::resolve_manuscript_path(host, relative);
    if (!resolved) return fail(std::move(resolved.error()));
    if (!something_at(*resolved)) {
      chosen = std::move(relative);
      break;
    }
  }
  auto target = helpers::resolve_manuscript_path(host, chosen);
  if (!target) return fail(std::move(target.error()));
  if (something_at(*target)) return fail("Target package already exists");

  // The text is read and checked while no folder exists yet, so a file that is not UTF-8 leaves no
  // half-made package behind.
  auto text = workspace::read_file_bytes(*resolved_source);
  if (!text) return fail(last_os_error());
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");

  const std::string title = helpers::title_from_relative_path(fs::path(source));
  if (auto created = create_manuscript_package(*target, *text, target_kind.value_or(""), title); !created) {
    return fail(std::move(created.error()));
  }
  // Deleting comes last: until the package is complete, the source still holds the text.
  fs::remove(*resolved_source, error);
  if (error) return fail(os_error(error));
  return chosen;
}

}  // namespace vantor::manuscript_package
