#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "commands/cli_runtime/execution_views.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::testing {

// A temporary home with a store and an application handle that records every event,
// for the tests of the execution channels.
struct CliExecutionWorld {
  TempHome home;
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<state::ManagedAppHandle> app;

  CliExecutionWorld() {
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
    app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  }

  // The "eventType"s of the CLI runtime events sent so far, in order.
  std::vector<std::string> cli_event_types() const {
    std::vector<std::string> out;
    for (const Json& envelope : recorder->payloads_of("runtime:event")) {
      const Json* type = json_member(&envelope, "eventType");
      if (type && type->is_string() && type->get<std::string>().starts_with("runtime:cli-")) {
        out.push_back(type->get<std::string>());
      }
    }
    return out;
  }
  // The payloads of the CLI runtime events of one type, in order.
  std::vector<Json> cli_event_payloads(std::string_view type) const {
    std::vector<Json> out;
    for (const Json& envelope : recorder->payloads_of("runtime:event")) {
      const Json* found = json_member(&envelope, "eventType");
      if (found && *found == type) out.push_back(envelope.value("payload", Json()));
    }
    return out;
  }

  // Polls the execution through the channel every 50 ms until its status label is
  // `status` or ten seconds have passed; answers the last snapshot seen (null when no
  // poll succeeded).
  Json poll_until_status(const std::string& execution_id, std::string_view status) const {
    Json last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      auto polled = commands::cli_runtime::poll_execution_value(*app, *state, Json{{"executionId", execution_id}});
      if (polled) last = std::move(*polled);
      if ((last.is_object() && last["execution"]["status"] == status) || std::chrono::steady_clock::now() >= deadline) {
        return last;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  template <class F>
  auto read_store(F&& read) const {
    return *persistence::with_store(*state, std::forward<F>(read));
  }
};


}  // namespace vantor::testing
