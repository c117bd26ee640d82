#pragma once

// A fake interactive runtime standing in for the model runtimes of every protocol.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/provider.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor::testing {

// What a fake interactive runtime was asked.
struct RuntimeCall {
  std::optional<std::string> session_id;
  std::string message;
  std::optional<Json> attachment;
  std::string runtime_mode;
  std::string protocol;
  std::string model;
};

using FakeRuntime = std::function<Result<std::string>(AppState& state, const RuntimeCall& call)>;

// Installs one fake as the runtime of every protocol for one test, removed afterwards.
struct ScopedRuntime {
  explicit ScopedRuntime(FakeRuntime runtime) {
    auto shared = std::make_shared<FakeRuntime>(std::move(runtime));
    auto adapter = [shared](const state::AppHandle&, AppState& state, std::optional<std::string> session_id,
                            const ai_model_manager::AiResolvedRoute& route, std::string message,
                            std::optional<Json> attachment, std::string runtime_mode) -> Result<std::string> {
      return (*shared)(state, RuntimeCall{std::move(session_id), std::move(message), std::move(attachment),
                                          std::move(runtime_mode), route.protocol, route.model});
    };
    agent::provider::set_interactive_runtimes({adapter, adapter, adapter});
  }
  ~ScopedRuntime() { agent::provider::set_interactive_runtimes({}); }
};

}  // namespace vantor::testing
