#include "cli_runtime/executor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_runtime/process_store.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::executor {
namespace {

using types::CliExecuteRequest;
using types::CliExecutionStatus;
using types::CliVerificationStatus;
using types::CliVerifyRule;

struct ExecutorWorld {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<shell::ManagedAppHandle> app;

  explicit ExecutorWorld(Json settings = Json::object()) {
    AppStore store;
    store.settings = std::move(settings);
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<shell::ManagedAppHandle>(recorder, state);
  }

  // The envelopes of the CLI events, in order.
  std::vector<Json> cli_events() const {
    std::vector<Json> out;
    for (const Json& envelope : recorder->payloads_of("runtime:event")) {
      const Json* type = json_member(&envelope, "eventType");
      if (type && type->is_string() && type->get<std::string>().starts_with("runtime:cli-")) out.push_back(envelope);
    }
    return out;
  }
  std::vector<std::string> status_reasons() const {
    std::vector<std::string> out;
    for (const Json& envelope : cli_events()) {
      if (envelope["eventType"] != "runtime:cli-execution-status") continue;
      const Json& reason = envelope["payload"]["reason"];
      out.push_back(reason.is_string() ? reason.get<std::string>() : "<null>");
    }
    return out;
  }
  std::vector<types::CliExecutionRecord> executions() const {
    return *persistence::with_store(*state, [](const AppStore& s) { return s.cli_executions; });
  }
  std::vector<types::CliVerificationRecord> verifications() const {
    return *persistence::with_store(*state, [](const AppStore& s) { return s.cli_verifications; });
  }
};

CliExecuteRequest shell_request(std::string script) {
  CliExecuteRequest request;
  request.argv = {"/bin/sh", "-c", std::move(script)};
  return request;
}

std::string executor_test_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CliExecutor, ForegroundRunIsRecordedWithItsLogsAndEvents) {
  ExecutorWorld world;
  auto request = shell_request("printf 'hello\\nworld'; printf 'warn' >&2");
  request.session_id = "   ";
  auto record = execute_cli_command(*world.app, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, CliExecutionStatus::completed);
  EXPECT_EQ(record->exit_code, 0);
  EXPECT_EQ(record->session_id, "cli-runtime");
  EXPECT_TRUE(record->id.starts_with("cli-exec-"));
  EXPECT_TRUE(record->finished_at.has_value());
  EXPECT_EQ(record->verification_status, CliVerificationStatus::unknown);
  EXPECT_EQ(record->environment_id, "cli-env-app-global");
  ASSERT_TRUE(record->stdout_path && record->stderr_path);
  EXPECT_TRUE(record->stdout_path->ends_with("cli-runtime/logs/" + record->id + ".stdout.log"));
  EXPECT_EQ(executor_test_read(*record->stdout_path), "hello\nworld");
  EXPECT_EQ(executor_test_read(*record->stderr_path), "warn");
  // Nothing is presented as confined while no sandbox backend exists.
  const Json& sandbox = (*record->metadata)["sandbox"];
  EXPECT_EQ(sandbox["backend"], "policy");
  EXPECT_EQ(sandbox["mode"], "host_compatible");

  const auto stored = world.executions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, CliExecutionStatus::completed);

  std::vector<std::string> kinds;
  for (const Json& envelope : world.cli_events()) kinds.push_back(envelope["eventType"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"runtime:cli-execution-started", "runtime:cli-execution-log",
                                             "runtime:cli-execution-log", "runtime:cli-execution-log",
                                             "runtime:cli-execution-status"}));
  const auto events = world.cli_events();
  EXPECT_EQ(events[1]["payload"]["content"], "hello\n");
  EXPECT_EQ(events[2]["payload"]["content"], "world");
  EXPECT_EQ(events[3]["payload"]["stream"], "stderr");
  EXPECT_EQ(events[0]["sessionId"], "cli-runtime");
  EXPECT_EQ(world.status_reasons(), std::vector<std::string>{"process exited successfully"});
}

TEST(CliExecutor, ManagedRunAnswersTheSnapshotOrTheReasonItFailed) {
  ExecutorWorld world;
  auto ok = run_managed_cli_command(*world.app, *world.state, shell_request("echo done"), 8000);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->stdout_tail, "done\n");
  EXPECT_EQ(ok->execution.status, CliExecutionStatus::completed);

  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases{
      {"echo oops >&2; exit 1", "oops"},
      {"echo only-stdout; exit 4", "only-stdout"},
      {"exit 1", "cli execution failed with exit code 1"},
      {"kill -9 $$", "cli execution failed"},
  };
  for (const auto& c : cases) {
    auto failed = run_managed_cli_command(*world.app, *world.state, shell_request(c.script), 8000);
    ASSERT_FALSE(failed) << c.script;
    EXPECT_EQ(failed.error(), c.error) << c.script;
  }
  auto missing = run_managed_cli_command(*world.app, *world.state,
                                         CliExecuteRequest{.argv = {"/no/such/program"}}, 8000);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/no/such/program"), std::string::npos);
  const auto stored = world.executions();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().status, CliExecutionStatus::failed);
  EXPECT_FALSE(stored.back().exit_code.has_value());
}

TEST(CliExecutor, VerificationRulesDecideTheManagedRunAndAreStored) {
  ExecutorWorld world;
  auto request = shell_request("mkdir -p out && echo made > out/a.txt && echo '{\"a\":1}'");
  request.cwd = (world.home.root() / "work").string();
  std::filesystem::create_directories(*request.cwd);
  request.verification_rules = {CliVerifyRule{CliVerifyRule::ExitCode{}},
                                CliVerifyRule{CliVerifyRule::FileExists{"out/a.txt"}}};
  auto passed = run_managed_cli_command(*world.app, *world.state, request, 8000);
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(passed->execution.verification_status, CliVerificationStatus::passed);
  ASSERT_EQ(passed->verifications.size(), 2u);
  EXPECT_EQ(passed->verifications[1].summary,
            "产物存在：" + (std::filesystem::path(*request.cwd) / "out/a.txt").string());

  request.verification_rules.push_back(CliVerifyRule{CliVerifyRule::FileExists{"out/missing.mp4"}});
  auto failed = run_managed_cli_command(*world.app, *world.state, request, 8000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "未找到产物：" + (std::filesystem::path(*request.cwd) / "out/missing.mp4").string());
  // The run itself completed; only its verification failed.
  const auto stored = world.executions();
  EXPECT_EQ(stored.back().status, CliExecutionStatus::completed);
  EXPECT_EQ(stored.back().verification_status, CliVerificationStatus::failed);
  EXPECT_EQ(world.verifications().size(), 5u);
  EXPECT_EQ(world.status_reasons().back(), "校验失败：2/3 通过。未找到产物：" +
                                                (std::filesystem::path(*request.cwd) / "out/missing.mp4").string());
}

}  // namespace
}  // namespace vantor::cli_runtime::executor
