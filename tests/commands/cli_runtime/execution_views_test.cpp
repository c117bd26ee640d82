/*
 * Runs small shell scripts through the execute and poll functions and checks the JSON they answer,
 * the records kept in the store and the events sent. The tests that execute or poll build their
 * own CliExecutionWorld, so the store and event recorder shared by the two calls start empty. The
 * id in an execute answer ties a later poll to the same record and logs. The last test starts no
 * process: it checks how typed records become front-end JSON.
 */
#include "commands/cli_runtime/execution_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runtime/process_store.h"
#include "commands/cli_runtime/execution_world.h"

namespace vantor::commands::cli_runtime {
namespace execution_views_test {

namespace types = vantor::cli_runtime::types;
using testing::CliExecutionWorld;

// Going through /bin/sh lets one script string use redirections and several commands. The
// three-word inner list becomes a JSON array, and the outer pair becomes an object with the single
// key "argv".
Json views_shell_payload(const std::string& script) {
  return Json{{"argv", {"/bin/sh", "-c", script}}};
}

TEST(CliRuntimeExecutionViews, ForegroundExecuteAnswersTheRecordWithItsTails) {
  CliExecutionWorld world;
  // Each stream gets a different text, so tails that were swapped or merged would fail the checks
  // below.
  auto answer = execute_value(*world.app, *world.state, views_shell_payload("echo hi; echo err >&2"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "completed");
  EXPECT_EQ((*answer)["exitCode"], 0);
  EXPECT_EQ((*answer)["stdoutTail"], "hi\n");
  EXPECT_EQ((*answer)["stderrTail"], "err\n");
  EXPECT_EQ((*answer)["stdoutText"], (*answer)["stdoutTail"]);
  EXPECT_EQ((*answer)["stderrText"], (*answer)["stderrTail"]);
  EXPECT_EQ((*answer)["verificationStatus"], "unknown");

  // The same execution polled by its id.
  const std::string id = (*answer)["id"];
  // A poll nests the record under "execution" and puts the tails beside it, while execute answers
  // the record and its tails in one flat object.
  auto polled = poll_execution_value(*world.app, *world.state, Json{{"executionId", id}});
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ((*polled)["execution"]["id"], id);
  EXPECT_EQ((*polled)["execution"]["status"], "completed");
  EXPECT_EQ((*polled)["stdoutTail"], "hi\n");
  EXPECT_EQ((*polled)["stderrTail"], "err\n");
  EXPECT_TRUE((*polled)["verifications"].is_array());
  EXPECT_TRUE((*polled)["escalation"].is_null());

  const auto types_sent = world.cli_event_types();
  // This has to be an ASSERT: front() and back() on an empty vector are undefined. Only the first
  // and last events are fixed, so the number of status events between them may vary.
  ASSERT_FALSE(types_sent.empty());
  EXPECT_EQ(types_sent.front(), "runtime:cli-execution-started");
  EXPECT_EQ(types_sent.back(), "runtime:cli-execution-status");
}

TEST(CliRuntimeExecutionViews, PayloadsOfTheWrongKindRunNothing) {
  CliExecutionWorld world;
  const std::pair<const char*, const char*> refusals[] = {
      {"\"ls\"", "invalid type: string \"ls\", expected struct CliExecuteRequest"},
      {"5", "invalid type: integer `5`, expected struct CliExecuteRequest"},
      {"true", "invalid type: boolean `true`, expected struct CliExecuteRequest"},
      {"null", "invalid type: null, expected struct CliExecuteRequest"},
      // The array of the request's values: its first is the session, a text.
      {"[[\"/bin/true\"]]", "invalid type: sequence, expected a string"},
      {R"({"argv": ["/bin/true"], "usePty": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      // An empty request has no command.
      {"{}", "cli execute requires at least one argv token"},
  };
  // The usePty case carries a runnable command and is still refused, which shows that the whole
  // payload is read before a process is started.
  for (const auto& [text, error] : refusals) {
    SCOPED_TRACE(text);
    auto answer = execute_value(*world.app, *world.state, Json::parse(text));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), error);
  }
  // An error answer alone would not prove that nothing ran, so the store must hold no execution
  // record and the recorder no CLI event.
  EXPECT_TRUE(world.read_store([](const store::AppStore& s) { return s.cli_executions; }).empty());
  EXPECT_TRUE(world.cli_event_types().empty());
}

TEST(CliRuntimeExecutionViews, TailLengthComesFromMaxChars) {
  CliExecutionWorld world;
  // 4100 characters: enough to tell the default of 4000 from the whole log.
  const std::string long_script = "printf '%4099s' x";
  struct TailCase {
    std::string name;
    Json max_chars;  // null: key absent
    std::size_t length;
  };
  std::vector<TailCase> cases{{"absent", Json(), 4000}, {"zero", 0, 0}, {"small", 10, 10}};
  // A count that is not a whole number of 0 or more asks for the default.
  for (const Json& max_chars : {Json("500"), Json(-5), Json::parse("500.0"), Json(true)}) {
    // Such counts do not fail the call. The text "500" gives a tail of 4000, not 500, and so do
    // -5, the float 500.0 and true.
    cases.push_back({"not a count: " + max_chars.dump(), max_chars, 4000});
  }
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json payload = views_shell_payload(long_script);
    // The key is left out for the null case, so "absent" tests a missing member and not an
    // explicit null.
    if (!item.max_chars.is_null()) payload["maxChars"] = item.max_chars;
    auto answer = execute_value(*world.app, *world.state, payload);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["stdoutTail"].get<std::string>().size(), item.length);
    EXPECT_EQ((*answer)["stderrText"], "");
  }

  // Characters, not bytes: the last four of a text with characters outside ASCII.
  auto wide = execute_value(*world.app, *world.state,
                            Json{{"argv", {"/bin/sh", "-c", "printf 'abcdef漢字ü!'"}}, {"maxChars", 4}});
  ASSERT_TRUE(wide) << wide.error();
  // These four characters take 3 + 3 + 2 + 1 = 9 bytes in UTF-8. Cutting by bytes would keep the
  // last 4 and begin in the middle of 字.
  EXPECT_EQ((*wide)["stdoutTail"], "漢字ü!");
  // The poll applies its own maxChars: 2 here, against 4 in the execute call. It also finds the
  // record through "id" instead of "executionId".
  auto polled = poll_execution_value(*world.app, *world.state, Json{{"id", (*wide)["id"]}, {"maxChars", 2}});
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ((*polled)["stdoutTail"], "ü!");
}

TEST(CliRuntimeExecutionViews, PollFindsItsIdOrAnswersNull) {
  CliExecutionWorld world;
  // A record held for approval has no log files yet.
  types::CliExecutionRecord waiting;
  waiting.id = "cli-exec-1";
  waiting.session_id = "cli-runtime";
  waiting.command = {"curl", "http://127.0.0.1:9/x"};
  waiting.status = types::CliExecutionStatus::awaiting_escalation;
  // The stdout path names a file that does not exist and the stderr path is left at its default.
  // Both tails must still come back as empty texts, not as an error.
  waiting.stdout_path = (world.home.root() / "missing.stdout.log").string();
  ASSERT_TRUE(vantor::cli_runtime::process_store::upsert_cli_execution_record(*world.state, waiting));

  // A blank "executionId" falls through to "id", whose value is trimmed before the lookup: "
  // cli-exec-1 " finds "cli-exec-1".
  auto by_id = poll_execution_value(*world.app, *world.state, Json{{"executionId", "   "}, {"id", " cli-exec-1 "}});
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ((*by_id)["execution"]["id"], "cli-exec-1");
  EXPECT_EQ((*by_id)["execution"]["status"], "waiting-approval");
  EXPECT_EQ((*by_id)["stdoutTail"], "");
  EXPECT_EQ((*by_id)["stderrTail"], "");

  // A well-formed id without a record is a successful answer of null. An error is kept for
  // payloads that name no id at all.
  auto unknown = poll_execution_value(*world.app, *world.state, Json{{"executionId", "cli-exec-2"}});
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_TRUE(unknown->is_null());

  for (const Json& payload : {Json::object(), Json(nullptr), Json{{"id", ""}}}) {
    auto missing = poll_execution_value(*world.app, *world.state, payload);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "executionId is required");
  }
  // An id that is no text names none.
  auto wrong = poll_execution_value(*world.app, *world.state, Json{{"executionId", 5}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "executionId is required");
}

TEST(CliRuntimeExecutionViews, BackgroundRunIsFinalizedByPolling) {
  CliExecutionWorld world;
  Json payload = views_shell_payload("echo bg; echo bad >&2");
  payload["usePty"] = true;
  auto started = execute_value(*world.app, *world.state, payload);
  ASSERT_TRUE(started) << started.error();
  const std::string id = (*started)["id"];
  // Just the key is checked, because the script may not have written its output yet when execute
  // returns.
  EXPECT_TRUE((*started).contains("stdoutTail"));

  // The wait is bounded to ten seconds and gives back the last snapshot, so a run that never
  // completes fails on the next line with that snapshot printed.
  Json last = world.poll_until_status(id, "completed");
  ASSERT_EQ(last["execution"]["status"], "completed") << last.dump();
  EXPECT_EQ(last["stdoutTail"], "bg\n");
  EXPECT_EQ(last["stderrTail"], "bad\n");
  EXPECT_EQ(last["execution"]["exitCode"], 0);
}

TEST(CliRuntimeExecutionViews, ListsAndResultsTakeTheFrontEndForm) {
  auto empty = to_cli_runtime_ipc_value(std::vector<types::CliEnvironmentRecord>{});
  ASSERT_TRUE(empty) << empty.error();
  // An empty list must become [] and not null, so that the front end can iterate over it without a
  // special case.
  EXPECT_EQ(*empty, Json::array());

  types::CliEnvironmentRecord local;
  local.id = "cli-env-workspace-1";
  local.scope = types::CliEnvironmentScope::workspace_local;
  auto listed = to_cli_runtime_ipc_value(std::vector<types::CliEnvironmentRecord>{local});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // The scope value changes from underscores to a hyphenated word, while the id, which already
  // contains hyphens, passes through unchanged.
  EXPECT_EQ((*listed)[0]["scope"], "workspace-local");
  EXPECT_EQ((*listed)[0]["id"], "cli-env-workspace-1");

  types::CliInstallResult result;
  result.status = types::CliExecutionStatus::awaiting_escalation;
  result.install_method = types::CliInstallMethod::npm;
  auto shown = to_cli_runtime_ipc_value(result);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(shown->is_object());
  // The status is renamed, not just hyphenated: awaiting_escalation becomes "waiting-approval".
  EXPECT_EQ((*shown)["status"], "waiting-approval");
  EXPECT_EQ((*shown)["installMethod"], "npm");
}

}  // namespace execution_views_test
}  // namespace vantor::commands::cli_runtime
