#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools::action_schemas {
namespace agent_handlers_test {

// A value the schema accepts for one required member: the first enum value, the lower
// bound, a short string. Addresses stay on this machine.
Json sample_member_value(const std::string& name, const Json& member) {
  if (member.contains("enum")) return member["enum"].front();
  const std::string type = member.value("type", "");
  if (type == "integer") return member.value("minimum", Json(1));
  if (type == "boolean") return false;
  if (type == "object") return Json::object();
  if (type == "array") {
    return member["items"].value("type", "") == "string" ? Json::array({"echo", "hi"}) : Json::array();
  }
  if (name == "url") return "http://127.0.0.1:9/page";
  return "sample-" + name;
}

// The arguments a model sends when it fills in the required members only.
Json minimal_arguments(const Json& schema) {
  Json arguments = Json::object();
  for (const Json& name : schema.value("required", Json::array())) {
    const std::string key = name.get<std::string>();
    arguments[key] = sample_member_value(key, schema["properties"][key]);
  }
  return arguments;
}

bool is_covered_action(std::string_view name) {
  for (std::string_view prefix : {"web.", "session.resources.", "runtime.", "cli_runtime.", "mcp.", "skills.",
                                  "subjects.", "manuscripts.", "assets.search", "assets.get", "assets.delete",
                                  "assets.categories.list"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// A handler's refusal for want of an argument. "requires an active ..." asks for session
// state (a bound project, a current session), not for a member, and does not count.
bool names_a_missing_member(const std::string& error) {
  if (error.find("missing field") != std::string::npos) return true;
  const auto at = error.find("requires");
  return at != std::string::npos && error.compare(at, 18, "requires an active") != 0;
}

class AgentOperationMinimalArgumentsTest : public app_cli::app_cli_test::AppCliFixture {
 protected:
  AgentOperationMinimalArgumentsTest() {
    // Every channel answers, so a failure can only come from the handler's own checks.
    app_cli::set_app_cli_channel_dispatcher(
        [](const state::AppHandle&, AppState&, std::string_view, Json) { return Result<Json>(Json{{"ok", true}}); });
  }
};

// The required members of each action's schema are enough for its handler, except where
// the schema leaves the one member the handler needs optional: those known gaps must
// still fail with the handler's "requires" (or "missing field") text, so a change on
// either side shows here. Other refusals (a private address for web.fetch, a least form
// that is "not available") are not about missing members and pass.
TEST_F(AgentOperationMinimalArgumentsTest, RequiredMembersReachTheHandler) {
  const std::set<std::string> known_gaps = {
      "session.resources.get",      // id or reference
      "runtime.tasks.get",          // taskId
      "runtime.tasks.resume",       // taskId
      "runtime.tasks.cancel",       // taskId
      "cli_runtime.execution.get",  // executionId or id
      "mcp.add",                    // url or command
      "mcp.get",                    // serverId, id or name
      "mcp.remove",
      "mcp.enable",
      "mcp.disable",
      "mcp.oauthStatus",
      "mcp.test",  // a saved server, named by serverId, id or name
      "mcp.call",
      "mcp.listTools",
      "mcp.listResources",
      "mcp.listResourceTemplates",
      "mcp.disconnect",
  };
  std::set<std::string> seen_gaps;
  int checked = 0;
  for (const catalog::ActionDescriptor& action : catalog::workflow_action_table()) {
    if (!is_covered_action(action.name)) continue;
    const std::string name(action.name);
    const Json arguments = minimal_arguments(action.input_schema());
    SCOPED_TRACE(name + " " + dump_compact(arguments));
    auto result = executor().execute_structured_action(name, arguments);
    ++checked;
    const bool requires_failure = !result && names_a_missing_member(result.error().message());
    if (known_gaps.contains(name)) {
      EXPECT_TRUE(requires_failure) << (result ? dump_compact(*result) : result.error());
      seen_gaps.insert(name);
    } else {
      EXPECT_FALSE(requires_failure) << result.error();
    }
  }
  EXPECT_EQ(seen_gaps, known_gaps);
  EXPECT_GT(checked, 50);
}

}  // namespace agent_handlers_test
}  // namespace vantor::tools::action_schemas
