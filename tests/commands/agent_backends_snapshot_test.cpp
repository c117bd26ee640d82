/*
 * Checks what is reported about agent backends and configured models, calling the functions
 * directly without starting the program. The backend description is compared as exact text, key
 * order included. The model snapshot is built from settings placed in an in-memory store, then
 * asked for again after each of two locks has been broken by an exception.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "commands/system/ai_model_manager_snapshot.h"
#include "commands/runtime/runtime_agent_backends.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

TEST(AgentBackendList, OneInternalRuntimeDescribedInItsDeclaredOrder) {
  const auto descriptors = agent_hub::agent_backend_descriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  const OrderedJson ordered = agent_hub::to_ordered_json(descriptors[0]);
  // The ordered dump fails if a key moves, while the plain Json comparison further down ignores
  // key order.
  EXPECT_EQ(ordered.dump(),
            R"({"id":"internal-runtime","label":"Vantor Internal Runtime","sourceKind":"internal_runtime",)"
            R"("backend":"vantor-runtime","status":"available","capabilities":["runtime_tasks","team_tools",)"
            R"("mailbox"],"desiredCurrentConfig":{"current":{},"desired":{},"reassertOnWake":true}})");
  EXPECT_EQ(agent_hub::list_agent_backends(), agent_hub::list_agent_backends());
  EXPECT_EQ(agent_hub::list_agent_backends()[0]["desiredCurrentConfig"],
            (Json{{"current", Json::object()}, {"desired", Json::object()}, {"reassertOnWake", true}}));
}

TEST(ModelManagerSnapshotChannel, ReadsTheStoredSettingsWithoutKeysAndReportsBrokenLocks) {
  testing::TempHome home;
  store::AppStore store;
  store.settings = Json{{"ai_sources_json", R"([{"id":"s","apiKey":"sk-hidden","baseURL":"http://localhost:1/v1"}])"},
                        {"ai_model_routes_json", R"({"chat":{"sourceId":"s","model":"m"}})"}};
  AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));

  auto snapshot = ai_model_manager_snapshot::ai_model_manager_snapshot_value(state);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // Searching the whole dump catches the key at any depth.
  EXPECT_EQ(snapshot->dump().find("sk-hidden"), std::string::npos);
  EXPECT_EQ((*snapshot)["providers"][0]["isLocal"], true);
  EXPECT_EQ((*snapshot)["routes"][0]["model"], "m");

  // An exception leaving the callback poisons the lock. The auth slot has to be broken first: once
  // the store is broken as well, its message is the one reported, which would hide the auth case.
  EXPECT_THROW(
      (void)auth::runtime_slot(state).with([](auth::AuthRuntimeState&) -> int { throw std::runtime_error("x"); }, "p"),
      std::runtime_error);
  EXPECT_EQ(ai_model_manager_snapshot::ai_model_manager_snapshot_value(state).error().message(), "Auth runtime lock is poisoned");
  EXPECT_THROW((void)state.store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  EXPECT_EQ(ai_model_manager_snapshot::ai_model_manager_snapshot_value(state).error().message(), "状态锁已损坏");
}

}  // namespace
}  // namespace vantor::commands
