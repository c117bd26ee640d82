#pragma once

// File access shared by the session runtime files. Failures are the operating
// system's message ("No such file or directory (os error 2)").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::session_runtime {

// The text read back from a file that is not valid UTF-8.
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

// The whole file as bytes; nothing when the file does not exist. Any other read failure
// is an error.
Result<std::optional<std::string>> read_file_or_missing(const std::filesystem::path& file);

// The whole file as UTF-8 text; nothing when the file does not exist. Any other read
// failure, and content that is not valid UTF-8, is an error.
Result<std::optional<std::string>> read_utf8_file(const std::filesystem::path& file);

// Replaces the file's content with `text`. The text goes to a uniquely named sibling
// first, which is flushed and then renamed over the target, so a crash mid-write leaves
// either the old or the new content, never a cut one. With `synced` the text reaches the
// disk before the rename; without it the text is left to the system's own write-back,
// which a killed process cannot lose but a power failure can.
Result<void> replace_file_text(const std::filesystem::path& file, std::string_view text, bool synced = true);

// Appends `line` and one line feed to the file (created when missing) with a single
// write in append mode. When the file's last line was cut off before its line feed (a
// crash mid-append), a line feed goes first so the new line stays readable.
Result<void> append_file_line(const std::filesystem::path& file, std::string_view line);

// Turns the file, which holds exactly `old`, into `text` by writing only the bytes that
// differ: one write per page that holds a difference, each within its page (a write that
// stays inside one page lands whole or not at all when the process is killed), the last
// page first, at most `max_writes` of them. The caller makes sure that every one of
// these writes alone leaves a readable file. False when the change does not fit (a
// shorter text, too many pages, a write across a page boundary, a file of another
// size) or a write failed; the file must then be replaced whole.
bool write_changed_pages(const std::filesystem::path& file, std::string_view old, std::string_view text,
                         std::size_t max_writes, bool synced);

// Writes a small file whose last text this process keeps: when `kept` is the text it
// last wrote there and the file is untouched since, only the pages that differ are
// written (a change of a few characters of one entry, mostly), else the file is replaced
// whole. The file's identity is noted for the next such check.
Result<void> write_kept_text_file(const std::filesystem::path& file, const std::string* kept, std::string_view text,
                                  bool synced);

// `write_kept_text_file` for a kept text whose first `from` bytes are those of `text`:
// only the rest of it, `kept_tail`, is given, and only that is compared, so a change at
// the end of a long text costs what it changes. The same bytes are written either way.
Result<void> write_kept_text_tail(const std::filesystem::path& file, std::size_t from, std::string_view kept_tail,
                                  std::string_view text, bool synced);

// Creates the folder with its missing parents; an existing folder is no error.
Result<std::filesystem::path> ensure_folder(const std::filesystem::path& folder);

// Deletes the file. A missing file is success when `missing_ok`, else an error.
Result<void> delete_file(const std::filesystem::path& file, bool missing_ok);

}  // namespace vantor::session_runtime
