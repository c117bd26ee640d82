#include "media_runtime/worker_frame.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/clock.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/lease_owner.h"
#include "media_runtime/transitions.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

constexpr const char* kWorkerCancelReason = "User requested cancellation";

constexpr std::array<WorkerStage, 8> kWorkerStages{{
    {"image-submit", "image worker failed: ", false, true},
    {"video-submit", "video submit failed: ", true, false},
    {"video-sequence-submit", "video sequence submit failed: ", false, false},
    {"audio-submit", "audio submit failed: ", true, false},
    {"audio-sequence-submit", "audio sequence submit failed: ", false, false},
    {"voice-clone-submit", "voice clone submit failed: ", true, false},
    {"video-poll", "video poll failed: ", true, false},
    {"video-download", "video download failed: ", true, false},
}};

// The leases of the workers running in this process, by attempt id, so writers reached
// from a worker's body through other modules use the same lease.
struct LeaseRegistry {
  std::mutex mutex;
  std::map<std::string, StageLease*> leases;
};

LeaseRegistry& lease_registry() {
  static LeaseRegistry registry;
  return registry;
}

// The lease handed to the worker this thread runs, by attempt id.
struct HandedLeaseValue {
  std::string attempt_id;
  std::int64_t expires_at = 0;
};
thread_local std::optional<HandedLeaseValue> handed_lease;

// The statuses a leased worker moves its job through; only these may complete.
bool is_worker_working_status(std::string_view status) {
  for (const char* working : {MediaJobStatus::kSubmitting, MediaJobStatus::kPersisting, MediaJobStatus::kPolling,
                              MediaJobStatus::kDownloading, MediaJobStatus::kBinding}) {
    if (status == working) return true;
  }
  return false;
}

std::string lease_lost_text(const StageLease& lease) {
  return std::string(kStageLeaseLost) + ": " + lease.job().job.job_id + " is no longer held by " + lease.worker_id() +
         "; the change was not written";
}

}  // namespace

const WorkerStage* find_worker_stage(std::string_view stage) {
  for (const auto& entry : kWorkerStages) {
    if (entry.stage == stage) return &entry;
  }
  return nullptr;
}

std::string worker_id_for_stage(std::string_view stage) { return lease_owner_for_stage(stage); }

std::vector<std::string> quote_sql_text_literals(const std::vector<std::string>& texts) {
  std::vector<std::string> literals;
  literals.reserve(texts.size());
  for (const auto& text : texts) {
    std::string literal = "'";
    for (char c : text) {
      literal += c;
      if (c == '\'') literal += '\'';
    }
    literal += '\'';
    literals.push_back(std::move(literal));
  }
  return literals;
}

StageLease::StageLease(const state::AppHandle& app, const LoadedJob& job, std::string_view stage)
    : app_(app), job_(job), worker_id_(worker_id_for_stage(stage)) {
  auto& registry = lease_registry();
  std::lock_guard lock(registry.mutex);
  registry.leases[job_.attempt.attempt_id] = this;
}

StageLease::~StageLease() {
  auto& registry = lease_registry();
  std::lock_guard lock(registry.mutex);
  auto found = registry.leases.find(job_.attempt.attempt_id);
  if (found != registry.leases.end() && found->second == this) registry.leases.erase(found);
}

// Writes a new expiry when the attempt is still this worker's: the job on this attempt
// and not ended, the owner this worker, and the expiry the one this worker last wrote
// (at the claim: any expiry still in the future, the dispatcher's).
Result<bool> StageLease::extend_locked(SQLite::Database& db, bool first) {
  const std::int64_t now = now_i64();
  const std::int64_t next = now + kStageLeaseMs;
  try {
    KeptStatement kept_update(db,
                              "UPDATE media_job_attempts SET lease_expires_at = ? WHERE attempt_id = ? AND "
                              "lease_owner = ? AND lease_expires_at IS NOT NULL AND "
                              "(CASE WHEN ? THEN lease_expires_at > ? ELSE lease_expires_at = ? END) AND "
                              "EXISTS (SELECT 1 FROM media_jobs j WHERE j.job_id = ? AND j.current_attempt_no = ? "
                              "AND j.status <> ? AND j.status <> ? AND j.status <> ? AND j.status <> ?)");
    SQLite::Statement& update = *kept_update;
    update.bind(1, static_cast<std::int64_t>(next));
    update.bind(2, job_.attempt.attempt_id);
    update.bind(3, worker_id_);
    update.bind(4, first ? 1 : 0);
    update.bind(5, static_cast<std::int64_t>(now));
    update.bind(6, static_cast<std::int64_t>(expires_at_.value_or(0)));
    update.bind(7, job_.job.job_id);
    update.bind(8, static_cast<std::int64_t>(job_.attempt.attempt_no));
    bind_final_statuses(update, 9);
    held_ = update.exec() == 1;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  if (held_) expires_at_ = next;
  return held_;
}

Result<bool> StageLease::extend_on_own_connection(bool first) {
  auto state = state_of(app_);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  std::lock_guard lock(mutex_);
  if (!first && !expires_at_) return false;
  // In a write transaction of its own, so the claim takes its turn among the other
  // writers of the process instead of waiting in SQLite's busy handler.
  Result<bool> extended = false;
  const auto held_before = expires_at_;
  auto written = with_immediate_transaction(**db, [&](SQLite::Database& connection) -> Result<void> {
    extended = extend_locked(connection, first);
    if (!extended) return fail(extended.error());
    return {};
  });
  if (!written) {
    // A rolled-back transaction also rolled back the extension.
    if (held_) expires_at_ = held_before;
    return fail(written.error());
  }
  return extended;
}

Result<bool> StageLease::claim() {
  if (handed_lease && handed_lease->attempt_id == job_.attempt.attempt_id) {
    const std::int64_t expires_at = handed_lease->expires_at;
    handed_lease.reset();
    // The lease may have changed between the dispatcher's write and this thread's start
    // (a cancel, the start-up recovery of leases): it is taken over only while it still
    // stands exactly as written, so a worker never reaches its provider on a lease it
    // lost. A read, so the claim needs no write turn.
    auto state = state_of(app_);
    if (!state) return fail(state.error());
    auto db = open_media_runtime_connection(**state);
    if (!db) return fail(db.error());
    std::lock_guard lock(mutex_);
    try {
      KeptStatement kept_query(**db,
                               "SELECT 1 FROM media_job_attempts a WHERE a.attempt_id = ? AND a.lease_owner = ? AND "
                               "a.lease_expires_at = ? AND a.lease_expires_at > ? AND EXISTS (SELECT 1 FROM "
                               "media_jobs j WHERE j.job_id = ? AND j.current_attempt_no = ? AND "
                               "j.status <> ? AND j.status <> ? AND j.status <> ? AND j.status <> ?)");
      SQLite::Statement& query = *kept_query;
      query.bind(1, job_.attempt.attempt_id);
      query.bind(2, worker_id_);
      query.bind(3, static_cast<std::int64_t>(expires_at));
      query.bind(4, static_cast<std::int64_t>(now_i64()));
      query.bind(5, job_.job.job_id);
      query.bind(6, static_cast<std::int64_t>(job_.attempt.attempt_no));
      bind_final_statuses(query, 7);
      held_ = query.executeStep();
    } catch (const std::exception& failure) {
      return fail(failure.what());
    }
    if (held_) expires_at_ = expires_at;
    return held_;
  }
  return extend_on_own_connection(true);
}

HandedLease::HandedLease(std::string attempt_id, std::int64_t expires_at) {
  handed_lease = HandedLeaseValue{std::move(attempt_id), expires_at};
}

HandedLease::~HandedLease() { handed_lease.reset(); }

Result<bool> StageLease::renew() { return extend_on_own_connection(false); }

namespace {

// The lease whose guarded write's body runs on this thread now: the job database's
// writer thread, or the caller's own where the write runs in a transaction it opened.
thread_local const StageLease* lease_writing_here = nullptr;

}  // namespace

Result<void> StageLease::write(SQLite::Database& db, const std::function<Result<void>(SQLite::Database&)>& body) {
  // Reached from inside the body of this lease's own write (image persistence called
  // from a body): the write's caller holds the lock and waits for that very body, so
  // this joins its transaction instead of waiting for the lock.
  if (lease_writing_here == this) return checked_write(db, body);
  // The lock is taken before the transaction, as the renewal does, so the two never
  // wait on each other's database lock.
  std::lock_guard lock(mutex_);
  if (!expires_at_) return fail(ErrorKind::refused, lease_lost_text(*this));
  const auto held_before = expires_at_;
  auto written = checked_write(db, body);
  // A rolled-back transaction also rolled back the extension.
  if (!written && held_) expires_at_ = held_before;
  return written;
}

Result<void> StageLease::checked_write(SQLite::Database& db,
                                       const std::function<Result<void>(SQLite::Database&)>& body) {
  return with_immediate_transaction(db, [&](SQLite::Database& connection) -> Result<void> {
    auto held = extend_locked(connection, false);
    if (!held) return fail(held.error());
    if (!*held) return fail(ErrorKind::refused, lease_lost_text(*this));
    struct Writing {
      const StageLease* outer;
      explicit Writing(const StageLease* lease) : outer(std::exchange(lease_writing_here, lease)) {}
      ~Writing() { lease_writing_here = outer; }
    } writing(this);
    return body(connection);
  });
}

bool StageLease::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

namespace {

// The kept leases of the process and when each is due for renewal, served by one thread
// started on first use. A renewal runs outside the lock, so a lease whose renewal waits
// for the writer never holds up a keeper being made or dropped for another job.
struct LeaseRenewals {
  std::mutex lock;
  std::condition_variable changed;
  std::map<StageLease*, std::pair<std::chrono::steady_clock::time_point, std::chrono::milliseconds>> due;
  StageLease* renewing = nullptr;
  bool started = false;

  void run() {
    std::unique_lock guard(lock);
    for (;;) {
      if (due.empty()) {
        changed.wait(guard);
        continue;
      }
      auto next = due.begin();
      for (auto it = due.begin(); it != due.end(); ++it) {
        if (it->second.first < next->second.first) next = it;
      }
      // A copy: the wait lets go of the lock, and a keeper dropped meanwhile erases the
      // entry, whose time the wait reads again as it wakes.
      const std::chrono::steady_clock::time_point when = next->second.first;
      if (std::chrono::steady_clock::now() < when) {
        changed.wait_until(guard, when);
        continue;
      }
      StageLease* lease = next->first;
      next->second.first = std::chrono::steady_clock::now() + next->second.second;
      renewing = lease;
      guard.unlock();
      try {
        (void)lease->renew();
      } catch (...) {
        // A renewal that throws is tried again at its next time; the lease's own writes
        // still find out whether it is held.
      }
      guard.lock();
      renewing = nullptr;
      changed.notify_all();
    }
  }
};

LeaseRenewals& lease_renewals() {
  static auto* renewals = new LeaseRenewals();  // never destroyed: its thread outlives main
  return *renewals;
}

}  // namespace

StageLeaseKeeper::StageLeaseKeeper(StageLease& lease, std::chrono::milliseconds interval) : lease_(lease) {
  auto& renewals = lease_renewals();
  std::lock_guard guard(renewals.lock);
  renewals.due[&lease_] = {std::chrono::steady_clock::now() + interval, interval};
  if (!renewals.started) {
    renewals.started = true;
    std::thread([&renewals] { renewals.run(); }).detach();
  }
  renewals.changed.notify_all();
}

StageLeaseKeeper::~StageLeaseKeeper() {
  auto& renewals = lease_renewals();
  std::unique_lock guard(renewals.lock);
  renewals.due.erase(&lease_);
  renewals.changed.wait(guard, [&] { return renewals.renewing != &lease_; });
  renewals.changed.notify_all();
}

Result<void> with_stage_lease(SQLite::Database& db, const LoadedJob& job,
                              const std::function<Result<void>(SQLite::Database&)>& body, bool* checked) {
  if (checked) *checked = false;
  StageLease* lease = nullptr;
  {
    auto& registry = lease_registry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.leases.find(job.attempt.attempt_id);
    if (found != registry.leases.end()) lease = found->second;
  }
  // The lease outlives every write of its worker's body, which runs inside its scope.
  // Its check ran first in the same transaction, and its guard on the job row (on this
  // attempt, not ended) holds until the commit.
  if (lease) {
    if (!checked) return lease->write(db, body);
    return lease->write(db, [&](SQLite::Database& connection) {
      *checked = true;
      return body(connection);
    });
  }
  return with_immediate_transaction(db, body);
}

Result<bool> job_cancel_requested(const state::AppHandle& app, std::string_view job_id) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  try {
    KeptStatement kept_query(**db, "SELECT status FROM media_jobs WHERE job_id = ?");
    SQLite::Statement& query = *kept_query;
    query.bind(1, std::string(job_id));
    if (!query.executeStep()) return false;
    return query.getColumn(0).getString() == MediaJobStatus::kCancelRequested;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

Result<bool> finish_if_cancel_requested(const state::AppHandle& app, const LoadedJob& job) {
  auto requested = job_cancel_requested(app, job.job.job_id);
  if (!requested) return fail(requested.error());
  if (!*requested) return false;
  auto cancelled = complete_job_cancelled(app, job.job.job_id, kWorkerCancelReason, job.attempt.attempt_id);
  if (!cancelled) return fail(cancelled.error());
  return true;
}

Result<JobCompletion> complete_job_under_lease(
    const state::AppHandle& app, const LoadedJob& job, const Json& result, std::string_view message,
    const Json& payload, const std::function<Result<void>(SQLite::Database&, const LoadedJob&)>& record) {
  auto state = state_of(app);
  if (!state) return fail(state.error());
  auto db = open_media_runtime_connection(**state);
  if (!db) return fail(db.error());
  // The result goes into two columns; its text is made once, before the write's turn.
  auto result_text = json_to_text(result);
  if (!result_text) return fail(result_text.error());
  auto payload_text = json_to_text(payload);
  if (!payload_text) return fail(payload_text.error());
  JobCompletion outcome = JobCompletion::kGone;
  auto written = with_stage_lease(**db, job, [&](SQLite::Database& connection) -> Result<void> {
    // The closing write reads only what it writes by; a `record` step gets the whole job.
    auto reloaded = record ? load_job_with_current_attempt(connection, job.job.job_id)
                           : load_job_for_status_write(connection, job.job.job_id);
    if (!reloaded) return fail(reloaded.error());
    if (!*reloaded) return {};
    const LoadedJob& loaded = **reloaded;
    const std::string& status = loaded.job.status;
    if (status == MediaJobStatus::kCancelRequested) {
      outcome = JobCompletion::kCancelled;
      auto ended = set_job_terminal_failure(connection, loaded, MediaJobStatus::kCancelled, kWorkerCancelReason,
                                            std::nullopt);
      if (!ended) return ended;
      return append_event_with_connection(connection, loaded.job.job_id, loaded.attempt.attempt_id,
                                          MediaJobStatus::kCancelled, kWorkerCancelReason, std::nullopt);
    }
    if (!is_worker_working_status(status)) {
      outcome = JobCompletion::kLeftAlone;
      return {};
    }
    if (record) {
      auto recorded = record(connection, loaded);
      if (!recorded) return recorded;
    }
    auto stored = update_job_result_text(connection, loaded.job.job_id, *result_text, true);
    if (!stored) return stored;
    auto completed = set_attempt_details_with_text(connection, loaded, MediaJobStatus::kCompleted,
                                                   loaded.attempt.provider_task_id,
                                                   loaded.attempt.provider_status_url, std::nullopt, *result_text,
                                                   std::nullopt, true);
    if (!completed) return completed;
    outcome = JobCompletion::kCompleted;
    return append_event_text_with_connection(connection, loaded.job.job_id, loaded.attempt.attempt_id,
                                             MediaJobStatus::kCompleted, message, *payload_text);
  });
  if (!written) {
    // A job deleted while the worker ran is left alone without a word: it has no lease
    // to lose and nobody to tell. Only a refused write looks whether it is still there.
    if (written.error().is(ErrorKind::refused)) {
      auto present = load_job_with_current_attempt(**db, job.job.job_id);
      if (present && !*present) return JobCompletion::kGone;
    }
    return fail(written.error());
  }
  if (outcome == JobCompletion::kCompleted || outcome == JobCompletion::kCancelled) {
    emit_job_updated(app, **db, job.job.job_id);
  }
  return outcome;
}

namespace {

std::int64_t stored_artifact_count(const state::AppHandle& app, std::string_view job_id) {
  auto state = state_of(app);
  if (!state) return 0;
  auto db = open_media_runtime_connection(**state);
  if (!db) return 0;
  auto count = artifact_count_for_job(**db, job_id);
  return count ? *count : 0;
}

// The failure treatment of the stage, made only while the worker still holds its job:
// a job that lease recovery or another worker has taken is no longer this worker's to
// retry or fail.
void handle_stage_failure(const state::AppHandle& app, const LoadedJob& job, StageLease& lease,
                          const WorkerStage& stage, const Error& error,
                          const StageFailurePayload& failure_payload) {
  std::optional<Json> payload;
  if (failure_payload) payload = failure_payload(error.message());
  auto still_held = lease.renew();
  if (still_held && *still_held) {
    const std::int64_t stored = stage.final_after_artifacts ? stored_artifact_count(app, job.job.job_id) : 0;
    if (stored > 0) {
      Json details = {{"completedImages", stored}, {"error", error.message()}, {"partial", true}};
      (void)fail_job(app, job.job.job_id, error.message(), details, job.attempt.attempt_id);
    } else {
      (void)schedule_stage_retry_or_dead_letter(app, job.job.job_id, stage.stage, error, payload,
                                                job.attempt.attempt_id);
    }
  }
  emit_job_log(app, job.job.job_id, std::string(stage.failure_log) + error.message(), payload);
}

}  // namespace

void run_worker_frame(const state::AppHandle& app, const LoadedJob& job, const SharedRuntimeSlots& slots,
                      std::string_view stage_name, const std::function<Result<void>(StageLease&)>& body,
                      const StageFailurePayload& failure_payload) {
  const WorkerStage* stage = find_worker_stage(stage_name);
  try {
    if (stage) {
      StageLease lease(app, job, stage_name);
      auto claimed = lease.claim();
      // A claim the database refused leaves the job to lease recovery; the front end
      // still hears why nothing happened.
      if (!claimed) emit_job_log(app, job.job.job_id, std::string(stage->failure_log) + claimed.error().message(), std::nullopt);
      if (claimed && *claimed) {
        StageLeaseKeeper keeper(lease);
        Result<void> outcome;
        try {
          bool cancelled = false;
          if (stage->cancel_check_first) {
            auto checked = finish_if_cancel_requested(app, job);
            if (!checked) outcome = fail(checked.error());
            cancelled = checked && *checked;
          }
          if (outcome && !cancelled) outcome = body(lease);
        } catch (const std::exception& fault) {
          outcome = fail(fault.what());
        }
        if (!outcome) handle_stage_failure(app, job, lease, *stage, outcome.error(), failure_payload);
      }
    }
  } catch (const std::exception&) {
    // A fault of the failure handling itself is dropped; the slot still goes back.
  }
  release_slot(slots, job, stage_name);
}

}  // namespace vantor::media_runtime
