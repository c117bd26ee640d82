#include "tools/shell/verification_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_runtime/types/enums.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "tools/shell/shell_tool.h"

namespace vantor::tools::shell {
namespace {

using cli_runtime::types::CliVerificationRecord;
using cli_runtime::types::CliVerificationStatus;
using cli_runtime::types::CliVerifierKind;

CliVerificationRecord verification_record(const std::string& execution_id, CliVerificationStatus status,
                                          const std::string& summary, std::int64_t created_at) {
  CliVerificationRecord record;
  record.id = "cli-verify-" + std::to_string(created_at);
  record.execution_id = execution_id;
  record.verifier = CliVerifierKind::exit_code;
  record.status = status;
  record.summary = summary;
  record.detail = Json{{"exitCode", 1}};
  record.created_at = created_at;
  return record;
}

TEST(ShellVerificationList, StatusAndSummaryOnlyInRecordOrder) {
  EXPECT_EQ(verification_list({}), Json::array());
  const auto list = verification_list({verification_record("e", CliVerificationStatus::passed, "exit 0", 3),
                                       verification_record("e", CliVerificationStatus::failed, "  exit 2: boom\n", 1),
                                       verification_record("e", CliVerificationStatus::skipped, "", 2),
                                       verification_record("e", CliVerificationStatus::unknown, "?", 4),
                                       verification_record("e", CliVerificationStatus::pending, "…", 5)});
  EXPECT_EQ(list, Json::parse(R"([{"status":"passed","summary":"exit 0"},
                                  {"status":"failed","summary":"  exit 2: boom\n"},
                                  {"status":"skipped","summary":""},
                                  {"status":"unknown","summary":"?"},
                                  {"status":"pending","summary":"…"}])"));
  EXPECT_EQ(list[0].begin().key(), "status");
}

// The shell tool's poll answers the execution's stored results in that form.
TEST(ShellVerificationList, PollAnswersTheExecutionsResults) {
  testing::TempHome home;
  std::filesystem::create_directories(home.root() / "ws");
  store::AppStore store;
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  store.active_space_id = "default";
  auto state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  auto app = std::make_shared<::vantor::state::ManagedAppHandle>(std::make_shared<testing::EventRecorder>(), state);

  auto ran = execute_shell(Json{{"command", "printf ok"}}, *app, *state, "chat-1", "call-1");
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["verifications"], Json::array());
  const std::string id = (*ran)["executionId"];
  auto added = state->store->with(
      [&](store::AppStore& stored) {
        stored.cli_verifications.push_back(verification_record(id, CliVerificationStatus::skipped, "lint skipped", 30));
        stored.cli_verifications.push_back(verification_record("other", CliVerificationStatus::failed, "x", 5));
        stored.cli_verifications.push_back(verification_record(id, CliVerificationStatus::passed, "exit code 0", 10));
        stored.cli_verifications.push_back(verification_record(id, CliVerificationStatus::failed, "tests: 2 failed", 20));
      },
      "lock");
  ASSERT_TRUE(added) << added.error();

  auto polled = execute_shell(Json{{"executionId", id}}, *app, *state, "chat-1", "call-1");
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ((*polled)["verifications"], Json::parse(R"([{"status":"passed","summary":"exit code 0"},
                                                        {"status":"failed","summary":"tests: 2 failed"},
                                                        {"status":"skipped","summary":"lint skipped"}])"));
}

}  // namespace
}  // namespace vantor::tools::shell
