#include "runtime/subagents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_test_support.h"
#include "base/clock_pin.h"
#include "persistence/store_access.h"
#include "runtime/subagents/orchestration_run.h"
#include "runtime/subagents/subagent_provider_support.h"
#include "store/app_store.h"
#include "support/stub_server.h"
#include "agent/subagent_child_turn.h"

namespace vantor::runtime::subagents::spawner {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class OrchestrationRunAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::agent::install_subagent_child_turn_runner();
  }
};
[[maybe_unused]] ::testing::Environment* const kOrchestrationRunAccesses =
    ::testing::AddGlobalTestEnvironment(new OrchestrationRunAccesses);
namespace orchestration_run_test {

using runtime_records::IntentRoute;

// The role a child's request speaks for, read from its role overlay.
std::string requesting_role(const std::string& body) {
  constexpr std::string_view marker = "- roleId: ";
  const auto at = body.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  const auto end = body.find_first_of("\\\"", start);
  return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A loopback OpenAI-compatible provider that answers each role with its own JSON and
// holds the researcher's and the image director's requests until both are in flight.
struct TeamProvider {
  testing::StubServer stub;
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> held;
  bool held_together = false;
  std::map<std::string, std::string> first_body;
  std::string failing_role;
  std::string failure_message;

  TeamProvider() {
    stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string role = requesting_role(request.body);
      {
        std::unique_lock lock(mutex);
        first_body.try_emplace(role, request.body);
        if (role == "researcher" || role == "image-director") {
          held.insert(role);
          if (held.size() == 2) held_together = true;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::seconds(10), [&] { return held_together; });
        }
      }
      if (!role.empty() && role == failing_role) {
        response.status = 500;
        response.set_content(Json{{"error", {{"message", failure_message}}}}.dump(), "application/json");
        return;
      }
      const std::string answer =
          Json{{"summary", role + " done"}, {"artifact", ""}, {"handoff", "over to the next"}, {"approved", true}}
              .dump();
      subagent_testing::answer_chat_completion(request, response, answer);
    });
    stub.start();
  }
};

struct TeamRun {
  TeamProvider provider;
  agent_testing::ManagedApp m{agent_testing::with_model({}, provider.stub.base_url() + "/v1")};
  IntentRoute route;

  TeamRun() {
    route.intent = "image_creation";
    route.goal = "draw a cover for the spring issue";
    route.requires_multi_agent = true;
    (void)persistence::with_store_mut(*m.state, [](store::AppStore& store) {
      runtime_records::RuntimeTask parent;
      parent.id = "task-parent";
      parent.task_type = "runtime";
      parent.status = "running";
      parent.runtime_mode = "image-generation";
      store.runtime_tasks.push_back(parent);
    });
  }

  Result<Json> run() {
    const Json settings = Json::object();
    return run_real_subagent_orchestration_for_task(m.app.get(), *m.state, settings, "image-generation",
                                                    "task-parent", std::nullopt, route, "a calm blue cover",
                                                    Json{{"useRealSubagents", true}}, std::nullopt);
  }

  const runtime_records::RuntimeTask* task(const store::AppStore& store, const std::string& id) {
    for (const auto& stored : store.runtime_tasks) {
      if (stored.id == id) return &stored;
    }
    return nullptr;
  }

  // The sub-agent and team session events, as "type:role" in the order sent.
  std::vector<std::string> lineage_events() const {
    std::vector<std::string> seen;
    for (const Json& envelope : m.events->payloads_of("runtime:event")) {
      const std::string type = envelope.value("eventType", "");
      if (type == "runtime:collab-session-changed") seen.push_back("session");
      if (type == "runtime:subagent-started" || type == "runtime:subagent-finished") {
        seen.push_back(type.substr(std::string("runtime:subagent-").size()) + ":" +
                       envelope["payload"].value("roleId", ""));
      }
    }
    return seen;
  }
};

std::vector<std::string> output_field(const Json& value, const char* key) {
  std::vector<std::string> texts;
  for (const Json& output : value["outputs"]) texts.push_back(output.value(key, ""));
  return texts;
}

TEST(SubagentOrchestrationRun, RunsTheGroupsInOrderWithBothMiddleChildrenAtOnce) {
  TeamRun run;
  Result<Json> value = fail(std::string("not run"));
  {
    // One millisecond for the whole run: the children's ids must still stay apart.
    ScopedClockPin pin(1'750'000'000'000);
    value = run.run();
  }
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["runtimeMode"], "real-child-runtime");
  EXPECT_EQ(output_field(*value, "roleId"),
            (std::vector<std::string>{"planner", "researcher", "image-director", "reviewer"}));
  EXPECT_EQ(output_field(*value, "status"), std::vector<std::string>(4, "completed"));
  EXPECT_EQ(output_field(*value, "summary"),
            (std::vector<std::string>{"planner done", "researcher done", "image-director done", "reviewer done"}));
  {
    std::lock_guard lock(run.provider.mutex);
    EXPECT_TRUE(run.provider.held_together);
    // The middle group sees the planner's output, never its own group's.
    const std::string& director = run.provider.first_body["image-director"];
    EXPECT_NE(director.find("planner done"), std::string::npos);
    EXPECT_EQ(director.find("researcher done"), std::string::npos);
    EXPECT_NE(run.provider.first_body["reviewer"].find("image-director done"), std::string::npos);
  }

  const auto task_ids = output_field(*value, "childTaskId");
  const auto session_ids = output_field(*value, "childSessionId");
  EXPECT_EQ(std::set<std::string>(task_ids.begin(), task_ids.end()).size(), 4U);
  EXPECT_EQ(std::set<std::string>(session_ids.begin(), session_ids.end()).size(), 4U);
  run.m.read([&](const store::AppStore& store) {
    const auto* parent = run.task(store, "task-parent");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->aggregation_status, "completed");
    EXPECT_EQ(parent->status, "running");
    EXPECT_EQ(parent->child_task_ids, task_ids);
    ASSERT_TRUE(parent->runtime_id.has_value());
    for (const std::string& id : task_ids) {
      const auto* child = run.task(store, id);
      ASSERT_NE(child, nullptr) << id;
      EXPECT_EQ(child->status, "completed") << id;
      EXPECT_EQ(child->parent_runtime_id, parent->runtime_id) << id;
    }
    const bool docket = std::any_of(store.review_dockets.begin(), store.review_dockets.end(), [](const auto& d) {
      return d.title == "验收 image-director 的完成声明";
    });
    EXPECT_TRUE(docket);
  });

  EXPECT_EQ(run.lineage_events(),
            (std::vector<std::string>{"session", "started:planner", "finished:planner", "started:researcher",
                                      "started:image-director", "finished:researcher", "finished:image-director",
                                      "started:reviewer", "finished:reviewer"}));
  for (const Json& envelope : run.m.events->payloads_of("runtime:event")) {
    if (envelope.value("eventType", "") != "runtime:subagent-finished") continue;
    EXPECT_EQ(envelope["taskId"], "task-parent");
    EXPECT_EQ(envelope["payload"]["status"], "completed");
  }
}

// Twenty-four roles: never more than five children at once, children of a group side by
// side, and every one of them completes, reported in the roles' order.
TEST(SubagentOrchestrationRun, ManyRolesRunAtMostFiveChildrenAtOnceAndAllComplete) {
  struct CountingProvider {
    testing::StubServer stub;
    std::mutex mutex;
    std::condition_variable changed;
    int in_flight = 0;
    int most_in_flight = 0;
    int answered = 0;
    CountingProvider() {
      stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
        {
          std::unique_lock lock(mutex);
          most_in_flight = std::max(most_in_flight, ++in_flight);
          changed.notify_all();
          // Held a moment, or until five are in, so that children that may overlap do.
          changed.wait_for(lock, std::chrono::milliseconds(400), [&] { return in_flight >= 5; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        subagent_testing::answer_chat_completion(
            request, response,
            Json{{"summary", "research done"}, {"artifact", ""}, {"handoff", "next"}, {"approved", true}}.dump());
        std::lock_guard lock(mutex);
        --in_flight;
        ++answered;
      });
      stub.start();
    }
  };
  CountingProvider provider;
  agent_testing::ManagedApp m{agent_testing::with_model({}, provider.stub.base_url() + "/v1")};
  (void)persistence::with_store_mut(*m.state, [](store::AppStore& store) {
    runtime_records::RuntimeTask parent;
    parent.id = "task-wide";
    parent.task_type = "runtime";
    parent.status = "running";
    parent.runtime_mode = "image-generation";
    store.runtime_tasks.push_back(parent);
  });
  IntentRoute route;
  route.intent = "research";
  route.goal = "look into twelve things";
  route.requires_multi_agent = true;
  std::vector<std::string> role_names;
  for (int i = 1; i <= 24; ++i) role_names.push_back("analyst-" + std::to_string(i));
  const Json roles = Json(role_names);
  Result<Json> value = run_real_subagent_orchestration_for_task(
      m.app.get(), *m.state, Json::object(), "image-generation", "task-wide", std::nullopt, route, "twelve things",
      Json{{"useRealSubagents", true}, {"subagentRoles", roles}}, std::nullopt);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(output_field(*value, "roleId"), role_names);
  EXPECT_EQ(output_field(*value, "status"), std::vector<std::string>(24, "completed"));
  std::lock_guard lock(provider.mutex);
  EXPECT_LE(provider.most_in_flight, 5);
  EXPECT_GE(provider.most_in_flight, 2) << "the children of a group no longer run side by side";
}

TEST(SubagentOrchestrationRun, AFailedChildStandsAsAFailedOutputAndTheRunGoesOn) {
  TeamRun run;
  run.provider.failing_role = "image-director";
  run.provider.failure_message = "upstream broke: " + std::string(2000, 'x');

  ::testing::internal::CaptureStderr();
  Result<Json> value = run.run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(output_field(*value, "status"),
            (std::vector<std::string>{"completed", "completed", "failed", "completed"}));

  const Json failed = (*value)["outputs"][2];
  const std::string error = failed["summary"];
  ASSERT_GT(error.size(), 1200U);
  EXPECT_EQ(failed["issues"], Json::array({Json{{"message", error}}}));
  EXPECT_EQ(failed["approved"], false);
  EXPECT_TRUE(failed["artifact"].is_null());

  // The log line keeps 1,200 characters of the error; everything else keeps it whole.
  const std::string prefix = "[subagent][failed] role=image-director | parentTaskId=task-parent | childTaskId=" +
                             failed["childTaskId"].get<std::string>() +
                             " | childSessionId=" + failed["childSessionId"].get<std::string>() + " | error=";
  const auto at = err.find(prefix);
  ASSERT_NE(at, std::string::npos) << err.substr(0, 2000);
  const std::string line = err.substr(at, err.find('\n', at) - at);
  EXPECT_EQ(line, prefix + error.substr(0, 1200) + "...");

  run.m.read([&](const store::AppStore& store) {
    EXPECT_EQ(run.task(store, "task-parent")->aggregation_status, "failed");
    const auto* child = run.task(store, failed["childTaskId"]);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->status, "failed");
    EXPECT_EQ(child->aggregation_status, "failed");
    EXPECT_EQ(child->last_error, error);
    const bool traced = std::any_of(store.runtime_task_traces.begin(), store.runtime_task_traces.end(), [&](const auto& t) {
      return t.task_id == child->id && t.event_type == "failed" && t.node_id == "review" &&
             t.source_task_id == "task-parent" && t.payload == Json{{"error", error}, {"roleId", "image-director"}};
    });
    EXPECT_TRUE(traced);
    const auto team_task = std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                                        [&](const auto& t) { return t.runtime_task_id == child->id; });
    ASSERT_NE(team_task, store.collab_tasks.end());
    EXPECT_EQ(team_task->status, "failed");
    EXPECT_EQ(team_task->result_summary, error);
    const bool reported =
        std::any_of(store.collab_progress_reports.begin(), store.collab_progress_reports.end(), [&](const auto& r) {
          return r.task_id == team_task->id && r.report_type == "failure" && r.status == "failed";
        });
    EXPECT_TRUE(reported);
  });

  bool failed_event = false;
  for (const Json& envelope : run.m.events->payloads_of("runtime:event")) {
    if (envelope.value("eventType", "") != "runtime:subagent-finished") continue;
    if (envelope["payload"].value("roleId", "") != "image-director") continue;
    failed_event = true;
    EXPECT_EQ(envelope["payload"]["status"], "failed");
    EXPECT_EQ(envelope["payload"]["error"], error);
    EXPECT_TRUE(envelope["payload"]["summary"].is_null());
  }
  EXPECT_TRUE(failed_event);
}

TEST(SubagentOrchestrationRun, ParentRuntimeIdComesFromTheTaskOrTheOwningSession) {
  struct Case {
    const char* name;
    std::optional<Json> session_metadata;
    std::optional<std::string> expected;  // absent: a fresh "runtime-" id
    Json kept_keys;
  };
  const std::vector<Case> cases = {
      {"session id kept", Json{{"runtimeId", "runtime-7"}, {"title", "t"}}, "runtime-7", Json{{"title", "t"}}},
      {"empty text used as it is", Json{{"runtimeId", ""}}, "", Json::object()},
      {"non-object metadata", Json::array({1}), std::nullopt, Json::object()},
      {"no metadata", std::nullopt, std::nullopt, Json::object()},
  };
  for (const Case& c : cases) {
    store::AppStore store;
    store.chat_sessions.push_back(agent_testing::session_record("session-a", "a", c.session_metadata));
    const auto id = ensure_parent_runtime_id(store, "task-none", std::string("session-a"));
    ASSERT_TRUE(id.has_value()) << c.name;
    if (c.expected) {
      EXPECT_EQ(*id, *c.expected) << c.name;
    } else {
      EXPECT_TRUE(id->starts_with("runtime-")) << c.name;
    }
    Json expected_metadata = c.kept_keys;
    expected_metadata["runtimeId"] = *id;
    EXPECT_EQ(store.chat_sessions[0].metadata, expected_metadata) << c.name;
    // The same session answers the same id next time.
    EXPECT_EQ(ensure_parent_runtime_id(store, "task-none", std::string("session-a")), id) << c.name;
  }

  store::AppStore store;
  store.runtime_tasks.emplace_back().id = "task-p";
  const auto made = ensure_parent_runtime_id(store, "task-p", std::string("session-a"));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(store.runtime_tasks[0].runtime_id, made);
  EXPECT_TRUE(store.chat_sessions.empty());
  EXPECT_EQ(ensure_parent_runtime_id(store, "task-p", std::nullopt), made);
  EXPECT_EQ(ensure_parent_runtime_id(store, "task-none", std::nullopt), std::nullopt);
  EXPECT_EQ(ensure_parent_runtime_id(store, "task-none", std::string("session-missing")), std::nullopt);
}

}  // namespace orchestration_run_test
}  // namespace vantor::runtime::subagents::spawner
