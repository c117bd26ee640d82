#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vantor::persistence {

// Where the store layer keeps its files. Everything lies below the store folder, which
// holds "vantor-state.json"; the session files live in "sessions" (live) and "archived"
// beside it. Every operation here looks at the file system again: nothing is cached.

// The store file's path: "Vantor/vantor-state.json" in the per-user configuration
// folder (the current folder, else ".", when there is none). Creates the store folder,
// private to the user (0700) because the store file holds keys; a failure to create it
// is ignored and shows up at the first save. Never fails.
std::filesystem::path build_store_path();

// The folder `build_store_path` puts the store file in, without creating it.
std::filesystem::path store_folder_path();

// The folder holding the store file, created with its missing parents (the folder
// itself private to the user, 0700, when it is made here). Fails with
// "Vantor store root is unavailable" when the path has no parent, else with the
// file system's message.
Result<std::filesystem::path> store_root_from_store_path(const std::filesystem::path& store_path);

// Makes the store's folder, private to the user, where it is missing. One that cannot be
// made is refused in the user's words, naming it and saying what to do.
Result<void> make_store_folder(const std::filesystem::path& folder);

// "sessions" in the store folder, created when missing.
Result<std::filesystem::path> sessions_dir(const std::filesystem::path& store_path);

// "sessions/<stem>.jsonl", the stem being `helpers::storage_safe_file_stem` of the id.
// Creates the sessions folder on the way.
Result<std::filesystem::path> session_file_path(const std::filesystem::path& store_path,
                                                std::string_view session_id);

// "archived/<stem>.jsonl"; creates the archive folder on the way.
Result<std::filesystem::path> archived_session_path(const std::filesystem::path& store_path,
                                                    std::string_view session_id);

// The session file's name for an id: the storage-safe stem followed by ".jsonl".
std::string session_file_name(std::string_view session_id);

}  // namespace vantor::persistence
