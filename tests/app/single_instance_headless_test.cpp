#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/single_instance.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void seed_store(const testing::TempHome& home) {
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}
                                   .dump();
}

Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
}

// A second `vantor --headless` on the same home, given one request; what it wrote.
platform::process::ProcessOutput start_second_copy(const testing::TempHome& home) {
  platform::process::ProcessOptions options;
  options.argv = {testing::vantor_binary_path(), "--headless"};
  options.env = home.variables();
  options.stdin_data =
      dump_compact(Json{{"id", 1}, {"command", "ipc_invoke"},
                        {"args", {{"channel", "chat:create-session"}, {"payload", "from the second copy"}}}}) +
      "\n";
  options.timeout = 60s;
  auto output = platform::process::run_process(options);
  if (!output) throw std::runtime_error(output.error());
  return std::move(*output);
}

std::set<std::string> session_titles(testing::HeadlessChild& child, int& id) {
  Json sessions = invoke(child, id, "chat:get-sessions", nullptr);
  std::set<std::string> titles;
  for (const Json& session : sessions.value("ok", Json::array())) titles.insert(session.value("title", ""));
  return titles;
}

std::set<std::string> memory_contents(testing::HeadlessChild& child, int& id) {
  Json memories = invoke(child, id, "memory:list", nullptr);
  std::set<std::string> contents;
  for (const Json& memory : memories.value("ok", Json::array())) contents.insert(memory.value("content", ""));
  return contents;
}

TEST(SingleInstanceHeadless, ASecondCopyOnTheSameHomeIsRefusedAndTheFirstLosesNothing) {
  testing::TempHome home;
  seed_store(home);
  int id = 0;
  {
    testing::HeadlessChild first(home);
    for (const char* title : {"first one", "first two"}) {
      ASSERT_TRUE(invoke(first, id, "chat:create-session", title).contains("ok"));
    }
    ASSERT_TRUE(invoke(first, id, "memory:add", {{"content", "kept by the first copy"}}).contains("ok"));

    const auto second = start_second_copy(home);
    EXPECT_EQ(second.status.code, kAlreadyRunningExitCode) << second.stdout_text << second.stderr_text;
    EXPECT_NE(second.stderr_text.find("already running"), std::string::npos) << second.stderr_text;
    // Its one answer says why; the request it was given was not served.
    std::istringstream lines(second.stdout_text);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << second.stdout_text;
    const Json answer = Json::parse(line);
    EXPECT_TRUE(answer["id"].is_null()) << answer;
    EXPECT_NE(answer.value("error", "").find("already running"), std::string::npos) << answer;
    EXPECT_FALSE(std::getline(lines, line)) << second.stdout_text;

    // The first copy goes on, and its later work is kept too.
    ASSERT_TRUE(invoke(first, id, "chat:create-session", "first three").contains("ok"));
    EXPECT_EQ(first.finish(), 0);
  }

  testing::HeadlessChild again(home);
  EXPECT_EQ(session_titles(again, id), (std::set<std::string>{"first one", "first two", "first three"}));
  EXPECT_EQ(memory_contents(again, id), (std::set<std::string>{"kept by the first copy"}));
  EXPECT_EQ(again.finish(), 0);
}

TEST(SingleInstanceHeadless, AKilledCopyLeavesNoLockBehind) {
  testing::TempHome home;
  seed_store(home);
  int id = 0;
  {
    testing::HeadlessChild first(home);
    ASSERT_TRUE(invoke(first, id, "chat:create-session", "before the kill").contains("ok"));
    ::kill(first.pid(), SIGKILL);
  }  // reaped here
  testing::HeadlessChild next(home);
  EXPECT_TRUE(invoke(next, id, "chat:get-sessions", nullptr).contains("ok"));
  EXPECT_EQ(next.finish(), 0);
}

TEST(SingleInstanceHeadless, HelpNeedsNoLock) {
  testing::TempHome home;
  seed_store(home);
  testing::HeadlessChild first(home);
  int id = 0;
  ASSERT_TRUE(invoke(first, id, "chat:get-sessions", nullptr).contains("ok"));
  platform::process::ProcessOptions options;
  options.argv = {testing::vantor_binary_path(), "--help"};
  options.env = home.variables();
  options.timeout = 30s;
  auto help = platform::process::run_process(options);
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ(help->status.code, 0);
  EXPECT_NE(help->stderr_text.find("usage"), std::string::npos);
  EXPECT_EQ(first.finish(), 0);
}

// The lock itself: held once per file, free again when its holder lets go, and the
// holder's id named to the one refused.
TEST(InstanceLock, IsHeldOncePerFileAndNamesItsHolder) {
  testing::TempHome home;
  const fs::path file = home.root() / "vantor.lock";
  auto held = platform::InstanceLock::acquire(file);
  ASSERT_TRUE(held);
  auto refused = platform::InstanceLock::acquire(file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().held_elsewhere);
  EXPECT_EQ(refused.error().holder, ::getpid());
  held = std::unexpected(platform::InstanceLock::Refusal{});
  EXPECT_TRUE(platform::InstanceLock::acquire(file));

  auto unusable = platform::InstanceLock::acquire(home.root() / "missing" / "vantor.lock");
  ASSERT_FALSE(unusable);
  EXPECT_FALSE(unusable.error().held_elsewhere);
  EXPECT_FALSE(unusable.error().error.empty());
}

}  // namespace
}  // namespace vantor::app
