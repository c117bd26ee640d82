#include "knowledge_index/watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/io_error.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/visual_rules.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::watcher {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQueueWait = std::chrono::milliseconds(300);
constexpr auto kQuietPeriod = std::chrono::milliseconds(1200);
// Past this many changed paths in one burst, one rebuild of everything is the cheaper way.
constexpr std::size_t kMostFilesUpdated = 256;
constexpr std::uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

void log_line(std::string_view text) { fmt::print(stderr, "[Vantor knowledge index] {}\n", text); }

// One spelling per folder: "a/b/" and "a/./b" are "a/b".
fs::path plain(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// True when `path` is `base` or lies below it, compared by whole components.
bool within(const fs::path& path, const fs::path& base) {
  auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return base_end == base.end();
}

bool can_stat(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error;
}

// The kernel's change notification over a set of folder trees: one watch per folder,
// links never followed, folders created or moved in later added as they appear.
class FolderWatch {
 public:
  FolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Nothing at or below `folder` is watched or reported.
  void set_ignored(std::optional<fs::path> folder) { ignored_ = std::move(folder); }

  // Watches `root` and every folder below it; the first failure is returned after the
  // rest of the tree was tried.
  std::optional<std::string> watch_tree(const fs::path& root, std::vector<fs::path>* files_found) {
    std::optional<std::string> first_error;
    std::vector<std::pair<fs::path, bool>> pending{{root, true}};
    while (!pending.empty()) {
      auto [folder, is_root] = std::move(pending.back());
      pending.pop_back();
      if (is_ignored(folder)) continue;
      // The root itself may be a link to a folder; below it links are left alone.
      const std::uint32_t mask = kChangeMask | IN_ONLYDIR | (is_root ? 0U : IN_DONT_FOLLOW);
      int wd = inotify_add_watch(fd_, folder.c_str(), mask);
      if (wd < 0) {
        if (!first_error) first_error = fmt::format("{}: {}", folder.string(), last_io_error_text());
        continue;
      }
      // The same folder reached again (a bind mount, overlapping roots) is walked once.
      if (!folders_.emplace(wd, folder).second) continue;
      std::error_code error;
      for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        std::error_code kind_error;
        auto kind = entries->symlink_status(kind_error);
        if (kind_error) continue;
        if (fs::is_directory(kind)) {
          pending.emplace_back(entries->path(), false);
        } else if (files_found && !is_ignored(entries->path())) {
          files_found->push_back(entries->path());
        }
      }
    }
    return first_error;
  }

  void unwatch_all() {
    for (const auto& [wd, folder] : folders_) (void)inotify_rm_watch(fd_, wd);
    folders_.clear();
  }

  // Waits up to `wait` for changes. Nothing when none came; an error text when reading
  // failed; else the changes, one event per notification.
  std::optional<std::vector<WatchEvent>> read(std::chrono::milliseconds wait, std::string& error) {
    pollfd ready{fd_, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled < 0) {
      if (errno != EINTR) error = last_io_error_text();
      return std::nullopt;
    }
    if (polled == 0) return std::nullopt;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    std::vector<WatchEvent> events;
    for (;;) {
      ssize_t length = ::read(fd_, buffer.data(), buffer.size());
      if (length < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error = last_io_error_text();
        break;
      }
      for (ssize_t offset = 0; offset < length;) {
        const auto* raw = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
        take(*raw, events);
      }
    }
    return events;
  }

 private:
  bool is_ignored(const fs::path& path) const { return ignored_ && within(path, *ignored_); }

  void take(const inotify_event& raw, std::vector<WatchEvent>& events) {
    if (raw.mask & IN_Q_OVERFLOW) {
      events.push_back(WatchEvent{});  // lost changes: only a full rebuild is safe
      return;
    }
    auto folder = folders_.find(raw.wd);
    if (folder == folders_.end()) return;
    if (raw.mask & IN_IGNORED) {
      folders_.erase(folder);
      return;
    }
    fs::path path = raw.len > 0 ? folder->second / std::string(raw.name) : folder->second;
    if (is_ignored(path)) return;
    WatchEvent event{{path}};
    if (raw.mask & IN_ISDIR) {
      if (raw.mask & (IN_CREATE | IN_MOVED_TO)) {
        // A folder that appears is watched at once; what it already holds is part of
        // the change, since no notification will name those files.
        if (auto failed = watch_tree(path, &event.paths)) log_line("watch failed: " + *failed);
      } else if (raw.mask & (IN_MOVED_FROM | IN_DELETE)) {
        forget_below(path);
      }
    }
    events.push_back(std::move(event));
  }

  void forget_below(const fs::path& gone) {
    for (auto entry = folders_.begin(); entry != folders_.end();) {
      if (within(entry->second, gone)) {
        (void)inotify_rm_watch(fd_, entry->first);
        entry = folders_.erase(entry);
      } else {
        ++entry;
      }
    }
  }

  int fd_;
  std::unordered_map<int, fs::path> folders_;
  std::optional<fs::path> ignored_;
};

void publish_roots(AppState& state, const std::vector<fs::path>& roots) {
  // A damaged state lock only hides the roots from the diagnostics view.
  (void)knowledge_index::runtime_slot(state).with(
      [&](KnowledgeIndexRuntimeState& runtime) { runtime.watched_roots = roots; }, kKnowledgeIndexStatePoisoned);
}

std::optional<fs::path> catalog_folder(const AppState& state) {
  auto root = catalog_root(state);
  if (!root) return std::nullopt;
  return plain(*root);
}

}  // namespace

std::vector<fs::path> desired_watch_roots(const AppState& state) {
  std::vector<fs::path> candidates;
  if (auto workspace = workspace::workspace_root(state)) candidates.push_back(*workspace / "knowledge");
  auto sources = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<std::string> roots;
    for (const auto& source : store.document_sources) roots.push_back(source.root_path);
    return roots;
  });
  if (sources) candidates.insert(candidates.end(), sources->begin(), sources->end());
  auto advisor_ids = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<std::string> ids;
    for (const auto& advisor : store.advisors) ids.push_back(advisor.id);
    return ids;
  });
  if (advisor_ids) {
    for (const auto& id : *advisor_ids) {
      if (auto folder = workspace::loaders::advisor_knowledge_dir(state, id)) candidates.push_back(*folder);
    }
  }
  std::vector<fs::path> roots;
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    fs::path root = plain(candidate);
    if (std::find(roots.begin(), roots.end(), root) != roots.end() || !can_stat(root)) continue;
    roots.push_back(std::move(root));
  }
  std::sort(roots.begin(), roots.end());
  return roots;
}

bool classify_event(const AppState& state, const WatchEvent& event) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace || event.paths.empty()) return true;
  const fs::path knowledge = plain(*workspace / "knowledge");
  for (const auto& path : event.paths) {
    if (indexer::is_visual_candidate_path(path)) return true;
  }
  for (const auto& path : event.paths) {
    const fs::path normal = plain(path);
    bool in_notes = std::any_of(indexer::kKnowledgeEntryFolders.begin(), indexer::kKnowledgeEntryFolders.end(),
                                [&](std::string_view name) { return within(normal, knowledge / name); });
    if (!in_notes) return true;
  }
  return false;
}

void run(AppState& state, const WatcherActions& actions, const base::StopFlag& stop) {
  FolderWatch watch;
  if (!watch.ok()) {
    log_line("watcher init failed: " + last_io_error_text());
    return;
  }
  std::vector<fs::path> watched;
  std::optional<Clock::time_point> quiet_since = Clock::now();
  bool needs_rebuild = false;
  // The paths the pending burst named; `every_path_known` turns false when a change was
  // reported without its path (lost notifications), which only a full rebuild covers.
  std::set<fs::path> changed_paths;
  bool every_path_known = true;

  while (!stop.stop_requested()) {
    watch.set_ignored(catalog_folder(state));
    auto desired = desired_watch_roots(state);
    if (desired != watched) {
      watch.unwatch_all();
      for (const auto& root : desired) {
        if (auto failed = watch.watch_tree(root, nullptr)) log_line("watch failed: " + *failed);
      }
      publish_roots(state, desired);
      watched = std::move(desired);
      quiet_since = Clock::now();
      needs_rebuild = false;
      changed_paths.clear();
      every_path_known = true;
    }

    std::string error;
    auto events = watch.read(kQueueWait, error);
    if (!error.empty()) {
      log_line("watch event error: " + error);
      // A broken descriptor answers at once; do not spin on it.
      (void)stop.wait_for(kQueueWait);
    }
    if (events && !events->empty()) {
      quiet_since = Clock::now();
      for (const auto& event : *events) {
        needs_rebuild = needs_rebuild || classify_event(state, event);
        if (event.paths.empty()) every_path_known = false;
        changed_paths.insert(event.paths.begin(), event.paths.end());
      }
    }

    if (quiet_since && Clock::now() - *quiet_since >= kQuietPeriod) {
      const bool few_files = every_path_known && !changed_paths.empty() && changed_paths.size() <= kMostFilesUpdated &&
                             std::none_of(changed_paths.begin(), changed_paths.end(), [](const fs::path& path) {
                               return indexer::is_visual_candidate_path(path);
                             });
      if (needs_rebuild && few_files && actions.update_files) {
        actions.update_files("watcher-files", std::vector<fs::path>(changed_paths.begin(), changed_paths.end()));
      } else if (needs_rebuild) {
        actions.rebuild("watcher");
      } else {
        std::vector<fs::path> changed;
        if (every_path_known) changed.assign(changed_paths.begin(), changed_paths.end());
        actions.refresh_catalog("watcher-catalog", std::move(changed));
        actions.visual_check("watcher-visual");
      }
      quiet_since.reset();
      needs_rebuild = false;
      changed_paths.clear();
      every_path_known = true;
    }
  }
}

namespace {

// The watcher threads started so far, waited for at exit. Never destroyed: a thread may
// be started while another part of the program is already winding down.
struct RunningWatcher {
  std::thread thread;
  base::StopFlag ended;  // raised by the thread as it ends
};

struct RunningWatchers {
  std::mutex mutex;
  std::vector<RunningWatcher> threads;
};

RunningWatchers& running_watchers() {
  static auto* running = new RunningWatchers();
  return *running;
}

}  // namespace

void start(const state::AppHandle& app, AppState& state) {
  // The thread lives until the process's shutdown; only the application's own handle
  // (which also keeps the state alive) may be kept that long.
  auto shared = state::shared_app_handle(app);
  // Started once the exit has begun, it would only end again, perhaps after the wait.
  if (!shared || base::process_stop_flag().stop_requested()) return;
  RunningWatchers& running = running_watchers();
  std::lock_guard lock(running.mutex);
  base::StopFlag ended;
  try {
    running.threads.push_back({std::thread([shared, &state, ended] {
      struct RaiseWhenDone {
        const base::StopFlag& ended;
        ~RaiseWhenDone() { ended.request_stop(); }
      } done{ended};
      WatcherActions actions{
          [&](std::string_view reason) { jobs::schedule_rebuild(*shared, state, reason); },
          [&](std::string_view reason, std::vector<fs::path> changed) {
            jobs::refresh_catalog_async(*shared, state, reason, std::move(changed));
          },
          [&](std::string_view reason) { jobs::schedule_visual_backfill(*shared, state, reason); },
          [&](std::string_view reason, std::vector<fs::path> paths) {
            jobs::schedule_changed_files(*shared, state, reason, std::move(paths));
          },
      };
      run(state, actions, base::process_stop_flag());
    }), ended});
  } catch (const std::system_error&) {
    fmt::print(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

void end_all_at_exit(std::chrono::milliseconds grace) {
  std::vector<RunningWatcher> watchers;
  {
    RunningWatchers& running = running_watchers();
    std::lock_guard lock(running.mutex);
    watchers.swap(running.threads);
  }
  const auto deadline = Clock::now() + grace;
  for (RunningWatcher& watcher : watchers) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // One still busy past the grace (the first look over a very large folder) is left,
    // as every watcher was before: the exit is not held up for it.
    if (watcher.thread.get_id() != std::this_thread::get_id() &&
        !watcher.ended.wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      watcher.thread.join();
    } else {
      watcher.thread.detach();
    }
  }
}

}  // namespace vantor::knowledge_index::watcher
