#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/action_schemas/schema_oracle.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/catalog/action_tables.h"

namespace vantor::tools::action_schemas {
namespace {

// The smallest arguments an input schema asks for: each required member with a value of
// its type (the first enum value, the lower integer bound, true, an empty object).
Json tkm_minimal_arguments(const Json& schema) {
  Json arguments = Json::object();
  for (const Json& name : schema.value("required", Json::array())) {
    const Json& member = schema["properties"][name.get<std::string>()];
    const Json type = member["type"].is_array() ? member["type"][0] : member["type"];
    if (member.contains("enum")) {
      arguments[name] = member["enum"][0];
    } else if (type == "string") {
      arguments[name] = name.get<std::string>() + "-1";
    } else if (type == "boolean") {
      arguments[name] = true;
    } else if (type == "integer") {
      arguments[name] = member["minimum"];
    } else {
      arguments[name] = Json::object();
    }
  }
  return arguments;
}

bool tkm_family_action(std::string_view name) {
  for (std::string_view prefix : {"team.", "approval.", "kestrix.", "memory."}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Every channel answers {"success": true}, so the handler's own checks decide.
class TeamKestrixMemoryHandlers : public app_cli::app_cli_test::AppCliFixture {
 protected:
  TeamKestrixMemoryHandlers() {
    app_cli::set_app_cli_channel_dispatcher(
        [this](const ::vantor::state::AppHandle&, AppState&, std::string_view channel, Json payload) -> Result<Json> {
          const std::lock_guard lock(mutex);
          sent.push_back({std::string(channel), std::move(payload)});
          return Json{{"success", true}};
        });
  }
};

// The arguments a schema calls enough pass the schema and get through the action's
// handler to its channel. The exceptions are known and listed with their reason.
TEST_F(TeamKestrixMemoryHandlers, MinimalArgumentsReachTheChannel) {
  const std::map<std::string_view, std::string_view> known_gaps = {
      // Described for the model but not routed by the structured dispatcher.
      {"team.blocker.raise", "UNSUPPORTED_ACTION"},
  };
  std::vector<oracle::SchemaOracleCase> cases;
  int checked = 0;
  for (const catalog::ActionDescriptor& action : catalog::workflow_action_table()) {
    if (!tkm_family_action(action.name)) continue;
    SCOPED_TRACE(std::string(action.name));
    const Json schema = action.input_schema();
    const Json arguments = tkm_minimal_arguments(schema);
    cases.push_back({std::string(action.name), schema, {arguments}});

    sent.clear();
    const Result<Json> outcome = executor().execute_structured_action(action.name, arguments);
    const std::string failure = outcome ? std::string() : std::string(outcome.error().message());
    if (const auto gap = known_gaps.find(action.name); gap != known_gaps.end()) {
      EXPECT_NE(failure.find(gap->second), std::string::npos) << failure;
      continue;
    }
    EXPECT_EQ(failure.find("requires"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("UNSUPPORTED"), std::string::npos) << failure;
    EXPECT_FALSE(calls().empty()) << failure;
    ++checked;
  }
  EXPECT_EQ(checked + static_cast<int>(known_gaps.size()), 41);
  EXPECT_TRUE(oracle::schema_oracle_check(cases));
}

}  // namespace
}  // namespace vantor::tools::action_schemas
