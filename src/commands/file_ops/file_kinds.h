#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What a file is taken to be from its name alone: its extension, the preview kind the
// front end's preview pane picks its viewer by, and the MIME type the file is loaded
// under. Pure functions; the file's content is never looked at.
namespace vantor::commands::file_ops {

// The last component of a "/"-separated path, ignoring empty and "." components: nothing
// for a root, "." or a path whose last component is "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// The extension of the path's last component ("/"-separated, a trailing "/" ignored;
// a root or a path ending in ".." has none): the text after its last "." when that dot
// is not the first character, trimmed of white space, lower-cased in ASCII. Nothing for
// ".bashrc", "README" or a name ending in ".". "archive.tar.gz" gives "gz".
std::optional<std::string> extension_for_path(std::string_view path);

// "text", "html", "pdf", "document", "image", "video", "audio" or "archive" for a listed
// extension (exact, case-sensitive lookup); otherwise "unknown" for a local file and
// "web" for a web address.
std::string_view preview_kind_for_extension(const std::optional<std::string>& extension, bool local);

// The MIME type of a listed extension; nothing for an unlisted one and for some listed
// ones ("avi", "mkv", "7z", "rar").
std::optional<std::string_view> mime_type_for_extension(const std::optional<std::string>& extension);

}  // namespace vantor::commands::file_ops
