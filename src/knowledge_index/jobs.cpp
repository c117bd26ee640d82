#include "knowledge_index/jobs.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "base/async.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "knowledge_index/canonical_store.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/indexer.h"
#include "knowledge_index/migration.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/visual_backfill.h"
#include "state/app_state.h"

namespace vantor::knowledge_index::jobs {

namespace {

using migration::MigrationPlan;

void log_line(std::string_view text) { fmt::print(stderr, "[Vantor knowledge index] {}\n", text); }

template <class F>
auto with_runtime(AppState& state, F&& change) {
  return knowledge_index::runtime_slot(state).with(std::forward<F>(change), kKnowledgeIndexStatePoisoned);
}

// The error a build that left files out reports although it finished: how many, and the
// first one by path and reason.
std::optional<std::string> skipped_files_error(const std::vector<IndexedFileProblem>& failed) {
  if (failed.empty()) return std::nullopt;
  const auto& first = failed.front();
  if (failed.size() == 1) return fmt::format("1 个文件未能索引：{}：{}", first.path, first.reason);
  return fmt::format("{} 个文件未能索引，其中 {}：{}", failed.size(), first.path, first.reason);
}

std::string reason_or(std::string_view reason, std::string_view fallback) {
  auto trimmed = trim_text(reason);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// Runs `task` on the blocking pool with the application's own handle, which outlives
// the task; with a short-lived handle it runs here, before the caller returns.
void run_detached(const state::AppHandle& app, std::function<void(const state::AppHandle&)> task) {
  if (auto shared = state::shared_app_handle(app)) {
    base::post_blocking([shared, task = std::move(task)] { task(*shared); });
  } else {
    task(app);
  }
}

std::optional<MigrationPlan> recorded_plan(RebuildJobKindTag tag) {
  switch (tag) {
    case RebuildJobKindTag::full_rebuild:
      return MigrationPlan::full_rebuild;
    case RebuildJobKindTag::fts_rebuild:
      return MigrationPlan::fts_rebuild;
    case RebuildJobKindTag::block_anchor_rebuild:
      return MigrationPlan::block_anchor_rebuild;
    case RebuildJobKindTag::canonical_reparse:
      return MigrationPlan::canonical_reparse;
    case RebuildJobKindTag::visual_backfill:
    case RebuildJobKindTag::changed_files:
      return std::nullopt;
  }
  return std::nullopt;
}

// The catalog's own record that a build of every source was asked for and has not ended
// well: a build writes its work in one commit at its end, so one killed before then (or
// before it began) leaves a catalog that reads like a built one, the new folder's item in
// and none of its blocks, and nothing else at the next start would ask for it again. It
// has a table of its own (one row while a build is owed), so settling it leaves the
// version markers' rows as they were.
Result<void> note_unfinished_build(const AppState& state, std::string_view reason) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement note(**db, "INSERT INTO knowledge_unfinished_build (build, reason, asked_at) VALUES "
                                 "('whole', ?1, ?2) ON CONFLICT(build) DO UPDATE SET reason = excluded.reason, "
                                 "asked_at = excluded.asked_at");
    note.bind(1, std::string(reason));
    note.bind(2, now_iso());
    note.exec();
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return {};
}

// The reason of the build still owed, or nothing.
Result<std::optional<std::string>> unfinished_build(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement owed(**db, "SELECT reason FROM knowledge_unfinished_build WHERE build = 'whole'");
    if (!owed.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(owed.getColumn(0).getString());
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<void> clear_unfinished_build(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    (**db).exec("DELETE FROM knowledge_unfinished_build");
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return {};
}

// Notes the build asked for before the caller is answered. While another write holds the
// catalog the caller is not kept waiting: the note is written in the background, waited
// for as long as that write lasts.
void note_unfinished_build_soon(const state::AppHandle& app, AppState& state, const std::string& reason) {
  Result<void> noted;
  {
    PromptCatalogWaits prompt;
    noted = note_unfinished_build(state, reason);
  }
  if (noted) return;
  if (!noted.error().is(ErrorKind::busy)) {
    log_line("unfinished build note failed: " + noted.error().message());
    return;
  }
  run_detached(app, [&state, reason](const state::AppHandle&) {
    for (;;) {
      auto again = note_unfinished_build(state, reason);
      if (!again && again.error().is(ErrorKind::busy) && base::sleep_for(std::chrono::seconds(1))) continue;
      if (!again) log_line("unfinished build note failed: " + again.error().message());
      return;
    }
  });
}

bool builds_every_source(RebuildJobKindTag tag) {
  return tag == RebuildJobKindTag::full_rebuild || tag == RebuildJobKindTag::canonical_reparse;
}

// The waits before a failed whole build is tried again.
constexpr std::chrono::milliseconds kFirstBuildRetry{2000};
constexpr std::chrono::milliseconds kLongestBuildRetry{300000};

bool stopping_now() { return base::process_stop_flag().stop_requested(); }

// A build of every source. One asked for after another that ended well, with every job
// since ending well too and nothing asking for the work as such, first tries to take in
// only what changed since that build began: requests made before a build starts, or
// while it runs, each answer yes, and the follow-up they leave then costs what changed
// meanwhile rather than a second build of everything. The inputs are taken before the
// build reads anything, so a change made while it runs is one the next build sees.
Result<void> run_whole_build(const state::AppHandle& app, AppState& state, bool cache_policy) {
  auto claimed = with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) {
    auto base = std::move(runtime.last_whole_build);
    runtime.last_whole_build.reset();
    const bool forced = std::exchange(runtime.whole_build_forced, false);
    return forced ? std::nullopt : std::move(base);
  });
  if (!claimed) return fail(claimed.error());
  auto inputs = indexer::whole_build_inputs(state);
  if (!inputs) log_line("build inputs unreadable, rebuilding: " + inputs.error().message());
  auto keep = [&] {
    if (!inputs) return;
    (void)with_runtime(state, [&](KnowledgeIndexRuntimeState& runtime) { runtime.last_whole_build = *inputs; });
  };
  if (inputs && cache_policy && *claimed) {
    auto caught = indexer::catch_up_with_folders(app, state, **claimed, *inputs);
    if (caught && *caught) {
      keep();
      return {};
    }
    if (!caught) log_line("catching up with the folders failed, rebuilding: " + caught.error().message());
  }
  auto built = indexer::rebuild_catalog_with_cache_policy(app, state, cache_policy);
  if (built) keep();
  return built;
}

// The work of each kind.
Result<void> run_full_rebuild(const state::AppHandle& app, AppState& state) { return run_whole_build(app, state, true); }

// The keyword index is made anew whole, also for a job of one source: it holds no copy of
// the rows, so a source's rows cannot be told from the index alone once they differ.
Result<void> run_fts_rebuild(AppState& state) { return document_blocks::rebuild_fts_index(state); }

Result<void> run_block_anchor_rebuild(const state::AppHandle& app, AppState& state,
                                      const std::optional<std::string>& source_id) {
  return indexer::rebuild_blocks_from_canonical(app, state, source_id);
}

// The same build as the full rebuild, without reusing the parse cache.
Result<void> run_canonical_reparse(const state::AppHandle& app, AppState& state) {
  return run_whole_build(app, state, false);
}

Result<void> run_real_work(const state::AppHandle& app, AppState& state, const RebuildJobKind& kind) {
  switch (kind.tag) {
    case RebuildJobKindTag::full_rebuild:
      return run_full_rebuild(app, state);
    case RebuildJobKindTag::fts_rebuild:
      return run_fts_rebuild(state);
    case RebuildJobKindTag::block_anchor_rebuild:
      return run_block_anchor_rebuild(app, state, kind.source_id);
    case RebuildJobKindTag::canonical_reparse:
      return run_canonical_reparse(app, state);
    case RebuildJobKindTag::visual_backfill:
      return indexer::backfill_incomplete_visual_index(app, state);
    case RebuildJobKindTag::changed_files: {
      auto followed = indexer::update_changed_files(app, state, kind.paths);
      if (followed && *followed) return {};
      // Whatever the update could not follow, or failed to write, the rebuild of
      // everything brings in.
      if (!followed) log_line("changed files update failed, rebuilding: " + followed.error().message());
      return run_full_rebuild(app, state);
    }
  }
  return fail("unknown index job");
}

std::mutex work_override_mutex;
JobWork work_override;

Result<void> run_work(const state::AppHandle& app, AppState& state, const RebuildJobKind& kind) {
  JobWork work;
  {
    std::lock_guard lock(work_override_mutex);
    work = work_override;
  }
  return work ? work(app, state, kind) : run_real_work(app, state, kind);
}

// A whole build that failed (most often a disk that is full or failing under the catalog)
// is tried again on its own, at first soon and then less often, until one ends well or
// another job takes its place; the index status shows the failure meanwhile.
void retry_failed_build_later(const state::AppHandle& app, AppState& state) {
  auto failures = with_runtime(state, [](const KnowledgeIndexRuntimeState& runtime) { return runtime.failed_count; });
  auto shared = state::shared_app_handle(app);
  if (!failures || !shared || stopping_now()) return;
  const auto doublings = std::min<std::uint64_t>(*failures == 0 ? 0 : *failures - 1, 8);
  const auto wait = std::min(kFirstBuildRetry * (1 << doublings), kLongestBuildRetry);
  base::post_blocking([shared, &state, wait, failures = *failures] {
    if (!base::sleep_for(wait)) return;
    // Only when nothing ran or was asked for since: a later job says how the index stands.
    auto still = with_runtime(state, [&](const KnowledgeIndexRuntimeState& runtime) {
      return !runtime.is_building && runtime.pending_count == 0 && runtime.failed_count == failures;
    });
    if (still && *still) schedule_rebuild(*shared, state, "retry-failed-build");
  });
}

void run_job(const state::AppHandle& app, AppState& state, const RebuildJobKind& kind) {
  auto begun = begin_build(state, kind.name());
  if (!begun) {
    log_line("begin build failed: " + begun.error().message());
    return;
  }
  if (!*begun) return;

  std::optional<std::string> error;
  try {
    if (auto done = run_work(app, state, kind); !done) error = done.error().message();
  } catch (const std::exception& failure) {
    // The slot must be released whatever the work throws, or no job would run again.
    error = database_error_text(failure).message();
  }

  // A job that failed may have left the index part written: the next build of every
  // source reads every file.
  if (error) {
    (void)with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) { runtime.last_whole_build.reset(); });
  }
  if (auto plan = recorded_plan(kind.tag)) {
    if (error) {
      if (auto recorded = migration::mark_rebuild_error(state, *plan, *error); !recorded) {
        log_line("mark migration error failed: " + recorded.error().message());
      }
    } else if (auto recorded = migration::mark_rebuild_success(state, *plan); !recorded) {
      log_line("mark migration success failed: " + recorded.error().message());
    }
  }

  // Only a whole build that ended well, with none asked for after it, settles the record,
  // before the index reads as idle; a failed one is tried again (at the next start too). A
  // request that comes after this look notes the record again itself.
  if (!error && builds_every_source(kind.tag)) {
    auto settled = with_runtime(state, [](const KnowledgeIndexRuntimeState& runtime) { return !runtime.pending_rebuild; });
    if (settled && *settled) {
      if (auto cleared = clear_unfinished_build(state); !cleared) {
        log_line("unfinished build note failed: " + cleared.error().message());
      }
    }
  }
  auto follow_up = finish_build(state, error);
  if (error) log_line("rebuild failed: " + *error);
  if (follow_up && *follow_up) {
    schedule_rebuild(app, state, "pending");
  } else if (error && builds_every_source(kind.tag)) {
    retry_failed_build_later(app, state);
  } else if (kind.tag == RebuildJobKindTag::visual_backfill) {
    schedule_visual_retry_wakeup(app, state, "visual-backfill-finished");
  }
}

void request_job(const state::AppHandle& app, AppState& state, std::string_view reason, RebuildJobKind kind,
                 std::string_view failure_prefix) {
  auto start = mark_pending(state, reason);
  if (!start) {
    log_line(std::string(failure_prefix) + start.error().message());
    return;
  }
  if (*start) spawn_rebuild(app, state, std::move(kind));
}

void run_visual_check(const state::AppHandle& app, AppState& state, const std::string& reason) {
  auto needed = indexer::visual_maintenance_needed(state);
  auto requested = with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) {
    bool again = runtime.visual_backfill_requested;
    runtime.visual_backfill_running = false;
    runtime.visual_backfill_requested = false;
    return again;
  });
  if (!requested) {
    log_line("visual backfill check lock failed");
    return;
  }
  if (*requested) {
    schedule_visual_backfill(app, state, reason);
    return;
  }
  if (!needed) {
    log_line("visual backfill check failed: " + needed.error().message());
    return;
  }
  if (*needed) {
    request_job(app, state, reason, RebuildJobKind{RebuildJobKindTag::visual_backfill, std::nullopt, {}},
                "mark visual backfill pending failed: ");
  } else {
    schedule_visual_retry_wakeup(app, state, "visual-backfill-deferred");
  }
}

}  // namespace

std::string_view RebuildJobKind::name() const {
  switch (tag) {
    case RebuildJobKindTag::full_rebuild:
      return "full_rebuild";
    case RebuildJobKindTag::fts_rebuild:
      return "fts_rebuild";
    case RebuildJobKindTag::block_anchor_rebuild:
      return "block_anchor_rebuild";
    case RebuildJobKindTag::canonical_reparse:
      return "canonical_reparse";
    case RebuildJobKindTag::visual_backfill:
      return "visual_backfill";
    case RebuildJobKindTag::changed_files:
      return "changed_files";
  }
  return "full_rebuild";
}

Result<bool> mark_pending(AppState& state, std::string_view reason) {
  return with_runtime(state, [&](KnowledgeIndexRuntimeState& runtime) {
    runtime.pending_count = 1;
    runtime.pending_rebuild_reason = std::string(reason);
    runtime.rebuild_progress = 0.0;
    if (runtime.is_building) {
      runtime.pending_rebuild = true;
      runtime.migration_status = "rebuilding";
      return false;
    }
    runtime.migration_status = "migration_pending";
    return true;
  });
}

Result<bool> begin_build(AppState& state, std::string_view reason) {
  return with_runtime(state, [&](KnowledgeIndexRuntimeState& runtime) {
    runtime.pending_rebuild_reason = std::string(reason);
    if (runtime.is_building) {
      runtime.pending_rebuild = true;
      runtime.pending_count = 1;
      return false;
    }
    runtime.is_building = true;
    // The job's kind by its name: these two build every source anew.
    runtime.whole_build_running = reason == "full_rebuild" || reason == "canonical_reparse";
    runtime.pending_count = 0;
    runtime.last_error.reset();
    runtime.start_failed = false;
    runtime.migration_status = "rebuilding";
    runtime.rebuild_progress = 0.05;
    return true;
  });
}

Result<bool> finish_build(AppState& state, const std::optional<std::string>& error) {
  return with_runtime(state, [&](KnowledgeIndexRuntimeState& runtime) {
    bool follow_up = runtime.pending_rebuild;
    runtime.is_building = false;
    runtime.whole_build_running = false;
    runtime.pending_rebuild = false;
    // The follow-up is asked for as soon as this returns: until it begins, the index
    // reads as waiting for it, never as done.
    runtime.pending_count = follow_up ? 1 : 0;
    runtime.start_failed = false;
    if (error) {
      runtime.failed_count += 1;
      runtime.last_error = *error;
      runtime.migration_status = "stale_fallback";
    } else {
      runtime.last_error = skipped_files_error(runtime.failed_files);
      runtime.migration_status.reset();
      runtime.pending_rebuild_reason.reset();
      runtime.failed_count = 0;
    }
    runtime.rebuild_progress = 1.0;
    return follow_up;
  });
}

void spawn_rebuild(const state::AppHandle& app, AppState& state, RebuildJobKind kind) {
  run_detached(app, [&state, kind = std::move(kind)](const state::AppHandle& handle) {
    run_job(handle, state, kind);
  });
}

namespace {

// Past this many files changed unwatched, one rebuild of everything is the cheaper way.
constexpr std::size_t kMostUnwatchedChanges = 256;

// Takes in the files of the document sources that changed while nothing watched them,
// each alone as the folder watcher takes in a change it sees. Off the caller's thread:
// the check walks every source folder and reads each file changed since the last
// rebuild.
void schedule_unwatched_changes(const state::AppHandle& app, AppState& state) {
  run_detached(app, [&state](const state::AppHandle& handle) {
    auto changed = indexer::files_changed_unwatched(state);
    if (!changed) {
      log_line("unwatched changes check failed: " + changed.error().message());
      return;
    }
    if (changed->empty()) return;
    if (changed->size() > kMostUnwatchedChanges) {
      schedule_rebuild(handle, state, "unwatched-changes");
    } else {
      schedule_changed_files(handle, state, "unwatched-changes", std::move(*changed));
    }
  });
}

Result<void> ensure_ready(const state::AppHandle& app, AppState& state, bool at_start) {
  if (auto ready = schema::ensure_catalog_ready(state); !ready) return ready;
  auto plan = migration::plan_migration(state);
  if (!plan) return fail(plan.error());
  // A build of every source asked for before and never finished (the program was killed,
  // or the build failed) is run again; one this process runs or waits for already is the
  // one that record names.
  bool resume = false;
  if (*plan != MigrationPlan::full_rebuild) {
    auto unfinished = unfinished_build(state);
    if (!unfinished) return fail(unfinished.error());
    auto idle = with_runtime(state, [](const KnowledgeIndexRuntimeState& runtime) {
      return !runtime.is_building && runtime.pending_count == 0;
    });
    if (!idle) return fail(idle.error());
    resume = unfinished->has_value() && *idle;
  }
  switch (*plan) {
    case MigrationPlan::current:
      break;
    case MigrationPlan::schema_only:
      if (auto marked = migration::mark_schema_current(state); !marked) return marked;
      break;
    case MigrationPlan::fts_rebuild:
      schedule_fts_rebuild(app, state, std::nullopt);
      break;
    case MigrationPlan::block_anchor_rebuild:
      schedule_block_anchor_rebuild(app, state, std::nullopt);
      break;
    case MigrationPlan::canonical_reparse:
      schedule_canonical_reparse(app, state);
      break;
    case MigrationPlan::full_rebuild: {
      // A build of every source that runs now leaves the catalog current when it ends;
      // the plan was read from a catalog it is still writing (the library's items in,
      // their blocks not yet, as in an old catalog), and another whole build after it
      // would only do it all again.
      auto building = with_runtime(state, [](const KnowledgeIndexRuntimeState& runtime) {
        return runtime.whole_build_running;
      });
      if (!building) return fail(building.error());
      if (!*building) schedule_rebuild(app, state, "migration-full-rebuild");
      return {};
    }
  }
  if (resume) {
    schedule_rebuild(app, state, "unfinished-build");
    return {};
  }
  auto status = index_status(state);
  if (!status) return fail(status.error());
  if (status->indexed_count != 0 || status->is_building) {
    // A build that runs, or the reparse just asked for, reads every file anyway.
    if (at_start && !status->is_building && *plan != MigrationPlan::canonical_reparse) {
      schedule_unwatched_changes(app, state);
    }
    schedule_visual_backfill(app, state, "ensure-visual-backfill");
  } else {
    schedule_rebuild(app, state, "ensure-ready");
  }
  return {};
}

}  // namespace

Result<void> ensure_catalog_ready_async(const state::AppHandle& app, AppState& state) {
  return ensure_ready(app, state, false);
}

Result<void> ensure_catalog_ready_at_start(const state::AppHandle& app, AppState& state) {
  return ensure_ready(app, state, true);
}

namespace {

// The requests that ask for the work of a whole build itself, not for the index to follow
// the folders: a user's rebuild, and rows a refused delete may have taken away.
bool forces_whole_build(std::string_view reason) { return reason == "manual-rebuild" || reason == "refused-delete"; }

}  // namespace

void schedule_rebuild(const state::AppHandle& app, AppState& state, std::string_view reason) {
  const std::string why = reason_or(reason, "full_rebuild");
  if (forces_whole_build(why)) {
    (void)with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) { runtime.whole_build_forced = true; });
  }
  note_unfinished_build_soon(app, state, why);
  request_job(app, state, why, RebuildJobKind{}, "mark pending failed: ");
}

void schedule_fts_rebuild(const state::AppHandle& app, AppState& state,
                          const std::optional<std::string>& source_id) {
  request_job(app, state, "fts_rebuild", RebuildJobKind{RebuildJobKindTag::fts_rebuild, source_id, {}},
              "mark fts pending failed: ");
}

void schedule_block_anchor_rebuild(const state::AppHandle& app, AppState& state,
                                   const std::optional<std::string>& source_id) {
  request_job(app, state, "block_anchor_rebuild",
              RebuildJobKind{RebuildJobKindTag::block_anchor_rebuild, source_id, {}},
              "mark block-anchor pending failed: ");
}

void schedule_canonical_reparse(const state::AppHandle& app, AppState& state) {
  request_job(app, state, "canonical_reparse", RebuildJobKind{RebuildJobKindTag::canonical_reparse, std::nullopt, {}},
              "mark canonical reparse pending failed: ");
}

void schedule_changed_files(const state::AppHandle& app, AppState& state, std::string_view reason,
                            std::vector<std::filesystem::path> paths) {
  request_job(app, state, reason_or(reason, "changed_files"),
              RebuildJobKind{RebuildJobKindTag::changed_files, std::nullopt, std::move(paths)},
              "mark changed files pending failed: ");
}

namespace {

// The waits between the tries of a catalog refresh the catalog would not take.
constexpr std::chrono::milliseconds kFirstRefreshRetry{500};
constexpr std::chrono::milliseconds kLongestRefreshRetry{30000};

// What the index status says while they last; {} is the catalog's error.
constexpr const char* kRefreshWaitingText = "知识库目录暂时无法写入，新的改动已保存，可以写入时会自动补上：{}";

}  // namespace

void refresh_catalog_async(const state::AppHandle& app, AppState& state, std::string_view reason,
                           std::vector<std::filesystem::path> changed) {
  // Every change the folder watcher sees asks for a refresh: a burst of changes is folded
  // into the refresh that runs and one more after it, which reads the whole library as
  // the last change left it.
  auto start = with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) {
    if (runtime.catalog_refresh_running) {
      runtime.catalog_refresh_requested = true;
      return false;
    }
    runtime.catalog_refresh_running = true;
    runtime.catalog_refresh_requested = false;
    return true;
  });
  if (!start) {
    log_line("catalog refresh lock failed");
    return;
  }
  if (!*start) return;
  // Only a refresh of its own thread can wait for the catalog; one run in the caller's
  // (a short-lived handle) tries once.
  const bool may_wait = state::shared_app_handle(app) != nullptr;
  run_detached(app, [&state, label = reason_or(reason, "catalog-refresh"), may_wait,
                     changed = std::move(changed)](const state::AppHandle& handle) mutable {
    // Nobody waits for this refresh: a build that holds the catalog past the wait is
    // waited out, a second at a time, rather than the refresh lost; one asked for while
    // this runs is folded into one more pass after it, over the whole library.
    // A catalog that cannot be written (a full disk, a failing or read-only one) is tried
    // again, less often each time, until it takes the library as its files have it: the
    // change is in the files and the store already, and the index status says meanwhile
    // why the lists do not show it yet.
    std::chrono::milliseconds retry_wait = kFirstRefreshRetry;
    for (;;) {
      auto done = changed.empty() ? indexer::refresh_catalog_summaries(handle, state)
                                  : indexer::refresh_catalog_of_changes(handle, state, changed);
      if (!done && done.error().is(ErrorKind::busy) && base::sleep_for(std::chrono::seconds(1))) continue;
      // Without a workspace there is no catalog to wait for.
      if (!done && (!may_wait || !catalog_root(state))) {
        log_line(label + " failed: " + done.error().message());
        (void)with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) {
          runtime.catalog_refresh_running = false;
          runtime.catalog_refresh_waiting.reset();
        });
        return;
      }
      if (!done) {
        auto first = with_runtime(state, [&](KnowledgeIndexRuntimeState& runtime) {
          const bool was_waiting = runtime.catalog_refresh_waiting.has_value();
          runtime.catalog_refresh_waiting = fmt::format(kRefreshWaitingText, done.error().message().c_str());
          return !was_waiting;
        });
        if (!first || *first) log_line(label + " failed, tried again until the catalog takes it: " + done.error().message());
        // The whole library is read on every try, taking in whatever changed meanwhile.
        changed.clear();
        if (!base::sleep_for(retry_wait)) {
          // The program ends: the next start reads the whole library into the catalog.
          (void)with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) { runtime.catalog_refresh_running = false; });
          return;
        }
        retry_wait = std::min(retry_wait * 2, kLongestRefreshRetry);
        continue;
      }
      auto waited = with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) {
        const bool was_waiting = runtime.catalog_refresh_waiting.has_value();
        runtime.catalog_refresh_waiting.reset();
        return was_waiting;
      });
      if (waited && *waited) {
        log_line(label + " done once the catalog could be written again");
        state::emit_best_effort(handle, "knowledge:changed", Json{{"at", now_iso()}});
        // The disk takes writes again: a build that failed on it meanwhile runs now
        // rather than when its own, longer wait ends.
        auto failed = with_runtime(state, [](const KnowledgeIndexRuntimeState& runtime) {
          return !runtime.is_building && runtime.pending_count == 0 && runtime.failed_count > 0;
        });
        if (failed && *failed) schedule_rebuild(handle, state, "retry-failed-build");
      }
      retry_wait = kFirstRefreshRetry;
      auto again = with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) {
        const bool requested = runtime.catalog_refresh_requested;
        runtime.catalog_refresh_requested = false;
        if (!requested) runtime.catalog_refresh_running = false;
        return requested;
      });
      if (!again || !*again) return;
      changed.clear();
    }
  });
}

void schedule_visual_backfill(const state::AppHandle& app, AppState& state, std::string_view reason) {
  auto start = with_runtime(state, [](KnowledgeIndexRuntimeState& runtime) {
    if (runtime.visual_backfill_running) {
      runtime.visual_backfill_requested = true;
      return false;
    }
    runtime.visual_backfill_running = true;
    runtime.visual_backfill_requested = false;
    return true;
  });
  if (!start) {
    log_line("visual backfill check lock failed");
    return;
  }
  if (!*start) return;
  run_detached(app, [&state, label = reason_or(reason, "visual_backfill")](const state::AppHandle& handle) {
    run_visual_check(handle, state, label);
  });
}

void schedule_visual_retry_wakeup(const state::AppHandle& app, AppState& state, std::string_view reason) {
  auto next = canonical_store::next_visual_retry_at(state);
  if (!next) {
    log_line("visual retry wakeup check failed: " + next.error().message());
    return;
  }
  if (!*next) return;
  const std::int64_t retry_at = **next;
  const std::int64_t now = now_ms();
  if (retry_at <= now) return;

  auto armed = with_runtime(state, [&](KnowledgeIndexRuntimeState& runtime) {
    auto& current = runtime.visual_retry_wakeup_at;
    if (current && *current > now && *current <= retry_at) return false;
    current = retry_at;
    return true;
  });
  if (!armed) {
    log_line("visual retry wakeup lock failed");
    return;
  }
  if (!*armed) return;
  append_debug_trace_state(
      state, fmt::format("[visual-index] retry_wakeup_scheduled reason={} nextRetryAt={}", reason, retry_at));

  // The waiting task needs a handle that outlives this call: only the application's own
  // handle does. With another one the wakeup stays armed and the next request that
  // reaches the chain (a watcher turn, a settings change) runs the check.
  auto shared = state::shared_app_handle(app);
  if (!shared) return;
  base::post_blocking([shared, &state, retry_at] {
    auto wait = std::max<std::int64_t>(0, retry_at - now_ms());
    // At shutdown the wait ends early and nothing more is started.
    if (!base::sleep_for(std::chrono::milliseconds(wait))) return;
    auto fire = with_runtime(state, [&](KnowledgeIndexRuntimeState& runtime) {
      if (runtime.visual_retry_wakeup_at != retry_at) return false;
      runtime.visual_retry_wakeup_at.reset();
      return true;
    });
    if (!fire) {
      log_line("visual retry wakeup lock failed");
      return;
    }
    if (*fire) schedule_visual_backfill(*shared, state, "visual-retry-wakeup");
  });
}

void set_job_work_for_tests(JobWork work) {
  std::lock_guard lock(work_override_mutex);
  work_override = std::move(work);
}

}  // namespace vantor::knowledge_index::jobs
