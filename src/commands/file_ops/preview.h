#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class WorkspaceHost;
}  // namespace vantor

// What the preview pane shows for one text: a web address, a virtual resource path, an
// asset or file URL, or a plain path. Reads metadata and, for small text-like files,
// the file itself; writes nothing.
namespace vantor::commands::file_ops {

// The web view's address of local files; followed by the percent-encoded path.
inline constexpr std::string_view kAssetUrlPrefix = "vantor-asset://asset/";

// The most bytes of a file whose text the preview carries.
inline constexpr std::uintmax_t kPreviewTextLimit = 524288;

// The refusal of a path outside the workspace for a caller confined to it.
inline constexpr std::string_view kOutsideWorkspace = "只能预览工作区内的文件";

// The preview target object ("absolutePath", "exists", "extension", "isDirectory",
// "isLocal", "kind", "localPathCandidate", "mimeType", "previewText", "resolvedUrl",
// "sizeBytes", "success", "title"). A manuscript package folder previews its entry
// document. A missing local file is no error ("exists" false). Fails with "路径为空",
// "虚拟路径不安全", a workspace folder's error or "无效路径".
// With `workspace_only` (callers other than the user) a local path, and the package
// entry it leads to, must lie inside the workspace once every link is resolved, else
// it fails with kOutsideWorkspace before anything is read; the answer then names the
// resolved path.
Result<Json> resolve_preview_target(const WorkspaceHost& host, std::string_view text, bool workspace_only = false);

// The title of a previewed path: its file name (the fallback when it has none), as
// "<package> / <name>" when it lies in a package folder other than itself.
std::string preview_title_for_path(std::string_view fallback, const std::filesystem::path& folder,
                                   const std::filesystem::path& path);

// "vantor-asset://asset/" and the path (every "\" as "/") with every byte but ASCII
// letters, digits and "-", ".", "_", "~" percent-encoded.
std::string asset_url_for_path(const std::filesystem::path& path);

}  // namespace vantor::commands::file_ops
