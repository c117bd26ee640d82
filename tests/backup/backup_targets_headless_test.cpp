/*
 * Runs backups against real targets on the loopback address and on local disks: rclone serving
 * WebDAV and restic's REST protocol, an sshd for SFTP, a tiny tmpfs, and a folder whose data is
 * damaged on purpose. Servers start before the program is pointed at them, and the target test
 * creates each repository before its first backup. Some tests then take the target away or break
 * it and check the state, the kind of failure and the user-facing text that result.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>

#include <nlohmann/json.hpp>

#include "backup/backup_world.h"
#include "platform/process.h"

namespace vantor::testing::backup {
namespace {

constexpr std::string_view kLoopbackPassword = "loopback-repo-pass-5521";

std::string run_text(const std::vector<std::string>& argv, const std::string& input = "") {
  platform::process::ProcessOptions options;
  options.argv = argv;
  options.stdin_data = input;
  options.timeout = 30s;
  auto output = platform::process::run_process(options);
  // Records a failure but does not stop the test, so the return below still has to cope with a
  // missing output and gives empty text.
  EXPECT_TRUE(output && output->status.success()) << argv[0];
  return output ? output->stdout_text : "";
}

// An sshd on a free port with its own host key, taking only the test's key.
struct SftpServer {
  fs::path folder;
  // Chosen before the constructor body runs, because both known_hosts and sshd_config need the
  // port.
  int port = free_port();
  std::optional<LoopbackServer> server;
  // Empty when the server is usable; otherwise the reason, which the test prints as it leaves SFTP
  // out.
  std::string skipped;

  explicit SftpServer(const fs::path& at) : folder(at) {
    fs::create_directories(folder);
    // The empty passphrase lets sshd and the SFTP client load the keys with nobody there to type
    // one.
    run_text({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder / "host_key").string()});
    run_text({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (folder / "user_key").string()});
    fs::copy_file(folder / "user_key.pub", folder / "authorized_keys");
    const std::string host_key = read_file(folder / "host_key.pub");
    write_file(folder / "known_hosts", "[127.0.0.1]:" + std::to_string(port) + " " +
                                           host_key.substr(0, host_key.find(' ', host_key.find(' ') + 1)) + "\n");
    // StrictModes is off because the key files lie in a temporary folder whose owners and modes
    // sshd would otherwise judge. Password logins are off, so the user key is the one way in, and
    // root may log in with it too. internal-sftp runs inside sshd and needs no separate server
    // program.
    write_file(folder / "sshd_config", "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " +
                                           (folder / "host_key").string() + "\nAuthorizedKeysFile " +
                                           (folder / "authorized_keys").string() + "\nPidFile " +
                                           (folder / "sshd.pid").string() +
                                           "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                           "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                           "Subsystem sftp internal-sftp\n");
    // sshd insists on its privilege separation folder, which its service makes at boot.
    std::error_code error;
    // Errors are ignored: a user who may not create the folder still reaches the checks below,
    // which decide whether SFTP is left out.
    fs::create_directories("/run/sshd", error);
    if (!fs::exists("/usr/sbin/sshd")) {
      skipped = "sshd is not installed";
      return;
    }
    // sshd wants to be started by its absolute path because it executes itself again for
    // connections. -D keeps it in the foreground, so the process started here is the server, and
    // -e sends its log to stderr.
    server.emplace(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (folder / "sshd_config").string()}, port);
    if (!server->running()) skipped = "sshd cannot run as this user here";
  }

  Json target(const fs::path& repository) const {
    return {{"kind", "sftp"},
            {"location", std::string(::getpwuid(::geteuid())->pw_name) + "@127.0.0.1:" + repository.string()},
            {"port", port},
            {"identityFile", (folder / "user_key").string()},
            {"knownHostsFile", (folder / "known_hosts").string()}};
  }
};

TEST(BackupTargetsHeadless, BacksUpToWebDavThroughRcloneToARestServerAndOverSftp) {
  TempHome home;
  seed_world(home, 2 << 20);
  const int dav_port = free_port();
  LoopbackServer dav({"rclone", "serve", "webdav", "--addr", "127.0.0.1:" + std::to_string(dav_port), "--user",
                      "creator", "--pass", "dav-secret-99", (home.root() / "dav").string()},
                     dav_port);
  const int rest_port = free_port();
  LoopbackServer rest({"rclone", "serve", "restic", "--addr", "127.0.0.1:" + std::to_string(rest_port),
                       (home.root() / "rest").string()},
                      rest_port);
  // These two servers are required, while a missing sshd merely drops its case.
  ASSERT_TRUE(dav.running() && rest.running());
  SftpServer sftp(home.root() / "sshd");

  struct Case {
    std::string name;
    Json target;
    // Secrets for the storage itself, separate from the repository password; null where the target
    // needs none.
    Json storage_keys;
  };
  std::vector<Case> cases = {
      {"webdav",
       {{"kind", "rclone"},
        {"location", "rclone:nas:vantor-backups"},
        {"rclone", {{"type", "webdav"}, {"url", loopback(dav_port)}, {"vendor", "other"}, {"user", "creator"}}}},
       {{"pass", "dav-secret-99"}}},
      {"rest", {{"kind", "rest"}, {"location", loopback(rest_port) + "/"}}, nullptr},
  };
  if (sftp.skipped.empty()) {
    cases.push_back({"sftp", sftp.target(home.root() / "sftp-repo"), nullptr});
  } else {
    std::printf("SFTP left out: %s\n", sftp.skipped.c_str());
  }
  BackupProgram program(home);
  for (const Case& test : cases) {
    Json saved = program.call("backup:save-settings", {{"target", test.target}, {"password", kLoopbackPassword},
                                                       {"storageKeys", test.storage_keys}});
    // One program serves all cases in turn, so the REST case also shows that saving null drops the
    // keys saved for WebDAV.
    EXPECT_EQ(saved["hasStorageKeys"], !test.storage_keys.is_null()) << test.name;
    EXPECT_FALSE(saved.dump().contains("dav-secret-99")) << test.name;
    // "initialized" is true in each case because every target starts out empty, which also proves
    // that the program moved on from the previous one.
    EXPECT_EQ(program.call("backup:test-target"), (Json{{"initialized", true}, {"ok", true}})) << test.name;
    Json finished = program.backup_now();
    ASSERT_EQ(finished["ok"], true) << test.name << ": " << finished.dump();
    const Json success = program.call("backup:status")["lastSuccess"];
    std::printf("%s: %llu bytes in %lld ms\n", test.name.c_str(),
                static_cast<unsigned long long>(success["addedBytes"].get<std::uint64_t>()),
                success["durationMs"].get<long long>());
    Json snapshots = program.call("backup:list-snapshots")["snapshots"];
    // A single snapshot shows that the repositories are separate; a backup sent to an earlier
    // target would be counted there.
    ASSERT_EQ(snapshots.size(), 1u) << test.name;
    EXPECT_EQ(snapshots[0]["id"], finished["snapshotId"]) << test.name;
    EXPECT_EQ(snapshots[0]["counts"]["manuscripts"], 3) << test.name;
  }
  // The WebDAV server holds the repository, encrypted: no manuscript text in it.
  std::error_code error;
  for (fs::recursive_directory_iterator it(home.root() / "dav", error), end; it != end; it.increment(error)) {
    // Searches the stored bytes for a piece of the manuscripts' wording, which must not be
    // readable on the server.
    if (it->is_regular_file()) EXPECT_FALSE(read_file(it->path()).contains("稿子的第")) << it->path();
  }
  // A wrong WebDAV password is a target that does not let us in, said as such.
  Json refused = program.call("backup:test-target", {{"storageKeys", {{"pass", "wrong"}}},
                                                    {"target", cases[0].target}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();
}

TEST(BackupTargetsHeadless, ATargetThatVanishesMidBackupIsWaitedForAndRetriedWhenItReturns) {
  TempHome home;
  seed_world(home, 1 << 20);
  const int port = free_port();
  LoopbackServer rest({"rclone", "serve", "restic", "--addr", "127.0.0.1:" + std::to_string(port),
                       (home.root() / "rest").string()},
                      port);
  ASSERT_TRUE(rest.running());
  BackupProgram program(home);
  program.call("backup:save-settings", {{"target", {{"kind", "rest"}, {"location", loopback(port) + "/"}}},
                                        {"password", kLoopbackPassword}});
  ASSERT_EQ(program.call("backup:test-target")["ok"], true);

  // The server goes while the files are being sent; a run too quick to catch is made
  // again with new bytes.
  bool caught = false;
  for (int attempt = 0; attempt < 4 && !caught; ++attempt) {
    // A new name and a new noise seed on each attempt, because restic does not send bytes it
    // already holds; 96 MiB gives the upload time to be interrupted.
    write_file(workspace_of(home) / "media" / ("take-" + std::to_string(attempt) + ".bin"), noise(96 << 20, 100 + attempt));
    // Taken before the run starts, so that a finish event arriving quickly still counts as new.
    const std::size_t before = program.finished_count();
    // Counts progress events from earlier work. With 12 already received, the wait below passes
    // over 12 and considers the 13th first, so an old "uploading" cannot be taken for this run's.
    std::size_t progress_seen = 0;
    for (const Json& event : program.child().events()) progress_seen += event["event"] == "backup:progress";
    ASSERT_EQ(program.call("backup:run-now")["started"], true);
    std::size_t seen = 0;
    program.child().wait_for_event("backup:progress", [&](const Json& event) {
      return ++seen > progress_seen && event.value("progress", Json::object()).value("phase", "") == "uploading";
    });
    rest.stop();
    Json finished = program.next_finished(before);
    // The backup beat the stop. The server has to come back before the next attempt, or that run
    // would fail without having been cut off in the middle.
    if (finished["ok"] == true) {
      ASSERT_TRUE(rest.start());
      continue;
    }
    caught = true;
    // A lost target is reported as a connection problem, and the state is "waiting-for-target"
    // instead of "failed", with a time for the next try.
    EXPECT_TRUE(finished["error"].get<std::string>().contains("无法连接备份位置")) << finished.dump();
    Json status = program.call("backup:status");
    EXPECT_EQ(status["state"], "waiting-for-target") << status.dump();
    ASSERT_TRUE(status.contains("nextAt"));
    // Back again: the waiting run is retried by itself and goes through.
    ASSERT_TRUE(rest.start());
    // The interrupted run was the finish after `before`, so one more is skipped to reach the
    // retry. No call starts it, and the longer limit leaves room for the delay before it.
    Json retried = program.next_finished(before + 1, 120s);
    EXPECT_EQ(retried["ok"], true) << retried.dump();
    EXPECT_EQ(program.call("backup:status")["state"], "idle");
  }
  // Fails the test if all four attempts completed, since the retry would then never have been
  // exercised.
  EXPECT_TRUE(caught) << "every backup ended before its server could be stopped";
}

// A server that is down makes restic say it cannot open the repository's config file:
// the page must tell the user the server is away, not that there is no repository.
TEST(BackupTargetsHeadless, ARestServerThatIsDownIsSaidToBeUnreachableNotEmpty) {
  TempHome home;
  seed_world(home, 64 << 10);
  const int port = free_port();
  LoopbackServer rest({"rclone", "serve", "restic", "--addr", "127.0.0.1:" + std::to_string(port),
                       (home.root() / "rest").string()},
                      port);
  ASSERT_TRUE(rest.running());
  BackupProgram program(home);
  program.call("backup:save-settings", {{"target", {{"kind", "rest"}, {"location", loopback(port) + "/"}}},
                                        {"password", kLoopbackPassword}});
  ASSERT_EQ(program.call("backup:test-target")["ok"], true);
  // A good backup first: the repository is known to exist and its snapshot id is real, so the
  // errors below can come only from the stopped server.
  Json finished = program.backup_now();
  ASSERT_EQ(finished["ok"], true) << finished.dump();
  rest.stop();

  for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
           {"backup:list-snapshots", Json::object()},
           {"backup:plan-restore", {{"snapshotId", finished["snapshotId"]}, {"scope", {{"kind", "all"}}}}}}) {
    // Listing and planning refuse the call, while the target test further down answers with "ok"
    // false; the wording must be the same either way.
    const std::string said = program.refusal(channel, payload);
    EXPECT_TRUE(said.contains("无法连接备份位置")) << channel << ": " << said;
  }
  Json tested = program.call("backup:test-target");
  EXPECT_EQ(tested["ok"], false);
  EXPECT_TRUE(tested.value("error", "").contains("无法连接备份位置")) << tested.dump();
}

TEST(BackupTargetsHeadless, AFullTargetDiskFailsTheBackupInTheUsersWords) {
  TempHome home;
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path target = home.root() / "small-drive";
  fs::create_directories(target);
  // 3 MiB is enough for the new repository that the target test makes, but not for the world of 8
  // MiB seeded below.
  ASSERT_EQ(::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m,mode=0755"), 0);
  // Unmounts on every way out of the test, a failed ASSERT included. Locals are destroyed in
  // reverse order, so the program ends first, then the mount goes, and only then is the home
  // around it removed. MNT_DETACH works even if something still has a file open there.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{target};
  seed_world(home, 8 << 20);
  BackupProgram program(home);
  program.call("backup:save-settings", {{"target", {{"kind", "folder"}, {"location", (target / "repo").string()}}},
                                        {"password", kLoopbackPassword}});
  ASSERT_EQ(program.call("backup:test-target")["ok"], true);
  Json finished = program.backup_now();
  EXPECT_EQ(finished["ok"], false);
  EXPECT_TRUE(finished["error"].get<std::string>().contains("空间已满")) << finished.dump();
  // The kind is a fixed word that code can test, beside the error text meant for the user.
  EXPECT_EQ(finished["kind"], "target-full") << finished.dump();
  // The status a screen reads later, also after a start, says the same.
  Json status = program.call("backup:status");
  EXPECT_EQ(status["state"], "failed");
  EXPECT_EQ(status["lastFailure"]["kind"], "target-full") << status.dump();
  EXPECT_EQ(status["lastFailure"]["error"], finished["error"]) << status.dump();
  // The first program is ended fully before another starts in the same home, so the second can
  // know of the failure only from what was stored.
  EXPECT_EQ(program.child().finish(60s), 0);
  BackupProgram again(home);
  EXPECT_EQ(again.call("backup:status")["lastFailure"]["kind"], "target-full");
}

TEST(BackupTargetsHeadless, ADamagedSnapshotIsNamedByTheCheck) {
  TempHome home;
  seed_world(home, 2 << 20);
  BackupProgram program(home);
  const fs::path repository = home.root() / "repo";
  program.call("backup:save-settings", {{"target", {{"kind", "folder"}, {"location", repository.string()}}},
                                        {"password", kLoopbackPassword}});
  ASSERT_EQ(program.call("backup:test-target")["ok"], true);
  Json finished = program.backup_now();
  ASSERT_EQ(finished["ok"], true) << finished.dump();
  const std::string id = finished["snapshotId"];
  // A clean check before the damage, so that the later result can be put down to the changed
  // bytes.
  EXPECT_EQ(program.call("backup:check", {{"snapshotId", id}}), (Json{{"damaged", Json::array()}, {"ok", true}}));

  // Bytes in the middle of the largest pack turned over.
  fs::path largest;
  // restic keeps its pack files below "data". The largest is the one most likely to hold file
  // contents of this single snapshot.
  for (const auto& entry : fs::recursive_directory_iterator(repository / "data")) {
    if (entry.is_regular_file() && (largest.empty() || entry.file_size() > fs::file_size(largest))) largest = entry.path();
  }
  ASSERT_FALSE(largest.empty());
  // restic writes its packs read-only, so the owner's write bit is added, leaving the other bits
  // alone, before the file can be rewritten.
  fs::permissions(largest, fs::perms::owner_write, fs::perm_options::add);
  std::string bytes = read_file(largest);
  // Inverting guarantees that each of the 64 bytes changes, and the length stays the same, so the
  // damage shows only when contents are read. In a pack of 2,097,152 bytes these are bytes
  // 1,048,576 to 1,048,639. The range stays inside a file of 128 bytes or more.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  write_file(largest, bytes);

  Json checked = program.call("backup:check", {{"snapshotId", id}});
  EXPECT_EQ(checked["ok"], false) << checked.dump();
  EXPECT_EQ(checked["damaged"], Json::array({id})) << checked.dump();
  EXPECT_TRUE(checked["error"].get<std::string>().contains("1 个快照已损坏")) << checked.dump();
  // Without an id the check must find the same snapshot by itself.
  EXPECT_EQ(program.call("backup:check")["damaged"], Json::array({id}));
}

}  // namespace
}  // namespace vantor::testing::backup
