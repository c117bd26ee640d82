#include "tools/compat/vantor_alias.h"

#include <gtest/gtest.h>

#include "compat_test_support.h"

namespace vantor::tools::compat {
namespace {

using test::J;
using test::TranslationCase;

// The structured action call that the Operate translation gives.
std::string operate_call(std::string_view action, std::string_view legacy, std::string_view payload) {
  return fmt::format(R"({{"__compat": {{"legacyCommand": "{}", "legacyToolName": "Operate", "translatedAction": "{}"}},
                          "action": "{}", "payload": {}}})",
                     legacy, action, action, payload);
}

TEST(OperateAlias, EdgeCases) {
  struct Case {
    std::string_view arguments;
    std::string action, legacy, payload;
  };
  const Case cases[] = {
      {R"({"resource": "Manuscripts", "operation": " LIST "})", "manuscripts.list", "manuscript.list", "{}"},
      {R"({"resource": "profile", "operation": "read", "id": "soul"})", "kestrix.profile.read", "profile.get",
       R"({"docType": "soul"})"},
      {R"({"resource": "profile", "operation": "list"})", "kestrix.profile.bundle", "profile.list", "{}"},
      {R"({"resource": "profiles", "operation": "bundle", "input": {"docType": null}})", "kestrix.profile.read",
       "profile.get", R"({"docType": null})"},
      {R"({"resource": "manuscripts", "operation": "get", "input": {"path": "current"}})",
       "manuscripts.readCurrent", "manuscript.get", R"({"path": "current"})"},
      {R"({"resource": "manuscripts", "operation": "get", "input": {"path": "Current"}})", "manuscripts.read",
       "manuscript.get", R"({"path": "Current"})"},
      {R"({"resource": "manuscripts", "operation": "get", "id": "drafts/a.md"})", "manuscripts.read",
       "manuscript.get", R"({"path": "drafts/a.md"})"},
      {R"({"resource": "manuscripts", "operation": "get", "id": "top", "input": {"path": "in"}})",
       "manuscripts.read", "manuscript.get", R"({"path": "in"})"},
      {R"({"resource": "cli_runtime", "operation": "get", "id": "cli-exec-7"})", "cli_runtime.execution.get",
       "cli_runtime.get", R"({"id": "cli-exec-7"})"},
      {R"({"resource": "cli_runtime", "operation": "poll", "input": {"executionId": "x", "id": "cli-exec-7"}})",
       "cli_runtime.inspect", "cli_runtime.get", R"({"executionId": "x", "id": "cli-exec-7"})"},
      {R"({"resource": "cli_runtime", "operation": "verify"})", "cli_runtime.diagnose", "cli_runtime.verify", "{}"},
      {R"({"resource": "cli_runtime", "operation": "verify", "input": {"execution_id": null}})",
       "cli_runtime.verify", "cli_runtime.verify", R"({"execution_id": null})"},
      {R"({"resource": "cli_runtime", "operation": "list", "action": "cli_runtime.verify"})", "cli_runtime.verify",
       "cli_runtime.list", "{}"},
      {R"({"resource": "cli_runtime", "operation": "list", "input": {"action": "cli_runtime.detect"}, "action": "cli_runtime.verify"})",
       "cli_runtime.detect", "cli_runtime.list", "{}"},
      {R"({"resource": "cli_runtime", "action": "cli_runtime.install"})", "cli_runtime.install", "cli_runtime.", "{}"},
      {R"({"resource": "cli_runtime", "operation": "run", "input": {"action": 5}, "action": "cli_runtime.verify"})",
       "cli_runtime.execute", "cli_runtime.run", R"({"action": 5})"},
      {R"({"resource": "memory", "operation": "list", "action": "memory.search"})", "memory.list", "memory.list", "{}"},
      {R"({"payload": {"resource": "memory", "operation": "list", "x": 1}})", "memory.list", "memory.list", "{}"},
      {R"({"resource": "memory", "operation": "list", "input": "text", "id": "x"})", "memory.list", "memory.list",
       R"({"id": "x"})"},
      {R"({"resource": "memory", "operation": "list", "input": {"id": "in"}, "id": "top"})", "memory.list",
       "memory.list", R"({"id": "in"})"},
      {R"({"resource": "skills", "operation": "create", "id": "writer"})", "skills.invoke", "skill.invoke",
       R"({"id": "writer", "name": "writer"})"},
      {R"({"resource": "skills", "operation": "run", "id": "writer", "input": {"name": "n"}})", "skills.invoke",
       "skill.invoke", R"({"id": "writer", "name": "n"})"},
      {R"({"resource": "skill", "operation": "invoke", "id": 3})", "skills.invoke", "skill.invoke", R"({"id": 3})"},
      {R"({"resource": "jobs", "operation": "status", "id": "j1"})", "generation.job.get", "generation.job.get",
       R"({"jobId": "j1"})"},
      {R"({"resource": "web", "operation": "get", "id": "https://a.example/p"})", "web.fetch", "web.fetch",
       R"({"url": "https://a.example/p"})"},
      {R"({"resource": "voice", "operation": "tts", "input": {"text": "hello"}})", "voice.speech", "voice.speech",
       R"({"input": "hello", "waitForCompletion": true})"},
      {R"({"resource": "Team.Task", "operation": "CREATE"})", "team.task.create", "team.task.create", "{}"},
      {R"({"resource": "team_member", "operation": "list"})", "team.members.list", "team.member.list", "{}"},
      {R"({"resource": "runtime", "operation": "cancel"})", "runtime.tasks.cancel", "runtime.cancel", "{}"},
      {R"({"resource": "media", "operation": "video-retalk"})", "media.videoRetalk", "media.videoRetalk", "{}"},
  };
  for (const Case& c : cases) {
    test::expect_translation({"Operate", c.arguments, "workflow", operate_call(c.action, c.legacy, c.payload)});
  }
  // "Vantor" is the same translation.
  test::expect_translation({"Vantor", R"({"resource": "memory", "operation": "list"})", "workflow",
                            operate_call("memory.list", "memory.list", "{}")});
}

TEST(OperateAlias, EditorAndFallback) {
  const TranslationCase cases[] = {
      {"Operate", R"({"resource": "editor", "operation": "run", "input": {"workflow": "script-update"}})", "editor",
       R"({"__compat": {"legacyCommand": "editor.run", "legacyToolName": "Operate", "translatedAction": "script_update"},
           "action": "script_update", "workflow": "script-update"})"},
      {"Operate", R"({"resource": "editor", "operation": "run", "input": {"workflow": "Script_Update"}})", "editor",
       R"({"__compat": {"legacyCommand": "editor.run", "legacyToolName": "Operate", "translatedAction": "project_read"},
           "action": "project_read", "workflow": "Script_Update"})"},
      {"Operate", R"({"resource": "editor", "operation": "export", "input": {"workflow": "ffmpeg.edit"}})", "editor",
       R"({"__compat": {"legacyCommand": "editor.run", "legacyToolName": "Operate", "translatedAction": "export"},
           "action": "export", "workflow": "ffmpeg.edit"})"},
      {"Operate", R"({"resource": "editor", "operation": "update", "input": {"action": "x"}})", "editor",
       R"({"__compat": {"legacyCommand": "editor.run", "legacyToolName": "Operate", "translatedAction": "project_read"},
           "action": "x"})"},
      {"Operate", R"({"resource": "editor", "operation": "list"})", "workflow",
       R"({"__compat": {"legacyCommand": "unknown", "legacyToolName": "Operate"}, "command": "help",
           "payload": {"input": {}, "operation": "list", "resource": "editor"}})"},
      {"Operate", R"({"resource": "zzz", "operation": "y", "input": {"a": "b"}, "id": "i"})", "workflow",
       R"({"__compat": {"legacyCommand": "unknown", "legacyToolName": "Operate"}, "command": "help",
           "payload": {"input": {"a": "b", "id": "i"}, "operation": "y", "resource": "zzz"}})"},
      {"Vantor", R"([1])", "workflow",
       R"({"__compat": {"legacyCommand": "unknown", "legacyToolName": "Operate"}, "command": "help",
           "payload": {"input": {}, "operation": "", "resource": ""}})"},
  };
  for (const TranslationCase& c : cases) test::expect_translation(c);
  for (std::string_view pair : {R"({"resource": "kestrix.profiles", "operation": "list"})",
                                R"({"resource": "kestrix-profile", "operation": "list"})",
                                R"({"resource": "manuscripts", "operation": "write_current"})",
                                R"({"resource": "manuscripts", "operation": "create-project"})",
                                R"({"resource": "knowledge", "operation": "list"})"}) {
    EXPECT_EQ(normalize_tool_call("Operate", J(pair)).arguments["command"], "help") << pair;
  }
}

TEST(OperateAlias, IdPayloads) {
  EXPECT_EQ(normalize_id_payload(Json("text"), "jobId"), Json::object());
  EXPECT_EQ(normalize_id_payload(J(R"({"id": 1, "jobId": 2})"), "jobId"), J(R"({"jobId": 2})"));
  EXPECT_EQ(normalize_id_payload(J(R"({"id": 1})"), "jobId"), J(R"({"jobId": 1})"));
  EXPECT_EQ(normalize_id_payload(J(R"({"id": 1})"), "id"), J(R"({"id": 1})"));
}

}  // namespace
}  // namespace vantor::tools::compat
