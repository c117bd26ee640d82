#include "tools/compat/normalize.h"

#include <gtest/gtest.h>

#include "compat_test_support.h"

namespace vantor::tools::compat {
namespace {

using test::J;
using test::TranslationCase;

TEST(ToolCallNormalization, EdgeCases) {
  const TranslationCase cases[] = {
      {"read", R"({"path": "a"})", "", "{}"},
      {" Read", R"({"path": "a"})", "", "{}"},
      {"knowledge_search", R"({"query": "a"})", "", "{}"},
      {"bash", R"("ls")", "shell", "{}"},
      {"Bash", R"({"command": "ls", "x": null})", "shell", R"({"command": "ls", "x": null})"},
      {"shell", R"({"command": "ls"})", "shell", R"({"command": "ls"})"},
      {"tool_search", R"({"query": "memory"})", "tool_search", R"({"query": "memory"})"},
      {"tool_search", R"([1])", "tool_search", "{}"},
      {"skill", R"({"action": "list", "name": "x"})", "workflow",
       R"({"__compat": {"legacyCommand": "list", "legacyToolName": "skill", "translatedAction": "skills.list"},
           "action": "skills.list", "payload": {"action": "list", "name": "x"}})"},
      {"vantor_skill", R"({"action": "invoke"})", "workflow",
       R"({"__compat": {"legacyCommand": "invoke", "legacyToolName": "skill", "translatedAction": "skills.invoke"},
           "action": "skills.invoke", "payload": {"action": "invoke"}})"},
      {"vantor_skill", R"({"action": "market_install"})", "workflow",
       R"({"__compat": {"legacyCommand": "market_install", "legacyToolName": "skill"},
           "command": "skills market-install", "payload": {"action": "market_install"}})"},
      {"skill", R"({"action": "ai_roles_list"})", "workflow",
       R"({"__compat": {"legacyCommand": "ai_roles_list", "legacyToolName": "skill"},
           "command": "ai roles-list", "payload": {"action": "ai_roles_list"}})"},
      {"skill", R"({})", "workflow",
       R"({"__compat": {"legacyToolName": "skill"}, "command": "skills ", "payload": {}})"},
      {"skill", R"([1, 2])", "workflow", R"({"__compat": {"legacyToolName": "skill"}, "command": "skills "})"},
      {"skill", R"({"action": "rebuild_index"})", "workflow",
       R"({"__compat": {"legacyCommand": "rebuild_index", "legacyToolName": "skill"},
           "command": "skills rebuild-index", "payload": {"action": "rebuild_index"}})"},
      {"editor", "null", "editor", "{}"},
      {"editor", R"({"filePath": "a", "payload": {"x": 1}})", "editor",
       R"({"filePath": "a", "payload": {"x": 1}, "x": 1})"},
      {"editor", R"({"action": "script-read", "filePath": "a"})", "editor",
       R"({"__compat": {"legacyCommand": "script-read", "legacyToolName": "editor", "translatedAction": "script_read"},
           "action": "script_read", "filePath": "a"})"},
      {"vantor_editor", R"({"action": " script_read "})", "editor", R"({"action": "script_read"})"},
      {"vantor_editor", R"({"action": "clip-add", "__compat": {"x": 1}})", "editor",
       R"({"__compat": {"legacyCommand": "clip-add", "legacyToolName": "editor", "translatedAction": "clip_add"},
           "action": "clip_add"})"},
      {"vantor_search_memory", R"({"query": "q", "other": 1})", "workflow",
       R"({"__compat": {"legacyCommand": "memory.search", "legacyToolName": "query", "translatedAction": "memory.search"},
           "action": "memory.search", "payload": {"query": "q"}})"},
      {"vantor_list_kestrix_projects", R"({})", "workflow",
       R"({"__compat": {"legacyCommand": "kestrix.projects.list", "legacyToolName": "query"},
           "command": "kestrix projects", "payload": {}})"},
      {"query", R"({"operation": "Memory.search"})", "workflow",
       R"({"__compat": {"legacyCommand": "Memory.search", "legacyToolName": "query"}, "command": "help", "payload": {}})"},
      {"query", R"({"operation": "kestrix.profile.onboarding"})", "workflow",
       R"({"__compat": {"legacyCommand": "kestrix.profile.onboarding", "legacyToolName": "query"},
           "command": "kestrix profile-onboarding", "payload": {}})"},
      {"unknown_tool", R"({"a": 1})", "", "{}"},
  };
  for (const TranslationCase& c : cases) test::expect_translation(c);
}

TEST(ToolCallNormalization, Builders) {
  EXPECT_FALSE(compat_metadata_value(" ", "\t", "\u3000"));
  EXPECT_EQ(*compat_metadata_value(" Read ", std::nullopt, ""), J(R"({"legacyToolName": " Read "})"));
  // The action itself always qualifies as "translatedAction".
  EXPECT_EQ(app_cli_action_call("a.b", Json(), " ", std::nullopt).arguments,
            J(R"({"__compat": {"translatedAction": "a.b"}, "action": "a.b"})"));
  EXPECT_EQ(app_cli_action_call("a.b", Json("x"), std::nullopt, std::nullopt).arguments,
            J(R"({"__compat": {"translatedAction": "a.b"}, "action": "a.b"})"));
  EXPECT_EQ(app_cli_action_call("a.b", Json::object(), std::nullopt, std::nullopt).arguments,
            J(R"({"__compat": {"translatedAction": "a.b"}, "action": "a.b", "payload": {}})"));
  EXPECT_EQ(app_cli_legacy_command_call("help", Json(), " ", "").arguments, J(R"({"command": "help"})"));
  // A payload "action" wins in the flat object; "translatedAction" still names the given one.
  EXPECT_EQ(with_action_payload("x", J(R"({"action": "y", "__compat": 1, "k": 2})"), "editor", std::nullopt),
            J(R"({"__compat": {"legacyToolName": "editor", "translatedAction": "x"}, "action": "y", "k": 2})"));

  Json target = Json::object();
  copy_universal(target, J(R"({"k": null})"), "k");
  EXPECT_EQ(target, J(R"({"k": null})"));
  copy_if_present(target, J(R"([1])"), "k2");
  copy_universal_as(target, J(R"({"a": 1})"), "a", "b");
  copy_universal(target, J(R"({"z": 1})"), "missing");
  EXPECT_EQ(target, J(R"({"b": 1, "k": null})"));
  EXPECT_EQ(passthrough("shell", Json(3)).arguments, Json::object());
  // Keys come out in byte order: "__compat" before "action".
  EXPECT_EQ(app_cli_action_call("a", Json::object(), "t", std::nullopt).arguments.dump(),
            R"({"__compat":{"legacyToolName":"t","translatedAction":"a"},"action":"a","payload":{}})");
}

}  // namespace
}  // namespace vantor::tools::compat
