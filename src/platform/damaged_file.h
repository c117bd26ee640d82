// src/platform/damaged_file.h
//
// What every reader of a file the program keeps does when the file is damaged: the file
// is set aside beside itself as "<name>.corrupt-<epoch ms>" (never deleted), what could
// be read is kept or rebuilt from the files that hold the truth, and the damage is told
// once. The telling goes through one reporter that the logging runtime installs (a log
// record and an event the front end can show); notices made before it exists wait for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vantor::platform {

// A record whose change in a set-aside file was not applied, as the user knows it.
struct NotAppliedRecord {
  std::string list;   // the store list it belongs to ("kestrixState.scheduledTasks", …)
  std::string id;
  std::string title;  // "" when the record has none
};

struct DamagedFileNotice {
  std::string file;     // the damaged file's path
  std::string aside;    // where it was set aside ("" when that failed)
  std::string reason;   // what was wrong with it, as the reader saw it
  std::string outcome;  // what the program kept or rebuilt in its place
  std::int64_t at_ms = 0;
  // For a file of changes applied one by one: those that were not.
  std::vector<NotAppliedRecord> not_applied;
};

// How a damaged file is set aside: moved away (the reader makes the file anew) or copied
// (the file stays in use, e.g. a session file the next save rewrites).
enum class SetAside { move, copy };

// Moves or copies `file` to "<file>.corrupt-<ms>" in its folder, with `suffixes`
// ("-wal", "-shm") moved or copied along as "<file>.corrupt-<ms><suffix>" where present.
// Returns the new path of `file`.
Result<std::filesystem::path> set_damaged_file_aside(const std::filesystem::path& file, SetAside how,
                                                     const std::vector<std::string>& suffixes = {});

// Tells the damage: one line on standard error, and the notice to the reporter (kept
// until one is installed).
void report_damaged_file(DamagedFileNotice notice);

// `set_damaged_file_aside` and `report_damaged_file` in one step; the notice's `aside`
// is left empty, and the reason says so, when setting aside failed. Returns the notice.
DamagedFileNotice set_aside_and_report(const std::filesystem::path& file, SetAside how, std::string reason,
                                       std::string outcome, const std::vector<std::string>& suffixes = {});

// Installs the reporter; the notices made before are handed to it at once, in order.
using DamagedFileReporter = std::function<void(const DamagedFileNotice&)>;
void set_damaged_file_reporter(DamagedFileReporter reporter);

// Every notice of this process so far, oldest first (at most the newest 200).
std::vector<DamagedFileNotice> damaged_file_notices();

}  // namespace vantor::platform
