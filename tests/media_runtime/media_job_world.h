// tests/media_runtime/media_job_world.h
//
// A workspace with a media job database for the job store tests, and row writers that
// put jobs, attempts, artifacts and events into it exactly as given (bypassing the
// store's own writers, so tests can make any row the file may hold).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media_runtime/job_store.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::job_world {

// One column value of a row to write: text, integer or NULL.
struct Cell {
  Cell(const char* text) : value(std::string(text)) {}
  Cell(std::string text) : value(std::move(text)) {}
  Cell(std::int64_t number) : value(number) {}
  Cell(int number) : value(static_cast<std::int64_t>(number)) {}
  Cell(std::nullptr_t) : value(nullptr) {}
  Json value;
};

using Row = std::vector<std::pair<std::string, Cell>>;

// Inserts one row of `table` with the given columns, values bound as parameters.
inline void insert_row(SQLite::Database& db, const std::string& table, const Row& row) {
  std::string names;
  std::string marks;
  for (const auto& [name, cell] : row) {
    names += (names.empty() ? "" : ", ") + name;
    marks += marks.empty() ? "?" : ", ?";
  }
  SQLite::Statement insert(db, "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
  int index = 1;
  for (const auto& [name, cell] : row) {
    if (cell.value.is_string()) {
      insert.bind(index, cell.value.get<std::string>());
    } else if (cell.value.is_number_integer()) {
      insert.bind(index, cell.value.get<std::int64_t>());
    } else {
      insert.bind(index);
    }
    ++index;
  }
  insert.exec();
}

// `defaults` with every column named in `overrides` replaced or added.
inline Row merged_row(Row defaults, const Row& overrides) {
  for (const auto& [name, cell] : overrides) {
    bool replaced = false;
    for (auto& [known, value] : defaults) {
      if (known == name) {
        value = cell;
        replaced = true;
      }
    }
    if (!replaced) defaults.emplace_back(name, cell);
  }
  return defaults;
}

// A queued image job "created" and "updated" at `stamp`, with its attempt number 1.
inline void insert_job(SQLite::Database& db, const std::string& job_id, const Row& job_columns = {},
                       const Row& attempt_columns = {}) {
  Row job{{"job_id", job_id},          {"kind", "image"},       {"source", "chat"},
          {"priority", "interactive"}, {"status", "queued"},    {"provider_key", "default"},
          {"request_json", "{}"},      {"created_at", "1700000000000"}, {"updated_at", "1700000000000"}};
  insert_row(db, "media_jobs", merged_row(job, job_columns));
  Row attempt{{"attempt_id", "attempt-" + job_id}, {"job_id", job_id},
              {"attempt_no", 1},                   {"status", "queued"},
              {"idempotency_key", "key-" + job_id}, {"created_at", "1700000000000"},
              {"updated_at", "1700000000000"}};
  insert_row(db, "media_job_attempts", merged_row(attempt, attempt_columns));
}

inline void insert_artifact(SQLite::Database& db, const std::string& artifact_id, const std::string& job_id,
                            const Row& columns = {}) {
  Row artifact{{"artifact_id", artifact_id}, {"job_id", job_id}, {"kind", "media"}, {"created_at", "1700000000000"}};
  insert_row(db, "media_job_artifacts", merged_row(artifact, columns));
}

inline void insert_event(SQLite::Database& db, const std::string& event_id, const std::string& job_id,
                         const std::string& created_at, const Row& columns = {}) {
  Row event{{"event_id", event_id}, {"job_id", job_id},        {"event_type", "note"},
            {"message", event_id},  {"created_at", created_at}};
  insert_row(db, "media_job_events", merged_row(event, columns));
}

// A temporary home whose workspace is "ws" in it.
class MediaJobWorld : public ::testing::Test {
 protected:
  MediaJobWorld() {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  std::filesystem::path database_file() const {
    return home.home() / "ws" / ".vantor" / "media-runtime" / "media_jobs.sqlite";
  }

  MediaConnection open() {
    auto db = open_media_runtime_connection(*state);
    EXPECT_TRUE(db) << db.error();
    return db ? std::move(*db) : nullptr;
  }

  testing::TempHome home;
  std::unique_ptr<AppState> state;
};

}  // namespace vantor::media_runtime::job_world
