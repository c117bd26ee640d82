#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backup/settings.h"
#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_slots.h"

// The backups of the running program: one worker thread that runs a backup when it is
// asked for or due (the schedule), retries a target that cannot be reached with a
// growing delay until it answers, and keeps the status the page shows. A backup runs
// only on that thread, so no channel ever waits for one.
namespace vantor::backup {

class BackupService {
 public:
  BackupService() = default;
  ~BackupService();
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  // Starts the worker once; later calls do nothing. Events go out through the program's
  // handle as it is when they are sent.
  void start(AppState& state);

  // {started: true}, or {started: false, running: true} when one runs already.
  Json run_now(AppState& state);
  // The status shape of "backup:status" and "backup:progress".
  Json status() const;
  // The settings changed: the schedule is worked out again.
  void settings_changed();

  // True while a backup runs (the restore side waits for none to run).
  bool running() const;

 private:
  void loop(std::stop_token stop, AppState& state);
  void run_once(AppState& state);
  Json status_locked() const;
  void publish_progress(const Json& progress);

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::string state_ = "idle";
  std::optional<Json> progress_;
  BackupRecord record_;
  bool record_loaded_ = false;
  std::optional<std::int64_t> next_at_;
  std::int64_t retry_delay_ms_ = 0;
  bool requested_ = false;
  bool running_ = false;
  bool changed_ = false;
  base::StopFlag stop_flag_;
  std::jthread worker_;
};

// The program's backup service.
inline BackupService& backup_service(const AppState& state) { return app_slots(state).get<BackupService>(); }

// One backup from start to end: stage, restic backup, retention. `on_progress` receives
// the progress shape. Exposed so that it runs the same from the worker and the tests.
struct BackupOutcome {
  std::optional<BackupSuccess> success;
  std::string error;
  // What kind of failure: one of restic's (`failure_kind`), "unconfigured" (no target or
  // no password), "staging" (the copy of the world could not be made) or "other".
  std::string kind = "other";
  bool unreachable = false;
};
BackupOutcome run_backup(AppState& state, const base::StopFlag& stop,
                         const std::function<void(const Json&)>& on_progress);

}  // namespace vantor::backup
