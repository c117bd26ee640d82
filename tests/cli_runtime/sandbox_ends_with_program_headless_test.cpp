// A confined command ends with the program that started it, whatever moment of the
// sandbox's start the program dies at (a crash, SIGKILL, the kernel's out-of-memory
// kill): nothing of the command is left running under init, and it never gets to do
// what it came to do, limits or none.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "cli_runtime/bwrap_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes whose argument vector holds `token`, each with what it runs.
std::vector<std::pair<pid_t, std::string>> processes_holding(const std::string& token) {
  std::vector<std::pair<pid_t, std::string>> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process may end while it is read: what was read of it counts, nothing more.
    const int fd = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string arguments;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) {
      arguments.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (arguments.find(token) == std::string::npos) continue;
    for (char& c : arguments) c = c == '\0' ? ' ' : c;
    found.emplace_back(static_cast<pid_t>(std::stol(entry->d_name)), arguments);
  }
  ::closedir(proc);
  return found;
}

// The program is killed at a spread of moments from the first sign of the sandbox's
// start (a process holding the command's arguments) to 60 ms after it, which covers the
// whole of that start. The command waits a little and then leaves a marker; whatever
// survived the program would be seen running, or would leave its marker, before the
// processes are all gone.
TEST(SandboxEndsWithProgramHeadless, AKilledProgramLeavesNoConfinedCommandBehind) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  constexpr int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::TempHome home;
    const fs::path work = home.root() / "work";
    fs::create_directories(work);
    const fs::path marker = work / "marker";
    const std::string token = "vantor-orphan-probe-" + std::to_string(::getpid()) + "-" + std::to_string(round);
    testing::HeadlessChild child(home);
    ASSERT_TRUE(child.request(1, "ipc_invoke", Json{{"channel", "cli-runtime:list-environments"}}).contains("ok"));

    const Json payload{{"argv", {"/bin/sh", "-c", "sleep 1; echo ran > marker", token}}, {"cwd", work.string()}};
    child.send_line(
        Json{{"id", 2}, {"command", "ipc_invoke"}, {"args", {{"channel", "cli-runtime:execute"}, {"payload", payload}}}}
            .dump());
    const auto start_deadline = std::chrono::steady_clock::now() + 60s;
    while (processes_holding(token).empty() && std::chrono::steady_clock::now() < start_deadline) {
      std::this_thread::sleep_for(200us);
    }
    ASSERT_FALSE(processes_holding(token).empty()) << "the confined command was never started";
    std::this_thread::sleep_for(std::chrono::microseconds(round * 60000 / (kRounds - 1)));
    ::kill(child.pid(), SIGKILL);

    // The sandbox goes within moments of the program; the deadline only keeps a
    // failing run from hanging.
    const auto end_deadline = std::chrono::steady_clock::now() + 30s;
    auto left = processes_holding(token);
    while (!left.empty() && std::chrono::steady_clock::now() < end_deadline) {
      std::this_thread::sleep_for(10ms);
      left = processes_holding(token);
    }
    std::ostringstream listing;
    for (const auto& [pid, arguments] : left) {
      listing << pid << ": " << arguments << "\n";
      ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(left.empty()) << "still running 30 s after the program was killed:\n" << listing.str();
    EXPECT_FALSE(fs::exists(marker)) << "the command ran on after the program was killed";
  }
}

}  // namespace
}  // namespace vantor::cli_runtime
