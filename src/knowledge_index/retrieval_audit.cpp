#include "knowledge_index/retrieval_audit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "logging/logging.h"

namespace vantor::knowledge_index::retrieval_audit {

namespace {

std::atomic<std::uint64_t> RETRIEVAL_RUN_COUNTER{1};

// How long a queued run waits for others to be written with it, and how many make a
// batch that is written at once.
constexpr auto kGatherTime = std::chrono::milliseconds(500);
constexpr std::size_t kGatherRuns = 64;

constexpr const char* kRunInsertSql =
    "INSERT INTO knowledge_retrieval_runs (run_id, source_id, source_name, query, search_mode,"
    " query_profile_json, query_plan_json, evidence_pack_json, total_hits, created_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kHitInsertSql =
    "INSERT INTO knowledge_retrieval_hits (run_id, rank, block_id, document_id, anchor_ids_json, source_path,"
    " page, snippet, ranking_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

const Json* member(const Json& hit, const char* name) {
  if (!hit.is_object()) return nullptr;
  auto found = hit.find(name);
  return found == hit.end() ? nullptr : &*found;
}

// The hit's ranking with its visual members folded in; a ranking that is not an object
// is kept as it is.
Json hit_ranking(const Json& hit) {
  const Json* given = member(hit, "ranking");
  Json ranking = given ? *given : Json::object();
  if (!ranking.is_object()) return ranking;
  for (const char* name : {"visualSource", "visualEvidence", "visualSummary"}) {
    if (const Json* value = member(hit, name)) ranking[name] = *value;
  }
  return ranking;
}

// One search run as it is stored, its texts made on the caller's thread.
struct PendingRun {
  std::filesystem::path file;
  std::string run_id;
  std::string source_id;
  std::optional<std::string> source_name;
  std::string query;
  std::string search_mode;
  std::shared_ptr<const std::string> query_profile;
  std::shared_ptr<const std::string> query_plan;
  std::shared_ptr<const std::string> evidence_pack;
  std::string created_at;
  using Hit = SearchRunHit;
  std::vector<Hit> hits;
};

std::optional<std::string> text_member(const Json& hit, const char* name) {
  const Json* value = member(hit, name);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& text) {
  if (text) {
    statement.bind(index, *text);
  } else {
    statement.bind(index);
  }
}

// Writes the runs of one catalog file in one transaction, each run with all its hits.
Result<void> write_runs(SQLite::Database& db, const std::vector<PendingRun>& runs) {
  return in_immediate_transaction(db, [&]() -> Result<void> {
    SQLite::Statement run(db, kRunInsertSql);
    SQLite::Statement insert(db, kHitInsertSql);
    for (const PendingRun& pending : runs) {
      run.reset();
      run.bind(1, pending.run_id);
      run.bind(2, pending.source_id);
      bind_optional(run, 3, pending.source_name);
      run.bind(4, pending.query);
      run.bind(5, pending.search_mode);
      run.bind(6, *pending.query_profile);
      run.bind(7, *pending.query_plan);
      run.bind(8, *pending.evidence_pack);
      run.bind(9, static_cast<std::int64_t>(pending.hits.size()));
      run.bind(10, pending.created_at);
      run.exec();
      std::int64_t rank = 0;
      for (const PendingRun::Hit& hit : pending.hits) {
        insert.reset();
        insert.bind(1, pending.run_id);
        insert.bind(2, ++rank);
        bind_optional(insert, 3, hit.block_id);
        bind_optional(insert, 4, hit.document_id);
        insert.bind(5, hit.anchor_ids);
        bind_optional(insert, 6, hit.source_path);
        if (hit.page) {
          insert.bind(7, *hit.page);
        } else {
          insert.bind(7);
        }
        insert.bind(8, hit.snippet);
        insert.bind(9, hit.ranking);
        insert.bind(10, pending.created_at);
        insert.exec();
      }
    }
    return {};
  });
}

// The audit is written by one thread of its own, so a search answers without waiting
// for the write (and its disk flush). A run waits up to `kGatherTime` for others to join
// its batch: every commit to the catalog makes every connection drop the pages it kept,
// so a commit per search would have each search read its pages from the file again.
// Runs queued while a batch is written go into the next batch. A flush, and the
// process's normal end, write what is still queued at once.
class AuditWriter {
 public:
  ~AuditWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void push(PendingRun run) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(run));
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
      // The writer waits for the first run of a batch, then for a full batch (or its
      // gathering time): a run in between would only wake it to wait on, and the search
      // that queued it would pay for the wake-up.
      wake = pending_.size() == 1 || pending_.size() >= kGatherRuns;
    }
    if (wake) queued_.notify_all();
  }

  // Drops the queued runs of `source_id`; false when the batch being written holds one.
  bool drop_queued(const std::string& source_id) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const PendingRun& run) { return run.source_id == source_id; });
    return std::find(writing_sources_.begin(), writing_sources_.end(), source_id) == writing_sources_.end();
  }

  // Returns once every run queued before the call is stored (or failed).
  void flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = queued_total_ + pending_.size();
    ++flushing_;
    queued_.notify_all();
    done_.wait(lock, [&] { return written_total_ >= wanted || !thread_.joinable(); });
    --flushing_;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      queued_.wait_for(lock, kGatherTime,
                       [&] { return stopping_ || flushing_ > 0 || pending_.size() >= kGatherRuns; });
      std::vector<PendingRun> batch;
      batch.swap(pending_);
      queued_total_ += batch.size();
      for (const PendingRun& run : batch) writing_sources_.push_back(run.source_id);
      lock.unlock();
      write_batch(batch);
      lock.lock();
      writing_sources_.clear();
      written_total_ += batch.size();
      done_.notify_all();
    }
  }

  // The writer's connection to `file`, kept from batch to batch while the file stays the
  // same one.
  Result<SQLite::Database*> connection_to(const std::filesystem::path& file) {
    struct stat info {};
    const bool present = ::stat(file.c_str(), &info) == 0;
    if (db_ && present && file == db_file_ && info.st_dev == db_device_ && info.st_ino == db_inode_) return db_.get();
    db_.reset();
    auto opened = ready_catalog_file_connection(file);
    if (!opened) return fail(opened.error());
    if (::stat(file.c_str(), &info) != 0) return fail("the catalog file vanished while it was opened");
    db_ = std::move(*opened);
    db_file_ = file;
    db_device_ = info.st_dev;
    db_inode_ = info.st_ino;
    return db_.get();
  }

  void write_batch(std::vector<PendingRun>& batch) {
    // Runs of one catalog file stay in their order; a batch rarely spans two files.
    std::size_t first = 0;
    while (first < batch.size()) {
      // The group's file is kept apart: the runs are moved out of the batch as they join
      // it, and a moved run's file no longer names the group's.
      const std::filesystem::path file = batch[first].file;
      std::size_t end = first;
      std::vector<PendingRun> same_file;
      while (end < batch.size() && batch[end].file == file) same_file.push_back(std::move(batch[end++]));
      auto db = connection_to(file);
      Result<void> stored = db ? write_runs(**db, same_file) : Result<void>(fail(db.error()));
      if (!stored) {
        db_.reset();
        logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Warn, "knowledge",
                                  "retrieval_audit.write_failed", "retrieval audit runs were not stored",
                                  Json{{"runs", same_file.size()}, {"error", stored.error().message()}});
      }
      first = end;
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::vector<PendingRun> pending_;
  // The sources of the batch being written.
  std::vector<std::string> writing_sources_;
  // Callers waiting in `flush`, for whom the batch is written without gathering more.
  int flushing_ = 0;
  std::uint64_t queued_total_ = 0;
  std::uint64_t written_total_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  // Used by the writer thread alone.
  std::unique_ptr<SQLite::Database> db_;
  std::filesystem::path db_file_;
  dev_t db_device_ = 0;
  ino_t db_inode_ = 0;
};

AuditWriter& writer() {
  static AuditWriter instance;
  return instance;
}

}  // namespace

Result<std::string> record_search_run(const AppState& state, const std::string& source_id,
                                      const std::optional<std::string>& source_name, const std::string& query,
                                      const std::string& search_mode, const Json& query_profile,
                                      const Json& query_plan, const std::vector<Json>& hits,
                                      const Json& evidence_pack) {
  std::vector<SearchRunHit> rows;
  rows.reserve(hits.size());
  for (const Json& hit : hits) {
    SearchRunHit row;
    row.block_id = text_member(hit, "blockId");
    row.document_id = text_member(hit, "documentId");
    const Json* anchors = member(hit, "anchorIds");
    row.anchor_ids = anchors ? dump_compact(*anchors) : std::string("[]");
    row.source_path = text_member(hit, "path");
    const Json* page = member(hit, "page");
    if (page && page->is_number_integer() &&
        (page->is_number_unsigned() ? page->get<std::uint64_t>() <= INT64_MAX : true)) {
      row.page = page->is_number_unsigned() ? static_cast<std::int64_t>(page->get<std::uint64_t>())
                                            : page->get<std::int64_t>();
    }
    const Json* snippet = member(hit, "snippet");
    row.snippet = snippet && snippet->is_string() ? snippet->get<std::string>() : std::string();
    row.ranking = dump_compact(hit_ranking(hit));
    rows.push_back(std::move(row));
  }
  return record_written_search_run(state, source_id, source_name, query, search_mode,
                                   std::make_shared<const std::string>(dump_compact(query_profile)),
                                   std::make_shared<const std::string>(dump_compact(query_plan)), std::move(rows),
                                   std::make_shared<const std::string>(dump_compact(evidence_pack)));
}

Result<std::string> record_written_search_run(const AppState& state, const std::string& source_id,
                                              const std::optional<std::string>& source_name, const std::string& query,
                                              const std::string& search_mode,
                                              std::shared_ptr<const std::string> query_profile,
                                              std::shared_ptr<const std::string> query_plan,
                                              std::vector<SearchRunHit> hits,
                                              std::shared_ptr<const std::string> evidence_pack) {
  auto root = catalog_root(state);
  if (!root) return fail(root.error());
  const std::uint64_t sequence = RETRIEVAL_RUN_COUNTER.fetch_add(1);
  PendingRun run;
  run.file = (*root / kCatalogFileName).lexically_normal();
  run.run_id = "retrieval-" + now_iso() + "-" + std::to_string(sequence);
  run.created_at = now_iso();
  run.source_id = source_id;
  run.source_name = source_name;
  run.query = query;
  run.search_mode = search_mode;
  run.query_profile = std::move(query_profile);
  run.query_plan = std::move(query_plan);
  run.evidence_pack = std::move(evidence_pack);
  run.hits = std::move(hits);
  std::string run_id = run.run_id;
  writer().push(std::move(run));
  return run_id;
}

void flush_pending_runs() { writer().flush(); }

Result<void> delete_runs_for_source(const AppState& state, const std::string& source_id) {
  // A run still queued would otherwise be written after its source's runs were removed.
  flush_pending_runs();
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&]() -> Result<void> {
    delete_runs_for_source_in(**db, source_id);
    return {};
  });
}

bool drop_queued_runs_for_source(const std::string& source_id) { return writer().drop_queued(source_id); }

void delete_runs_for_source_in(SQLite::Database& db, const std::string& source_id) {
  SQLite::Statement hits(db,
                         "DELETE FROM knowledge_retrieval_hits WHERE run_id IN "
                         "(SELECT run_id FROM knowledge_retrieval_runs WHERE source_id = ?1)");
  hits.bind(1, source_id);
  hits.exec();
  SQLite::Statement runs(db, "DELETE FROM knowledge_retrieval_runs WHERE source_id = ?1");
  runs.bind(1, source_id);
  runs.exec();
}

}  // namespace vantor::knowledge_index::retrieval_audit
