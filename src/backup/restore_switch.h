#pragma once

// The switch of the whole world to a restored copy. A restore never replaces the live
// home while the program uses it: it builds the restored folders beside the live ones,
// then writes one marker file (the commit point, written atomically). The next start,
// before anything opens the home, carries the marker out: each live folder is renamed
// aside (kept, never deleted) and its restored copy renamed into its place. Every step
// is one rename, and which steps are done is read back from the folders themselves, so
// a start killed at any point is finished by the next one and there is always exactly
// one home.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::backup {

// One folder to switch: `live` is where the program reads it, `fresh` the complete
// restored copy beside it, `aside` the name the live one is kept under.
struct FolderSwitch {
  std::filesystem::path live;
  std::filesystem::path fresh;
  std::filesystem::path aside;
};

// "Vantor.home-switch.json" beside the store folder.
std::filesystem::path home_switch_marker_path();

// The names beside `live` for a switch made at `stamp` ("20270103-215012"): the restored
// copy "<name>.restored-<stamp>" and the kept one "<name>.before-restore-<stamp>" (with
// "-2", "-3"... when taken).
FolderSwitch folder_switch_for(const std::filesystem::path& live, const std::string& stamp);

// The local time as "YYYYMMDD-HHMMSS", for the names above.
std::string switch_stamp();

// Writes the marker naming the folders to switch at the next start (replacing one not
// yet carried out). Every `fresh` folder must be complete before this is called.
Result<void> schedule_home_switch(const std::vector<FolderSwitch>& switches);
Result<void> schedule_home_switch(const std::filesystem::path& marker, const std::vector<FolderSwitch>& switches);

// True when a switch is waiting for the next start.
bool home_switch_pending();

// Carries out a waiting switch, as start-up does before the home is opened: answers
// true when one was carried out, false when none was waiting. A marker that cannot be
// read is renamed aside and nothing is moved; a step that fails leaves the marker, so
// the next start tries again, and fails with the file system's words. `start_file` names
// the one file a start may have put in an otherwise empty live folder before this runs
// (its instance lock): such a folder is taken for no world at all.
Result<bool> finish_home_switch(std::string_view start_file = {});
Result<bool> finish_home_switch_at(const std::filesystem::path& marker, std::string_view start_file = {});

}  // namespace vantor::backup
