// A process killed at any moment of a save leaves every file it was replacing either
// as it was or complete in its new form; and a store that never stops changing is
// still saved every few seconds, so such a kill loses only the last few.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_access.h"
#include "persistence/store_paths.h"
#include "persistence/session_index.h"
#include "persistence/store_save.h"
#include "record_io/codec.h"
#include "persistence_test_support.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using test::make_message;
using test::make_session;
using test::read_file;

constexpr const char* kChildVariable = "VANTOR_SAVE_LOOP_STORE_PATH";
constexpr const char* kChildFirstVersion = "VANTOR_SAVE_LOOP_FIRST";

// Two versions of a store large enough that a save takes a while.
store::AppStore version(char mark) {
  store::AppStore store;
  store.settings = Json{{"blob", std::string(1024 * 1024, mark)}};
  for (int s = 0; s < 60; ++s) {
    const std::string id = "session-" + std::to_string(s);
    store.chat_sessions.push_back(make_session(id, std::string(1, mark)));
    for (int m = 0; m < 40; ++m) {
      auto message = make_message(id + "-m" + std::to_string(m), id);
      message.content = std::string(500, mark);
      store.chat_messages.push_back(std::move(message));
    }
  }
  return store;
}

// Every file of the save that must never be seen half-written: name -> content. The
// sessions index stands as read, its journal applied.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  files["vantor-state.json"] = read_file(folder / "vantor-state.json");
  for (const auto& entry : fs::directory_iterator(folder / "sessions")) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos || name == kSessionIndexJournalFileName) continue;
    files["sessions/" + name] = read_file(entry.path());
  }
  auto index = load_session_index(folder / "vantor-state.json");
  files["sessions/index.json"] = index ? record_io::to_text(*index, 2) : "unreadable: " + index.error().message();
  return files;
}

// The children run this binary filtered to their one test. A parent run as one shard of
// several hands down its shard variables, and the child's test may then fall in
// another shard and never run: each child is one whole run.
const std::array<std::pair<std::string, std::string>, 2> kChildRunsItsTestWhole{
    {{"GTEST_TOTAL_SHARDS", "1"}, {"GTEST_SHARD_INDEX", "0"}}};

// Run only as the child of the test below: saves the two versions in turn until killed.
TEST(StoreCrashSafety, SaveLoopChild) {
  const char* path = std::getenv(kChildVariable);
  if (!path) GTEST_SKIP() << "only runs as the child of KilledSavesNeverLeaveAHalfWrittenFile";
  const store::AppStore a = version('a');
  const store::AppStore b = version('b');
  std::printf("ready\n");
  std::fflush(stdout);
  const char* first = std::getenv(kChildFirstVersion);
  const std::uint64_t offset = first && std::string_view(first) == "b" ? 1 : 0;
  for (std::uint64_t i = offset;; ++i) (void)persist_store(path, i % 2 ? b : a);
}

TEST(StoreCrashSafety, KilledSavesNeverLeaveAHalfWrittenFile) {
  testing::TempHome home;
  const fs::path expected_a = home.root() / "a" / "vantor-state.json";
  const fs::path expected_b = home.root() / "b" / "vantor-state.json";
  ASSERT_TRUE(persist_store(expected_a, version('a')));
  ASSERT_TRUE(persist_store(expected_b, version('b')));
  const auto files_a = snapshot(expected_a.parent_path());
  const auto files_b = snapshot(expected_b.parent_path());
  ASSERT_EQ(files_a.size(), files_b.size());

  const fs::path store_path = home.root() / "live" / "vantor-state.json";
  ASSERT_TRUE(persist_store(store_path, version('a')));
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> delay_ms(5, 1500);
  int saw_b = 0;
  for (int round = 0; round < 50; ++round) {
    platform::process::ProcessOptions options;
    options.argv = {fs::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=StoreCrashSafety.SaveLoopChild"};
    options.env = {{kChildVariable, store_path.string()}, {kChildFirstVersion, round % 2 ? "a" : "b"}};
    options.env.insert(options.env.end(), kChildRunsItsTestWhole.begin(), kChildRunsItsTestWhole.end());
    auto child = platform::process::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    bool ready = false;
    while (!ready) {
      auto line = child->read_stdout_line(std::chrono::seconds(30));
      ASSERT_TRUE(line.has_value()) << "the child never got ready";
      ready = *line == "ready";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    child->kill_group(SIGKILL);
    const auto status = child->wait();
    ASSERT_EQ(status.signal, SIGKILL) << "round " << round;

    const auto files = snapshot(store_path.parent_path());
    ASSERT_EQ(files.size(), files_a.size()) << "round " << round;
    for (const auto& [name, content] : files) {
      const bool is_a = content == files_a.at(name);
      const bool is_b = content == files_b.at(name);
      ASSERT_TRUE(is_a || is_b) << name << " is neither version after round " << round << " ("
                                << content.size() << " bytes)";
      if (name == "vantor-state.json" && is_b) ++saw_b;
    }
  }
  EXPECT_GT(saw_b, 0);  // the kills did land between saves of both versions
}

// ---- Steady changes ---------------------------------------------------------------

constexpr const char* kSteadyStoreVariable = "VANTOR_STEADY_STORE_PATH";
constexpr const char* kSteadyBlobVariable = "VANTOR_STEADY_BLOB_BYTES";
constexpr std::chrono::milliseconds kChangeEvery{50};
// What a store that keeps changing may have on disk at worst: about the longest a save
// is put off plus one save, on an idle machine.
constexpr std::int64_t kMostBehindMs = 3000;

// A store whose save takes a while: a large settings value written with every change,
// beside sessions with history and the session a chat turn streams into.
store::AppStore busy_store(std::size_t blob_bytes) {
  store::AppStore store;
  store.settings = Json{{"blob", std::string(blob_bytes, 'x')}, {"saveTestTick", 0}};
  for (int s = 0; s < 200; ++s) {
    const std::string id = "session-" + std::to_string(s);
    store.chat_sessions.push_back(make_session(id));
    for (int m = 0; m < 10; ++m) store.chat_messages.push_back(make_message(id + "-m" + std::to_string(m), id));
  }
  store.chat_sessions.push_back(make_session("stream"));
  return store;
}

// One change as a streaming turn makes it: a message, and the moment in the settings.
void change_now(store::AppStore& store, std::int64_t tick) {
  store.settings["saveTestTick"] = tick;
  store.chat_messages.push_back(make_message("stream-" + std::to_string(tick), "stream", std::to_string(tick)));
}

// The size of the settings value that makes one save of a change take over 100 ms here.
std::size_t calibrated_blob_bytes(const fs::path& folder) {
  std::size_t bytes = 4u << 20;
  for (; bytes < (64u << 20); bytes *= 2) {
    const fs::path path = folder / ("calibrate-" + std::to_string(bytes)) / "vantor-state.json";
    store::AppStore store = busy_store(bytes);
    if (!persist_store(path, store)) continue;
    change_now(store, 1);
    const auto started = std::chrono::steady_clock::now();
    (void)persist_store(path, store);
    if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(120)) break;
  }
  return bytes;
}

// How long a save of `store` takes now, with the machine as loaded as it is: the longest
// of three saves to a scratch file.
std::int64_t save_cost_ms(const store::AppStore& store, const fs::path& scratch) {
  std::int64_t longest = 0;
  for (int i = 0; i < 3; ++i) {
    store::AppStore copy = store;
    change_now(copy, i + 1);
    const std::int64_t started = monotonic_ms();
    (void)persist_store(scratch / "vantor-state.json", copy);
    longest = std::max(longest, monotonic_ms() - started);
  }
  return longest;
}

// The bound for a run whose saves cost up to `save_cost` each: the longest a save is put
// off, then the save under way when that delay ends and the one that takes the state
// after it. On a loaded machine saves take longer, and the bound follows what they cost
// there and then rather than a guess at the load.
std::int64_t most_behind_ms(std::int64_t save_cost) {
  return std::max<std::int64_t>(kMostBehindMs, kSaveMaxDelay.count() + 2 * save_cost + 300);
}

// The moment of the newest change the store file holds, or nothing without one.
std::optional<std::int64_t> saved_tick(const fs::path& store_path) {
  const std::string text = read_file(store_path);
  constexpr std::string_view key = R"("saveTestTick": )";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(text.substr(at + key.size(), 20));
}

// The moment of the newest streamed message the session file holds (0 for none).
std::int64_t saved_stream_tick(const fs::path& store_path) {
  std::istringstream lines(read_file(*session_file_path(store_path, "stream")));
  std::int64_t newest = 0;
  for (std::string line; std::getline(lines, line);) {
    auto entry = parse_json(line);
    if (!entry || (*entry)["type"] != "message") continue;
    newest = std::max<std::int64_t>(newest, std::stoll((*entry)["createdAt"].get<std::string>()));
  }
  return newest;
}

TEST(BackgroundSave, AStoreThatNeverStopsChangingIsStillSaved) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "Vantor" / "vantor-state.json";
  const store::AppStore initial = busy_store(calibrated_blob_bytes(home.root()));
  ASSERT_TRUE(persist_store(store_path, initial));
  std::int64_t save_cost = save_cost_ms(initial, home.root() / "cost-before");
  AppState state(store_path, initial);

  const std::int64_t started = monotonic_ms();
  // Until its first save the disk holds the store as it stood here.
  const std::int64_t started_at = now_ms();
  std::atomic<bool> changing = true;
  std::thread changes([&] {
    while (monotonic_ms() - started < 6000) {
      (void)with_store_mut(state, [](store::AppStore& store) { change_now(store, now_ms()); });
      std::this_thread::sleep_for(kChangeEvery);
    }
    changing = false;
  });
  std::int64_t most_behind = 0;
  std::int64_t stream_most_behind = 0;
  while (changing) {
    // Until then the first save may still be waiting for its turn.
    if (monotonic_ms() - started > kMostBehindMs) {
      const std::int64_t now = now_ms();
      most_behind = std::max(most_behind, now - saved_tick(store_path).value_or(started_at));
      stream_most_behind = std::max(stream_most_behind, now - std::max(saved_stream_tick(store_path), started_at));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  changes.join();
  save_cost = std::max(save_cost, save_cost_ms(initial, home.root() / "cost-after"));
  EXPECT_LE(most_behind, most_behind_ms(save_cost)) << "one save costs " << save_cost << " ms now";
  EXPECT_LE(stream_most_behind, most_behind_ms(save_cost)) << "one save costs " << save_cost << " ms now";

  // Once the changes stop, the last one reaches the disk.
  const std::int64_t last = *with_store(state, [](const store::AppStore& store) {
    return store.settings["saveTestTick"].get<std::int64_t>();
  });
  const std::int64_t deadline = monotonic_ms() + 10000;
  while ((state.store_save_pending->load() || saved_tick(store_path) != last) && monotonic_ms() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(saved_tick(store_path), last);
  EXPECT_EQ(saved_stream_tick(store_path), last);
}

// Run only as the child of the test below: changes the store every 50 ms until killed.
TEST(StoreCrashSafety, SteadyChangesChild) {
  const char* path = std::getenv(kSteadyStoreVariable);
  const char* blob = std::getenv(kSteadyBlobVariable);
  if (!path || !blob) GTEST_SKIP() << "only runs as the child of AKillUnderSteadyChangesLosesOnlyTheLastSeconds";
  const store::AppStore initial = busy_store(std::stoull(blob));
  ASSERT_TRUE(persist_store(path, initial));
  AppState state(path, initial);
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) {
    (void)with_store_mut(state, [](store::AppStore& store) { change_now(store, now_ms()); });
    std::this_thread::sleep_for(kChangeEvery);
  }
}

TEST(StoreCrashSafety, AKillUnderSteadyChangesLosesOnlyTheLastSeconds) {
  testing::TempHome home;
  const std::size_t blob = calibrated_blob_bytes(home.root());
  const store::AppStore measured = busy_store(blob);
  std::mt19937 random(20240602);
  std::uniform_int_distribution<int> kill_after_ms(2500, 6000);
  for (int round = 0; round < 3; ++round) {
    const fs::path store_path = home.root() / ("round-" + std::to_string(round)) / "vantor-state.json";
    platform::process::ProcessOptions options;
    options.argv = {fs::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=StoreCrashSafety.SteadyChangesChild"};
    options.env = {{kSteadyStoreVariable, store_path.string()}, {kSteadyBlobVariable, std::to_string(blob)}};
    options.env.insert(options.env.end(), kChildRunsItsTestWhole.begin(), kChildRunsItsTestWhole.end());
    auto child = platform::process::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    bool ready = false;
    while (!ready) {
      auto line = child->read_stdout_line(std::chrono::seconds(60));
      ASSERT_TRUE(line.has_value()) << "the child never got ready";
      ready = *line == "ready";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
    child->kill_group(SIGKILL);
    const std::int64_t killed_at = now_ms();
    ASSERT_EQ(child->wait().signal, SIGKILL) << "round " << round;

    // What is on disk is whole and at most a few seconds old: the bound follows what a
    // save costs on the machine right now.
    const std::int64_t save_cost = save_cost_ms(measured, home.root() / ("cost-" + std::to_string(round)));
    ASSERT_TRUE(store::read_store_document(read_file(store_path))) << "round " << round;
    EXPECT_LE(killed_at - saved_tick(store_path).value_or(0), most_behind_ms(save_cost))
        << "round " << round << ", one save costs " << save_cost << " ms now";
    EXPECT_LE(killed_at - saved_stream_tick(store_path), most_behind_ms(save_cost))
        << "round " << round << ", one save costs " << save_cost << " ms now";
  }
}

}  // namespace
}  // namespace vantor::persistence
