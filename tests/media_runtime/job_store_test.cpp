#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "media_runtime/job_store.h"
#include "media_job_world.h"

namespace vantor::media_runtime {
namespace {

using job_world::insert_artifact;
using job_world::insert_job;

class MediaJobStore : public job_world::MediaJobWorld {
 protected:
  std::int64_t count_rows(SQLite::Database& db, const std::string& table) {
    return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
  }
};

TEST_F(MediaJobStore, LoadsAJobWithItsCurrentAttemptAndReadsJsonColumnsLeniently) {
  auto db = open();
  insert_job(*db, "media-job-1",
             {{"request_json", "{not json"}, {"result_json", "null"}, {"current_attempt_no", 2},
              {"provider_model", "m1"}});
  job_world::insert_row(*db, "media_job_attempts",
                        {{"attempt_id", "a2"}, {"job_id", "media-job-1"}, {"attempt_no", 2}, {"status", "polling"},
                         {"idempotency_key", "k2"}, {"lease_expires_at", 42}, {"response_json", "{\"b\":1}"},
                         {"created_at", "1"}, {"updated_at", "2"}});

  auto loaded = load_job_with_current_attempt(*db, "media-job-1");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  const auto& [job, attempt] = **loaded;
  EXPECT_TRUE(job.request_json.is_null());
  EXPECT_FALSE(job.result_json.has_value());
  EXPECT_EQ(job.provider_model, "m1");
  EXPECT_EQ(job.project_id, std::nullopt);
  EXPECT_EQ(attempt.attempt_id, "a2");
  EXPECT_EQ(attempt.status, "polling");
  EXPECT_EQ(attempt.lease_expires_at, 42);
  EXPECT_EQ(attempt.next_poll_at, std::nullopt);
  EXPECT_EQ(attempt.response_json, (Json{{"b", 1}}));

  auto missing = load_job_with_current_attempt(*db, "media-job-none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  insert_job(*db, "media-job-orphan", {{"current_attempt_no", 3}});
  auto orphan = load_job_with_current_attempt(*db, "media-job-orphan");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "attempt missing for job media-job-orphan");
}

TEST_F(MediaJobStore, AColumnOfTheWrongTypeFailsTheReadWithItsName) {
  auto db = open();
  insert_job(*db, "media-job-bad", {{"current_attempt_no", "three"}});
  auto loaded = load_job_with_current_attempt(*db, "media-job-bad");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find("current_attempt_no"), std::string::npos) << loaded.error();
}

TEST_F(MediaJobStore, ArtifactsComeInTimeThenIdOrderAndAreCounted) {
  auto db = open();
  insert_job(*db, "media-job-1");
  auto none = load_artifacts_for_job(*db, "media-job-1");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(artifact_count_for_job(*db, "media-job-1"), Result<std::int64_t>(0));

  insert_artifact(*db, "art-b", "media-job-1", {{"created_at", "5"}});
  insert_artifact(*db, "art-a", "media-job-1", {{"created_at", "5"}, {"metadata_json", "null"}});
  insert_artifact(*db, "art-c", "media-job-1", {{"created_at", "4"}, {"metadata_json", "{\"w\":2}"}});
  insert_artifact(*db, "art-other", "media-job-2");
  auto artifacts = load_artifacts_for_job(*db, "media-job-1");
  ASSERT_TRUE(artifacts) << artifacts.error();
  std::vector<std::string> ids;
  for (const auto& artifact : *artifacts) ids.push_back(artifact.artifact_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"art-c", "art-a", "art-b"}));
  EXPECT_EQ((*artifacts)[0].metadata_json, (Json{{"w", 2}}));
  EXPECT_FALSE((*artifacts)[1].metadata_json.has_value());
  EXPECT_EQ(artifact_count_for_job(*db, "media-job-1"), Result<std::int64_t>(3));
}

TEST_F(MediaJobStore, EventsAndArtifactsAreWrittenWithFreshIdsAndNullsForWhatIsAbsent) {
  auto db = open();
  ASSERT_TRUE(append_event_with_connection(*db, "media-job-1", std::nullopt, "accepted", "queued", std::nullopt));
  SQLite::Statement event(*db, "SELECT event_id, attempt_id, payload_json, created_at FROM media_job_events");
  ASSERT_TRUE(event.executeStep());
  EXPECT_TRUE(event.getColumn(0).getString().starts_with("media-job-event-"));
  EXPECT_TRUE(event.getColumn(1).isNull());
  EXPECT_TRUE(event.getColumn(2).isNull());
  EXPECT_FALSE(event.getColumn(3).getString().empty());
  event.reset();

  ASSERT_TRUE(insert_artifact_with_connection(*db, "media-job-1", "media", "out/a.png", std::nullopt, "image/png",
                                              std::nullopt, Json{{"width", 2}, {"height", 1}}));
  SQLite::Statement artifact(*db, "SELECT artifact_id, absolute_path, metadata_json FROM media_job_artifacts");
  ASSERT_TRUE(artifact.executeStep());
  EXPECT_TRUE(artifact.getColumn(0).getString().starts_with("media-job-artifact-"));
  EXPECT_TRUE(artifact.getColumn(1).isNull());
  EXPECT_EQ(artifact.getColumn(2).getString(), R"({"height":1,"width":2})");
  artifact.reset();

  // Events recorded in one burst all land: ids never repeat within the millisecond.
  for (int index = 0; index < 200; ++index) {
    ASSERT_TRUE(append_event_with_connection(*db, "media-job-1", "attempt-1", "note", "tick", Json{{"n", index}}));
  }
  EXPECT_EQ(count_rows(*db, "media_job_events"), 201);
}

TEST(MediaJobJsonText, WritesCompactSortedTextAndReadsOptionalJson) {
  Json value = Json::object();
  value["status"] = "queued";
  value["jobId"] = "media-job-1";
  EXPECT_EQ(json_to_text(value), Result<std::string>(R"({"jobId":"media-job-1","status":"queued"})"));

  struct Case {
    std::optional<std::string> text;
    std::optional<Json> parsed;
  };
  for (const auto& [text, parsed] : {Case{std::nullopt, std::nullopt}, Case{"null", std::nullopt},
                                     Case{"{oops", std::nullopt}, Case{"", std::nullopt}, Case{"[1]", Json{1}},
                                     Case{"false", Json(false)}}) {
    EXPECT_EQ(parse_optional_json(text), parsed) << text.value_or("<none>");
  }
}

TEST_F(MediaJobStore, ATransactionKeepsAllOrNothingOfItsWrites) {
  auto db = open();
  auto write_job = [](std::string id) {
    return [id](SQLite::Database& connection) -> Result<void> {
      insert_job(connection, id);
      return {};
    };
  };
  ASSERT_TRUE(with_immediate_transaction(*db, write_job("media-job-kept")));
  EXPECT_EQ(count_rows(*db, "media_jobs"), 1);

  auto refused = with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
    insert_job(connection, "media-job-refused");
    return fail("stage refused");
  });
  EXPECT_EQ(refused, Result<void>(fail("stage refused")));

  auto thrown = with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
    insert_job(connection, "media-job-thrown");
    insert_job(connection, "media-job-thrown");  // the primary key refuses the second row
    return {};
  });
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().message().find("UNIQUE"), std::string::npos) << thrown.error();
  EXPECT_THROW((void)with_immediate_transaction(*db,
                                                [&](SQLite::Database& connection) -> Result<void> {
                                                  insert_job(connection, "media-job-odd");
                                                  throw 7;
                                                }),
               int);
  EXPECT_EQ(count_rows(*db, "media_jobs"), 1);
  EXPECT_EQ(count_rows(*db, "media_job_attempts"), 1);

  // Inside another transaction a failing step undoes only its own writes.
  ASSERT_TRUE(with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
    insert_job(connection, "media-job-outer");
    EXPECT_FALSE(with_immediate_transaction(connection, [](SQLite::Database& inner) -> Result<void> {
      insert_job(inner, "media-job-inner");
      return fail("inner refused");
    }));
    return with_immediate_transaction(connection, write_job("media-job-inner-kept"));
  }));
  EXPECT_EQ(count_rows(*db, "media_jobs"), 3);
  EXPECT_EQ(db->execAndGet("SELECT count(*) FROM media_jobs WHERE job_id = 'media-job-inner'").getInt(), 0);
}

// A step's body runs on the writer, not on its caller's thread: a write it reaches
// through another connection of the file still joins the step, and goes with it.
TEST_F(MediaJobStore, AWriteReachedThroughAnotherConnectionInsideAStepIsPartOfThatStep) {
  auto db = open();
  for (const bool keep : {false, true}) {
    const std::string suffix = keep ? "kept" : "undone";
    auto outcome = with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
      insert_job(connection, "media-job-outer-" + suffix);
      auto other = open();
      if (!other) return fail("no second connection");
      auto inner = with_immediate_transaction(*other, [&](SQLite::Database& writer) -> Result<void> {
        insert_job(writer, "media-job-inner-" + suffix);
        return {};
      });
      if (!inner) return inner;
      return keep ? Result<void>() : fail("outer refused");
    });
    EXPECT_EQ(static_cast<bool>(outcome), keep) << (outcome ? std::string() : outcome.error());
    const int expected = keep ? 1 : 0;
    for (const char* which : {"outer", "inner"}) {
      EXPECT_EQ(db->execAndGet("SELECT count(*) FROM media_jobs WHERE job_id = 'media-job-" + std::string(which) +
                               "-" + suffix + "'")
                    .getInt(),
                expected)
          << which << " " << suffix;
    }
  }
}

TEST_F(MediaJobStore, LaterOpeningsSkipTheSchemaButKeepTheirConnectionSettings) {
  auto first = open();
  // Another connection holds the write lock; an opening that ran the schema again would
  // wait for it.
  first->exec("BEGIN IMMEDIATE");
  const auto started = std::chrono::steady_clock::now();
  auto second = open();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->execAndGet("PRAGMA synchronous").getInt(), 1);  // NORMAL
  EXPECT_EQ(second->execAndGet("PRAGMA journal_mode").getString(), "wal");
  first->exec("ROLLBACK");
}

TEST_F(MediaJobStore, ADeletedDatabaseIsMadeAgainOnTheNextOpening) {
  {
    auto db = open();
    insert_job(*db, "media-job-1");
  }
  std::filesystem::remove_all(database_file().parent_path());
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(count_rows(*db, "media_jobs"), 0);
  auto columns = db->execAndGet("SELECT count(*) FROM pragma_table_info('media_jobs') WHERE name LIKE 'archive%'");
  EXPECT_EQ(columns.getInt(), 2);
}

// Each thread writes one job in a step that takes `hold` (a slow disk), all at once;
// every thread's outcome, in thread order.
std::vector<Result<void>> write_slowly_at_once(const AppState& state, int threads, std::chrono::milliseconds hold) {
  std::vector<Result<void>> outcomes(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (int index = 0; index < threads; ++index) {
    running.emplace_back([&, index] {
      auto db = open_media_runtime_connection(state);
      if (!db) {
        outcomes[static_cast<std::size_t>(index)] = fail(db.error());
        return;
      }
      outcomes[static_cast<std::size_t>(index)] =
          with_immediate_transaction(**db, [&](SQLite::Database& connection) -> Result<void> {
            insert_job(connection, "media-job-slow-" + std::to_string(index));
            std::this_thread::sleep_for(hold);
            return {};
          });
    });
  }
  for (auto& thread : running) thread.join();
  return outcomes;
}

TEST_F(MediaJobStore, AStepWaitsForItsTurnAsLongAsTheWritesAheadOfItKeepMoving) {
  // Fourteen slow writes queue up for longer than the busy time-out in all, though no
  // single one holds the writer for long: none of them gives up.
  auto outcomes = write_slowly_at_once(*state, 14, std::chrono::milliseconds(400));
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    EXPECT_TRUE(outcomes[index]) << index << ": " << outcomes[index].error();
  }
  auto db = open();
  EXPECT_EQ(count_rows(*db, "media_jobs"), 14);
}

TEST_F(MediaJobStore, AStepBehindAWriteThatHoldsTheWriterPastTheBusyTimeOutGivesUp) {
  auto db = open();
  std::promise<void> holding;
  std::thread holder([&] {
    auto own = open_media_runtime_connection(*state);
    ASSERT_TRUE(own);
    EXPECT_TRUE(with_immediate_transaction(**own, [&](SQLite::Database& connection) -> Result<void> {
      insert_job(connection, "media-job-holder");
      holding.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(5600));
      return {};
    }));
  });
  holding.get_future().wait();
  auto waited = with_immediate_transaction(*db, [](SQLite::Database& connection) -> Result<void> {
    insert_job(connection, "media-job-behind");
    return {};
  });
  holder.join();
  EXPECT_EQ(waited, Result<void>(fail("database is locked")));
  EXPECT_EQ(count_rows(*db, "media_jobs"), 1);
}

// A submit's step waits for no worker step that queued after it: behind a running
// write, it runs in that write's group and commits it at once, while the worker step
// queued after it is still in its body. Turns stay in arrival order.
TEST_F(MediaJobStore, AnAnsweringStepCommitsWithoutWaitingForTheStepsQueuedBehindIt) {
  std::mutex order_lock;
  std::vector<std::string> order;
  const auto write = [&](const std::string& name, WriteTurn turn, const std::function<void()>& inside) {
    auto db = open_media_runtime_connection(*state);
    if (!db) return Result<void>(fail(db.error()));
    return with_immediate_transaction(
        **db,
        [&, name, inside](SQLite::Database& connection) -> Result<void> {
          {
            std::lock_guard guard(order_lock);
            order.push_back(name);
          }
          insert_job(connection, "media-job-" + name);
          inside();
          return {};
        },
        turn);
  };
  std::promise<void> holding;
  std::promise<void> release_holder;
  std::promise<void> answered;
  auto holder_released = release_holder.get_future().share();
  auto answer_seen = answered.get_future().share();
  constexpr auto kLimit = std::chrono::seconds(20);

  std::thread holder([&] {
    EXPECT_TRUE(write("holder", WriteTurn::kShared, [&] {
      holding.set_value();
      holder_released.wait_for(kLimit);
    }));
  });
  holding.get_future().wait();
  auto answer = std::async(std::launch::async, [&] { return write("answer", WriteTurn::kAnswering, [] {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The worker steps behind it; the first stays in its body until the answer is seen,
  // or for 3 s (less than the time-out of the step behind it).
  std::thread first([&] {
    EXPECT_TRUE(write("first", WriteTurn::kShared, [&] { answer_seen.wait_for(std::chrono::seconds(3)); }));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread second([&] { EXPECT_TRUE(write("second", WriteTurn::kShared, [] {})); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release_holder.set_value();

  ASSERT_EQ(answer.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  {
    // Committed with the write it ran behind: a connection of its own reads both
    // while "first" is still in its body.
    SQLite::Database plain(database_file().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(plain.execAndGet("SELECT count(*) FROM media_jobs WHERE job_id IN ('media-job-holder', "
                               "'media-job-answer')").getInt(), 2);
    EXPECT_EQ(plain.execAndGet("SELECT count(*) FROM media_jobs WHERE job_id = 'media-job-first'").getInt(), 0);
  }
  answered.set_value();
  holder.join();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "answer", "first", "second"}));
  auto db = open();
  EXPECT_EQ(count_rows(*db, "media_jobs"), 4);
}

// The size of `file` once it has reached `at_least` bytes, or after 30 s whatever it is:
// the checkpoints that grow it run in the background.
std::uintmax_t file_size_once_grown(const std::filesystem::path& file, std::uintmax_t at_least) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::uintmax_t size = std::filesystem::file_size(file);
  while (size < at_least && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size = std::filesystem::file_size(file);
  }
  return size;
}

// The log is copied back into the database file as it grows, though no caller runs the
// copy itself: without it the file would stay at its first pages and the log grow on.
TEST_F(MediaJobStore, AGrowingLogIsCopiedBackIntoTheDatabaseFile) {
  const std::string filler(16 * 1024, 'x');
  for (int index = 0; index < 120; ++index) {
    auto db = open();
    ASSERT_TRUE(with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
      insert_job(connection, "media-job-" + std::to_string(index), {{"request_json", filler}});
      return {};
    }));
  }
  // 120 rows of 16 KB: about 480 pages of 4 KB in the log, then as many again.
  for (int index = 120; index < 360; ++index) {
    auto db = open();
    ASSERT_TRUE(with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
      insert_job(connection, "media-job-" + std::to_string(index), {{"request_json", filler}});
      return {};
    }));
  }
  EXPECT_GE(file_size_once_grown(database_file(), 2u * 1024 * 1024), 2u * 1024 * 1024);
}

// A checkpoint that falls due while every connection of the file is in use runs once
// one is put back: here the only connection makes every commit, so each checkpoint the
// log's growth makes due finds none idle, and the file grows only after it is returned.
TEST_F(MediaJobStore, ACheckpointDueWhileEveryConnectionIsBusyRunsWhenOneIsPutBack) {
  const std::string filler(16 * 1024, 'x');
  {
    auto db = open();
    for (int index = 0; index < 360; ++index) {
      ASSERT_TRUE(with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
        insert_job(connection, "media-job-" + std::to_string(index), {{"request_json", filler}});
        return {};
      }));
    }
    // Long enough for the checkpoints handed off meanwhile to have found no connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_GE(file_size_once_grown(database_file(), 2u * 1024 * 1024), 2u * 1024 * 1024);
}

TEST_F(MediaJobStore, ThreadsOpeningAnOlderFileAtOnceAllSucceed) {
  std::filesystem::create_directories(database_file().parent_path());
  {
    SQLite::Database old(database_file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE media_jobs (job_id TEXT PRIMARY KEY, kind TEXT NOT NULL, source TEXT NOT NULL, priority TEXT "
        "NOT NULL, status TEXT NOT NULL, provider_key TEXT NOT NULL, provider_model TEXT, request_json TEXT NOT NULL, "
        "result_json TEXT, project_id TEXT, manuscript_path TEXT, video_project_path TEXT, owner_session_id TEXT, "
        "current_attempt_no INTEGER NOT NULL DEFAULT 1, cancel_reason TEXT, created_at TEXT NOT NULL, updated_at "
        "TEXT NOT NULL, completed_at TEXT)");
  }
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < failures.size(); ++index) {
    threads.emplace_back([&, index] {
      auto db = open_media_runtime_connection(*state);
      if (!db) failures[index] = db.error().message();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  auto db = open();
  EXPECT_EQ(db->execAndGet("SELECT count(*) FROM pragma_table_info('media_jobs') WHERE name LIKE 'archive%'").getInt(),
            2);
}

// Each commit's log frames reach the file in one write (a layer over SQLite's own file
// system). What matters is that nothing changes for any reader: commits of one page,
// of more frames than one system call takes, and transactions larger than the page
// cache (whose pages go to the log before the commit and are read back from it) are
// whole for a connection of SQLite's own file system and after every connection is
// closed; a rolled-back transaction leaves nothing.
TEST_F(MediaJobStore, CommitsOfEverySizeReadTheSameForAPlainConnectionAndAfterReopening) {
  struct Case {
    const char* name;
    int jobs;
    std::size_t request_bytes;
    bool small_cache;  // the transaction outgrows the page cache and spills into the log
    bool commit;
  };
  const Case cases[] = {
      {"one row", 1, 10, false, true},
      {"frames past one system call", 60, 6000, false, true},
      {"spilled before its commit", 200, 3000, true, true},
      {"spilled, then rolled back", 200, 3000, true, false},
  };
  auto db = open();
  ASSERT_TRUE(db);
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
  int round = 0;
  auto check_plain = [&](const std::string& label) {
    SQLite::Database plain(database_file().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(plain.execAndGet("PRAGMA integrity_check").getString(), "ok") << label;
    EXPECT_EQ(plain.execAndGet("SELECT count(*) FROM media_jobs").getInt64(), rows) << label;
    EXPECT_EQ(plain.execAndGet("SELECT coalesce(sum(length(request_json)), 0) FROM media_jobs").getInt64(), bytes)
        << label;
  };
  for (const Case& c : cases) {
    ++round;
    const std::string request = "\"" + std::string(c.request_bytes, 'a' + round) + "\"";
    auto write_jobs = [&](SQLite::Database& connection) {
      for (int n = 0; n < c.jobs; ++n) {
        insert_job(connection, "media-job-" + std::to_string(round) + "-" + std::to_string(n),
                   {{"request_json", request}});
      }
    };
    if (c.small_cache) {
      // On a connection of its own, so its tiny cache is not the writer's.
      db->exec("PRAGMA cache_size = 4");
      db->exec("BEGIN IMMEDIATE");
      write_jobs(*db);
      // Read back while uncommitted: the spilled pages come from the log.
      EXPECT_EQ(db->execAndGet("SELECT count(*) FROM media_jobs WHERE job_id LIKE 'media-job-" +
                               std::to_string(round) + "-%'")
                    .getInt(),
                c.jobs)
          << c.name;
      db->exec(c.commit ? "COMMIT" : "ROLLBACK");
      db->exec("PRAGMA cache_size = -2000");
    } else {
      ASSERT_TRUE(with_immediate_transaction(*db, [&](SQLite::Database& connection) -> Result<void> {
        write_jobs(connection);
        return {};
      }));
    }
    if (c.commit) {
      rows += c.jobs;
      bytes += static_cast<std::int64_t>(c.jobs) * static_cast<std::int64_t>(request.size());
    }
    check_plain(c.name);
    EXPECT_EQ(count_rows(*db, "media_jobs"), rows) << c.name;
  }
  db.reset();
  check_plain("after every connection closed");
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(count_rows(*again, "media_jobs"), rows);
}

}  // namespace
}  // namespace vantor::media_runtime
