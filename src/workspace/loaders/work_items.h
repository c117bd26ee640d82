#pragma once

// The Kestrix folder's work items ("work-items/*.json") and runner state
// ("background-runner.json"). Keys are read camelCase first, then snake_case where the
// files have both; a value of the wrong type gives the field's default; nothing fails.

#include <filesystem>
#include <vector>

#include <optional>

#include "store/app_store.h"

namespace vantor::workspace::loaders {

// One work item per readable "*.json" file of "work-items", newest updatedAt text
// first (stable).
std::vector<store::WorkItemRecord> load_work_items_from_fs(const std::filesystem::path& kestrix_folder);

// The default runner state with the file's settings, heartbeat, tick times and tasks
// (stored as objects of task id to task; a task without a text id is dropped) laid over
// it. A missing or unreadable file gives the default state.
runtime_records::KestrixStateRecord load_kestrix_state_from_fs(const std::filesystem::path& kestrix_folder);

// The same state, or nothing when the folder holds no readable runner file.
std::optional<runtime_records::KestrixStateRecord> load_kestrix_state_file(const std::filesystem::path& kestrix_folder);

}  // namespace vantor::workspace::loaders
