#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::workspace {

// Shared file-system operations. Every failure is the operating system's message
// (io_error_text) unless said otherwise.

// The whole content of a regular file as bytes; absent when it cannot be opened or read,
// is no regular file (a FIFO, device, socket or folder) or is larger than
// platform::kMaxWholeFileBytes.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

// Where copy_file_into_dir stored a file.
struct CopiedFile {
  std::string stored_name;  // "<epoch ms>-<source file name>"
  std::filesystem::path path;
};

// Copies the source file into the folder (created with its parents) as "<epoch ms>-"
// followed by the source's file name, or "imported-<epoch ms>" when the source has no
// usable (UTF-8) file name. An existing file of that name is overwritten.
Result<CopiedFile> copy_file_into_dir(const std::filesystem::path& source,
                                      const std::filesystem::path& folder);

// The number of regular files below the folder, links followed (a folder reached twice
// through links is counted once); 0 when the path cannot be inspected at all.
Result<std::uint64_t> count_files_in_dir(const std::filesystem::path& folder);

// Appends the ".md", ".txt" and ".json" regular files (extension in any ASCII case) below
// the folder, descending `depth` levels (1: the folder's own files only), skipping ".git",
// "dist", "node_modules" and "dist-electron"; a FIFO, device or socket is never listed. Failures add nothing and report nothing.
void collect_text_files_recursive(const std::filesystem::path& folder, std::size_t depth,
                                  std::vector<std::filesystem::path>& files);

// SHA-256 of the whole file as 64 lowercase hexadecimal digits, streamed in 64 KiB
// blocks so large media files are never loaded whole. Anything but a regular file fails
// ("not a regular file: <path>").
Result<std::string> file_content_hash(const std::filesystem::path& file);

// SHA-256 of `text` as 64 lowercase hexadecimal digits: the version that names a text a
// save replaces.
std::string text_content_hash(std::string_view text);

// Writes a 1024x1365 SVG placeholder card with the (escaped) title and subtitle and a
// gradient ending in the accent colour, creating missing parent folders and replacing
// any file at the target, whatever its extension.
Result<void> write_placeholder_svg(const std::filesystem::path& target, std::string_view title,
                                   std::string_view subtitle, std::string_view accent_color);

}  // namespace vantor::workspace
