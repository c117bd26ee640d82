#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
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
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // any child can open it.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}
                                   .dump();
}

// Raises the caller's counter before sending, so with `id` starting at 0 the first request carries
// 1, and a test that talks to two children in turn never repeats an id. The reply comes back
// whole; callers look for its "ok" key.
Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
}

// A second `vantor --headless` on the same home, given one request; what it wrote.
platform::process::ProcessOutput start_second_copy(const testing::TempHome& home) {
  platform::process::ProcessOptions options;
  options.argv = {testing::vantor_binary_path(), "--headless"};
  options.env = home.variables();
  // The whole input is one compact JSON line, and the newline ends it. The title in the payload is
  // one that no first copy uses, so it would stand out in the store if the request were served.
  options.stdin_data =
      dump_compact(Json{{"id", 1}, {"command", "ipc_invoke"},
                        {"args", {{"channel", "chat:create-session"}, {"payload", "from the second copy"}}}}) +
      "\n";
  options.timeout = 60s;
  auto output = platform::process::run_process(options);
  // Only a process that could not be run at all throws. A refused start is an ordinary output
  // whose exit code the caller checks.
  if (!output) throw std::runtime_error(output.error().message());
  return std::move(*output);
}

// A reply without "ok" gives an empty set, so a failed request shows as a mismatch in the caller's
// comparison. The set also drops order and duplicates: two sessions with the same title count
// once.
std::set<std::string> session_titles(testing::HeadlessChild& child, int& id) {
  Json sessions = invoke(child, id, "chat:get-sessions", nullptr);
  std::set<std::string> titles;
  for (const Json& session : sessions.value("ok", Json::array())) titles.insert(session.value("title", ""));
  return titles;
}

// Reads the contents in the same way as session_titles, with an empty set for a reply that has no
// "ok".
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
    // The inner scope ends this copy before `again` starts on the same home; without it `again`
    // would itself be a second copy.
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
    // The request was sent with id 1, so a null id marks the line as a notice about the start and
    // not as a reply to that request.
    EXPECT_TRUE(answer["id"].is_null()) << answer;
    EXPECT_NE(answer.value("error", "").find("already running"), std::string::npos) << answer;
    EXPECT_FALSE(std::getline(lines, line)) << second.stdout_text;

    // The first copy goes on, and its later work is kept too.
    ASSERT_TRUE(invoke(first, id, "chat:create-session", "first three").contains("ok"));
    EXPECT_EQ(first.finish(), 0);
  }

  testing::HeadlessChild again(home);
  // Comparing the exact set proves two things: the three titles of the first copy were kept, and
  // "from the second copy" never reached the store.
  EXPECT_EQ(session_titles(again, id), (std::set<std::string>{"first one", "first two", "first three"}));
  EXPECT_EQ(memory_contents(again, id), (std::set<std::string>{"kept by the first copy"}));
  EXPECT_EQ(again.finish(), 0);
}

// SIGKILL cannot be caught, so the killed copy runs no cleanup of its own. A lock that its holder
// had to remove would still be there and keep the next copy out.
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

// A process standing in for an older copy, which takes no lock: a program file named
// as this one (or not), started with a home's variables, that just waits.
platform::process::ChildProcess start_standing_process(const testing::TempHome& home, const fs::path& folder,
                                                       const std::string& name) {
  // Copying a real program under the chosen name gives a live process whose program file is called
  // `name`. Overwriting is needed because one test uses "old-release/vantor" in the same home
  // twice; the earlier process must have ended by then, since Linux refuses writes to a program
  // file that is being executed.
  fs::create_directories(folder);
  const fs::path program = folder / name;
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  platform::process::ProcessOptions options;
  // Sleeps 600 seconds, well past the 60 second limit of start_second_copy, so the process cannot
  // end by itself during a start.
  options.argv = {program.string(), "600"};
  options.env = home.variables();
  auto child = platform::process::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}

// The receipt a copy writes at its start and keeps saying "running" until it ends.
void write_receipt(const testing::TempHome& home, bool running) {
  const fs::path receipt = home.config() / "Vantor" / "diagnostic-reports" / "runtime-state.json";
  fs::create_directories(receipt.parent_path());
  // Milliseconds since the epoch serve both as the start time and as part of the boot id:
  // 1700000000000 gives "boot-1700000000000" and the string "1700000000000".
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::ofstream(receipt) << Json{{"bootId", "boot-" + std::to_string(now)},
                                 {"startedAt", std::to_string(now)},
                                 {"uncleanShutdown", running}}
                                .dump(2);
}

TEST(SingleInstanceHeadless, AnOlderCopyThatTakesNoLockIsFoundByItsReceiptAndItsProcess) {
  testing::TempHome home;
  seed_store(home);
  auto older = start_standing_process(home, home.root() / "old-release", "vantor");
  write_receipt(home, true);

  const auto refused = start_second_copy(home);
  EXPECT_EQ(refused.status.code, kAlreadyRunningExitCode) << refused.stdout_text << refused.stderr_text;
  const std::string named = "already running (process " + std::to_string(older.pid()) + ")";
  EXPECT_NE(refused.stderr_text.find(named), std::string::npos) << refused.stderr_text;
  std::istringstream lines(refused.stdout_text);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line)) << refused.stdout_text;
  EXPECT_NE(Json::parse(line).value("error", "").find(named), std::string::npos) << line;
  // Nothing of the refused start reached the store: its receipt still names the older copy.
  older.kill_group(SIGKILL);
  // Waiting reaps the process, so the first case below really has a receipt and no process beside
  // it.
  older.wait();

  // What must not keep a start out: the copy gone (its receipt still says running), the
  // keeper of a killed copy still ending its helpers, a live process of another program,
  // a live copy on another home, a receipt saying the last run ended.
  struct Case {
    const char* what;
    // Starts what shall be alive during the case, or returns nothing when no process is wanted.
    std::function<std::optional<platform::process::ChildProcess>(const testing::TempHome&)> beside;
    bool receipt_running;
  };
  // Declared before the table because one of its lambdas captures this home by reference.
  testing::TempHome other_home;
  const std::vector<Case> cases = {
      {"the copy was killed", [](const testing::TempHome&) { return std::nullopt; }, true},
      {"a killed copy's keeper",
       [](const testing::TempHome& h) { return start_standing_process(h, h.root() / "old-release", "vantor-keeper"); },
       true},
      {"another program",
       [](const testing::TempHome& h) { return start_standing_process(h, h.root() / "bin", "sleeper"); }, true},
      {"a copy on another home",
       [&](const testing::TempHome&) {
         // The name and the receipt are those of the refused start above; the variables and the
         // folder belong to the other home.
         return start_standing_process(other_home, other_home.root() / "old-release", "vantor");
       },
       true},
      {"the last run ended", [](const testing::TempHome& h) {
         // Here the process alone would fit a running copy, and the receipt is what lets the start
         // through.
         return start_standing_process(h, h.root() / "old-release", "vantor");
       },
       false},
  };
  for (const Case& c : cases) {
    auto standing = c.beside(home);
    // Written anew for each case, after its process is up: the copy started in the case before ran
    // on this home and keeps a receipt of its own.
    write_receipt(home, c.receipt_running);
    const auto started = start_second_copy(home);
    EXPECT_EQ(started.status.code, 0) << c.what << ": " << started.stdout_text << started.stderr_text;
    // The exit code alone does not show that the request was served; the "ok" key in the output
    // does.
    EXPECT_NE(started.stdout_text.find("\"ok\""), std::string::npos) << c.what << ": " << started.stdout_text;
    if (standing) {
      standing->kill_group(SIGKILL);
      standing->wait();
    }
  }
}

TEST(SingleInstanceHeadless, HelpNeedsNoLock) {
  testing::TempHome home;
  seed_store(home);
  testing::HeadlessChild first(home);
  int id = 0;
  // The answer proves that the first copy is up before the help call runs beside it.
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
  // The same process asks a second time and is still refused, which is why the holder named below
  // is this test's own id.
  auto refused = platform::InstanceLock::acquire(file);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().held_elsewhere);
  EXPECT_EQ(refused.error().holder, ::getpid());
  // Assigning an error destroys the lock object held until now, and that is what frees the file.
  // The lock taken in the next line is a temporary, let go at the end of its statement.
  held = std::unexpected(platform::InstanceLock::Refusal{});
  EXPECT_TRUE(platform::InstanceLock::acquire(file));

  // The folder does not exist, so the lock file cannot be made. This refusal differs from a held
  // lock: `held_elsewhere` is false and a text gives the cause.
  auto unusable = platform::InstanceLock::acquire(home.root() / "missing" / "vantor.lock");
  ASSERT_FALSE(unusable);
  EXPECT_FALSE(unusable.error().held_elsewhere);
  EXPECT_FALSE(unusable.error().error.empty());
}

}  // namespace
}  // namespace vantor::app
