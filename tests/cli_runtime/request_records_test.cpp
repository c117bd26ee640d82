/*
 * Fixes how CLI request JSON is read into records and how rules and results are written back.
 * Payloads go through record_io::from_value, which accepts an object with keys or an array by
 * position and returns either the record or an error whose exact text is compared. Verification
 * rules are tagged variants, so their cases cover the tag, the fields behind it and the way back
 * through to_value and to_text. The final test covers result records, where key order and explicit
 * nulls are part of the expected text.
 */
#include "cli_runtime/types/request_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"

namespace vantor::cli_runtime::types {
namespace {

// Json::parse throws on malformed text, so payloads here must be valid JSON; the returned Result
// carries just the errors of the record reader.
Result<CliExecuteRequest> request_records_read(const char* text) {
  return record_io::from_value<CliExecuteRequest>(Json::parse(text));
}

TEST(CliExecuteRequestReader, ObjectAndPositionalFormsWithTheirDefaults) {
  // An empty object and an empty array are both complete requests: absent keys and absent trailing
  // positions take the same defaults.
  for (const char* empty : {"{}", "[]"}) {
    auto request = request_records_read(empty);
    ASSERT_TRUE(request) << request.error();
    EXPECT_FALSE(request->session_id || request->execution_mode || request->cwd);
    EXPECT_TRUE(request->argv.empty());
    EXPECT_FALSE(request->use_pty);
    EXPECT_TRUE(request->verification_rules.empty() && request->env.empty());
  }
  // Position decides the field: the mode sits at index 5 and argv at index 6. The nulls before
  // them skip optional fields, and positions after argv may be left off.
  auto positional = request_records_read(R"(["s1", null, null, null, null, "managed", ["ffmpeg", "-y"]])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->session_id, "s1");
  EXPECT_EQ(positional->execution_mode, CliExecutionMode::managed);
  EXPECT_EQ(positional->argv, (std::vector<std::string>{"ffmpeg", "-y"}));

  // Keys match exactly, so sessionID is an unknown key that is ignored, and session_id stays
  // empty. An enum may also be written as a map with a single key and a null value, and a rule as
  // an object with a type or as an array that starts with its tag.
  auto keyed = request_records_read(
      R"({"argv": ["a"], "sessionID": "ignored", "executionMode": {"unrestricted": null}, "usePty": true,
          "env": {"B": "2", "A": "1"}, "cwd": null,
          "verificationRules": [{"type": "exit_code"}, ["file_exists", "out.txt"]]})");
  ASSERT_TRUE(keyed) << keyed.error();
  EXPECT_FALSE(keyed->session_id.has_value());
  EXPECT_EQ(keyed->execution_mode, CliExecutionMode::unrestricted);
  EXPECT_TRUE(keyed->use_pty);
  EXPECT_EQ(keyed->env.at("A"), "1");
  ASSERT_EQ(keyed->verification_rules.size(), 2u);
  EXPECT_EQ(keyed->verification_rules[0].kind(), CliVerifierKind::exit_code);
  // std::get throws if the rule holds another alternative, so this checks the kind as well as the
  // path.
  EXPECT_EQ(std::get<CliVerifyRule::FileExists>(keyed->verification_rules[1].rule).path, "out.txt");
}

TEST(CliExecuteRequestReader, PayloadsThatDoNotFitAreRefusedWithTheReadersText) {
  // Lengths in rule errors leave out the tag: ["exit_code"] has length 0, and ["json_schema",
  // null, [], 1] has length 3 where 2 fit. Too few and too many elements are worded differently.
  // The expected code must fit an i32, so 3000000000 (above 2147483647) and -2147483649 (one below
  // the minimum) are refused as values, but 1.5 as a type. Null is refused for usePty,
  // required_keys and path, although leaving usePty out is fine.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"null", "invalid type: null, expected struct CliExecuteRequest"},
      {"5", "invalid type: integer `5`, expected struct CliExecuteRequest"},
      {R"([null,null,null,null,null,null,[],null,false,[],{},1])",
       "invalid length 12, expected fewer elements in array"},
      {R"({"argv": true})", "invalid type: boolean `true`, expected a sequence"},
      {R"({"usePty": null})", "invalid type: null, expected a boolean"},
      {R"({"env": {"A": 5}})", "invalid type: integer `5`, expected a string"},
      {R"({"sessionId": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"executionMode": "Managed"})",
       "unknown variant `Managed`, expected one of `managed`, `host_compatible`, `unrestricted`"},
      {R"({"executionMode": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"verificationRules": [{"type": "exit_code"}, {"path": "x"}]})", "missing field `type`"},
      {R"({"verificationRules": [{"type": "output_contains"}]})", "missing field `text`"},
      {R"({"verificationRules": [{"type": 2}]})", "invalid type: integer `2`, expected variant identifier"},
      {R"({"verificationRules": [{"type": "sha"}]})",
       "unknown variant `sha`, expected one of `exit_code`, `file_exists`, `output_contains`, "
       "`json_schema`, `custom_command`"},
      {R"({"verificationRules": [5]})", "invalid type: integer `5`, expected internally tagged enum CliVerifyRule"},
      {R"({"verificationRules": [{"type": "exit_code", "expected": 3000000000}]})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"verificationRules": [{"type": "exit_code", "expected": 1.5}]})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"verificationRules": [["exit_code"]]})",
       "invalid length 0, expected struct variant CliVerifyRule::ExitCode with 1 element"},
      {R"({"verificationRules": [["output_contains", "stdout"]]})",
       "invalid length 1, expected struct variant CliVerifyRule::OutputContains with 2 elements"},
      {R"({"verificationRules": [["json_schema", null, [], 1]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"verificationRules": [[]]})", "missing field `type`"},
      {R"("x")", "invalid type: string \"x\", expected struct CliExecuteRequest"},
      {R"({"executionMode": {}})", "invalid value: map, expected map with a single key"},
      {R"({"executionMode": {"managed": null, "unrestricted": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"verificationRules": [{"type": "exit_code", "expected": -2147483649}]})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"verificationRules": [["exit_code", 1, 2]]})", "invalid length 2, expected 1 elements in sequence"},
      {R"({"verificationRules": [{"type": "json_schema", "required_keys": null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"verificationRules": [{"type": "custom_command", "argv": ["a", 1]}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"verificationRules": [{"type": "file_exists", "path": null}]})", "invalid type: null, expected a string"},
      {R"({"verificationRules": {}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [payload, error] : cases) {
    auto request = request_records_read(payload);
    // Stops before error() is read from a payload that was accepted after all.
    ASSERT_FALSE(request) << payload;
    // The whole message is compared, so a change of wording in the reader shows up here.
    EXPECT_EQ(request.error().message(), error) << payload;
  }
}

TEST(CliVerifyRuleReader, OptionalFieldsTakeTheirDefaultsAndRulesWriteTagged) {
  // A null in the array form gives the default, so ["exit_code", null] expects 0, whereas the bare
  // ["exit_code"] is refused above: a position may be null but not missing. In the object form the
  // key can simply be left out.
  auto rules = record_io::from_value<std::vector<CliVerifyRule>>(Json::parse(
      R"([["exit_code", null], {"type": "output_contains", "text": "done", "stream": " STDERR "},
          {"type": "file_exists", "path": "a/b", "extra": 1}, ["custom_command", ["true"], null],
          {"type": "json_schema", "required_keys": ["a"]}])"));
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(std::get<CliVerifyRule::ExitCode>((*rules)[0].rule).expected, 0);
  // The stream name is stored as given, with its blanks and capitals; reading does not normalize
  // it.
  EXPECT_EQ(std::get<CliVerifyRule::OutputContains>((*rules)[1].rule).stream, " STDERR ");
  // The unknown key extra is accepted on reading but not stored, so it is gone when the rule is
  // written again.
  EXPECT_EQ(record_io::to_value((*rules)[2]), (Json{{"path", "a/b"}, {"type", "file_exists"}}));
  // An optional field without a value is written as null, not left out.
  EXPECT_EQ(record_io::to_value((*rules)[4]),
            (Json{{"required_keys", {"a"}}, {"stream", nullptr}, {"type", "json_schema"}}));
  // Compared as text to fix the key order as well: the tag comes first, then the fields.
  EXPECT_EQ(record_io::to_text((*rules)[0]), R"({"type":"exit_code","expected":0})");
}

TEST(CliRequestReaders, InstallDiagnoseAndEnvironmentRequestsDefaultTheirFields) {
  auto install = record_io::from_value<CliInstallRequest>(Json::object());
  ASSERT_TRUE(install);
  EXPECT_EQ(install->install_method, CliInstallMethod::manual);
  EXPECT_EQ(install->package, "");
  // Absent and null differ for a plain string: a missing spec is accepted, a null one is an error.
  auto null_package = record_io::from_value<CliInstallRequest>(Json{{"spec", nullptr}});
  ASSERT_FALSE(null_package);
  EXPECT_EQ(null_package.error().message(), "invalid type: null, expected a string");
  auto environment = record_io::from_value<CliCreateEnvironmentRequest>(Json{{"scope", "task_ephemeral"}});
  ASSERT_TRUE(environment);
  EXPECT_EQ(environment->scope, CliEnvironmentScope::task_ephemeral);
  EXPECT_EQ(record_io::from_value<CliCreateEnvironmentRequest>(Json::object())->scope,
            CliEnvironmentScope::app_global);
  // The array form works for a record read from a single element as well.
  auto diagnose = record_io::from_value<CliDiagnoseRequest>(Json::array({"ffmpeg"}));
  ASSERT_TRUE(diagnose);
  EXPECT_EQ(diagnose->command, "ffmpeg");
  EXPECT_EQ(record_io::from_value<CliDiagnoseRequest>(Json{{"command", nullptr}}).error().message(),
            "invalid type: null, expected a string");

  // The install method has no null form, and its names are case-sensitive, so Npm is unknown. In
  // the array it sits at index 5; the tenth element is one more than the record takes.
  const std::vector<std::pair<Json, std::string>> refused{
      {Json{{"installMethod", nullptr}}, "invalid type: null, expected string or map"},
      {Json{{"installMethod", "Npm"}},
       "unknown variant `Npm`, expected one of `manual`, `npm`, `pnpm`, `python`, `uv`, `cargo`, `go`, `binary`"},
      {Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, "npm", "x", nullptr, Json::object(), 1}),
       "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& [payload, error] : refused) {
    EXPECT_EQ(record_io::from_value<CliInstallRequest>(payload).error().message(), error) << payload;
  }
  // In the map form the value beside the variant name must be null; the 1 makes it an error, while
  // the null for pnpm below is accepted.
  EXPECT_FALSE(record_io::from_value<CliInstallRequest>(Json{{"installMethod", {{"npm", 1}}}}));
  auto keyed_method = record_io::from_value<CliInstallRequest>(Json{{"installMethod", {{"pnpm", nullptr}}}});
  ASSERT_TRUE(keyed_method) << keyed_method.error();
  EXPECT_EQ(keyed_method->install_method, CliInstallMethod::pnpm);
  EXPECT_EQ(record_io::from_value<CliCreateEnvironmentRequest>(Json{{"scope", "Workspace_local"}}).error().message(),
            "unknown variant `Workspace_local`, expected one of `app_global`, `workspace_local`, `task_ephemeral`");
  // Scope comes first and the workspace root second in the array form.
  auto positional = record_io::from_value<CliCreateEnvironmentRequest>(Json::array({"workspace_local", "/w"}));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->workspace_root, "/w");
}

TEST(CliResults, EveryKeyIsWrittenInOrder) {
  CliInstallResult install;
  install.success = true;
  // The writer does not reconcile fields: success stays true next to a status that still awaits
  // escalation, and installed keeps its default of false.
  install.status = CliExecutionStatus::awaiting_escalation;
  // Unset optional fields such as toolId and tool appear as null, so a consumer finds the same
  // keys whatever the outcome.
  EXPECT_EQ(record_io::to_text(install),
            R"({"success":true,"installed":false,"installId":"","status":"awaiting_escalation",)"
            R"("environmentId":"","toolId":null,"toolName":null,"installMethod":"manual","spec":"",)"
            R"("summary":"","execution":null,"tool":null})");
  CliVerifyResult verify;
  verify.execution_id = "cli-exec-1";
  verify.status = CliVerificationStatus::skipped;
  // Only the id and the status were set; success is false by default, and the empty verifications
  // list is written as [] and not as null.
  EXPECT_EQ(record_io::to_text(verify),
            R"({"success":false,"executionId":"cli-exec-1","status":"skipped","summary":"",)"
            R"("verifications":[],"execution":null})");
  // as_str gives the same spelling that the JSON reader accepts for this mode.
  EXPECT_EQ(as_str(CliExecutionMode::host_compatible), "host_compatible");
  // The standalone reader takes the single-key map form too, just as the field inside a request
  // does.
  EXPECT_EQ(read_cli_execution_mode(Json{{"managed", nullptr}}).value(), CliExecutionMode::managed);
}

}  // namespace
}  // namespace vantor::cli_runtime::types
