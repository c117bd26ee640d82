#include "platform/sandbox_launch.h"

#include <poll.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runtime/bwrap_test_support.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::platform::sandbox_launch {
namespace {

namespace fs = std::filesystem;

// The options that start `command` under the launch's arguments (with `extra` bwrap
// arguments before the final "--"), as the program starts a confined command.
process::ProcessOptions confined_options(const ConfinedLaunch& launch, const std::vector<std::string>& command,
                                         const std::vector<std::string>& extra = {}) {
  process::ProcessOptions options;
  options.argv.push_back(find_bwrap()->string());
  options.argv.insert(options.argv.end(), launch.arguments.begin(), launch.arguments.end() - 1);
  options.argv.insert(options.argv.end(), extra.begin(), extra.end());
  options.argv.emplace_back("--");
  options.argv.insert(options.argv.end(), command.begin(), command.end());
  options.inherited_files = launch.inherited_files;
  options.started_process_report = launch.started_process_report;
  options.prepare_starting_thread = launch.prepare_starting_thread;
  if (options.prepare_starting_thread) options.cwd = "/";
  options.end_with_program = true;
  if (launch.go_hold) options.held_by_keeper.push_back(launch.go_hold);
  return options;
}

// Runs `command` as confined_options starts it, and answers what it printed and what
// the status report says.
struct ConfinedRun {
  process::ProcessOutput output;
  std::optional<int> reported_exit;
};
ConfinedRun run_confined(ConfinementRules rules, const std::vector<std::string>& command,
                         const std::vector<std::string>& extra = {}) {
  rules.report_command_exit = true;
  auto launch = confined_launch(std::move(rules));
  EXPECT_TRUE(launch) << launch.error();
  if (!launch) return {};
  process::ProcessOptions options = confined_options(*launch, command, extra);
  options.timeout = std::chrono::seconds(60);
  auto output = process::run_process(options);
  EXPECT_TRUE(output) << output.error();
  if (!output) return {};
  return ConfinedRun{std::move(*output), reported_command_exit(launch->status_report)};
}

// The folders in the host's root that are links, as on a merged /usr (/bin to usr/bin).
std::vector<std::string> host_root_links() {
  std::vector<std::string> links;
  for (const char* name : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code error;
    if (fs::is_symlink(name, error) && fs::exists(name, error)) links.emplace_back(name);
  }
  return links;
}

// A read-only view of the whole file system with a program's own folders listed again
// (the version probe), and the system folders alone (a confined command): on a host whose
// /bin, /lib and /sbin are links into /usr, no folder is mounted onto a link (bwrap refuses
// that), and the programs behind the links' names still start.
TEST(SandboxArguments, FoldersAreMountedAtTheirRealPlaceAndRootLinksStay) {
  testing::TempHome home;
  const fs::path work = home.root() / "work";
  fs::create_directories(work);
  const std::vector<std::string> links = host_root_links();
  RecordProperty("hostRootLinks", static_cast<int>(links.size()));

  struct Case {
    const char* name;
    std::vector<std::string> read_roots;
    bool root_bound;
  };
  std::vector<std::string> whole{"/", "/bin", "/usr/bin", "/sbin", "/lib64", (home.root() / "work").string()};
  std::vector<std::string> system = system_read_roots();
  system.push_back(work.string());
  for (const Case& item : {Case{"whole file system", whole, true}, Case{"system folders", system, false}}) {
    SCOPED_TRACE(item.name);
    ConfinementRules rules;
    rules.read_roots = item.read_roots;
    rules.write_paths = {work.string()};
    rules.cwd = work;
    const auto built = bwrap_arguments(rules);
    const auto& args = built.arguments;

    std::vector<std::string> read_mounts;
    std::vector<std::string> emptied;
    std::vector<std::pair<std::string, std::string>> symlinks;
    for (std::size_t at = 0; at + 2 < args.size(); ++at) {
      if (args[at] == "--tmpfs") emptied.push_back(args[at + 1]);
      if (args[at] == "--symlink") symlinks.emplace_back(args[at + 1], args[at + 2]);
      if (args[at] != "--ro-bind-fd" && args[at] != "--bind-fd") continue;
      const std::string& target = args[at + 2];
      // The descriptor bwrap binds holds the folder mounted there, at its real place.
      const int number = std::stoi(args[at + 1]);
      const auto file = std::find_if(built.bound_files.begin(), built.bound_files.end(),
                                     [&](const process::InheritedFile& bound) { return bound.child_fd == number; });
      ASSERT_NE(file, built.bound_files.end()) << number;
      EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(file->file.get())).string(), target);
      EXPECT_EQ(fs::canonical(target).string(), target) << "bound onto a link";
      if (args[at] == "--ro-bind-fd") read_mounts.push_back(target);
    }
    if (item.root_bound) {
      // The root brings everything along; only what the empty /tmp and /run hide comes back.
      ASSERT_FALSE(read_mounts.empty());
      EXPECT_EQ(read_mounts.front(), "/");
      for (std::size_t at = 1; at < read_mounts.size(); ++at) {
        EXPECT_TRUE(std::any_of(emptied.begin(), emptied.end(),
                                [&](const std::string& folder) { return read_mounts[at].starts_with(folder + "/"); }))
            << read_mounts[at];
      }
      EXPECT_TRUE(symlinks.empty());
    } else {
      for (const std::string& link : links) {
        const auto expected = std::make_pair(fs::read_symlink(link).string(), link);
        EXPECT_NE(std::find(symlinks.begin(), symlinks.end(), expected), symlinks.end()) << link;
      }
    }

    if (!testing::bwrap_can_confine()) continue;
    const auto run = run_confined(rules, {"/bin/sh", "-c", "/usr/bin/env true && ls -d /lib/. >/dev/null && pwd"});
    EXPECT_EQ(run.output.status.code, 0) << run.output.stderr_text;
    EXPECT_EQ(run.output.stdout_text, work.string() + "\n") << run.output.stderr_text;
    EXPECT_EQ(run.reported_exit, 0);
  }
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason << "; only the arguments were checked";
}

// bwrap's own complaints (a sandbox it cannot build, a program it cannot start) end it
// with the same exit code as a command that fails; the status report tells them apart.
TEST(SandboxStatusReport, TellsACommandThatRanFromOneThatNeverDid) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  testing::TempHome home;
  ConfinementRules rules;
  rules.read_roots = {"/"};
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::vector<std::string> extra;
    std::optional<int> reported;
  };
  const std::vector<Case> cases{
      {"exits with 3", {"/bin/sh", "-c", "exit 3"}, {}, 3},
      {"says it is bwrap", {"/bin/sh", "-c", "echo 'bwrap: not really' >&2; exit 1"}, {}, 1},
      {"no such program", {(home.root() / "missing").string()}, {}, std::nullopt},
      {"a mount bwrap refuses", {"/bin/sh", "-c", "exit 0"}, {"--ro-bind", (home.root() / "nowhere").string(), "/x"},
       std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto run = run_confined(rules, item.command, item.extra);
    EXPECT_EQ(run.reported_exit, item.reported) << run.output.stderr_text;
    if (!item.reported) {
      EXPECT_EQ(run.output.status.code, 1);
    }
  }
  EXPECT_EQ(reported_command_exit(process::SharedFd()), std::nullopt);
}

// bwrap ties the sandbox to its launcher ("--die-with-parent"), which the kernel takes
// to be the thread that started it. Started under the keeper, the launcher is the
// keeper, so a sandbox started from a thread that ends then runs on to its own end.
TEST(SandboxLaunch, ASandboxStartedFromAThreadThatEndsRunsOn) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  ConfinementRules rules;
  rules.read_roots = {"/"};
  rules.report_command_exit = true;
  rules.limits = sandbox_watch::SandboxLimits{};
  auto launch = confined_launch(std::move(rules));
  ASSERT_TRUE(launch) << launch.error();
  const auto options = confined_options(*launch, {"/bin/sh", "-c", "sleep 0.5; echo alive"});
  std::optional<process::ChildProcess> child;
  std::thread([&] {
    auto spawned = process::ChildProcess::spawn(options);
    ASSERT_TRUE(spawned) << spawned.error();
    child = std::move(*spawned);
    // The thread ends once bwrap has tied itself to its launcher, which it reports.
    pollfd report{launch->started_process_report.get(), POLLIN, 0};
    ::poll(&report, 1, 10000);
  }).join();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_stdout_line(std::chrono::seconds(30)), "alive");
  EXPECT_EQ(child->wait().code, 0);
  EXPECT_EQ(launch->watch->finish(), sandbox_watch::LimitBreach::none);
  EXPECT_EQ(reported_command_exit(launch->status_report), 0);
}

}  // namespace
}  // namespace vantor::platform::sandbox_launch
