#include "persistence/store_save.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "persistence/session_index.h"
#include "persistence/store_access.h"
#include "persistence/store_paths.h"
#include "persistence_test_support.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using test::make_context;
using test::make_message;
using test::make_session;
using test::read_file;
using test::write_file;

store::AppStore store_with_history() {
  store::AppStore store;
  store.settings = Json{{"api_key", "tok-1"},
                        {"theme", "dark"},
                        {"vantor_auth_session_json", R"({"accessToken":"tok-1","apiKey":"key-2"})"},
                        {"ai_sources_json", R"([{"id":"vantor_official_auto","apiKey":"key-2"}])"}};
  store.chat_sessions = {make_session("s1"), make_session("s2"), make_session("s3")};
  store.chat_messages = {make_message("m1", "s1"), make_message("m2", "s1"), make_message("m2", "s1")};
  store.session_context_records = {make_context("s2")};
  store.debug_logs = {"a debug line"};
  return store;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(PersistStore, SplitsSessionsOutAndStripsSecrets) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "Vantor" / "vantor-state.json";
  const store::AppStore store = store_with_history();
  ASSERT_TRUE(persist_store(store_path, store));

  auto saved = store::read_store_document(read_file(store_path));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->chat_sessions.empty() && saved->chat_messages.empty() &&
              saved->session_context_records.empty() && saved->debug_logs.empty());
  EXPECT_EQ(saved->settings["theme"], "dark");
  const std::string text = read_file(store_path);
  EXPECT_EQ(text.find("tok-1"), std::string::npos);
  EXPECT_EQ(text.find("key-2"), std::string::npos);
  EXPECT_EQ(store.settings["api_key"], "tok-1");  // the live settings keep their tokens
  EXPECT_EQ(fs::status(store_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(store_path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  auto index = load_session_index(store_path);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->size(), 3u);
  EXPECT_EQ((*index)[0].message_count, 2);  // the repeated message counts once
  auto count_lines = [&](std::string_view id) {
    const std::string body = read_file(*session_file_path(store_path, id));
    return std::count(body.begin(), body.end(), '\n');
  };
  EXPECT_EQ(count_lines("s1"), 3);  // session + two messages
  EXPECT_EQ(count_lines("s2"), 2);  // session + context
  EXPECT_EQ(count_lines("s3"), 1);  // session alone
  for (const auto& entry : fs::directory_iterator(store_path.parent_path())) {
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

TEST(PersistStore, KeepsAnUnloadedSessionFileAndItsCount) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  ASSERT_TRUE(persist_store(store_path, store_with_history()));
  const std::string history = read_file(*session_file_path(store_path, "s1"));

  store::AppStore unloaded;  // s1's record is back, its messages are still only on disk
  unloaded.chat_sessions = {make_session("s1")};
  ASSERT_TRUE(persist_store(store_path, unloaded));
  EXPECT_EQ(read_file(*session_file_path(store_path, "s1")), history);
  EXPECT_EQ(load_session_index(store_path)->front().message_count, 2);
}

TEST(PersistStore, AnArtifactFailureLeavesTheStoreFileAlone) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  write_file(store_path, "previous");
  write_file(home.root() / "session-artifacts", "a file where the folder should be");
  auto saved = persist_store(store_path, store_with_history());
  ASSERT_FALSE(saved);
  EXPECT_EQ(read_file(store_path), "previous");
  EXPECT_TRUE(fs::exists(*session_file_path(store_path, "s1")));  // written before the failure
}

TEST(BackgroundSave, WaitsForQuietAndWritesOnce) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "Vantor" / "vantor-state.json";
  AppState state(store_path, store::AppStore{});

  // A change every 50 ms: nothing is written while they keep coming.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(with_store_mut(state, [&](store::AppStore& store) { store.active_space_id = std::to_string(i); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(store_path)) << i;
  }
  EXPECT_EQ(state.store_revision->load(), 8u);
  EXPECT_TRUE(state.store_save_pending->load());
  ASSERT_TRUE(wait_until([&] { return !state.store_save_pending->load(); }));
  auto saved = store::read_store_document(read_file(store_path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->active_space_id, "7");

  // The store folder removed while the program runs comes back with the next save.
  fs::remove_all(store_path.parent_path());
  ASSERT_TRUE(with_store_mut(state, [](store::AppStore& store) { store.active_space_id = "again"; }));
  ASSERT_TRUE(wait_until([&] { return !state.store_save_pending->load() && fs::exists(store_path); }));
  EXPECT_EQ(store::read_store_document(read_file(store_path))->active_space_id, "again");
}

TEST(BackgroundSave, APoisonedStoreEndsTheJob) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  AppState state(store_path, store::AppStore{});
  EXPECT_THROW(with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  schedule_store_persist(state);
  ASSERT_TRUE(wait_until([&] { return !state.store_save_pending->load(); }));
  EXPECT_FALSE(fs::exists(store_path));
}

// Work handed to the next save (a round's transcript and index entries) is begun on a
// worker at once; the save still answers for it: each piece done once, in the order
// handed, and the save fails with the first piece that failed, the next save not.
TEST(HandedWork, IsDoneOnceInOrderAndFailsTheSaveThatFollows) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "Vantor" / "vantor-state.json";
  const store::AppStore store = store_with_history();
  for (const bool saved_behind_lock : {false, true}) {
    std::mutex order_lock;
    std::vector<int> order;
    for (int piece = 0; piece < 4; ++piece) {
      finish_with_next_save([&, piece]() -> Result<void> {
        std::lock_guard lock(order_lock);
        order.push_back(piece);
        if (piece == 1) return fail("transcript write failed");
        if (piece == 2) return fail("a later failure");
        return {};
      });
    }
    Guarded<store::AppStore> shared(store);
    auto saved = saved_behind_lock ? persist_shared_store(store_path, shared, "poisoned")
                                   : persist_store(store_path, store);
    ASSERT_FALSE(saved) << saved_behind_lock;
    EXPECT_EQ(static_cast<const std::string&>(saved.error().message()), "transcript write failed");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3})) << saved_behind_lock;
    EXPECT_TRUE(persist_store(store_path, store)) << saved_behind_lock;
    EXPECT_EQ(order.size(), 4u);
  }
  // Without a save, whoever reads what the work writes finishes it first.
  std::atomic<int> done{0};
  finish_with_next_save([&]() -> Result<void> {
    ++done;
    return {};
  });
  EXPECT_TRUE(finish_handed_work());
  EXPECT_EQ(done.load(), 1);
}

}  // namespace
}  // namespace vantor::persistence
