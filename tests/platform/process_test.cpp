#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "support/temp_home.h"

namespace vantor::platform::process {
namespace {

TEST(RunProcess, PassesInputEnvironmentAndFolder) {
  testing::TempHome home;
  ProcessOptions options;
  options.argv = {"sh", "-c", "cat; printf ' %s ' \"$VANTOR_TEST_VALUE\"; pwd; echo oops >&2; exit 3"};
  options.cwd = home.root();
  options.env = {{"VANTOR_TEST_VALUE", "x y"}};
  options.stdin_data = std::string(200'000, 'a');  // more than a pipe holds
  auto output = run_process(options);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->status.code, 3);
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->stdout_text,
            std::string(200'000, 'a') + " x y " + home.root().string() + "\n");
  EXPECT_EQ(output->stderr_text, "oops\n");
}

// Under a keeper a child answers as it would alone: its outputs, its exit code, the
// signal that ended it, a program that is missing; a file the keeper holds open for the
// child's life does not reach the child.
TEST(RunProcess, AChildUnderAKeeperAnswersAsItWouldAlone) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const SharedFd held_read = SharedFd::adopt(ends[0]);
  const SharedFd held_write = SharedFd::adopt(ends[1]);
  struct stat held {};
  ASSERT_EQ(::fstat(held_write.get(), &held), 0);
  const std::string held_name = "pipe:[" + std::to_string(held.st_ino) + "]";
  struct Case {
    std::vector<std::string> argv;
    int code;
    int signal;
    std::string out;
  };
  const std::vector<Case> cases{
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, 0, "out\n"},
      {{"sh", "-c", "kill -TERM $$"}, -1, SIGTERM, ""},
      {{"sh", "-c", "for fd in /proc/$$/fd/*; do readlink $fd; done | grep -c -F '" + held_name + "'"}, 1, 0, "0\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.argv.back());
    ProcessOptions options;
    options.argv = item.argv;
    options.end_with_program = true;
    options.held_by_keeper = {held_write};
    auto output = run_process(options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->status.code, item.code);
    EXPECT_EQ(output->status.signal, item.signal);
    EXPECT_EQ(output->stdout_text, item.out);
  }
  ProcessOptions missing;
  missing.argv = {"vantor-no-such-program"};
  missing.end_with_program = true;
  auto output = run_process(missing);
  ASSERT_FALSE(output);
  EXPECT_NE(output.error().message().find("failed to start `vantor-no-such-program`"), std::string::npos) << output.error();
}

// The thread that starts a sandbox may mount its own folders over the program's (a
// private /tmp, where a build may lie): the keeper is still found, since it is started
// through what the program opened, not through its path.
TEST(RunProcess, AKeeperIsFoundByAStartingThreadThatNoLongerSeesItsFolder) {
  std::error_code error;
  const std::string folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
  ASSERT_FALSE(error);
  ProcessOptions options;
  options.argv = {"/bin/echo", "kept"};
  options.end_with_program = true;
  options.cwd = "/";
  options.prepare_starting_thread = [folder]() -> Result<void> {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
      return fail(std::string("no mount namespace here: ") + std::strerror(errno));
    }
    return {};
  };
  auto output = run_process(options);
  if (!output && output.error().message().find("no mount namespace here") != std::string::npos) GTEST_SKIP() << output.error();
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->status.code, 0);
  EXPECT_EQ(output->stdout_text, "kept\n");
}

TEST(RunProcess, ArgumentsAreNotInterpretedByAShell) {
  ProcessOptions options;
  options.argv = {"printf", "%s", "$(echo no); `rm -rf x` * ;"};
  auto output = run_process(options);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_text, "$(echo no); `rm -rf x` * ;");
}

TEST(RunProcess, MissingProgramIsAnError) {
  ProcessOptions options;
  options.argv = {"vantor-no-such-program"};
  auto output = run_process(options);
  ASSERT_FALSE(output);
  EXPECT_NE(output.error().message().find("vantor-no-such-program"), std::string::npos);
}

TEST(RunProcess, TimeLimitKillsTheWholeGroup) {
  testing::TempHome home;
  auto pid_file = home.root() / "grandchild.pid";
  ProcessOptions options;
  // The grandchild holds no pipe of ours, so only the group kill can end it.
  options.argv = {"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $! > \"$1\"; sleep 30", "sh",
                  pid_file.string()};
  options.timeout = std::chrono::milliseconds(300);
  const auto started = monotonic_ms();
  auto output = run_process(options);
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->status.signal, SIGKILL);
  EXPECT_LT(monotonic_ms() - started, 5000);

  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The killed grandchild is reparented and reaped by init; it vanishes shortly.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(ChildProcess, TryWaitDoesNotBlockAndLinesAreRead) {
  ProcessOptions options;
  options.argv = {"sh", "-c", "read line; echo \"got $line\"; echo second"};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->try_wait());  // waiting for its input
  ASSERT_TRUE(child->write_stdin("hello\n"));
  EXPECT_EQ(child->read_stdout_line(std::chrono::seconds(5)), "got hello");
  EXPECT_EQ(child->read_stdout_line(std::chrono::seconds(5)), "second");
  EXPECT_EQ(child->read_stdout_line(std::chrono::seconds(5)), std::nullopt);
  EXPECT_EQ(child->wait().code, 0);
}

TEST(ChildProcess, DestroyingARunningChildKillsIt) {
  pid_t pid = 0;
  {
    ProcessOptions options;
    options.argv = {"sleep", "30"};
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, not a zombie
}

TEST(RunProcess, AChildThatClosesItsOutputsEarlyIsStillWaitedForOrStoppedAtItsLimit) {
  // The outputs close first; the exit comes later, or never before the limit.
  ProcessOptions ends_later;
  ends_later.argv = {"sh", "-c", "exec >&- 2>&-; sleep 0.3; exit 4"};
  auto ended = run_process(ends_later);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->timed_out);
  EXPECT_EQ(ended->status.code, 4);

  ProcessOptions never_ends;
  never_ends.argv = {"sh", "-c", "exec >&- 2>&-; exec sleep 30"};
  never_ends.timeout = std::chrono::milliseconds(300);
  const auto started = monotonic_ms();
  auto stopped = run_process(never_ends);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->timed_out);
  EXPECT_EQ(stopped->status.signal, SIGKILL);
  EXPECT_LT(monotonic_ms() - started, 5000);
}

TEST(ChildProcess, WaitForExitGivesUpAtItsTimeOrReturnsTheStatus) {
  ProcessOptions options;
  options.argv = {"sh", "-c", "read line; exit 7"};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait_for_exit(std::chrono::milliseconds(50)), std::nullopt);  // waiting for its input
  child->close_stdin();
  auto status = child->wait_for_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
}

}  // namespace
}  // namespace vantor::platform::process
