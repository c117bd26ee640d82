/*
 * Runs backups one after another on a worker thread and reports each change of status as an event.
 * A pass of the worker's loop works out the next due time, sleeps until it is asked, told of new
 * settings or due, then calls run_backup, which stages the world, uploads it with restic, thins
 * out old snapshots and returns an outcome. The loop turns that outcome into the state, the saved
 * record and the next retry. The fields shared with callers are guarded by one mutex, which is
 * released during a backup and while events are sent, so status and run_now can answer meanwhile.
 */
#include "backup/service.h"

#include "backup/restore.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/staging.h"
#include "base/clock.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kFirstRetryMs = 5'000;
constexpr std::int64_t kLongestRetryMs = 15 * 60 * 1000;

// With no program handle set the event is dropped, so the worker can run without a listener.
void emit(std::string_view name, const Json& payload) {
  if (auto app = state::global_app_handle()) state::emit_best_effort(*app, name, payload);
}

// Reads a count from restic's JSON. A missing key or a value that is no number gives 0; a float is
// cut to a whole number and a negative float becomes 0, so 12.9 gives 12 and -1.5 gives 0.
std::uint64_t number_in(const Json& value, std::string_view key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<std::uint64_t>(std::max(0.0, it->get<double>())) : it->get<std::uint64_t>();
}

Json progress_of(std::string_view phase, double percent, std::uint64_t files_done, std::uint64_t files_total,
                 std::uint64_t bytes_done, std::uint64_t bytes_total) {
  return {{"phase", phase}, {"percent", std::clamp(percent, 0.0, 100.0)}, {"filesDone", files_done},
          {"filesTotal", files_total}, {"bytesDone", bytes_done}, {"bytesTotal", bytes_total}};
}

}  // namespace

// Ordinary failures come back in the outcome rather than as exceptions: `success` stays empty and
// `error` holds the text. `kind` keeps its default "other" where no return path sets it. The call
// blocks until restic is done.
BackupOutcome run_backup(AppState& state, const base::StopFlag& stop,
                         const std::function<void(const Json&)>& on_progress) {
  BackupOutcome outcome;
  const std::int64_t started = now_ms();
  auto places = world_places(state);
  if (!places) {
    outcome.error = places.error().message();
    return outcome;
  }
  const fs::path home = places->home;
  auto repository = load_saved_repository(home);
  if (!repository) {
    outcome.error = repository.error().message();
    if (repository.error().is(ErrorKind::unconfigured)) outcome.kind = "unconfigured";
    return outcome;
  }
  // Both pointers look into `repository`, which must therefore stay alive and unchanged until the
  // last restic call below.
  const BackupSettings* settings = &repository->settings;
  const ResticSecrets* secrets = &repository->secrets;
  on_progress(progress_of("staging", 0, 0, 0, 0, 0));
  const fs::path staging = backup_folder(home) / "staging";
  // Whatever happens below, the staged copy goes (a killed run's is removed by the next).
  struct RemoveStaging {
    fs::path folder;
    ~RemoveStaging() {
      std::error_code error;
      fs::remove_all(folder, error);
    }
  } remove_staging{staging};
  auto staged = stage_world(state, staging, StagingOptions{settings->include_secrets, stop});
  if (!staged) {
    outcome.error = staged.error().message();
    outcome.kind = "staging";
    return outcome;
  }

  std::int64_t last_progress = 0;
  Json summary;
  ResticCall backup;
  backup.arguments = {"backup", "--json", "--tag", std::string(kSnapshotTag), staging.string()};
  backup.stop = stop;
  // Handles one line of restic's output at a time. Parsing is told not to throw, and a line that
  // is no JSON object is skipped. The summary is taken before the throttle below, so it can't be
  // lost to it.
  backup.on_line = [&](std::string_view line) {
    Json message = Json::parse(line, nullptr, false);
    if (!message.is_object()) return;
    const std::string type = message.value("message_type", "");
    if (type == "summary") {
      summary = std::move(message);
      return;
    }
    // At most one status in 250 ms is passed on; last_progress starts at 0, so the first one goes
    // through. restic gives percent_done as a fraction: 0.425 is reported as 42.5.
    if (type != "status" || now_ms() - last_progress < 250) return;
    last_progress = now_ms();
    on_progress(progress_of("uploading", 100.0 * message.value("percent_done", 0.0), number_in(message, "files_done"),
                            number_in(message, "total_files"), number_in(message, "bytes_done"),
                            number_in(message, "total_bytes")));
  };
  auto run = run_restic(*settings->target, *secrets, backup);
  if (!run) {
    outcome.error = run.error().message();
    return outcome;
  }
  // Without a summary, exit code 3 stays a failure.
  if (!run->ok() && run->exit_code == 3 && summary.is_object()) {
    // Some staged file could not be read (it went while restic read): the snapshot holds
    // the rest and counts as made.
    run->failure = ResticFailure::none;
  }
  if (!run->ok()) {
    const BackupRecord previous = load_backup_record(home);
    // A repository that answered before and is gone now is a drive or share not there.
    const bool was_there = previous.last_success && previous.last_success->location == settings->target->location;
    // A missing repository counts as unreachable only at the location of the last success. At a
    // newly chosen location it stays no_repository, which the loop doesn't retry with its growing
    // delay.
    outcome.unreachable = run->failure == ResticFailure::unreachable ||
                          (run->failure == ResticFailure::no_repository && was_there);
    const ResticFailure failure = outcome.unreachable ? ResticFailure::unreachable : run->failure;
    outcome.error = failure_text(failure);
    outcome.kind = failure_kind(failure);
    return outcome;
  }
  on_progress(progress_of("retention", 100, staged->files, staged->files, staged->bytes, staged->bytes));
  // Old snapshots go by the retention rules only after a good backup; the pruning needs
  // the repository alone.
  clear_stale_locks(*settings->target, *secrets, stop);
  (void)run_restic(*settings->target, *secrets,
                   restic_call({"forget", "--tag", std::string(kSnapshotTag), "--keep-daily",
                                std::to_string(settings->keep_daily), "--keep-weekly",
                                std::to_string(settings->keep_weekly), "--prune"},
                               stop));

  BackupSuccess success;
  success.snapshot_id = summary.value("snapshot_id", "");
  // restic's summary names the snapshot by its short id; the snapshot list has the whole.
  if (auto listed = run_restic(*settings->target, *secrets, restic_call({"snapshots", "--json", success.snapshot_id}, stop));
      listed && listed->ok()) {
    Json snapshots = Json::parse(listed->stdout_text, nullptr, false);
    // The long id is taken only when exactly one snapshot is listed and its id begins with the
    // short one; otherwise the short id is kept.
    if (snapshots.is_array() && snapshots.size() == 1 && snapshots[0].value("id", "").starts_with(success.snapshot_id)) {
      success.snapshot_id = snapshots[0].value("id", success.snapshot_id);
    }
  }
  // Taken after the retention step, so duration_ms covers staging, upload, pruning and the id
  // lookup together.
  success.at = now_ms();
  success.added_bytes = number_in(summary, "data_added");
  success.total_bytes = number_in(summary, "total_bytes_processed");
  success.duration_ms = success.at - started;
  success.location = settings->target->location;
  outcome.success = std::move(success);
  return outcome;
}

// Two signals are needed: stop_flag_ reaches a backup in progress, the thread's own stop token
// ends the loop and its waits. The mutex isn't held here, since the worker needs it to finish and
// join would then never return.
BackupService::~BackupService() {
  stop_flag_.request_stop();
  if (worker_.joinable()) {
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
  }
}

void BackupService::start(AppState& state) {
  std::lock_guard lock(mutex_);
  if (worker_.joinable()) return;
  // What a restore, a plan or an import left beside the home or the workspace when the
  // program ended (the size of the whole world) serves no one after a start; one a
  // restore is using right now is left alone.
  if (std::unique_lock scratch(scratch_mutex(), std::try_to_lock); scratch.owns_lock()) {
    remove_unfinished_restores(state.store_path.parent_path(), std::nullopt);
    if (auto places = world_places(state); places && places->workspace) {
      remove_unfinished_restores(*places->workspace, std::nullopt);
    }
  }
  if (!record_loaded_) {
    record_ = load_backup_record(state.store_path.parent_path());
    record_loaded_ = true;
  }
  // The thread keeps a reference to `state`, which must outlive the worker. The record is loaded
  // before this point because the loop reads it for its first schedule.
  worker_ = std::jthread([this, &state](std::stop_token stop) { loop(stop, state); });
}

Json BackupService::run_now(AppState& state) {
  // Called before the lock is taken: start locks the same mutex, which can't be locked twice by
  // one thread.
  start(state);
  std::lock_guard lock(mutex_);
  if (running_) return {{"started", false}, {"running", true}};
  requested_ = true;
  wake_.notify_all();
  return {{"started", true}};
}

void BackupService::settings_changed() {
  std::lock_guard lock(mutex_);
  changed_ = true;
  wake_.notify_all();
}

bool BackupService::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

Json BackupService::status() const {
  std::lock_guard lock(mutex_);
  return status_locked();
}

// The caller must hold mutex_.
Json BackupService::status_locked() const {
  Json status = {{"state", state_}};
  if (progress_ && running_) status["progress"] = *progress_;
  if (record_.last_success) status["lastSuccess"] = success_to_json(*record_.last_success);
  if (record_.last_failure) status["lastFailure"] = failure_to_json(*record_.last_failure);
  if (next_at_) status["nextAt"] = *next_at_;
  return status;
}

void BackupService::publish_progress(const Json& progress) {
  Json status;
  {
    std::lock_guard lock(mutex_);
    progress_ = progress;
    status = status_locked();
  }
  // Sent from a copy after the lock is released, so a listener that asks for the status doesn't
  // block on this thread.
  emit("backup:progress", status);
}

void BackupService::loop(std::stop_token stop, AppState& state) {
  const fs::path home = state.store_path.parent_path();
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Cleared before the settings are read, under the same lock, so a change arriving later sets
    // it again and ends the next wait at once.
    changed_ = false;
    // While a target is awaited, next_at_ holds the retry time and must not be overwritten by the
    // schedule.
    if (state_ != "waiting-for-target") {
      auto settings = load_backup_settings(home);
      const auto before = next_at_;
      next_at_ = settings ? next_scheduled_run(*settings, now_ms(),
                                               record_.last_success ? std::optional(record_.last_success->at)
                                                                    : std::nullopt)
                          : std::nullopt;
      // A schedule set, moved or turned off is announced, so a screen showing the next
      // backup is told without asking again.
      if (next_at_ != before) {
        const Json status = status_locked();
        lock.unlock();
        emit("backup:progress", status);
        lock.lock();
      }
    }
    const auto due = [&] { return next_at_ && now_ms() >= *next_at_; };
    const auto woken = [&] { return requested_ || changed_ || due(); };
    if (next_at_) {
      const auto wait = std::chrono::milliseconds(std::max<std::int64_t>(0, *next_at_ - now_ms()));
      // Woken at most every minute, so a changed clock (a suspend) is seen.
      wake_.wait_for(lock, stop, std::min<std::chrono::milliseconds>(wait, std::chrono::minutes(1)), woken);
    } else {
      wake_.wait(lock, stop, woken);
    }
    if (stop.stop_requested()) break;
    if (changed_ && !requested_ && !due()) continue;
    // A wait that merely ran out its minute ends here and goes round again.
    if (!requested_ && !due()) continue;
    requested_ = false;
    running_ = true;
    state_ = "running";
    progress_ = progress_of("starting", 0, 0, 0, 0, 0);
    const Json starting = status_locked();
    lock.unlock();
    emit("backup:progress", starting);
    BackupOutcome outcome;
    // An exception leaving the thread's function would end the whole program, so it becomes a
    // failed outcome instead.
    try {
      outcome = run_backup(state, stop_flag_, [this](const Json& progress) { publish_progress(progress); });
    } catch (const std::exception& error) {
      outcome.error = fmt::format("备份失败：{}。请重试。", error.what());
    }
    lock.lock();
    running_ = false;
    progress_.reset();
    if (outcome.success) {
      state_ = "idle";
      retry_delay_ms_ = 0;
      record_.last_success = *outcome.success;
      record_.last_failure.reset();
    } else if (stop_flag_.stop_requested()) {
      // A backup cut short by shutdown is not recorded as a failure.
      break;
    } else {
      record_.last_failure = BackupFailure{now_ms(), outcome.error, outcome.kind};
      if (outcome.unreachable) {
        state_ = "waiting-for-target";
        // The delay doubles from 5 s: 10, 20, 40 and so on to 640 s, then stays at 900 s, as 1280
        // is over the limit. A success or another kind of failure sets it back to 0.
        retry_delay_ms_ = retry_delay_ms_ == 0 ? kFirstRetryMs : std::min(kLongestRetryMs, retry_delay_ms_ * 2);
        next_at_ = now_ms() + retry_delay_ms_;
      } else {
        state_ = "failed";
        retry_delay_ms_ = 0;
      }
    }
    // Copied under the lock so that the file is written without holding it.
    const BackupRecord record = record_;
    const Json finished = outcome.success
                              ? Json{{"ok", true}, {"snapshotId", outcome.success->snapshot_id}}
                              : Json{{"ok", false}, {"error", outcome.error}, {"kind", outcome.kind}};
    const Json status = status_locked();
    lock.unlock();
    (void)save_backup_record(home, record);
    emit("backup:progress", status);
    emit("backup:finished", finished);
    lock.lock();
  }
}

}  // namespace vantor::backup
