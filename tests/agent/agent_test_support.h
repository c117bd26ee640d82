#pragma once

// A managed application (state plus recording front end) for the agent tests.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/provider.h"
#include "llm_transport/requests_wait.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/fake_chat_provider.h"
#include "support/temp_home.h"

namespace vantor::agent_testing {

struct ManagedApp {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<const state::ManagedAppHandle> app;

  explicit ManagedApp(store::AppStore store = {}) {
    if (!store.settings.is_object()) store.settings = Json::object();
    store.settings["workspace_dir"] = (home.root() / "workspace").string();
    if (store.active_space_id.empty()) store.active_space_id = "default";
    // Its end waits for a question still being written, as the program's state does.
    state = std::shared_ptr<AppState>(new AppState(home.root() / "Vantor" / "vantor-state.json", std::move(store)),
                                      [](AppState* made) {
                                        llm_transport::wait_for_held_work();
                                        delete made;
                                      });
    app = std::make_shared<const state::ManagedAppHandle>(events, state);
  }

  template <class F>
  auto read(F&& reader) {
    return *persistence::with_store(*state, std::forward<F>(reader));
  }

  // Waits for the detached maintenance task of a finished turn, so it cannot outlive
  // the temporary home it writes into.
  bool maintenance_mirrored() {
    return eventually([&] {
      return read([](const store::AppStore& s) { return s.kestrix_state.next_maintenance_at.has_value(); });
    });
  }

  void poison_store() {
    EXPECT_THROW((void)state->store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
                 std::runtime_error);
  }

  // Polls a condition set by a detached task; false when it never held.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }
};

using testing::answering;
using testing::FakeChatProvider;
using testing::ProviderCall;

// A store whose settings resolve a chat model route ("openai" protocol by default).
inline store::AppStore with_model(store::AppStore store, std::string endpoint = "http://127.0.0.1:9/v1") {
  if (!store.settings.is_object()) store.settings = Json::object();
  store.settings["api_endpoint"] = std::move(endpoint);
  store.settings["model_name"] = "test-model";
  return store;
}

inline store::ChatSessionRecord session_record(std::string id, std::string title, std::optional<Json> metadata = {}) {
  store::ChatSessionRecord session;
  session.id = std::move(id);
  session.title = std::move(title);
  session.created_at = "100";
  session.updated_at = "100";
  session.metadata = std::move(metadata);
  return session;
}

}  // namespace vantor::agent_testing
