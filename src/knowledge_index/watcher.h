#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Keeps the knowledge index in step with changes made on disk outside the application:
// notes and videos saved into the knowledge folders, document source folders, advisors'
// knowledge files. One thread watches the knowledge folders (every folder below them,
// without following links), batches the changes and, 1.2 seconds after the last one,
// asks for a full rebuild or for a catalog refresh plus a visual maintenance check.
// Changes inside the catalog folder (the index's own writes) are never counted, so an
// index build cannot set off the next one.
namespace vantor::knowledge_index::watcher {

// One delivery of the change watcher: the paths it names. An empty list stands for
// changes that were lost (the kernel's queue overflowed).
struct WatchEvent {
  std::vector<std::filesystem::path> paths;
};

// What the watcher asks for when a batch of changes has settled.
struct WatcherActions {
  std::function<void(std::string_view reason)> rebuild;          // "watcher"
  // "watcher-catalog", with the paths the burst named; none when some went unnamed (lost
  // notifications) or no change set it off (the first look).
  std::function<void(std::string_view reason, std::vector<std::filesystem::path> changed)> refresh_catalog;
  std::function<void(std::string_view reason)> visual_check;     // "watcher-visual"
  // A burst that named only files outside the note folders: those files' rows replaced
  // ("watcher-files"). Unset, such a burst asks for the rebuild.
  std::function<void(std::string_view reason, std::vector<std::filesystem::path> paths)> update_files;
};

// The folders to watch, sorted, each once and only when it exists: the workspace's
// "knowledge" folder, every document source's root folder, every advisor's knowledge
// folder (created when missing). A part that cannot be read is left out.
std::vector<std::filesystem::path> desired_watch_roots(const AppState& state);

// True when the event calls for a full rebuild: no workspace folder, no path, a visual
// candidate among the paths, or a path outside the knowledge folder's "redbook",
// "zhihu", "wechat" and "youtube" folders. False: a catalog refresh is enough.
bool classify_event(const AppState& state, const WatchEvent& event);

// Starts the watcher thread for the life of the process with the jobs' own requests. It
// ends when the process begins its shutdown. Needs the application's own long-lived
// handle; with any other handle nothing is started.
void start(const state::AppHandle& app, AppState& state);

// Waits up to `grace` for every watcher thread `start` made, once the process's shutdown
// has begun (each sees it within one turn of its loop). A watcher holds the application
// alive and reads its state: one left running would go on doing so while the program's
// static objects are torn down.
void end_all_at_exit(std::chrono::milliseconds grace);

// The watcher loop on the calling thread, until `stop` is requested (checked at least
// every 300 milliseconds) or the change watcher cannot be created.
void run(AppState& state, const WatcherActions& actions, const base::StopFlag& stop);

}  // namespace vantor::knowledge_index::watcher
