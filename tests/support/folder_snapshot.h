#pragma once

// A look at a folder's files, taken before and after a call, to show that the call
// changed nothing on disk (or only what it should).

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::testing {

struct FolderSnapshotOptions {
  // Folders are entries too ("a/b/"), so an empty folder made or removed shows.
  bool folders = false;
  // A path (relative, with "/") left out, with what lies below it: what the program
  // writes in the background whatever the calls do.
  std::function<bool(std::string_view relative)> skip = nullptr;
};

// What a program running in a test home writes in the background whatever the calls do,
// by its path below any folder of the home: the indexes, the media job queue, Kestrix's
// files, the logs and reports, the instance lock, and SQLite's passing temporary files.
bool program_background_write(std::string_view relative);

// Calls `visit` for every entry below `root`, a folder before what it holds; the walk goes
// into a folder only when `visit` returns true for it. An entry or folder that goes away
// while it is walked (the program's passing temporary files and scratch folders) is passed
// over: it neither throws nor ends the walk early, so what is seen is every entry that
// stood throughout.
void walk_folder(const std::filesystem::path& root,
                 const std::function<bool(const std::filesystem::directory_entry& entry, bool folder)>& visit);

// Every file below `root` by its relative path ("notes/a.md") with its bytes. A file
// that goes away while the folder is read is left out.
using FolderSnapshot = std::map<std::string, std::string>;
FolderSnapshot folder_snapshot(const std::filesystem::path& root, const FolderSnapshotOptions& options = {});

// The paths added, removed or changed between two snapshots.
std::vector<std::string> changed_paths(const FolderSnapshot& before, const FolderSnapshot& after);

}  // namespace vantor::testing
