#include "memory/maintenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/clock_pin.h"
#include "helpers/prompt_library.h"
#include "memory/maintenance_run.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/cloud_service_stub.h"
#include "support/temp_home.h"

namespace vantor::memory::maintenance {
namespace {

constexpr std::int64_t kRunNow = 1'800'000'000'000;

vantor::store::UserMemoryRecord maintenance_run_memory(std::string id, std::string status = "active") {
  vantor::store::UserMemoryRecord memory;
  memory.id = std::move(id);
  memory.content = "content of " + memory.id;
  memory.type = "fact";
  memory.created_at = 1;
  memory.status = std::move(status);
  return memory;
}

std::string maintenance_chat_answer(std::string_view content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}}.dump();
}

// A workspace, a store and a chat model played by a loopback provider.
struct MaintenanceWorld {
  testing::TempHome home;
  testing::CloudServiceStub provider;
  std::unique_ptr<AppState> state;

  explicit MaintenanceWorld(std::vector<vantor::store::UserMemoryRecord> memories = {}, Json status_copy = nullptr) {
    vantor::store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.root() / "workspace").string()},
                          {"api_endpoint", provider.base_url() + "/v1"},
                          {"model_name", "m1"}};
    if (!status_copy.is_null()) store.settings["vantor_memory_maintenance_status_json"] = status_copy.dump();
    store.active_space_id = "default";
    store.memories = std::move(memories);
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }
  void answer(int status, std::string body) { provider.on("/v1/chat/completions", testing::CloudReply{status, std::move(body)}); }
  Result<Json> run(std::string_view reason) {
    ScopedClockPin pin(kRunNow);
    return run_memory_maintenance_with_reason(*state, reason);
  }
  std::optional<std::string> next_maintenance_at() const {
    return *persistence::with_store(*state, [](const vantor::store::AppStore& store) { return store.kestrix_state.next_maintenance_at; });
  }
  std::vector<vantor::store::UserMemoryRecord> memories() const {
    return *persistence::with_store(*state, [](const vantor::store::AppStore& store) { return store.memories; });
  }
  std::filesystem::path memory_folder() const { return home.root() / "workspace" / "memory"; }
  std::optional<Json> status_file() const {
    auto read = memory_maintenance_status_from_workspace(*state);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  }
};

// Points the prompt library at a folder holding only the maintenance template.
struct MaintenanceTemplate {
  explicit MaintenanceTemplate(const std::filesystem::path& root, std::string_view text) {
    std::filesystem::create_directories(root / "runtime" / "memory");
    std::ofstream(root / "runtime" / "memory" / "maintenance_manager.txt") << text;
    helpers::set_prompt_library_root_override(root);
  }
  ~MaintenanceTemplate() { helpers::set_prompt_library_root_override(std::nullopt); }
};

TEST(MemoryMaintenanceRun, APeriodicPassWithNothingToLookAtIsSkippedWithoutAModelCall) {
  for (const Json& status_copy : {Json(nullptr), Json{{"pendingMutations", -3}}, Json{{"pendingMutations", 2.5}}}) {
    MaintenanceWorld world({}, status_copy);
    auto result = world.run("periodic");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["success"], true);
    EXPECT_EQ((*result)["skipped"], true);
    EXPECT_EQ((*result)["reason"], "no-pending-memory-changes");
    const Json& status = (*result)["status"];
    EXPECT_EQ(status["nextScheduledAt"], kRunNow + 5'400'000);
    EXPECT_EQ(status["lastSummary"], "Memory maintenance skipped; no pending memory changes.");
    EXPECT_EQ(status.size(), 11u);
    EXPECT_EQ(world.status_file(), status);
    EXPECT_EQ(world.next_maintenance_at(), std::to_string(kRunNow + 5'400'000));
    EXPECT_TRUE(world.provider.requests().empty()) << status_copy.dump();
  }
}

// Without a chat model only the skip test can end a pass well; a pass that would show
// the model anything (an archived memory or a history entry counts) fails with the
// model error and writes nothing.
TEST(MemoryMaintenanceRun, WithoutAChatModelOnlyASkippedPassSucceeds) {
  struct Case {
    std::string reason;
    std::vector<vantor::store::UserMemoryRecord> memories;
    bool with_history;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"periodic", {}, false, true},
      {"periodic", {maintenance_run_memory("other", "merged")}, false, true},
      {"periodic", {maintenance_run_memory("gone", "archived")}, false, false},
      {"periodic", {}, true, false},
      {"mutation", {}, false, false},
      {"mutation", {maintenance_run_memory("m1")}, false, false},
  };
  for (const Case& c : cases) {
    MaintenanceWorld world(c.memories);
    (void)persistence::with_store_mut(*world.state, [&](vantor::store::AppStore& store) {
      store.settings.erase("api_endpoint");
      store.settings.erase("model_name");
      if (!c.with_history) return;
      vantor::store::MemoryHistoryRecord entry;
      entry.id = "h1";
      entry.action = "archive";
      store.memory_history.push_back(std::move(entry));
    });
    auto result = world.run(c.reason);
    const std::string label = c.reason + " with " + std::to_string(c.memories.size()) + " memories";
    if (c.skipped) {
      ASSERT_TRUE(result) << label << ": " << result.error();
      EXPECT_EQ((*result)["skipped"], true) << label;
    } else {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error().message(), "当前未配置可用模型") << label;
      EXPECT_FALSE(std::filesystem::exists(world.memory_folder() / "maintenance-status.json")) << label;
      EXPECT_FALSE(std::filesystem::exists(world.memory_folder() / "catalog.json")) << label;
    }
    EXPECT_TRUE(world.provider.requests().empty()) << label;
  }
}

TEST(MemoryMaintenanceRun, AFencedAnswerIsAppliedAndCountedAndTheFilesFollow) {
  MaintenanceWorld world({maintenance_run_memory("keep"), maintenance_run_memory("old"), maintenance_run_memory("dup")});
  MaintenanceTemplate library(world.home.root() / "lib",
                              "reason={{trigger_reason}}/{trigger_reason} pending={pending_mutation_count} "
                              "active={{active_memory_count}} archived={archived_memory_count} "
                              "history={history_count} chats={recent_conversations_count}\n{{active_memories_json}}");
  Json actions = Json::array({Json{{"type", "create"}, {"content", "prefers green tea"}},
                              Json{{"type", "archive"}, {"targetMemoryId", "old"}, {"reason", "stale"}},
                              Json{{"type", "delete"}, {"targetMemoryId", "dup"}},
                              Json{{"type", "merge"}, {"targetMemoryId", "keep"}}});
  world.answer(200, maintenance_chat_answer("Done:\n```json\n" + Json{{"summary", "tidied"}, {"actions", actions}, {"note", 1}}.dump() +
                                "\n```"));
  auto status = world.run("manual");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["applied"], 1);
  EXPECT_EQ((*status)["archived"], 1);
  EXPECT_EQ((*status)["deleted"], 1);
  EXPECT_EQ((*status)["lastSummary"], "tidied");
  EXPECT_EQ((*status)["raw"]["note"], 1);
  EXPECT_EQ((*status)["nextScheduledAt"], kRunNow + 1'200'000);
  EXPECT_EQ((*status)["pendingMutations"], 0);
  EXPECT_EQ((*status)["lastReason"], "manual");
  EXPECT_EQ(status->size(), 15u);
  EXPECT_EQ(world.status_file(), *status);
  EXPECT_EQ(world.next_maintenance_at(), std::to_string(kRunNow + 1'200'000));

  auto memories = world.memories();
  ASSERT_EQ(memories.size(), 3u);
  EXPECT_EQ(memories[1].status, "archived");
  EXPECT_EQ(memories[2].content, "prefers green tea");
  EXPECT_EQ((*memories[2].source)["reason"], "manual");
  auto catalog = Json::parse(std::ifstream(world.memory_folder() / "catalog.json"));
  EXPECT_EQ(catalog["memories"].size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(world.memory_folder() / "index.sqlite"));

  auto requests = world.provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["response_format"], (Json{{"type", "json_object"}}));
  EXPECT_EQ(body["messages"][0]["content"], kMaintenanceSystemText);
  std::string user_text = body["messages"][1]["content"];
  EXPECT_TRUE(user_text.starts_with("reason=manual/manual pending=0 active=3 archived=0 history=0 chats=0\n[\n  {\n"))
      << user_text;
  EXPECT_NE(user_text.find("\"content\": \"content of dup\""), std::string::npos) << user_text;
}

TEST(MemoryMaintenanceRun, AnAnswerWithoutJsonFinishesAsNoParse) {
  MaintenanceWorld world({maintenance_run_memory("m1", "archived")});
  world.answer(200, maintenance_chat_answer("I could not decide."));
  auto status = world.run("periodic");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["lastSummary"], "memory-maintenance:no-parse");
  EXPECT_EQ((*status)["raw"], (Json{{"summary", "memory-maintenance:no-parse"},
                                     {"actions", Json::array({Json{{"type", "noop"}, {"reason", "parse-failed"}}})}}));
  EXPECT_EQ((*status)["applied"], 0);
  EXPECT_EQ((*status)["nextScheduledAt"], kRunNow + 1'800'000);
  EXPECT_TRUE(std::filesystem::exists(world.memory_folder() / "catalog.json"));

  world.answer(200, maintenance_chat_answer(R"({"summary": 7, "actions": "none"})"));
  status = world.run("query-after");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["lastSummary"], "Memory maintenance completed.");
  EXPECT_EQ((*status)["nextScheduledAt"], kRunNow + 300'000);
}

TEST(MemoryMaintenanceRun, AFailedModelCallWritesNothingButAPeriodicOneBacksOff) {
  MaintenanceWorld world({maintenance_run_memory("m1")}, Json{{"pendingMutations", 6}});
  world.answer(500, R"({"error":{"message":"provider down"}})");
  auto manual = world.run("manual");
  ASSERT_FALSE(manual);
  EXPECT_EQ(world.next_maintenance_at(), std::nullopt);
  EXPECT_EQ(world.status_file(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(world.memory_folder() / "catalog.json"));

  // The scheduler sees the due time pushed out, so its next ticks do not ask again.
  auto periodic = world.run("periodic");
  ASSERT_FALSE(periodic);
  EXPECT_EQ(periodic.error(), manual.error());
  EXPECT_EQ(world.next_maintenance_at(), std::to_string(kRunNow + kFailedPeriodicMaintenanceBackoffMs));
  EXPECT_EQ(world.status_file(), std::nullopt);
  EXPECT_EQ(world.provider.requests().size(), 2u);

  // A due time already further out is left where it is.
  (void)persistence::with_store_mut(*world.state, [](vantor::store::AppStore& store) {
    store.kestrix_state.next_maintenance_at = std::to_string(kRunNow + 9'000'000);
  });
  ASSERT_FALSE(world.run("periodic"));
  EXPECT_EQ(world.next_maintenance_at(), std::to_string(kRunNow + 9'000'000));
}

TEST(MemoryMaintenanceRun, WithoutATemplateTheUserTextIsTheBuiltInLine) {
  testing::TempHome home;
  MaintenanceTemplate empty_library(home.root() / "lib", "   ");
  MemoryMaintenancePromptSnapshot snapshot;
  snapshot.active_memories.push_back(maintenance_run_memory("m1"));
  EXPECT_EQ(maintenance_prompt_user_text(snapshot, "manual", 1), kMaintenanceFallbackTemplate);
}

}  // namespace
}  // namespace vantor::memory::maintenance
