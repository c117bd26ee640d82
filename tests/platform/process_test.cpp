#include "platform/process.h"

#include <signal.h>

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
  EXPECT_NE(output.error().find("vantor-no-such-program"), std::string::npos);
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
