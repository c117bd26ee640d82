#include "cli_runtime/verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/sandbox.h"
#include "persistence/store_access.h"
#include "platform/desktop_test_support.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::verify {
namespace {

using types::CliExecutionRecord;
using types::CliExecutionStatus;
using types::CliVerificationStatus;
using types::CliVerifyRule;

// The launch rules a record carries in its metadata.
Json verify_launch_rules(const char* backend, const char* mode, const std::string& root) {
  sandbox::CliSandboxSpec launch_rules;
  launch_rules.backend = backend;
  launch_rules.mode = mode;
  launch_rules.root_path = root;
  launch_rules.allow_read_paths = {root};
  launch_rules.allow_write_paths = {root};
  return sandbox::sandbox_metadata(launch_rules);
}

store::AppStore verify_store_with_mode(std::optional<std::string> mode) {
  store::AppStore store;
  if (mode) store.settings = Json{{"cli_runtime_execution_mode", *mode}};
  return store;
}

struct VerifyWorld {
  testing::TempHome home;
  AppState state;
  // The launch rules the execution ran under; unconfined unless a test says otherwise.
  std::optional<Json> launch_rules = verify_launch_rules("none", "unrestricted", home.root().string());

  explicit VerifyWorld(std::optional<std::string> mode = std::nullopt)
      : state(home.root() / "vantor-state.json", verify_store_with_mode(std::move(mode))) {}

  // A finished execution whose logs hold the given outputs (none when null).
  CliExecutionRecord finished(const char* out, const char* err, std::optional<std::int32_t> exit_code = 0) {
    CliExecutionRecord record;
    record.id = "cli-exec-7";
    record.cwd = home.root().string();
    record.status = CliExecutionStatus::completed;
    record.exit_code = exit_code;
    if (launch_rules) record.metadata = Json{{"sandbox", *launch_rules}};
    if (out) {
      record.stdout_path = (home.root() / "7.out").string();
      std::ofstream(*record.stdout_path) << out;
    }
    if (err) {
      record.stderr_path = (home.root() / "7.err").string();
      std::ofstream(*record.stderr_path) << err;
    }
    return record;
  }
};

CliVerifyRule verify_contains(std::optional<std::string> stream, std::string text) {
  return CliVerifyRule{CliVerifyRule::OutputContains{std::move(stream), std::move(text)}};
}
CliVerifyRule verify_schema(std::optional<std::string> stream, std::vector<std::string> keys) {
  return CliVerifyRule{CliVerifyRule::JsonSchema{std::move(stream), std::move(keys)}};
}

TEST(CliVerification, EachRuleKindPassesOrFailsOnWhatItExamines) {
  VerifyWorld world;
  std::filesystem::create_directories(world.home.root() / "out");
  std::ofstream(world.home.root() / "out" / "a.txt") << "x";
  std::filesystem::create_symlink(world.home.root() / "nowhere", world.home.root() / "dangling");
  struct Case {
    const char* out;
    const char* err;
    std::optional<std::int32_t> exit_code;
    CliVerifyRule rule;
    CliVerificationStatus status;
    std::string summary;
  };
  const std::string root = world.home.root().string();
  const std::vector<Case> cases{
      {"", "", 0, CliVerifyRule{CliVerifyRule::ExitCode{}}, CliVerificationStatus::passed, "退出码校验通过：0"},
      {"", "", 3, CliVerifyRule{CliVerifyRule::ExitCode{3}}, CliVerificationStatus::passed, "退出码校验通过：3"},
      {"", "", std::nullopt, CliVerifyRule{CliVerifyRule::ExitCode{}}, CliVerificationStatus::failed,
       "退出码校验失败：期望 0，实际 unknown"},
      {"", "", 0, CliVerifyRule{CliVerifyRule::FileExists{"out/a.txt"}}, CliVerificationStatus::passed,
       "产物存在：" + root + "/out/a.txt"},
      {"", "", 0, CliVerifyRule{CliVerifyRule::FileExists{root + "/out"}}, CliVerificationStatus::passed,
       "产物存在：" + root + "/out"},
      {"", "", 0, CliVerifyRule{CliVerifyRule::FileExists{"dangling"}}, CliVerificationStatus::failed,
       "未找到产物：" + root + "/dangling"},
      {nullptr, nullptr, 0, verify_contains(std::nullopt, ""), CliVerificationStatus::passed, "输出命中关键字："},
      {"done", "warn", 0, verify_contains(" STDERR ", "done"), CliVerificationStatus::failed, "输出未命中关键字：done"},
      {"done", "warn", 0, verify_contains("both", "done\nwarn"), CliVerificationStatus::passed,
       "输出命中关键字：done\nwarn"},
      {"{\"a\":1}", "warning", 0, verify_schema(std::nullopt, {"a"}), CliVerificationStatus::failed,
       "JSON 校验失败：输出不是合法 JSON 对象"},
      {"{\"a\":1}", "warning", 0, verify_schema("stdout", {"a"}), CliVerificationStatus::passed, "JSON 校验通过：1 个 key"},
      {"[1,2]", "", 0, verify_schema(std::nullopt, {"a", "b"}), CliVerificationStatus::failed,
       "JSON 校验失败：缺少 key a, b"},
      {"[1,2]", "", 0, verify_schema(std::nullopt, {}), CliVerificationStatus::passed, "JSON 校验通过：0 个 key"},
      {"", "", 0, verify_schema(std::nullopt, {}), CliVerificationStatus::failed, "JSON 校验失败：输出不是合法 JSON 对象"},
      {"{\"a\":null}", "", 0, verify_schema(std::nullopt, {"a"}), CliVerificationStatus::passed, "JSON 校验通过：1 个 key"},
      {"", "", 0, CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "test -f out/a.txt"}, std::nullopt}},
       CliVerificationStatus::passed, "自定义校验命令执行成功"},
      {"", "", 0, CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "test -f a.txt || exit 4"}, "out"}},
       CliVerificationStatus::passed, "自定义校验命令执行成功"},
      {"", "", 0, CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "exit 4"}, std::nullopt}},
       CliVerificationStatus::failed, "自定义校验命令失败：退出码 4"},
      {"", "", 0, CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "kill -9 $$"}, std::nullopt}},
       CliVerificationStatus::failed, "自定义校验命令失败：退出码 unknown"},
  };
  for (const auto& c : cases) {
    auto outcome = run_cli_verification(world.state, world.finished(c.out, c.err, c.exit_code), {c.rule});
    ASSERT_TRUE(outcome) << c.summary << ": " << outcome.error();
    ASSERT_EQ(outcome->verifications.size(), 1u);
    EXPECT_EQ(outcome->verifications[0].status, c.status) << c.summary;
    EXPECT_EQ(outcome->verifications[0].summary, c.summary);
    EXPECT_EQ(outcome->execution.verification_status, c.status) << c.summary;
  }
}

TEST(CliVerification, OverallStatusSummaryAndStoreEffects) {
  VerifyWorld world;
  auto record = world.finished("ok", "");
  ASSERT_TRUE(process_store::upsert_cli_execution_record(world.state, record));
  auto outcome = run_cli_verification(
      world.state, record,
      {CliVerifyRule{CliVerifyRule::ExitCode{}}, verify_contains(std::nullopt, "missing"), verify_contains(std::nullopt, "ok")});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->summary, "校验失败：2/3 通过。输出未命中关键字：missing");
  EXPECT_EQ(outcome->verifications[0].detail, (Json{{"actual", 0}, {"expected", 0}}));
  auto stored = *persistence::with_store(world.state, [](const store::AppStore& s) { return s; });
  EXPECT_EQ(stored.cli_executions.at(0).verification_status, CliVerificationStatus::failed);
  EXPECT_EQ(stored.cli_verifications.size(), 3u);

  // No rules: skipped, and the earlier records stay.
  auto skipped = run_cli_verification(world.state, record, {});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->summary, "未提供校验规则，跳过结果校验");
  EXPECT_EQ(skipped->execution.verification_status, CliVerificationStatus::skipped);
  stored = *persistence::with_store(world.state, [](const store::AppStore& s) { return s; });
  EXPECT_EQ(stored.cli_verifications.size(), 3u);

  auto passed = run_cli_verification(world.state, record, {CliVerifyRule{CliVerifyRule::ExitCode{}}});
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->summary, "校验通过：1 条规则全部通过");
}

TEST(CliVerification, ErrorsEndTheRunAndStoreNothing) {
  VerifyWorld world;
  auto running = world.finished("", "");
  running.status = CliExecutionStatus::running;
  EXPECT_EQ(run_cli_verification(world.state, running, {}).error().message(), "cli execution is not finished yet");

  struct Case {
    CliVerifyRule rule;
    std::string error_part;
  };
  const std::vector<Case> cases{
      {CliVerifyRule{CliVerifyRule::CustomCommand{{}, std::nullopt}}, "custom verification command requires argv[0]"},
      {CliVerifyRule{CliVerifyRule::CustomCommand{{"/no/such/checker"}, std::nullopt}}, "/no/such/checker"},
      {CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/true"}, "missing-folder"}}, "No such file"},
  };
  for (const auto& c : cases) {
    auto outcome = run_cli_verification(world.state, world.finished("", ""), {CliVerifyRule{CliVerifyRule::ExitCode{}}, c.rule});
    ASSERT_FALSE(outcome) << c.error_part;
    EXPECT_NE(outcome.error().message().find(c.error_part), std::string::npos) << outcome.error();
  }
  // A log that cannot be read at all (here a folder) ends the run.
  auto broken = world.finished(nullptr, "");
  broken.stdout_path = world.home.root().string();
  EXPECT_EQ(run_cli_verification(world.state, broken, {}).error().message(), "Is a directory (os error 21)");
  auto stored = *persistence::with_store(world.state, [](const store::AppStore& s) { return s; });
  EXPECT_TRUE(stored.cli_executions.empty());
  EXPECT_TRUE(stored.cli_verifications.empty());
}

TEST(CliVerification, LogsThatAreNotUtf8AreReadLossily) {
  VerifyWorld world;
  auto record = world.finished("ok\xC3 \xFF tail", "");
  auto outcome = run_cli_verification(world.state, record, {verify_contains("stdout", "ok\xEF\xBF\xBD \xEF\xBF\xBD tail")});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->verifications.at(0).status, CliVerificationStatus::passed);
  EXPECT_EQ(read_optional_text(std::nullopt).value(), "");
  EXPECT_EQ(read_optional_text((world.home.root() / "missing.log").string()).value(), "");
}

TEST(CliVerification, ACustomCommandThatOutlivesItsLimitFails) {
  VerifyWorld world;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = run_cli_verification(
      world.state, world.finished("", ""),
      {CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "sleep 30"}, std::nullopt}}},
      std::chrono::milliseconds(1000));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  const auto& record = outcome->verifications.at(0);
  EXPECT_EQ(record.status, CliVerificationStatus::failed);
  EXPECT_EQ(record.summary, "自定义校验命令超时：1 秒内未结束");
  EXPECT_EQ(record.detail->at("exitCode"), Json());
  EXPECT_EQ(record.detail->at("timedOut"), true);
}

TEST(CliVerification, ACustomCommandThePolicyWouldHoldDoesNotRun) {
  VerifyWorld world;
  auto outcome = run_cli_verification(
      world.state, world.finished("", ""),
      {CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "touch ran.txt", "https://example.test/x"},
                                                  std::nullopt}}});
  ASSERT_TRUE(outcome) << outcome.error();
  const auto& record = outcome->verifications.at(0);
  EXPECT_EQ(record.status, CliVerificationStatus::failed);
  EXPECT_EQ(record.summary, "自定义校验命令需要额外权限，未执行：网络访问");
  EXPECT_EQ(record.detail->at("requestedPermissions").at("network"), true);
  EXPECT_EQ(record.detail->at("exitCode"), Json());
  EXPECT_FALSE(std::filesystem::exists(world.home.root() / "ran.txt"));
}

TEST(CliVerification, CustomCommandsRunConfinedLikeTheirExecution) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  VerifyWorld world;
  const auto workspace = world.home.root() / "ws";
  const auto outside = world.home.root() / "outside";
  std::filesystem::create_directories(workspace);
  std::filesystem::create_directories(outside);
  world.launch_rules = verify_launch_rules("bwrap", "managed", workspace.string());
  auto record = world.finished("done", "");
  record.cwd = workspace.string();
  ASSERT_TRUE(process_store::upsert_cli_execution_record(world.state, record));

  const std::string outside_file = (outside / "escaped.txt").string();
  auto outcome = run_cli_verification(
      world.state, record,
      {CliVerifyRule{CliVerifyRule::ExitCode{}},
       CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "echo x > '" + outside_file + "'"}, std::nullopt}},
       CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "echo x > inside.txt"}, std::nullopt}}});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->summary.starts_with("校验失败：2/3 通过。自定义校验命令失败：退出码 ")) << outcome->summary;
  EXPECT_EQ(outcome->execution.verification_status, CliVerificationStatus::failed);
  EXPECT_FALSE(std::filesystem::exists(outside_file));
  EXPECT_TRUE(std::filesystem::exists(workspace / "inside.txt"));

  // A record without launch rules is confined by the configured mode: the default
  // confines, the unrestricted mode does not.
  for (const auto& [mode, escapes] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, false}, {"unrestricted", true}}) {
    VerifyWorld plain(mode);
    plain.launch_rules.reset();
    const auto target = plain.home.root() / "elsewhere" / "f.txt";
    std::filesystem::create_directories(target.parent_path());
    auto execution = plain.finished("", "");
    execution.cwd = (plain.home.root() / "ws").string();
    std::filesystem::create_directories(execution.cwd);
    auto checked = run_cli_verification(
        plain.state, execution,
        {CliVerifyRule{CliVerifyRule::CustomCommand{{"/bin/sh", "-c", "touch '" + target.string() + "'"}, std::nullopt}}});
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(std::filesystem::exists(target), escapes) << mode.value_or("default");
  }
}

TEST(CliVerification, AConfinedCustomCommandWithoutBwrapDoesNotRun) {
  VerifyWorld world;
  world.launch_rules = verify_launch_rules("bwrap", "host_compatible", world.home.root().string());
  const auto bin = world.home.root() / "bin-without-bwrap";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/bin/sh", bin / "sh");
  Result<CliVerificationOutcome> outcome = fail("not run");
  {
    testing::ScopedEnvironment path;
    path.set("PATH", bin.string());
    outcome = run_cli_verification(
        world.state, world.finished("", ""),
        {CliVerifyRule{CliVerifyRule::CustomCommand{{"sh", "-c", "touch ran.txt"}, std::nullopt}}});
  }
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), sandbox::kSandboxUnavailableError);
  EXPECT_FALSE(std::filesystem::exists(world.home.root() / "ran.txt"));
}

}  // namespace
}  // namespace vantor::cli_runtime::verify
