#include "persistence/prepared_databases.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

Result<void> make_table(SQLite::Database& db) {
  db.exec("CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY)");
  return {};
}

// Setting up one database does not hold up another's: the second file is ready while
// the first one's set-up is still running. One file is still set up once, by one
// thread at a time.
TEST(PreparedDatabases, AFileIsSetUpOnceAndNeverWaitsForAnotherFile) {
  testing::TempHome home;
  const std::string slow_file = (home.root() / "slow.sqlite").string();
  const std::string quick_file = (home.root() / "quick.sqlite").string();

  std::promise<void> slow_started;
  std::promise<void> release_slow;
  std::shared_future<void> released = release_slow.get_future().share();
  auto slow = std::async(std::launch::async, [&] {
    SQLite::Database db(slow_file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    return ensure_database_prepared(db, slow_file, [&](SQLite::Database& handle) -> Result<void> {
      slow_started.set_value();
      released.wait();
      return make_table(handle);
    });
  });
  slow_started.get_future().wait();

  auto quick = std::async(std::launch::async, [&] {
    SQLite::Database db(quick_file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    return ensure_database_prepared(db, quick_file, &make_table);
  });
  const bool quick_done = quick.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release_slow.set_value();
  ASSERT_TRUE(quick_done) << "the second file waited for the first one's set-up";
  EXPECT_TRUE(quick.get());
  EXPECT_TRUE(slow.get());

  // Prepared once: a later opening with an unchanged schema runs nothing.
  SQLite::Database again(slow_file, SQLite::OPEN_READWRITE);
  int runs = 0;
  EXPECT_TRUE(ensure_database_prepared(again, slow_file, [&](SQLite::Database&) -> Result<void> {
    ++runs;
    return {};
  }));
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace vantor::persistence
