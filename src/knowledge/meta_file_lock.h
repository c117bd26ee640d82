#pragma once

// Workspace JSON files that several tasks read, change and write back (note, video and
// author meta.json files, the document source registry) are changed under one lock per
// file and replaced whole, so concurrent writers neither tear a file nor lose each
// other's changes.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::knowledge {

// Holds the process-wide lock of one file path while it lives.
class MetaFileLock {
 public:
  // Waits for the lock of the path (compared in absolute, lexically normal form).
  explicit MetaFileLock(const std::filesystem::path& file);

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> hold_;
};

// Creates the parent folders, then replaces the file with the value as pretty JSON (keys
// in byte order, no final line break) through a temporary sibling and a rename, so a
// reader never sees half a file. Failure: the operating system's text.
Result<void> write_json_file_atomically(const std::filesystem::path& file, const Json& value);

// The same for a text file.
Result<void> write_text_file_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace vantor::knowledge
