#include "media_runtime/dispatcher.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/async.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "media_runtime/followup/followup_tick.h"
#include "media_runtime/generation_slot.h"
#include "media_runtime/job_store.h"
#include "media_runtime/lease_recovery.h"
#include "media_runtime/transitions.h"
#include "media_runtime/worker_frame.h"
#include "media_runtime/workers.h"
#include "state/managed_handle.h"

namespace vantor::media_runtime {

namespace {

// Workers posted to the blocking pool and not yet returned, over every runtime of the
// process. The exit step waits for them: a worker still running after its runtime is
// gone would touch a state, a handle or process globals that are being torn down.
struct PostedWorkers {
  std::mutex lock;
  std::condition_variable idle;
  std::size_t running = 0;
};

PostedWorkers& posted_workers() {
  static PostedWorkers* workers = new PostedWorkers();  // never destroyed: workers may outlive main
  return *workers;
}

// Counts a worker from its posting to its return.
class PostedWorkerMark {
 public:
  PostedWorkerMark() {
    std::lock_guard guard(posted_workers().lock);
    ++posted_workers().running;
  }
  PostedWorkerMark(const PostedWorkerMark&) = delete;
  PostedWorkerMark& operator=(const PostedWorkerMark&) = delete;
  ~PostedWorkerMark() {
    std::lock_guard guard(posted_workers().lock);
    if (--posted_workers().running == 0) posted_workers().idle.notify_all();
  }
};

// How long the exit step waits for running workers; a provider request can take this long.
constexpr std::chrono::seconds kWorkerDrainLimit{30};


constexpr const char* kRuntimeLockPoisoned = "media generation runtime lock is poisoned";

// The passes of one dispatcher, whether its tick or a wake-up asked for them: they never
// overlap, and a wake-up that comes while a pass runs makes that pass go round once
// more instead of being lost or starting a second one beside it.
struct PassGate {
  std::shared_ptr<const state::AppHandle> app;
  SharedRuntimeSlots slots;
  base::StopFlag stop;
  std::mutex lock;
  std::condition_variable idle;
  bool running = false;
  bool whole_due = false;         // a whole pass (the sweeps and every stage) is asked for
  std::uint32_t stages_due = 0;   // stage passes asked for, one bit per row of the stage table
};

// The chat follow-ups and the stage passes whose bits `stages` holds, in the table's order.
void run_stage_passes(const std::shared_ptr<PassGate>& gate, std::uint32_t stages);

// Runs the passes asked for on this thread until none is left; the caller has set
// `running`. What is asked for while a pass runs is run after it, once.
void drain_passes(const std::shared_ptr<PassGate>& gate) {
  for (;;) {
    bool whole = false;
    std::uint32_t stages = 0;
    {
      std::lock_guard guard(gate->lock);
      if ((!gate->whole_due && gate->stages_due == 0) || gate->stop.stop_requested()) {
        gate->running = false;
        gate->whole_due = false;
        gate->stages_due = 0;
        gate->idle.notify_all();
        return;
      }
      whole = std::exchange(gate->whole_due, false);
      stages = std::exchange(gate->stages_due, 0);
    }
    try {
      if (whole) {
        dispatch_media_generation_pass(gate->app, gate->slots, spawn_worker);
      } else {
        run_stage_passes(gate, stages);
      }
    } catch (...) {
      // A failing pass is dropped like a failing tick; the next wake-up or tick retries.
    }
  }
}

// Asks for a whole pass or for the given stage passes, and takes the gate for this
// thread; false (the request left for the running pass) when a pass already runs.
bool enter_gate(PassGate& gate, bool whole, std::uint32_t stages) {
  std::lock_guard guard(gate.lock);
  gate.whole_due = gate.whole_due || whole;
  gate.stages_due |= stages;
  if (gate.running) return false;
  gate.running = true;
  return true;
}

// The gate of the dispatcher each application state runs, for the wake-ups.
struct GateRegistry {
  std::mutex lock;
  std::map<const AppState*, std::shared_ptr<PassGate>> gates;
};
GateRegistry& gate_registry() {
  static GateRegistry* registry = new GateRegistry();  // never destroyed: workers may outlive main
  return *registry;
}

std::shared_ptr<PassGate> registered_gate(const AppState& state) {
  std::lock_guard guard(gate_registry().lock);
  auto found = gate_registry().gates.find(&state);
  return found == gate_registry().gates.end() ? nullptr : found->second;
}

std::unique_ptr<base::FixedRateLoop> run_gated_dispatcher(const std::shared_ptr<PassGate>& gate) {
  return std::make_unique<base::FixedRateLoop>(kDispatcherTickPeriod, gate->stop, [gate] {
    if (enter_gate(*gate, true, 0)) drain_passes(gate);
  });
}

// One stage pass of every tick, in the order the ticks run them.
struct StageRow {
  std::string_view stage;
  std::string_view kind;
  std::string_view status;        // the status a due job is selected in
  std::string_view lease_status;  // the status the lease writes
  bool due_by_poll_time;
};

constexpr std::array<StageRow, 8> kStageTable{{
    {"image-submit", MediaJobKind::kImage, MediaJobStatus::kQueued, MediaJobStatus::kSubmitting, false},
    {"video-submit", MediaJobKind::kVideo, MediaJobStatus::kQueued, MediaJobStatus::kSubmitting, false},
    {"video-sequence-submit", MediaJobKind::kVideoSequence, MediaJobStatus::kQueued, MediaJobStatus::kSubmitting,
     false},
    {"audio-submit", MediaJobKind::kAudio, MediaJobStatus::kQueued, MediaJobStatus::kSubmitting, false},
    {"audio-sequence-submit", MediaJobKind::kAudioSequence, MediaJobStatus::kQueued, MediaJobStatus::kSubmitting,
     false},
    {"voice-clone-submit", MediaJobKind::kVoiceClone, MediaJobStatus::kQueued, MediaJobStatus::kSubmitting, false},
    {"video-poll", MediaJobKind::kVideo, MediaJobStatus::kPolling, MediaJobStatus::kPolling, true},
    {"video-download", MediaJobKind::kVideo, MediaJobStatus::kDownloading, MediaJobStatus::kDownloading, false},
}};

// The stage passes that can take up a job of `kind` just submitted, or the next job of
// its slot group once a worker of that group ended: the submit stages of the group. No
// bits for a kind whose jobs move on to other stages (video) or an unknown kind, which
// ask for a whole pass.
std::uint32_t wake_stages_of_kind(std::string_view kind) {
  std::uint32_t stages = 0;
  for (std::size_t i = 0; i < kStageTable.size(); ++i) {
    const StageRow& row = kStageTable[i];
    if (row.status != MediaJobStatus::kQueued) continue;
    const bool audio = kind == MediaJobKind::kAudio || kind == MediaJobKind::kAudioSequence;
    const bool row_audio = row.kind == MediaJobKind::kAudio || row.kind == MediaJobKind::kAudioSequence;
    if ((kind == MediaJobKind::kImage || kind == MediaJobKind::kVoiceClone) && row.kind == kind) stages |= 1u << i;
    if (audio && row_audio) stages |= 1u << i;
  }
  return stages;
}

const StageRow* find_stage(std::string_view stage) {
  for (const auto& row : kStageTable) {
    if (row.stage == stage) return &row;
  }
  return nullptr;
}

// The counter a stage's jobs are held under: one map per slot group, keyed by the
// provider, except video polls, which share one count over all providers.
struct SlotGroup {
  std::map<std::string, std::size_t>* per_provider = nullptr;
  std::size_t* global = nullptr;
  std::size_t limit = 0;
};

std::optional<SlotGroup> slot_group(RuntimeSlots& slots, std::string_view stage) {
  if (stage == "image-submit") return SlotGroup{&slots.image_submit_in_flight, nullptr, kImageSubmitPerProvider};
  if (stage == "video-submit" || stage == "video-sequence-submit") {
    return SlotGroup{&slots.video_submit_in_flight, nullptr, kVideoSubmitPerProvider};
  }
  if (stage == "audio-submit" || stage == "audio-sequence-submit") {
    return SlotGroup{&slots.audio_submit_in_flight, nullptr, kAudioSubmitPerProvider};
  }
  if (stage == "voice-clone-submit") {
    return SlotGroup{&slots.voice_clone_submit_in_flight, nullptr, kVoiceCloneSubmitPerProvider};
  }
  if (stage == "video-download") {
    return SlotGroup{&slots.video_download_in_flight, nullptr, kVideoDownloadPerProvider};
  }
  if (stage == "video-poll") return SlotGroup{nullptr, &slots.video_poll_in_flight, kVideoPollGlobal};
  return std::nullopt;
}

// Raises the job's count of the stage's group unless it is at the group's limit. A
// broken slot lock reserves nothing, so nothing is leased while it lasts.
bool reserve_slot(const SharedRuntimeSlots& slots, const std::string& key, std::string_view stage) {
  auto reserved = slots->with(
      [&](RuntimeSlots& counts) {
        auto group = slot_group(counts, stage);
        if (!group) return false;
        if (group->global) {
          if (*group->global >= group->limit) return false;
          ++*group->global;
          return true;
        }
        auto held = group->per_provider->find(key);
        if (held == group->per_provider->end()) {
          if (group->limit == 0) return false;
          group->per_provider->emplace(key, 1);
          return true;
        }
        if (held->second >= group->limit) return false;
        ++held->second;
        return true;
      },
      kRuntimeSlotsPoisoned);
  return reserved.value_or(false);
}

// Leases the candidate to a stage: the job row and its current attempt move to the lease
// status together in one transaction, each only while it still stands where the
// candidate was selected (the job in its status and attempt, the attempt in its status
// with no live lease). The lease's expiry; nothing when another writer got there first,
// and nothing is written then.
Result<std::optional<std::int64_t>> lease_candidate(SQLite::Database& db, const LoadedJob& candidate, std::string_view lease_status,
                             std::string_view lease_owner) {
  const std::int64_t now = now_i64();
  const std::int64_t expires_at = now + kStageLeaseMs;
  const std::string stamp = now_iso();
  bool job_moved = false;
  bool attempt_lost = false;
  auto written = with_immediate_transaction(db, [&](SQLite::Database& tx) -> Result<void> {
    KeptStatement kept_job_update(tx,
                                  "UPDATE media_jobs SET status = ?, updated_at = ?, completed_at = NULL "
                                  "WHERE job_id = ? AND status = ? AND current_attempt_no = ? AND archived_at IS NULL");
    SQLite::Statement& job_update = *kept_job_update;
    job_update.bind(1, std::string(lease_status));
    job_update.bind(2, stamp);
    job_update.bind(3, candidate.job.job_id);
    job_update.bind(4, candidate.job.status);
    job_update.bind(5, candidate.job.current_attempt_no);
    if (job_update.exec() == 0) return {};

    KeptStatement kept_attempt_update(tx,
                                      "UPDATE media_job_attempts SET status = ?, lease_owner = ?, lease_expires_at = ?, "
                                      "retry_not_before_at = NULL, updated_at = ? "
                                      "WHERE attempt_id = ? AND job_id = ? AND status = ? "
                                      "AND COALESCE(lease_expires_at, 0) <= ?");
    SQLite::Statement& attempt_update = *kept_attempt_update;
    attempt_update.bind(1, std::string(lease_status));
    attempt_update.bind(2, std::string(lease_owner));
    attempt_update.bind(3, static_cast<std::int64_t>(expires_at));
    attempt_update.bind(4, stamp);
    attempt_update.bind(5, candidate.attempt.attempt_id);
    attempt_update.bind(6, candidate.job.job_id);
    attempt_update.bind(7, candidate.attempt.status);
    attempt_update.bind(8, static_cast<std::int64_t>(now));
    if (attempt_update.exec() == 0) {
      // The job row's move is undone with it: a job never stands in a working status
      // without the lease that lease recovery needs to settle it.
      attempt_lost = true;
      return fail("the attempt was taken meanwhile");
    }
    job_moved = true;
    return {};
  });
  if (attempt_lost) return std::optional<std::int64_t>();
  if (!written) return fail(written.error());
  return job_moved ? std::optional<std::int64_t>(expires_at) : std::nullopt;
}

// The expiry of the lease the dispatcher is handing to the worker `spawn_worker` starts
// on this thread now; nothing outside that call.
thread_local std::optional<std::int64_t> launching_lease_expiry;

// Runs one step of a tick; what it reports, and any fault that escapes it, is dropped so
// the next step still runs.
template <class Step>
void run_tick_step(Step&& step) {
  try {
    (void)step();
  } catch (const std::exception&) {
  }
}

// The connection a pass shares between its steps, or none when it cannot be opened
// (each step then opens its own and reports the failure its own way).
MediaConnection open_pass_connection(AppState& state) {
  MediaConnection db;
  run_tick_step([&] {
    auto opened = open_media_runtime_connection(state);
    if (opened) db = std::move(*opened);
    return opened.has_value();
  });
  return db;
}

// The handle the dispatcher and its workers use for as long as they run: a copy of a
// handle that carries the state, or the given bare handle and state, borrowed.
std::shared_ptr<const state::AppHandle> dispatcher_handle(const state::AppHandle& app, AppState& state) {
  if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
    return std::make_shared<const state::ManagedAppHandle>(managed->shell(), managed->shared_state());
  }
  std::shared_ptr<const state::AppHandle> borrowed_shell(std::shared_ptr<const state::AppHandle>{}, &app);
  std::shared_ptr<AppState> borrowed_state(std::shared_ptr<AppState>{}, &state);
  return std::make_shared<const state::ManagedAppHandle>(std::move(borrowed_shell), std::move(borrowed_state));
}

}  // namespace

std::string runtime_slot_key(const LoadedJob& job) {
  const std::string& key = job.job.provider_key;
  return is_blank(key) ? std::string("default") : key;
}

void release_slot(const SharedRuntimeSlots& slots, const LoadedJob& job, std::string_view stage) {
  release_slot_of_key(slots, job.job.provider_key, stage);
}

void release_slot_of_key(const SharedRuntimeSlots& slots, const std::string& provider_key, std::string_view stage) {
  if (!slots) return;
  const std::string key = is_blank(provider_key) ? std::string("default") : provider_key;
  (void)slots->with(
      [&](RuntimeSlots& counts) {
        auto group = slot_group(counts, stage);
        if (!group) return;
        if (group->global) {
          if (*group->global > 0) --*group->global;
          return;
        }
        auto held = group->per_provider->find(key);
        if (held == group->per_provider->end()) return;
        if (held->second <= 1) {
          group->per_provider->erase(held);
        } else {
          --held->second;
        }
      },
      kRuntimeSlotsPoisoned);
}

std::string candidate_query_text(std::size_t status_count, bool due_by_poll_time) {
  std::string placeholders;
  for (std::size_t i = 0; i < status_count; ++i) placeholders += i == 0 ? "?" : ", ?";
  const char* due_column = due_by_poll_time ? "a.next_poll_at" : "a.retry_not_before_at";
  return "SELECT j.*, a.attempt_id AS a_attempt_id, a.job_id AS a_job_id, a.attempt_no AS a_attempt_no, "
         "a.status AS a_status, a.provider_task_id AS a_provider_task_id, "
         "a.provider_status_url AS a_provider_status_url, a.idempotency_key AS a_idempotency_key, "
         "a.lease_owner AS a_lease_owner, a.lease_expires_at AS a_lease_expires_at, "
         "a.next_poll_at AS a_next_poll_at, a.retry_not_before_at AS a_retry_not_before_at, "
         "a.last_error AS a_last_error, a.response_json AS a_response_json, a.created_at AS a_created_at, "
         "a.updated_at AS a_updated_at "
         "FROM media_jobs j JOIN media_job_attempts a ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
         "WHERE j.kind = ? AND j.archived_at IS NULL AND j.status IN (" +
         placeholders + ") AND COALESCE(a.lease_expires_at, 0) <= ? AND COALESCE(" + due_column +
         ", 0) <= ? ORDER BY j.created_at ASC, j.job_id ASC LIMIT ?";
}

namespace {

// The parameters both candidate queries take: the kind, the statuses, the time for the
// lease and the due column, and the limit.
void bind_candidate_query(SQLite::Statement& select, std::string_view kind, const std::vector<std::string>& statuses,
                          std::int64_t now_ms) {
  int index = 1;
  select.bind(index++, std::string(kind));
  for (const auto& status : statuses) select.bind(index++, status);
  select.bind(index++, static_cast<std::int64_t>(now_ms));
  select.bind(index++, static_cast<std::int64_t>(now_ms));
  select.bind(index++, kCandidateQueryLimit);
}

}  // namespace

Result<std::vector<LoadedJob>> next_job_candidates(SQLite::Database& db, std::string_view kind,
                                                   const std::vector<std::string>& statuses, bool due_by_poll_time,
                                                   std::int64_t now_ms) {
  std::vector<LoadedJob> candidates;
  if (statuses.empty()) return candidates;
  candidates.reserve(kCandidateQueryLimit);
  const std::string query = candidate_query_text(statuses.size(), due_by_poll_time);
  try {
    KeptStatement kept_select(db, query);
    SQLite::Statement& select = *kept_select;
    bind_candidate_query(select, kind, statuses, now_ms);
    while (select.executeStep()) {
      auto job = row_to_job(select);
      if (!job) return fail(job.error());
      auto attempt = row_to_attempt(select, "a_");
      if (!attempt) return fail(attempt.error());
      candidates.push_back(LoadedJob{std::move(*job), std::move(*attempt)});
    }
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  return candidates;
}

namespace {

// The positions of the candidates in the order of `order_candidates_by_priority`.
template <class Candidate, class PriorityOf>
std::vector<std::size_t> priority_positions(const std::vector<Candidate>& candidates, PriorityOf priority_of) {
  std::vector<std::size_t> interactive;
  std::vector<std::size_t> batch;
  std::vector<std::size_t> other;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& priority = priority_of(candidates[i]);
    if (priority == MediaJobPriority::kInteractive) {
      interactive.push_back(i);
    } else if (priority == MediaJobPriority::kBatch) {
      batch.push_back(i);
    } else {
      other.push_back(i);
    }
  }
  // Each cycle gives interactive jobs five places, batch jobs two and the rest one, so
  // no queue starves while interactive work still comes first.
  struct Queue {
    const std::vector<std::size_t>& members;
    std::size_t per_cycle;
    std::size_t next = 0;
  };
  std::array<Queue, 3> queues{{{interactive, 5}, {batch, 2}, {other, 1}}};
  std::vector<std::size_t> ordered;
  ordered.reserve(std::min(candidates.size(), kCandidatesPerPass));
  while (ordered.size() < kCandidatesPerPass) {
    bool took = false;
    for (auto& queue : queues) {
      for (std::size_t n = 0; n < queue.per_cycle && queue.next < queue.members.size(); ++n) {
        if (ordered.size() >= kCandidatesPerPass) break;
        ordered.push_back(queue.members[queue.next++]);
        took = true;
      }
    }
    if (!took) break;
  }
  return ordered;
}

// What a stage pass needs of a due job to order it, count it against its slot group and
// lease it; the whole job is read only for those it leases.
struct DueJob {
  std::string job_id;
  std::string priority;
  std::string provider_key;
  std::string status;
  std::int64_t current_attempt_no = 0;
  std::string attempt_id;
  std::string attempt_status;
};

// The due jobs of the stage, selected exactly as `next_job_candidates` selects them.
Result<std::vector<DueJob>> next_due_jobs(SQLite::Database& db, std::string_view kind,
                                          const std::vector<std::string>& statuses, bool due_by_poll_time,
                                          std::int64_t now_ms) {
  std::vector<DueJob> due;
  if (statuses.empty()) return due;
  std::string placeholders;
  for (std::size_t i = 0; i < statuses.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  const char* due_column = due_by_poll_time ? "a.next_poll_at" : "a.retry_not_before_at";
  const std::string query =
      "SELECT j.job_id, j.priority, j.provider_key, j.status, j.current_attempt_no, a.attempt_id, a.status "
      "FROM media_jobs j JOIN media_job_attempts a ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
      "WHERE j.kind = ? AND j.archived_at IS NULL AND j.status IN (" +
      placeholders + ") AND COALESCE(a.lease_expires_at, 0) <= ? AND COALESCE(" + due_column +
      ", 0) <= ? ORDER BY j.created_at ASC, j.job_id ASC LIMIT ?";
  try {
    KeptStatement kept_select(db, query);
    SQLite::Statement& select = *kept_select;
    bind_candidate_query(select, kind, statuses, now_ms);
    while (select.executeStep()) {
      DueJob job;
      job.job_id = select.getColumn(0).getString();
      job.priority = select.getColumn(1).getString();
      job.provider_key = select.getColumn(2).getString();
      job.status = select.getColumn(3).getString();
      job.current_attempt_no = select.getColumn(4).getInt64();
      job.attempt_id = select.getColumn(5).getString();
      job.attempt_status = select.getColumn(6).getString();
      due.push_back(std::move(job));
    }
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  return due;
}

}  // namespace

std::vector<LoadedJob> order_candidates_by_priority(std::vector<LoadedJob> candidates) {
  if (candidates.size() <= 1) return candidates;
  std::vector<LoadedJob> ordered;
  for (std::size_t position :
       priority_positions(candidates, [](const LoadedJob& job) -> const std::string& { return job.job.priority; })) {
    ordered.push_back(std::move(candidates[position]));
  }
  return ordered;
}

void spawn_worker(std::string_view stage, const std::shared_ptr<const state::AppHandle>& app, LoadedJob job,
                  const SharedRuntimeSlots& slots) {
  using BlockingWorker = void (*)(const state::AppHandle&, LoadedJob, SharedRuntimeSlots);
  BlockingWorker blocking = nullptr;
  if (stage == "image-submit") blocking = &run_image_submit_worker;
  if (stage == "audio-submit") blocking = &run_audio_submit_worker;
  if (stage == "audio-sequence-submit") blocking = &run_audio_sequence_submit_worker;
  if (stage == "voice-clone-submit") blocking = &run_voice_clone_submit_worker;
  // The lease the dispatcher has just written goes with the job to its worker.
  const std::optional<std::int64_t> handed = std::exchange(launching_lease_expiry, std::nullopt);
  if (blocking) {
    auto mark = std::make_shared<PostedWorkerMark>();
    base::post_blocking([blocking, app, job = std::move(job), slots, mark, handed]() mutable {
      std::optional<HandedLease> lease;
      if (handed) lease.emplace(job.attempt.attempt_id, *handed);
      const std::string kind = job.job.kind;
      blocking(*app, std::move(job), slots);
      lease.reset();
      // Its slot is free: the next job of the provider need not wait for the tick.
      if (const AppState* state = state::managed_state(*app)) wake_media_generation_dispatcher(*state, kind);
    });
    return;
  }

  std::function<Result<void>(const state::AppHandle&, const LoadedJob&, const SharedRuntimeSlots&)> body;
  if (stage == "video-submit") {
    body = [](const state::AppHandle& handle, const LoadedJob& leased, const SharedRuntimeSlots&) {
      return run_video_submit_worker(handle, leased);
    };
  } else if (stage == "video-sequence-submit") {
    body = [](const state::AppHandle& handle, const LoadedJob& leased, const SharedRuntimeSlots& held) {
      return run_video_sequence_submit_worker(handle, held, leased);
    };
  } else if (stage == "video-poll") {
    body = [](const state::AppHandle& handle, const LoadedJob& leased, const SharedRuntimeSlots&) {
      return run_video_poll_worker(handle, leased);
    };
  } else if (stage == "video-download") {
    body = [](const state::AppHandle& handle, const LoadedJob& leased, const SharedRuntimeSlots&) {
      return run_video_download_worker(handle, leased);
    };
  } else {
    // No worker serves this stage: the slot goes back and the lease runs out.
    release_slot(slots, job, stage);
    return;
  }
  // The worker frame keeps the lease, makes the cancel check, handles a failure and
  // returns the slot. The video stages wait on provider requests, downloads, SQLite and
  // file syncs, all of which block their thread: they run on the blocking pool so the
  // fixed async pool is never held by them.
  auto mark = std::make_shared<PostedWorkerMark>();
  base::post_blocking([stage = std::string(stage), body = std::move(body), app, job = std::move(job), slots, mark,
                          handed] {
    std::optional<HandedLease> lease;
    if (handed) lease.emplace(job.attempt.attempt_id, *handed);
    run_worker_frame(*app, job, slots, stage, [&](StageLease&) { return body(*app, job, slots); });
    // The job moved on and its slot is free: the next stage or the next job need not
    // wait for the tick.
    if (const AppState* state = state::managed_state(*app)) wake_media_generation_dispatcher(*state);
  });
}

Result<void> dispatch_stage(const std::shared_ptr<const state::AppHandle>& app, const AppState& state,
                            const SharedRuntimeSlots& slots, std::string_view kind,
                            const std::vector<std::string>& statuses, std::string_view stage, bool due_by_poll_time,
                            std::string_view lease_owner, const WorkerLauncher& launch) {
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());
  return dispatch_stage_with_connection(**db, app, state, slots, kind, statuses, stage, due_by_poll_time, lease_owner,
                                        launch);
}

Result<void> dispatch_stage_with_connection(SQLite::Database& db, const std::shared_ptr<const state::AppHandle>& app,
                                            const AppState& /*state*/, const SharedRuntimeSlots& slots,
                                            std::string_view kind, const std::vector<std::string>& statuses,
                                            std::string_view stage, bool due_by_poll_time,
                                            std::string_view lease_owner, const WorkerLauncher& launch) {
  const StageRow* row = find_stage(stage);
  if (!row) return fail("unknown media runtime stage " + std::string(stage));
  auto due = next_due_jobs(db, kind, statuses, due_by_poll_time, now_i64());
  if (!due) return fail(due.error());

  MediaJobRowReader rows(db);
  for (std::size_t position :
       priority_positions(*due, [](const DueJob& job) -> const std::string& { return job.priority; })) {
    const DueJob& selected = (*due)[position];
    if (!reserve_slot(slots, is_blank(selected.provider_key) ? std::string("default") : selected.provider_key, stage)) {
      continue;
    }
    // The whole job for its worker; one that moved since it was selected is another
    // writer's now, and is left to it.
    auto loaded = rows.load(selected.job_id);
    if (!loaded) {
      release_slot_of_key(slots, selected.provider_key, stage);
      return fail(loaded.error());
    }
    if (!*loaded || (*loaded)->job.status != selected.status ||
        (*loaded)->job.current_attempt_no != selected.current_attempt_no ||
        (*loaded)->attempt.attempt_id != selected.attempt_id || (*loaded)->attempt.status != selected.attempt_status) {
      release_slot_of_key(slots, selected.provider_key, stage);
      continue;
    }
    LoadedJob candidate = std::move(**loaded);
    auto leased = lease_candidate(db, candidate, row->lease_status, lease_owner);
    if (!leased) {
      release_slot(slots, candidate, stage);
      return fail(leased.error());
    }
    if (!*leased) {
      release_slot(slots, candidate, stage);
      continue;
    }
    emit_job_updated(*app, db, candidate.job.job_id);
    LoadedJob leased_job = candidate;
    try {
      // The worker takes over the lease just written rather than writing one of its own.
      launching_lease_expiry = **leased;
      launch(stage, app, std::move(candidate), slots);
      launching_lease_expiry.reset();
    } catch (const std::exception&) {
      launching_lease_expiry.reset();
      // No worker started: its slot goes back, and the lease runs out to lease recovery.
      release_slot(slots, leased_job, stage);
    }
  }
  return {};
}

void dispatch_media_generation_pass(const std::shared_ptr<const state::AppHandle>& app, const SharedRuntimeSlots& slots,
                                    const WorkerLauncher& launch) {
  AppState* state = app ? state::managed_state(*app) : nullptr;
  if (!state) return;
  // Opening first heals a workspace switch or a deleted file before the sweeps read.
  // The sweeps and the stage passes then share this one connection: a fresh connection
  // starts with an empty page cache, and they all read much the same pages.
  MediaConnection db = open_pass_connection(*state);
  // Jobs a run that is gone held come back first, so the sweeps after it and the stage
  // passes of this very tick see them as their stage left them.
  run_tick_step([&] {
    return db ? release_gone_owner_leases_with_connection(*db, *app, *state) : release_gone_owner_leases(*app, *state);
  });
  run_tick_step([&] {
    return db ? expire_timed_out_video_jobs_with_connection(*db, *app, *state)
              : expire_timed_out_video_jobs(*app, *state);
  });
  run_tick_step([&] {
    return db ? clear_expired_leases_with_connection(*db, *app, *state) : clear_expired_leases(*app, *state);
  });
  run_tick_step([&] { return followup::tick_media_followups(*app, *state); });
  for (const auto& row : kStageTable) {
    const std::string owner = worker_id_for_stage(row.stage);
    const std::vector<std::string> statuses{std::string(row.status)};
    run_tick_step([&] {
      if (!db) return dispatch_stage(app, *state, slots, row.kind, statuses, row.stage, row.due_by_poll_time, owner,
                                     launch);
      return dispatch_stage_with_connection(*db, app, *state, slots, row.kind, statuses, row.stage,
                                            row.due_by_poll_time, owner, launch);
    });
  }
}

std::unique_ptr<base::FixedRateLoop> run_media_generation_dispatcher(std::shared_ptr<const state::AppHandle> app,
                                                                        base::StopFlag stop,
                                                                        SharedRuntimeSlots slots) {
  auto gate = std::make_shared<PassGate>();
  gate->app = std::move(app);
  gate->slots = std::move(slots);
  gate->stop = std::move(stop);
  return run_gated_dispatcher(gate);
}

namespace {

void run_stage_passes(const std::shared_ptr<PassGate>& gate, std::uint32_t stages) {
  AppState* state = gate->app ? state::managed_state(*gate->app) : nullptr;
  if (!state) return;
  MediaConnection db = open_pass_connection(*state);
  // A finished job's chat follow-up goes out now, as a whole pass would send it; the
  // lease and time-out sweeps are the tick's.
  run_tick_step([&] { return followup::tick_media_followups(*gate->app, *state); });
  for (std::size_t i = 0; i < kStageTable.size(); ++i) {
    if ((stages & (1u << i)) == 0) continue;
    const StageRow& row = kStageTable[i];
    const std::string owner = worker_id_for_stage(row.stage);
    const std::vector<std::string> statuses{std::string(row.status)};
    run_tick_step([&] {
      if (!db) {
        return dispatch_stage(gate->app, *state, gate->slots, row.kind, statuses, row.stage, row.due_by_poll_time,
                              owner, spawn_worker);
      }
      return dispatch_stage_with_connection(*db, gate->app, *state, gate->slots, row.kind, statuses, row.stage,
                                            row.due_by_poll_time, owner, spawn_worker);
    });
  }
}

}  // namespace

void wake_media_generation_dispatcher(const AppState& state, std::string_view job_kind) {
  std::shared_ptr<PassGate> gate = registered_gate(state);
  if (!gate || gate->stop.stop_requested()) return;
  const std::uint32_t stages = job_kind.empty() ? 0 : wake_stages_of_kind(job_kind);
  if (!enter_gate(*gate, stages == 0, stages)) return;
  try {
    base::post_blocking([gate] { drain_passes(gate); });
  } catch (...) {
    // Nothing could be posted: the tick runs the pass instead.
    std::lock_guard guard(gate->lock);
    gate->running = false;
    gate->idle.notify_all();
  }
}

Result<bool> ensure_media_generation_runtime_running(const state::AppHandle& app, AppState& state) {
  // A runtime that runs already needs nothing; every submit asks.
  auto running = media_runtime::generation_slot(state).with(
      [](std::optional<MediaGenerationRuntime>& slot) { return slot.has_value(); }, kRuntimeLockPoisoned);
  if (!running) return fail(running.error());
  if (*running) return false;
  if (auto db = open_media_runtime_connection(state); !db) return fail(db.error());
  // The slot stays locked from the check to the store of the new runtime, so two
  // concurrent calls start one dispatcher.
  return media_runtime::generation_slot(state).with(
      [&](std::optional<MediaGenerationRuntime>& slot) {
        if (slot) return false;
        MediaGenerationRuntime started;
        auto gate = std::make_shared<PassGate>();
        gate->app = dispatcher_handle(app, state);
        gate->slots = std::make_shared<Guarded<RuntimeSlots>>();
        gate->stop = started.stop;
        {
          std::lock_guard guard(gate_registry().lock);
          gate_registry().gates[&state] = gate;
        }
        started.dispatcher = run_gated_dispatcher(gate);
        slot = std::move(started);
        return true;
      },
      kRuntimeLockPoisoned);
}

void stop_media_generation_runtime(AppState& state) {
  std::optional<MediaGenerationRuntime> taken;
  (void)media_runtime::generation_slot(state).with(
      [&taken](std::optional<MediaGenerationRuntime>& slot) {
        taken = std::move(slot);
        slot.reset();
        if (!taken) return;
        taken->stop.request_stop();
      },
      kRuntimeLockPoisoned);
  // The abort waits for a pass in progress; it runs after the slot lock is released
  // so a start racing the exit is not held up behind it.
  if (taken && taken->dispatcher) taken->dispatcher->abort();
  if (!taken) return;
  // A pass a wake-up started ends at its stop check like the tick's.
  std::shared_ptr<PassGate> gate;
  {
    std::lock_guard guard(gate_registry().lock);
    if (auto found = gate_registry().gates.find(&state); found != gate_registry().gates.end()) {
      gate = std::move(found->second);
      gate_registry().gates.erase(found);
    }
  }
  if (gate) {
    std::unique_lock guard(gate->lock);
    gate->idle.wait_for(guard, kWorkerDrainLimit, [&] { return !gate->running; });
  }
  std::unique_lock guard(posted_workers().lock);
  posted_workers().idle.wait_for(guard, kWorkerDrainLimit, [] { return posted_workers().running == 0; });
}

}  // namespace vantor::media_runtime
