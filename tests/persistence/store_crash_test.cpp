// A process killed at any moment of a save leaves every file it was replacing either
// as it was or complete in its new form.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "persistence/store_save.h"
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
AppStore version(char mark) {
  AppStore store;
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

// Every file of the save that must never be seen half-written: name -> content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  files["vantor-state.json"] = read_file(folder / "vantor-state.json");
  for (const auto& entry : fs::directory_iterator(folder / "sessions")) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos) continue;
    files["sessions/" + name] = read_file(entry.path());
  }
  return files;
}

// Run only as the child of the test below: saves the two versions in turn until killed.
TEST(StoreCrashSafety, SaveLoopChild) {
  const char* path = std::getenv(kChildVariable);
  if (!path) GTEST_SKIP() << "only runs as the child of KilledSavesNeverLeaveAHalfWrittenFile";
  const AppStore a = version('a');
  const AppStore b = version('b');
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

}  // namespace
}  // namespace vantor::persistence
