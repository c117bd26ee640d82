/*
 * Runs the real program headless as a child process on a temporary home and judges it by its
 * answers, events, exit code and the files it leaves. Most tests write the store or model
 * configuration first, since start-up reads them, then start a child, send requests carrying an
 * id, and call finish() for the exit code. Events and files are mostly checked after that, when
 * the child can no longer change them. Starts that share one TempHome see what the earlier run
 * left behind, which is how the recovery and restart tests work.
 */
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;

// The folder of the store file, the model configuration and the logs.
fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }

// A model configuration beside the store keeps the first start from asking the cloud
// service for default models.
void seed_model_config(const testing::TempHome& home) {
  // The folder has to exist first, because an ofstream creates a file but no parent folders.
  fs::create_directories(vantor_folder(home));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a child can read it.
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(Json::object()));
}

// Lists one level only, in no particular order. A missing folder sets the error code and gives an
// empty list, so an emptiness check holds whether or not the program made the folder.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) files.push_back(entry.path());
  return files;
}

// A file that cannot be opened reads as an empty string, without an error.
std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HeadlessStart, UnknownChannelAnswersTheErrorAndEndOfInputExitsCleanly) {
  testing::TempHome home;
  seed_model_config(home);
  testing::HeadlessChild child(home);
  Json answer = child.request(1, "ipc_invoke", Json{{"channel", "nope:x"}});
  // Compares the whole object, so an extra or missing key fails as well as a wrong text.
  EXPECT_EQ(answer, (Json{{"id", 1}, {"error", "Vantor host does not recognize channel `nope:x`."}, {"errorKind", "unknown_channel"}}));
  EXPECT_EQ(child.finish(), 0);

  // The setup step announced the indexing status; start-up made the logs and receipt.
  bool indexing = false;
  for (const Json& event : child.events()) indexing = indexing || event["event"] == "indexing:status";
  EXPECT_TRUE(indexing);
  EXPECT_TRUE(fs::is_directory(vantor_folder(home) / "logs" / "current"));
  Json receipt = *parse_json(read_whole_file(vantor_folder(home) / "diagnostic-reports" / "runtime-state.json"));
  // A killed run leaves true in this field, as the next test shows, so false means the orderly
  // exit has updated the receipt.
  EXPECT_EQ(receipt["uncleanShutdown"], false) << receipt;
  EXPECT_TRUE(files_in(vantor_folder(home) / "diagnostic-reports" / "pending").empty());
}

TEST(HeadlessStart, AKilledRunLeadsToARecoveryReportAtTheNextStart) {
  testing::TempHome home;
  seed_model_config(home);
  {
    // Spawned directly and not through HeadlessChild, because this run must end by a signal to its
    // process group instead of finish().
    platform::process::ProcessOptions options;
    options.argv = {vantor::testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child->write_stdin(R"({"id":1,"command":"ipc_invoke","args":{"channel":"nope:x"}})" "\n"));
    // Once it answers, start-up is over and the run is under way.
    std::optional<std::string> line;
    // Events share standard output with answers, so lines are skipped until the one with id 1.
    // Each read waits up to 10 seconds, and a timeout ends the test.
    do {
      line = child->read_stdout_line(std::chrono::seconds(10));
      ASSERT_TRUE(line);
    } while (line->find("\"id\":1") == std::string::npos);
    // SIGKILL cannot be caught, so the child gets no chance to mark its run as ended. The wait()
    // that follows makes sure it is gone before the receipt is read and the next start uses the
    // same home.
    child->kill_group(SIGKILL);
    child->wait();
  }
  Json receipt = *parse_json(read_whole_file(vantor_folder(home) / "diagnostic-reports" / "runtime-state.json"));
  EXPECT_EQ(receipt["uncleanShutdown"], true) << receipt;

  // This start finds the receipt with uncleanShutdown still true and turns it into one pending
  // report plus an event.
  testing::HeadlessChild next(home);
  (void)next.request(2, "ipc_invoke", Json{{"channel", "nope:y"}});
  EXPECT_EQ(next.finish(), 0);
  std::optional<Json> pending;
  for (const Json& event : next.events()) {
    if (event["event"] == "diagnostics:report-pending") pending = event["payload"];
  }
  ASSERT_TRUE(pending);
  EXPECT_EQ((*pending)["trigger"], "startup_recovery");
  auto reports = files_in(vantor_folder(home) / "diagnostic-reports" / "pending");
  ASSERT_EQ(reports.size(), 1u);

  // The clean end of that second run leaves nothing for a third.
  testing::HeadlessChild third(home);
  (void)third.request(3, "ipc_invoke", Json{{"channel", "nope:z"}});
  EXPECT_EQ(third.finish(), 0);
  for (const Json& event : third.events()) EXPECT_NE(event["event"], "diagnostics:report-pending");
  // Still 1: the report from the second start stays in the folder and the third start adds none.
  EXPECT_EQ(files_in(vantor_folder(home) / "diagnostic-reports" / "pending").size(), 1u);
}

TEST(HeadlessStart, FailedStartUpStepsReachTheHostLog) {
  testing::TempHome home;
  fs::create_directories(vantor_folder(home));
  // Valid JSON of the wrong shape: providers is a number where an array is required, so parsing
  // succeeds and the load step is what fails.
  std::ofstream(vantor_folder(home) / "model-config.json") << R"({"providers": 5, "routes": {}})";
  testing::HeadlessChild child(home);
  // No request is sent. Exit code 0 shows that a failed model configuration does not stop the
  // start.
  EXPECT_EQ(child.finish(), 0);

  std::ifstream log(vantor_folder(home) / "logs" / "current" / "host.ndjson");
  std::optional<Json> failure;
  // The log holds one JSON record per line, and every line up to the end must parse, not just the
  // one looked for.
  for (std::string line; std::getline(log, line);) {
    auto record = parse_json(line);
    ASSERT_TRUE(record) << line;
    if ((*record)["event"] == "startup.model_config_load_failed") failure = *record;
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ((*failure)["level"], "warn");
  EXPECT_EQ((*failure)["source"], "host");
  EXPECT_EQ((*failure)["category"], "model_config");
  // The message is a prefix followed by the same text that stands alone in fields.error, so the
  // two change together.
  EXPECT_EQ((*failure)["message"], "[Vantor model config] model-config.json providers must be an array");
  EXPECT_EQ((*failure)["fields"], (Json{{"error", "model-config.json providers must be an array"}}));
}

TEST(HeadlessStart, ASettingsFolderThatCannotBeMadeIsNamedAtEachSaveWithWhatToDo) {
  testing::TempHome home;
  // ~/.config is a plain file, so ~/.config/Vantor cannot be made.
  fs::remove_all(home.config());
  // The folder had to be removed first, since an ofstream cannot open a path that is a folder.
  // With a plain file here, creating anything beneath it fails.
  std::ofstream(home.config()) << "not a folder\n";
  testing::HeadlessChild child(home);
  const std::string folder = (home.config() / "Vantor").string();
  // Saves twice, because the second attempt must give the full explanation again and not a shorter
  // or different error.
  for (int id = 1; id <= 2; ++id) {
    const Json answer = child.request(id, "ipc_invoke",
                                      Json{{"channel", "db:save-settings"},
                                           {"payload", {{"workspace_dir", (home.home() / "Vantor").string()}}}});
    const std::string error = answer.value("error", "");
    // The prefix stops at the opening bracket; the reason that follows it is left open by this
    // check.
    EXPECT_TRUE(error.starts_with("无法保存设置：设置文件夹“" + folder + "”无法创建（")) << answer.dump();
    EXPECT_NE(error.find("请确认它的上级文件夹存在、是文件夹并且可以写入"), std::string::npos) << error;
  }
  // Nothing was taken as saved.
  const Json settings = child.request(3, "ipc_invoke", Json{{"channel", "db:get-settings"}})["ok"];
  // The path compared is the one both refused saves sent. The value actually in force is not
  // pinned down.
  EXPECT_NE(settings.value("workspace_dir", ""), (home.home() / "Vantor").string());
  EXPECT_EQ(child.finish(), 0);
}

TEST(HeadlessStart, ASignInKeptInAnOlderStoreMovesToTheSignInCacheAndIsAnnounced) {
  testing::TempHome home;
  seed_model_config(home);
  // The session is JSON text inside a string setting, not a nested object, hence the raw string.
  Json settings = {{"vantor_auth_session_json",
                    R"({"accessToken":"tok-legacy-123","user":{"id":"u1"}})"}};
  std::ofstream(vantor_folder(home) / "vantor-state.json") << dump_pretty(Json{{"settings", settings}});
  testing::HeadlessChild child(home);
  // Any answer comes after the setup step's events.
  (void)child.request(1, "ipc_invoke", Json{{"channel", "nope:x"}});
  EXPECT_EQ(child.finish(), 0);

  // Both halves of the move are checked: the token is in the new file and gone from the store.
  EXPECT_NE(read_whole_file(vantor_folder(home) / "auth-state.json").find("tok-legacy-123"), std::string::npos);
  EXPECT_EQ(read_whole_file(vantor_folder(home) / "vantor-state.json").find("tok-legacy-123"), std::string::npos);
  std::optional<Json> announced;
  for (const Json& event : child.events()) {
    if (event["event"] == "auth:state-changed") announced = event["payload"];
  }
  ASSERT_TRUE(announced);
  EXPECT_EQ((*announced)["loggedIn"], true);
  // The page learns that someone is signed in, but the token itself must not travel in the event.
  EXPECT_EQ(announced->dump().find("tok-legacy-123"), std::string::npos);
}

TEST(HeadlessStart, ABoundAccountSecretMovesOutOfTheStoreAndSurvivesRestarts) {
  testing::TempHome home;
  seed_model_config(home);
  Json binding = {{"id", "b1"}, {"name", "n"}, {"appId", "wx1"}, {"secret", "s3cret-value"},
                  {"createdAt", "1"}, {"updatedAt", "1"}, {"isActive", true}};
  std::ofstream(vantor_folder(home) / "vantor-state.json")
      << dump_pretty(Json{{"wechatOfficialBindings", Json::array({binding})}});
  // The first run moves the secret. The second starts from the already moved state and must
  // neither lose it nor write it back into the store.
  for (int run = 0; run < 2; ++run) {
    testing::HeadlessChild child(home);
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(read_whole_file(vantor_folder(home) / "vantor-state.json").find("s3cret-value"), std::string::npos);
    EXPECT_NE(read_whole_file(vantor_folder(home) / "credentials.json").find("s3cret-value"), std::string::npos) << run;
  }
}

TEST(HeadlessStart, DirectCommandsAndSystemChannelsAnswerThroughTheShell) {
  testing::TempHome home;
  seed_model_config(home);
  testing::HeadlessChild child(home);
  // This request and spaces_list are commands of their own, without arguments, while the app: and
  // debug: channels travel inside ipc_invoke.
  Json runner = child.request(1, "kestrix_runner_status");
  ASSERT_TRUE(runner.contains("ok")) << runner;
  EXPECT_EQ(runner["ok"]["intervalMinutes"], 20);
  EXPECT_EQ(runner["ok"]["scheduledTasks"], Json::object());
  Json spaces = child.request(2, "spaces_list");
  EXPECT_TRUE(spaces.contains("ok")) << spaces;
  Json migration = child.request(3, "ipc_invoke", Json{{"channel", "app:startup-migration-status"}});
  ASSERT_TRUE(migration.contains("ok")) << migration;
  EXPECT_EQ(migration["ok"]["status"], "not-needed");
  Json summary = child.request(4, "ipc_invoke", Json{{"channel", "debug:get-runtime-summary"}});
  EXPECT_TRUE(summary.contains("ok") && summary["ok"].is_object()) << summary;
  // An unknown command gets an error answer and the child keeps running, as the exit code 0
  // afterwards shows.
  Json unknown = child.request(5, "no_such_command");
  EXPECT_TRUE(unknown.contains("error")) << unknown;
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::app
