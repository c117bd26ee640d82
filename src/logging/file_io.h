#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

// Whole-file reads and writes for the logging files, failing with the operating
// system's own error text.
namespace vantor::logging::file_io {

Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates the file (mode 0666 before the umask) and writes `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` with one open, write and close; creates the file when missing.
Result<void> append_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantor::logging::file_io
