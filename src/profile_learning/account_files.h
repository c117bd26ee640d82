#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::profile_learning {

// Files of an account folder that hold the user's own data as well as ours (profile.json,
// CreatorProfile.md) are read, changed and written back while this lock is held. The
// account import takes the same lock around its own writes of those files, so neither
// side writes back a copy read before the other's change. Hold it only for one
// read-change-write; never across a model call or a whole learning run.
std::unique_lock<std::mutex> lock_account_files(const std::filesystem::path& account_dir);

// Serialises learning runs of one account; a second run waits for the first.
std::unique_lock<std::mutex> lock_account_learning(const std::filesystem::path& account_dir);

// The text of a file that may hold user data: nothing when the file does not exist, the
// operating system's message when it exists but cannot be read. A caller that gets an
// error must not overwrite the file.
Result<std::optional<std::string>> read_existing_text(const std::filesystem::path& path);

// The same for JSON: a file that exists but is not one JSON document is an error
// ("<file name> 无法解析，未覆盖: <reason>").
Result<std::optional<Json>> read_existing_json(const std::filesystem::path& path);

// Replaces the whole file through a temporary sibling and a rename, creating the parent
// folders first: a reader or a crash sees the old or the new file, never a half.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view content);

// Pretty JSON (two-space indentation, keys sorted, no final line break) the same way.
Result<void> write_json_replacing(const std::filesystem::path& path, const Json& value);

}  // namespace vantor::profile_learning
