#include "cli_runtime/verify.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "cli_runtime/process_store.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::verify {
namespace {

using types::CliExecutionRecord;
using types::CliExecutionStatus;
using types::CliVerificationStatus;
using types::CliVerifyRule;

struct VerifyWorld {
  testing::TempHome home;
  AppState state{home.root() / "vantor-state.json", AppStore{}};

  // A finished execution whose logs hold the given outputs (none when null).
  CliExecutionRecord finished(const char* out, const char* err, std::optional<std::int32_t> exit_code = 0) {
    CliExecutionRecord record;
    record.id = "cli-exec-7";
    record.cwd = home.root().string();
    record.status = CliExecutionStatus::completed;
    record.exit_code = exit_code;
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
  auto stored = *persistence::with_store(world.state, [](const AppStore& s) { return s; });
  EXPECT_EQ(stored.cli_executions.at(0).verification_status, CliVerificationStatus::failed);
  EXPECT_EQ(stored.cli_verifications.size(), 3u);

  // No rules: skipped, and the earlier records stay.
  auto skipped = run_cli_verification(world.state, record, {});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->summary, "未提供校验规则，跳过结果校验");
  EXPECT_EQ(skipped->execution.verification_status, CliVerificationStatus::skipped);
  stored = *persistence::with_store(world.state, [](const AppStore& s) { return s; });
  EXPECT_EQ(stored.cli_verifications.size(), 3u);

  auto passed = run_cli_verification(world.state, record, {CliVerifyRule{CliVerifyRule::ExitCode{}}});
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->summary, "校验通过：1 条规则全部通过");
}

TEST(CliVerification, ErrorsEndTheRunAndStoreNothing) {
  VerifyWorld world;
  auto running = world.finished("", "");
  running.status = CliExecutionStatus::running;
  EXPECT_EQ(run_cli_verification(world.state, running, {}).error(), "cli execution is not finished yet");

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
    EXPECT_NE(outcome.error().find(c.error_part), std::string::npos) << outcome.error();
  }
  // A log that cannot be read at all (here a folder) ends the run.
  auto broken = world.finished(nullptr, "");
  broken.stdout_path = world.home.root().string();
  EXPECT_EQ(run_cli_verification(world.state, broken, {}).error(), "Is a directory (os error 21)");
  auto stored = *persistence::with_store(world.state, [](const AppStore& s) { return s; });
  EXPECT_TRUE(stored.cli_executions.empty());
  EXPECT_TRUE(stored.cli_verifications.empty());
}

}  // namespace
}  // namespace vantor::cli_runtime::verify
