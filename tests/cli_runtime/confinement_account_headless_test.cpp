// What a confined command meets that the kernel holds from its first instruction, driven
// through "cli-runtime:execute" and the model's shell tool of the headless program: run
// by root it is no owner of root's files, a fork bomb stays within the process limit,
// and a large write (to the workspace, to its disk until nearly full, or into its
// private /tmp) ends it with the limit named while the program's own saves still work.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "cli_runtime/scripted_shell_model.h"
#include "platform/sandbox_watch.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::confinement_account {
namespace {

constexpr char kPython[] = "/usr/bin/python3";

#define REQUIRE_ROOT_AND_BWRAP()                                                     \
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;      \
  if (::geteuid() != 0) GTEST_SKIP() << "the program must run as root for this case"; \
  if (!fs::exists(kPython)) GTEST_SKIP() << "python3 is not installed at " << kPython

Json execute(testing::HeadlessChild& child, int id, const Json& payload, std::chrono::seconds limit = 120s) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", "cli-runtime:execute"}, {"payload", payload}}, limit);
  EXPECT_TRUE(answer.contains("ok")) << answer;
  return answer.value("ok", Json::object());
}

std::string output_of(const Json& record) { return record.value("stdoutTail", "") + record.value("stderrTail", ""); }

void expect_limit(const Json& record, const std::string& name, const std::string& words) {
  EXPECT_EQ(record.value("status", ""), "failed") << record;
  const Json metadata = record.value("metadata", Json::object());
  EXPECT_EQ(metadata.value("limitExceeded", ""), name) << record;
  EXPECT_NE(metadata.value("limitMessage", "").find(words), std::string::npos) << record;
}

void expect_settings_saved(testing::HeadlessChild& child, int id, const Json& settings) {
  const Json answer = child.request(id, "ipc_invoke", Json{{"channel", "db:save-settings"}, {"payload", settings}}, 60s);
  EXPECT_TRUE(answer.contains("ok")) << answer;
}

// A root-only file (mode 0600, owned by root) for the length of a test.
struct PlantedRootFile {
  fs::path path = "/var/lib/vantor-root-only-" + std::to_string(::getpid());
  PlantedRootFile() {
    std::ofstream(path) << "root-only-planted-secret\n";
    ::chmod(path.c_str(), 0600);
  }
  ~PlantedRootFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// Started by root, neither a command of the execute channel nor the model's shell tool
// may read root's own files: a planted mode-0600 file under /var/lib and /etc/shadow
// answer "Permission denied". The workspace stays writable, and what the command
// makes there belongs to the workspace's owner, as does the workspace itself.
TEST(ConfinementAccountHeadless, ACommandStartedByRootCannotReadRootOnlyFiles) {
  REQUIRE_ROOT_AND_BWRAP();
  PlantedRootFile planted;
  ScriptedShellModel model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  const fs::path workspace = workspace_folder(home);
  const std::string probe = "cat " + planted.path.string() + "; cat /etc/shadow; id -u";
  // The shell tool runs one program with its words, no shell line.
  model.turns = {{"cat " + planted.path.string(), "cat /etc/shadow", "touch by-shell.txt"}};
  testing::HeadlessChild child(home);

  const Json record = execute(child, 1,
                              Json{{"argv", {"/bin/sh", "-c", probe + "; echo made > by-execute.txt"}},
                                   {"cwd", workspace.string()}});
  run_turn(child, model, 2, "读一下系统文件");
  const std::vector<std::pair<std::string, std::string>> seen{{"execute", output_of(record)},
                                                              {"shell", model.result("t0-c0").dump() + model.result("t0-c1").dump()}};
  for (const auto& [where, text] : seen) {
    SCOPED_TRACE(where + ": " + text);
    EXPECT_EQ(text.find("root-only-planted-secret"), std::string::npos);
    EXPECT_EQ(text.find("root:"), std::string::npos) << "/etc/shadow was read";
    EXPECT_NE(text.find(planted.path.string() + ": Permission denied"), std::string::npos);
    EXPECT_NE(text.find("/etc/shadow: Permission denied"), std::string::npos);
  }
  EXPECT_EQ(model.result("t0-c2").value("status", ""), "completed") << model.result("t0-c2");
  struct stat folder {};
  ASSERT_EQ(::stat(workspace.c_str(), &folder), 0);
  for (const char* name : {"by-execute.txt", "by-shell.txt"}) {
    SCOPED_TRACE(name);
    struct stat made {};
    ASSERT_EQ(::stat((workspace / name).c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, folder.st_uid);
    EXPECT_EQ(made.st_gid, folder.st_gid);
  }
  EXPECT_EQ(folder.st_uid, 0u);
  EXPECT_EQ(child.finish(30s), 0);
}

// Runs the bomb against the limit of 40 processes the home was seeded with, and answers
// the most processes its watcher saw at once.
int most_processes_of_a_fork_bomb(testing::HeadlessChild& child, const fs::path& workspace) {
  std::ofstream(workspace / "watcher.py")
      << "import os\nmost = 0\nwhile True:\n"
         "    count = sum(1 for name in os.listdir('/proc') if name.isdigit())\n"
         "    if count > most:\n        most = count\n"
         "        with open('most.tmp', 'w') as out:\n            out.write(str(most))\n"
         "        os.replace('most.tmp', 'most.txt')\n";
  // The bomb is bounded (2^10 leaves) so that a machine without the limit survives it. It
  // starts once the watcher has counted once, however slowly a loaded machine starts it.
  const std::string script = std::string(kPython) +
                             " watcher.py & while [ ! -s most.txt ]; do sleep 0.05; done; "
                             "b() { [ $1 -lt 10 ] && { b $(($1+1)) & b $(($1+1)) & }; sleep 20; }; b 0; sleep 20";
  const Json record = execute(child, 1, Json{{"argv", {"/bin/sh", "-c", script}}, {"cwd", workspace.string()}});
  expect_limit(record, "processes", "limit of 40 processes");
  const std::string most = read_text(workspace / "most.txt");
  EXPECT_FALSE(most.empty());
  return most.empty() ? 0 : std::stoi(most);
}

// A fork bomb against a limit of 40 processes: a watcher inside the sandbox counts its
// processes as fast as it can, and never sees more than the limit and a handful. It
// writes each count beside its file and renames it into place, since the command is
// killed the moment the limit is reached, which is when the watcher is writing. One
// listing of /proc is not one moment: on a loaded machine a process that ends while it
// lists, and one started in its place, are both counted, so the handful is generous;
// without the limit the bomb makes over two thousand.
TEST(ConfinementAccountHeadless, AForkBombStaysWithinTheProcessLimit) {
  REQUIRE_ROOT_AND_BWRAP();
  testing::TempHome home;
  if (!platform::sandbox_watch::kernel_counts_processes()) {
    GTEST_SKIP() << "this machine gives no pids cgroup: the watch's count, a few times a second, is the bound";
  }
  seed_home(home, "http://127.0.0.1:9/v1", Json{{"cli_runtime_process_limit", 40}});
  const fs::path workspace = workspace_folder(home);
  testing::HeadlessChild child(home);
  EXPECT_LE(most_processes_of_a_fork_bomb(child, workspace), 40 + 16) << "processes seen at once";
  EXPECT_EQ(child.finish(30s), 0);
}

// The cgroup folders of the controller `controller` that the program `pid` would make for
// its runs lie below its own cgroup, under the usual mount of the hierarchy; empty when
// that is not where this machine keeps it.
fs::path own_cgroup_folder(pid_t pid, const std::string& controller) {
  std::ifstream own("/proc/" + std::to_string(pid) + "/cgroup");
  fs::path v1, v2;
  for (std::string line; std::getline(own, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string names = "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string path = line.substr(second + 1);
    if (names == ",,") v2 = fs::path("/sys/fs/cgroup") / path.substr(1);
    if (names.find("," + controller + ",") != std::string::npos) {
      v1 = fs::path("/sys/fs/cgroup") / controller / path.substr(1);
    }
  }
  for (const fs::path& folder : {v1, v2}) {
    if (!folder.empty() && fs::exists(folder / "cgroup.procs")) return folder.lexically_normal();
  }
  return {};
}

// An earlier program that had this one's process number and ended before it removed its
// runs' cgroup folders leaves them under the names this one's first runs take: the bomb
// is still held by the kernel's count. A taken name never lets a command run without
// its limits.
TEST(ConfinementAccountHeadless, CgroupFoldersAnEarlierProgramLeftDoNotLiftTheLimits) {
  REQUIRE_ROOT_AND_BWRAP();
  testing::TempHome home;
  if (!platform::sandbox_watch::kernel_counts_processes()) {
    GTEST_SKIP() << "this machine gives no pids cgroup";
  }
  seed_home(home, "http://127.0.0.1:9/v1", Json{{"cli_runtime_process_limit", 40}});
  const fs::path workspace = workspace_folder(home);
  testing::HeadlessChild child(home);
  std::vector<fs::path> left;
  for (const char* controller : {"pids", "memory"}) {
    const fs::path place = own_cgroup_folder(child.pid(), controller);
    if (place.empty()) continue;
    for (int run = 0; run < 2; ++run) {
      const fs::path folder = place / ("vantor-run-" + std::to_string(child.pid()) + "-" + std::to_string(run));
      std::error_code error;
      fs::create_directory(folder, error);  // or left already by an earlier program
      ASSERT_TRUE(fs::is_directory(folder)) << folder << ": " << error.message();
      left.push_back(folder);
    }
  }
  if (left.empty()) GTEST_SKIP() << "the cgroup hierarchies are not mounted where this test looks";
  struct Remove {
    std::vector<fs::path>& folders;
    ~Remove() {
      for (const auto& folder : folders) ::rmdir(folder.c_str());
    }
  } remove{left};
  // Held by the kernel's count; the watch alone, a few times a second, lets it grow to
  // hundreds first.
  EXPECT_LE(most_processes_of_a_fork_bomb(child, workspace), 40 + 16) << "processes seen at once";
  EXPECT_EQ(child.finish(30s), 0);
}

// A 64 MiB file against a write limit of 16 MiB, and 384 MiB kept in the private /tmp
// against a memory limit of 128 MiB (with a write limit above that), each end the
// command with that limit named; the settings are saved between and after them.
TEST(ConfinementAccountHeadless, LargeWritesEndTheCommandWithTheirLimit) {
  REQUIRE_ROOT_AND_BWRAP();
  testing::TempHome home;
  seed_home(home, "http://127.0.0.1:9/v1", Json{{"cli_runtime_write_limit_mb", 16}, {"cli_runtime_memory_limit_mb", 128}});
  const fs::path workspace = workspace_folder(home);
  testing::HeadlessChild child(home);

  const Json file = execute(child, 1,
                            Json{{"argv", {"dd", "if=/dev/zero", "of=big.bin", "bs=1M", "count=64"}},
                                 {"cwd", workspace.string()}});
  expect_limit(file, "fileSize", "write limit of 16 MiB");
  EXPECT_LE(fs::file_size(workspace / "big.bin"), std::uintmax_t{16} << 20);
  expect_settings_saved(child, 2, Json{{"cli_runtime_write_limit_mb", 1024}});
  if (!platform::sandbox_watch::kernel_counts_memory()) {
    EXPECT_EQ(child.finish(30s), 0);
    GTEST_SKIP() << "this machine gives no memory cgroup, so the private /tmp is bounded by its size alone";
  }

  const Json temporary =
      execute(child, 3, Json{{"argv", {"dd", "if=/dev/zero", "of=/tmp/big.bin", "bs=1M", "count=384"}},
                             {"cwd", workspace.string()}});
  expect_limit(temporary, "memory", "memory limit of 128 MiB");
  expect_settings_saved(child, 4, Json{{"save_probe", "after"}});
  EXPECT_NE(read_text(home.config() / "Vantor" / "vantor-state.json").find("save_probe"), std::string::npos);
  EXPECT_EQ(child.finish(30s), 0);
}

// A home on a small disk of its own (a 96 MiB tmpfs): one file that would fill it and
// many files that together would, each end the command with the disk's floor named,
// and the settings are still saved.
TEST(ConfinementAccountHeadless, FillingTheDiskKeepsRoomForTheProgramsSaves) {
  REQUIRE_ROOT_AND_BWRAP();
  testing::TempHome home;
  if (::mount("tmpfs", home.home().c_str(), "tmpfs", 0, "size=96m,mode=0755") != 0) {
    GTEST_SKIP() << "no small disk of its own can be mounted here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path place;
    ~Unmount() { ::umount2(place.c_str(), MNT_DETACH); }
  } unmount{home.home()};
  seed_home(home, "http://127.0.0.1:9/v1");
  const fs::path workspace = workspace_folder(home);
  testing::HeadlessChild child(home);

  const Json one = execute(child, 1,
                           Json{{"argv", {"dd", "if=/dev/zero", "of=one.bin", "bs=1M", "count=200"}},
                                {"cwd", workspace.string()}});
  expect_limit(one, "diskSpace", "free space kept on the disk");
  expect_settings_saved(child, 2, Json{{"save_probe", "one"}});
  fs::remove(workspace / "one.bin");

  const Json many = execute(
      child, 3,
      Json{{"argv",
            {"/bin/sh", "-c",
             "for i in $(seq 1 50); do dd if=/dev/zero of=part$i.bin bs=1M count=4 2>/dev/null || exit 3; sleep 0.3; "
             "done"}},
           {"cwd", workspace.string()}});
  expect_limit(many, "diskSpace", "free space kept on the disk");
  expect_settings_saved(child, 4, Json{{"save_probe", "many"}});
  EXPECT_NE(read_text(home.config() / "Vantor" / "vantor-state.json").find("\"many\""), std::string::npos);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::cli_runtime::confinement_account
