#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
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
  std::shared_ptr<shell::ManagedAppHandle> app;

  CliExecutionWorld() {
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", AppStore{});
    app = std::make_shared<shell::ManagedAppHandle>(recorder, state);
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

  template <class F>
  auto read_store(F&& read) const {
    return *persistence::with_store(*state, std::forward<F>(read));
  }
};

// Asks `poll` every 50 ms until it answers true or ten seconds have passed.
inline bool cli_wait_until(const std::function<bool()>& poll) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return poll();
}

}  // namespace vantor::testing
