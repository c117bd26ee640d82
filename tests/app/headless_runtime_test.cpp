#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;
using testing::CloudReply;

std::string openai_answer(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}}.dump();
}

// A program whose chat model is the loopback stub.
struct HeadlessRuntime {
  testing::TempHome home;
  testing::CloudServiceStub provider;
  std::optional<testing::HeadlessChild> child;
  int next_id = 1;

  HeadlessRuntime() {
    const fs::path folder = home.config() / "Vantor";
    fs::create_directories(folder);
    Json settings{{"api_endpoint", provider.base_url() + "/v1"}, {"model_name", "stub-model"}, {"api_key", "sk-x"}};
    std::ofstream(folder / "model-config.json")
        << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
    child.emplace(home);
  }

  void model_answers(const std::string& content) {
    provider.on("/v1/chat/completions", CloudReply{200, openai_answer(content)});
  }

  Json invoke(const std::string& channel, Json payload = Json::object()) {
    return child->request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}},
                          std::chrono::seconds(30));
  }
};

// The text at `pointer`, empty when the event has none there. Events of every kind pass
// by (knowledge index jobs announce theirs too), so lookups must not assume a shape.
std::string text_at(const Json& event, const char* pointer) {
  const Json::json_pointer at(pointer);
  if (!event.contains(at) || !event.at(at).is_string()) return {};
  return event.at(at).get<std::string>();
}

TEST(HeadlessRuntime, ManualTaskResumesIntoAManuscriptArtifact) {
  HeadlessRuntime f;
  f.model_answers(R"({"intent":"direct_answer","recommended_role":"planner","reasoning":"plain answer"})");
  Json created = f.invoke("tasks:create");
  ASSERT_TRUE(created.contains("ok")) << created;
  const Json& task = created["ok"];
  EXPECT_EQ(task["taskType"], "manual");
  EXPECT_EQ(task["goal"], "开发者手动创建任务");
  EXPECT_EQ(task["graph"].size(), 4u);
  const std::string id = task["id"];
  Json traces = f.invoke("tasks:trace", Json{{"taskId", id}})["ok"];
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["eventType"], "created");

  Json resumed = f.invoke("tasks:resume", Json{{"taskId", id}});
  EXPECT_EQ(resumed["ok"], (Json{{"error", nullptr}, {"success", true}, {"taskId", id}})) << resumed;
  Json stored = f.invoke("tasks:get", Json{{"taskId", id}})["ok"];
  EXPECT_EQ(stored["status"], "completed");
  const fs::path artifact = stored["artifacts"].back()["path"].get<std::string>();
  EXPECT_EQ(artifact.parent_path().filename(), "runtime-tasks");
  EXPECT_EQ(artifact.parent_path().parent_path().filename(), "manuscripts");
  EXPECT_TRUE(fs::is_regular_file(artifact));

  std::vector<std::string> nodes;
  for (const Json& event : f.child->events()) {
    if (text_at(event, "/event") == "runtime:event" &&
        text_at(event, "/payload/eventType") == "runtime:task-node-changed") {
      nodes.push_back(text_at(event, "/payload/payload/nodeId"));
    }
  }
  EXPECT_EQ(nodes, (std::vector<std::string>{"plan", "retrieve", "save_artifact", "review", "execute_tools"}));

  for (std::string near : {"tasks:list ", "Tasks:list"}) {
    EXPECT_EQ(f.invoke(near)["error"], "Vantor host does not recognize channel `" + near + "`.");
  }
  EXPECT_EQ(f.child->finish(), 0);
}

TEST(HeadlessRuntime, RejectedTwiceTheTaskFailsAndAnApprovalRouteStopsAQuery) {
  HeadlessRuntime f;
  f.model_answers(R"({"intent":"knowledge_retrieval","recommended_role":"planner","requires_human_approval":false,)"
                  R"("summary":"too thin","approved":false,"issues":["no sources"]})");
  const std::string id =
      f.invoke("tasks:create", Json{{"metadata", Json{{"forceMultiAgent", true}}}})["ok"]["id"];
  Json resumed = f.invoke("tasks:resume", Json{{"taskId", id}});
  EXPECT_EQ(resumed["ok"], (Json{{"error", "reviewer rejected execution"}, {"success", false}, {"taskId", id}}))
      << resumed;
  EXPECT_EQ(f.invoke("tasks:get", Json{{"taskId", id}})["ok"]["status"], "failed");

  Json query = f.invoke("runtime:query", Json{{"sessionId", "s-1"},
                                              {"message", "post it"},
                                              {"metadata", Json{{"requiresHumanApproval", true}}}});
  ASSERT_TRUE(query.contains("ok")) << query;
  EXPECT_EQ(query["ok"]["pendingApproval"], true);
  bool confirm_requested = false;
  for (const Json& event : f.child->events()) {
    confirm_requested = confirm_requested || (text_at(event, "/event") == "runtime:event" &&
                                              text_at(event, "/payload/payload/checkpointType") ==
                                                  "chat.tool_confirm_request");
  }
  EXPECT_TRUE(confirm_requested);
  EXPECT_EQ(f.invoke("runtime:list-approvals")["ok"]["pendingCount"], 1);
  EXPECT_EQ(f.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::app
