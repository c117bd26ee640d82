// A signed-out or signed-in application state whose cloud service is a loopback stub,
// and a way to call the cloud-account channels on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/channel_call.h"
#include "commands/official/channel.h"
#include "persistence/store_access.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::official::channel_fixture {

// The stub serves the product path under its base URL.
inline std::string cloud_path(std::string_view path) { return "/vantor/v1" + std::string(path); }

class OfficialChannelTest : public ::testing::Test {
 protected:
  OfficialChannelTest() { make_state(Json::object()); }

  // A fresh state whose settings are `extra` over the stub's base URL; the default
  // models are marked as set up so no seeding request is made.
  void make_state(const Json& extra) {
    store::AppStore store{};
    store.settings = Json{{"vantor_official_base_url", cloud.base_url()},
                          {"ai_model_defaults_initialized_at", "1"},
                          {"debug_log_enabled", true}};
    for (const auto& [key, value] : extra.items()) store.settings[key] = value;
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // Signed in without an AI key, so committing makes no model-repair request.
  void sign_in(const Json& session = Json{{"accessToken", "at-1"}, {"refreshToken", "rt-1"}}) {
    make_state(Json{{"vantor_auth_session_json", session.dump()}});
  }

  ChannelOutcome call(const std::string& channel, const Json& payload = Json::object()) {
    return handle_official_channel(*app, *state, ChannelCall(channel, payload, ChannelCaller::front_end));
  }
  // The answer of a channel that must answer with a JSON value.
  Json answer(const std::string& channel, const Json& payload = Json::object()) {
    auto outcome = call(channel, payload);
    if (outcome.is_error()) ADD_FAILURE() << channel << ": " << outcome.error_text();
    if (!outcome.is_value()) return Json();
    return outcome.json();
  }
  std::string error_of(const std::string& channel, const Json& payload = Json::object()) {
    auto outcome = call(channel, payload);
    if (!outcome.is_error()) {
      ADD_FAILURE() << channel << " answered " << (outcome.is_value() ? outcome.json().dump() : "not mine");
      return "";
    }
    return outcome.error_text();
  }

  Json stored_settings() {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.settings; });
  }
  // The settings value under `key` parsed as JSON (null for an empty text).
  Json stored_json(const std::string& key) {
    Json settings = stored_settings();
    if (!settings.contains(key) || !settings[key].is_string() || settings[key].get<std::string>().empty()) {
      return Json();
    }
    return Json::parse(settings[key].get<std::string>());
  }
  std::string debug_trace() {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return Json(store.debug_logs).dump(); });
  }

  testing::TempHome home;
  testing::CloudServiceStub cloud;
  std::shared_ptr<testing::EventRecorder> app = std::make_shared<testing::EventRecorder>();
  std::unique_ptr<AppState> state;
};

}  // namespace vantor::commands::official::channel_fixture
