#include "ffmpeg_runtime/media_binary.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "platform/host.h"

namespace vantor::ffmpeg_runtime {

namespace fs = std::filesystem;

namespace {

bool is_regular_file_following_links(const fs::path& candidate) {
  std::error_code error;
  return fs::is_regular_file(candidate, error);
}

// The four names a carried copy may have, most specific first.
std::array<fs::path, 4> candidate_names(std::string_view name, std::string_view suffix) {
  const std::string targeted = fmt::format("{}-{}{}", name, kMediaBinaryTarget, suffix);
  const std::string plain = fmt::format("{}{}", name, suffix);
  return {fs::path("binaries") / targeted, fs::path(targeted), fs::path("binaries") / plain, fs::path(plain)};
}

std::optional<fs::path> find_in_folder(const fs::path& folder, const std::array<fs::path, 4>& names) {
  for (const fs::path& candidate : names) {
    const fs::path path = folder / candidate;
    if (is_regular_file_following_links(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

MediaBinarySearch current_media_binary_search(const state::AppHandle* app) {
  MediaBinarySearch search;
  if (app != nullptr) search.resource_folders = helpers::vantor_bundled_resource_roots();
  search.developer_folder = helpers::vantor_project_root();
  if (const char* path = std::getenv("PATH"); path != nullptr) search.path_variable = std::string(path);
  search.executable_suffix = platform::host::host_platform_facts().executable_suffix;
  return search;
}

Result<fs::path> find_media_binary(const MediaBinarySearch& search, std::string_view name) {
  const auto names = candidate_names(name, search.executable_suffix);
  for (const fs::path& candidate : names) {
    for (const fs::path& folder : search.resource_folders) {
      if (is_regular_file_following_links(folder / candidate)) return folder / candidate;
    }
  }
  if (auto found = find_in_folder(search.developer_folder, names)) return *found;
  if (search.path_variable) {
    const fs::path program = names.back();
    std::string_view rest = *search.path_variable;
    while (true) {
      const std::size_t colon = rest.find(':');
      const fs::path entry(std::string(rest.substr(0, colon)));
      const fs::path candidate = entry / program;
      if (is_regular_file_following_links(candidate)) {
        std::error_code error;
        fs::path absolute = fs::absolute(candidate, error);
        return error ? candidate : absolute;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return fail(fmt::format("{} binary is not bundled for {} and was not found in PATH", name, kMediaBinaryTarget));
}

Result<fs::path> resolve_media_binary(const state::AppHandle* app, std::string_view name) {
  return find_media_binary(current_media_binary_search(app), name);
}

Result<std::string> ffmpeg_program(const state::AppHandle* app) {
  auto found = resolve_media_binary(app, "ffmpeg");
  if (!found) return fail(std::move(found.error()));
  return utf8_lossy(found->string());
}

}  // namespace vantor::ffmpeg_runtime
