#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::workspace {

// A local path from a path reference held by the front end or a record: the web
// view's asset address "vantor-asset://asset/…", a "file://" or "local-file://" URL
// (query and fragment dropped, "localhost" as no host, another host as a "//host/…"
// network path), or a plain path returned as it is (no "~" expansion, nothing made
// absolute). Absent for a blank reference. Never fails.
std::optional<std::string> resolve_local_path(std::string_view reference);

// Percent-decodes a path as UTF-8 (kept undecoded when the result would not be valid
// UTF-8; "+" stays "+"), drops the "/" before a drive letter ("/C:/x" is "C:/x") and
// turns every "\" into "/".
std::string decode_local_path_segment(std::string_view path);

// True when the two paths are the same text once every "\" is read as "/". No case
// folding, no trailing-separator removal, no resolution of links or relative parts.
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Fails with "parent directory traversal is not allowed" when any component of the
// path is "..". Absolute paths are not refused here.
Result<void> reject_parent_directory_traversal(std::string_view path);

// The MIME type, kind and direct-upload eligibility of a file, from its extension.
struct MimeGuess {
  std::string mime_type;
  std::string kind;  // "image", "audio", "video", "text", "document" or "binary"
  bool direct_upload_eligible = false;
};
MimeGuess guess_mime_and_kind(const std::filesystem::path& file_name);

}  // namespace vantor::workspace
