#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace vantor {
class WorkspaceHost;
}  // namespace vantor

// Turning a path text of the front end into one local path: a virtual resource of the
// workspace ("media://a/b.png"), a file or asset URL, a plain absolute path, a path
// relative to one of the workspace folders, or a path still percent-encoded. The named
// workspace folders are created on lookup; nothing else is written.
namespace vantor::commands::file_ops {

inline constexpr std::string_view kUnsafeVirtualPath = "虚拟路径不安全";
inline constexpr std::string_view kInvalidPath = "无效路径";
inline constexpr std::string_view kFileNotFound = "文件不存在";

// Scheme (lower-cased in ASCII, may be empty) and rest of a text holding "://", after
// trimming the text; nothing for a text without "://".
std::optional<std::pair<std::string, std::string>> virtual_path_parts(std::string_view text);

// The rest of a virtual path as a relative path inside its folder: percent-decoded (kept
// as given when the decoded bytes are not UTF-8), leading "/" and "\" removed, every "\"
// read as "/". Nothing (unsafe) when it begins with "//" or "\\", names a drive
// ("C:..."), or has a ".." segment. Otherwise the text as cleaned, not rebuilt.
std::optional<std::string> safe_virtual_relative_path(std::string_view rest);

// The file a virtual resource text names, whether it exists or not: its scheme's folder
// ("workspace", "knowledge", "manuscripts", "media", "cover", "kestrix" in any ASCII
// case) joined with the safe rest. Nothing when the text is no virtual resource of
// these schemes. Fails with the folder's own error, or "虚拟路径不安全".
Result<std::optional<std::filesystem::path>> resolve_virtual_resource_path(const WorkspaceHost& host,
                                                                           std::string_view text);

// resolve_local_path of the text; when that path does not exist and the trimmed text
// holds a percent escape whose UTF-8 decoding is an absolute path, the path of the
// decoded text instead. Nothing only for a blank text.
std::optional<std::filesystem::path> resolve_local_path_with_encoded_fallback(std::string_view text);

// The existing file or folder a file action works on: a virtual resource, else the
// local path, else (for a relative path) the first of the manuscripts, media, cover and
// workspace folders that holds it. Fails with "虚拟路径不安全", a folder's error,
// "无效路径" for a blank text, or "文件不存在".
Result<std::filesystem::path> resolve_file_action_path(const WorkspaceHost& host, std::string_view text);

// Percent-decodes the bytes of the text ("%" and two hexadecimal digits); malformed
// escapes and "+" stay as they are. The result may not be valid UTF-8.
std::string percent_decode_bytes(std::string_view text);

// Whether the file system reports the entry's metadata (links followed).
bool path_exists(const std::filesystem::path& path);

}  // namespace vantor::commands::file_ops
