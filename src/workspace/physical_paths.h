#pragma once

// Where a path really leads once its symbolic links are followed, and whether that
// stays inside a root: the one check every path from a payload, the model or a file
// goes through before it is read, written or deleted.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::workspace {

// The absolute path with every symbolic link of its existing part followed and "."
// and ".." applied in order; past the first component that does not exist, the rest
// is joined as text. A dangling link is followed too, so writing through it cannot
// land elsewhere than the checked path. Nothing for a link loop.
std::optional<std::filesystem::path> resolve_path_physically(const std::filesystem::path& candidate);

// Whether `candidate` is `root` or lies below it, compared component by component
// (both taken as they are: resolve them first).
bool path_is_within(const std::filesystem::path& candidate, const std::filesystem::path& root);

// Whether `candidate` is or lies below any of `roots` (taken as `path_is_within` takes them).
bool path_is_within_any(const std::filesystem::path& candidate, const std::vector<std::filesystem::path>& roots);

// This program's own store folder (resolved) when `root` holds it: the folder of the
// settings store, with the keys, the credential files and the listener's secret beside
// it. No workspace tool and no knowledge walk or read may reach it there. Nothing when
// it lies elsewhere (the usual case), or when `root` is the folder itself or inside it.
std::optional<std::filesystem::path> private_app_folder_inside(const AppState& state, const std::filesystem::path& root);

// Whether `path`, links followed, lies in `folder` (resolved).
bool in_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// The user's own folders the page may show files from wherever they are (the workspace,
// the folders picked as sources), as the program finds them now. Start-up says how;
// until then there are none.
using UserFolders = std::function<std::vector<std::filesystem::path>()>;
void set_user_folders(UserFolders folders);
std::vector<std::filesystem::path> user_folders();

}  // namespace vantor::workspace
