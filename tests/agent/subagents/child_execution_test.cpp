#include "runtime/subagents/child_execution.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_test_support.h"
#include "persistence/store_access.h"
#include "runtime/kestrix_orchestration/output_contracts.h"
#include "runtime/subagents/subagent_provider_support.h"
#include "store/app_store.h"
#include "support/stub_server.h"
#include "agent/subagent_child_turn.h"

namespace vantor::runtime::subagents::spawner {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class ChildExecutionAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::agent::install_subagent_child_turn_runner();
  }
};
[[maybe_unused]] ::testing::Environment* const kChildExecutionAccesses =
    ::testing::AddGlobalTestEnvironment(new ChildExecutionAccesses);
namespace {

using runtime::kestrix_orchestration::schema_contract;
using runtime_records::IntentRoute;
using types::SubAgentConfig;
using types::SubAgentOutput;
using types::SubAgentSpawnResult;

Json copy_package_context() {
  return Json{{"node", {{"id", "copy"}, {"outputSchema", "XhsCopyPackage"}}},
              {"skillProfiles",
               {{{"outputSchema", "XhsCopyPackage"}, {"outputContract", schema_contract("XhsCopyPackage")}},
                {{"outputSchema", "XhsVisualBrief"}, {"outputContract", Json{{"required", {"cover"}}}}}}}};
}

SubAgentConfig child_config(std::optional<Json> task_context) {
  SubAgentConfig config;
  config.role_id = "copywriter";
  config.runtime_mode = "kestrix";
  config.parent_task_id = "task-parent";
  config.task_context = std::move(task_context);
  return config;
}

SubAgentSpawnResult child_spawn() {
  return SubAgentSpawnResult{"task-7", "session-7", "runtime-7", "copywriter", std::nullopt, std::nullopt};
}

Json full_copy_package() {
  return Json{{"titles", {"t"}}, {"coverTitle", "c"}, {"openingHook", "h"},      {"body", "b"},
              {"cta", "go"},     {"hashtags", {"#x"}}, {"toneNotes", Json::array()}};
}

std::vector<std::string> issue_codes(const SubAgentOutput& output) {
  std::vector<std::string> codes;
  for (const Json& issue : output.issues) codes.push_back(issue.value("code", issue.value("message", "")));
  return codes;
}

TEST(SubagentChildAnswer, ReadsFieldsAndAppliesTheApprovalRule) {
  Json missing_titles = full_copy_package();
  missing_titles.erase("titles");
  struct Case {
    std::string name;
    std::string answer;
    bool with_contract;
    std::string summary;
    std::optional<std::string> artifact;
    std::vector<std::string> issues;
    bool approved;
  };
  const std::vector<Case> cases = {
      {"prose, no contract", "  just prose  ", false, "just prose", std::nullopt, {}, true},
      {"prose under contract", "just prose", true, "just prose", std::nullopt, {"artifact_missing"}, false},
      {"blanks only", "   ", false, "   ", std::nullopt, {}, true},
      {"object artifact", R"({"summary":"s","artifact":{"a":1}})", true, "s", std::nullopt, {"artifact_missing"}, false},
      {"artifact without JSON", R"({"summary":"s","artifact":"plain words"})", true, "s", "plain words",
       {"artifact_not_json"}, false},
      {"contract broken", Json{{"summary", "s"}, {"artifact", missing_titles.dump()}, {"issues", {{{"message", "own"}}}}}.dump(),
       true, "s", missing_titles.dump(), {"own", "artifact_contract_violation"}, false},
      {"contract met", Json{{"summary", " s "}, {"artifact", full_copy_package().dump()}}.dump(), true, "s",
       full_copy_package().dump(), {}, true},
      {"said false", R"({"summary":"s","approved":false})", false, "s", std::nullopt, {}, false},
      {"said the text true", R"({"summary":"s","approved":"true"})", false, "s", std::nullopt, {}, true},
      {"an array answer", R"([1,2])", false, "[1,2]", std::nullopt, {}, true},
  };
  for (const Case& c : cases) {
    const auto output = read_subagent_answer(c.answer, child_config(c.with_contract ? std::optional(copy_package_context())
                                                                                    : std::nullopt),
                                             child_spawn());
    EXPECT_EQ(output.summary, c.summary) << c.name;
    EXPECT_EQ(output.artifact, c.artifact) << c.name;
    EXPECT_EQ(issue_codes(output), c.issues) << c.name;
    EXPECT_EQ(output.approved, c.approved) << c.name;
    EXPECT_EQ(output.status, "completed") << c.name;
    EXPECT_EQ(output.child_task_id, "task-7") << c.name;
  }
  const auto violation =
      read_subagent_answer(Json{{"artifact", missing_titles.dump()}}.dump(), child_config(copy_package_context()),
                           child_spawn());
  ASSERT_EQ(violation.issues.size(), 1U);
  EXPECT_EQ(violation.issues[0]["errors"], Json({"artifact.titles is required"}));
}

TEST(SubagentChildAnswer, ListsAndTheOlderLearningKey) {
  const auto listed = read_subagent_answer(
      R"({"risks":["r"],"issues":"no","learning_candidates":[{"k":1}],"handoff":" next "})", child_config(std::nullopt),
      child_spawn());
  EXPECT_EQ(listed.risks, std::vector<Json>{Json("r")});
  EXPECT_TRUE(listed.issues.empty());
  EXPECT_EQ(listed.learning_candidates, (std::vector<Json>{Json{{"k", 1}}}));
  EXPECT_EQ(listed.handoff, "next");
  // The older key is read only when the newer one is missing altogether.
  const auto shadowed = read_subagent_answer(R"({"learningCandidates":null,"learning_candidates":[1]})",
                                             child_config(std::nullopt), child_spawn());
  EXPECT_TRUE(shadowed.learning_candidates.empty());
}

TEST(SubagentChildPrompt, WritesEveryInputWhole) {
  IntentRoute route;
  route.goal = std::string(300, 'g');
  const std::string bare = subagent_prompt(route, "hello\nthere", std::nullopt, {});
  EXPECT_TRUE(bare.starts_with("Use your Subagent Role Overlay for role scope"));
  EXPECT_NE(bare.find("\nGoal: " + route.goal + "\nUser input: hello\nthere\nTask context JSON: {}\nPrior outputs: []\n"
                      "Return strict JSON only"),
            std::string::npos);
  EXPECT_TRUE(bare.ends_with("only when your role contract asks for them."));

  SubAgentOutput prior;
  prior.role_id = "planner";
  prior.summary = "plan";
  prior.status = "completed";
  const std::string full = subagent_prompt(route, "m", Json{{"b", 1}, {"a", Json::array()}}, {prior});
  EXPECT_NE(full.find("Task context JSON: {\n  \"a\": [],\n  \"b\": 1\n}\n"), std::string::npos);
  EXPECT_NE(full.find("Prior outputs: [\n  {\n    \"roleId\": \"planner\",\n    \"summary\": \"plan\",\n    \"artifact\": null,"),
            std::string::npos);
}

TEST(SubagentChildPrompt, ModelConfigLineNeverShowsSecrets) {
  EXPECT_EQ(model_config_text(std::nullopt), "none");
  EXPECT_EQ(model_config_text(Json::array()), "none");
  EXPECT_EQ(model_config_text(Json{{"apiKey", "  "}, {"modelName", "m-1"}}),
            "baseURL= | modelName=m-1 | protocol= | apiKeyPresent=false | reasoningEffort=");
  EXPECT_EQ(model_config_text(Json{{"apiKey", "sk-1"},
                                   {"baseURL", "https://user:pass@api.example.test:8443/v1?key=sekrit#frag"},
                                   {"protocol", "openai"},
                                   {"reasoningEffort", "high"},
                                   {"modelName", 3}}),
            "baseURL=https://api.example.test:8443/v1 | modelName= | protocol=openai | apiKeyPresent=true | "
            "reasoningEffort=high");
  EXPECT_EQ(model_config_text(Json{{"baseURL", "http://127.0.0.1:9/v1/a@b"}}).substr(0, 34),
            "baseURL=http://127.0.0.1:9/v1/a@b ");
}

// The real agent loop and OpenAI runtime answer from a loopback provider.
struct ChildProvider {
  testing::StubServer stub;
  std::atomic<int> status{200};
  std::string answer;

  ChildProvider() {
    stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      if (status != 200) {
        response.status = status;
        response.set_content(R"({"error":{"message":"provider down"}})", "application/json");
        return;
      }
      subagent_testing::answer_chat_completion(request, response, answer);
    });
    stub.start();
  }
};

struct ChildRun {
  ChildProvider provider;
  agent_testing::ManagedApp m{agent_testing::with_model({}, provider.stub.base_url() + "/v1")};
  SubAgentSpawnResult spawn;
  SubAgentConfig config = child_config(copy_package_context());
  IntentRoute route;

  ChildRun() {
    (void)persistence::with_store_mut(*m.state, [](store::AppStore& store) -> Result<void> {
      store.settings["debug_log_enabled"] = true;
      return {};
    });
    route.intent = "manuscript_creation";
    route.goal = "write a post; api_key=sk-goalsecret123";
    spawn = *persistence::with_store_mut(*m.state, [&](store::AppStore& store) -> Result<SubAgentSpawnResult> {
      return create_child_runtime_records_in_store(store, "task-parent", std::nullopt, config, route);
    });
  }

  Result<SubAgentOutput> run() { return execute_subagent_config(*m.app, spawn, config, route, "make it short", {}); }
};

std::vector<std::string> subagent_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    const auto end = err.find('\n', start);
    const std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.starts_with("[subagent][")) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(SubagentChildExecution, RunsATurnChecksTheContractAndStoresTheResult) {
  ChildRun run;
  Json missing_titles = full_copy_package();
  missing_titles.erase("titles");
  run.provider.answer = Json{{"summary", "copy drafted"}, {"artifact", missing_titles.dump()}}.dump();

  ::testing::internal::CaptureStderr();
  auto output = run.run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->summary, "copy drafted");
  EXPECT_FALSE(output->approved);
  ASSERT_EQ(output->issues.size(), 1U);
  EXPECT_EQ(output->issues[0]["code"], "artifact_contract_violation");
  EXPECT_EQ(output->issues[0]["errors"], Json({"artifact.titles is required"}));
  EXPECT_EQ(output->child_session_id, run.spawn.child_session_id);

  const auto lines = subagent_lines(err);
  ASSERT_EQ(lines.size(), 5U) << err;
  const std::vector<std::string> stages = {"start", "prompt", "response", "parsed", "finished"};
  for (std::size_t i = 0; i < stages.size(); ++i) EXPECT_TRUE(lines[i].starts_with("[subagent][" + stages[i] + "] "));
  EXPECT_TRUE(lines[0].ends_with(" "));
  EXPECT_NE(lines[0].find("| modelConfig=none | userInputChars=13 | priorOutputs=0 | goal=write a post"),
            std::string::npos);
  // A secret quoted by the goal reaches neither standard error nor the debug log.
  EXPECT_EQ(err.find("sk-goalsecret123"), std::string::npos);
  const auto kept = run.m.read([](const store::AppStore& store) { return store.debug_logs; });
  ASSERT_GE(kept.size(), 5U);
  for (const std::string& line : kept) EXPECT_EQ(line.find("sk-goalsecret123"), std::string::npos) << line;
  EXPECT_EQ(lines[4], "[subagent][finished] role=copywriter | childTaskId=" + run.spawn.child_task_id +
                          " | childSessionId=" + run.spawn.child_session_id + " | status=completed");

  const auto stored = run.m.read([&](const store::AppStore& store) {
    for (const auto& task : store.runtime_tasks) {
      if (task.id != run.spawn.child_task_id) continue;
      for (const auto& artifact : task.artifacts) {
        if (artifact.type == "subagent-output") return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(stored);
  const std::string events = Json(run.m.events->payloads_of("runtime:event")).dump();
  EXPECT_NE(events.find("subagent child runtime running"), std::string::npos);
  EXPECT_NE(events.find("\"checkpointType\":\"subagent.output\""), std::string::npos);
}

TEST(SubagentChildExecution, AFailedTurnIsPassedOnAndNothingIsStored) {
  ChildRun run;
  run.provider.status = 500;
  ::testing::internal::CaptureStderr();
  auto output = run.run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(output);
  EXPECT_FALSE(output.error().message().empty());
  EXPECT_EQ(err.find("[subagent][finished]"), std::string::npos);
  EXPECT_EQ(Json(run.m.events->payloads_of("runtime:event")).dump().find("subagent.output"), std::string::npos);
  const bool stored = run.m.read([&](const store::AppStore& store) {
    for (const auto& task : store.runtime_tasks) {
      if (task.id == run.spawn.child_task_id) return !task.artifacts.empty();
    }
    return false;
  });
  EXPECT_FALSE(stored);
}

}  // namespace
}  // namespace vantor::runtime::subagents::spawner
