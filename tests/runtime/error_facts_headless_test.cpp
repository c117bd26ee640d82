// A failure's facts (the status of the service's answer, its own words, its
// Retry-After) reach the decisions made on it whole, through `vantor --headless`,
// with the services played on 127.0.0.1: a refused sign-in whose words blame the
// server is still a refused sign-in, a server error whose words mention a tool is no
// tool's failure, and a rate limit is told as one with its status.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::runtime::error_facts {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::CloudReply;
using testing::CloudRequest;

void write_home(const testing::TempHome& home, const Json& settings) {
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// The answer to a failed call carries the failure's kind beside its text, so the page
// decides by the kind: an unknown channel is told apart from a handler's own words.
TEST(HeadlessErrorFacts, AFailedAnswerNamesItsKindBesideItsText) {
  testing::TempHome home;
  write_home(home, Json{{"ai_model_defaults_initialized_at", "1"}});
  testing::HeadlessChild child(home);
  const Json unknown = child.request(1, "ipc_invoke", Json{{"channel", "no:such-channel"}, {"payload", Json::object()}});
  EXPECT_EQ(unknown["error"], "Vantor host does not recognize channel `no:such-channel`.") << unknown;
  EXPECT_EQ(unknown["errorKind"], "unknown_channel") << unknown;
  const Json refused =
      child.request(2, "ipc_invoke", Json{{"channel", "db:save-settings"}, {"payload", {{"workspace_dir", std::string("a\0b", 3)}}}});
  EXPECT_TRUE(refused["error"].is_string()) << refused;
  EXPECT_EQ(refused["errorKind"], "other") << refused;
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
}

// Signed in to the cloud service at `root` with a session whose access token has run
// out, so the account's first call renews it.
Json lapsed_session_settings(const std::string& root) {
  Json session{{"accessToken", "at-old"}, {"refreshToken", "rt-old"}, {"tokenType", "Bearer"},
               {"expiresAt", 1'000}, {"user", {{"id", "creator"}}}};
  return Json{{"vantor_official_base_url", root},
              {"vantor_auth_session_json", session.dump()},
              {"ai_model_defaults_initialized_at", "1"}};
}

TEST(HeadlessErrorFacts, ARenewalTheServiceRefusesIsClassifiedByItsStatusNotItsWords) {
  struct Case {
    std::string_view name;
    CloudReply refusal;
    std::string_view kind;
    std::string_view status;
  };
  const std::vector<Case> cases = {
      {"a 401 whose words blame the server", {401, R"({"message":"token rejected by the auth server"})"},
       "unauthorizedRecoverable", "degraded"},
      {"a 503", {503, R"({"message":"maintenance"})"}, "serverTransient", "degraded"},
      {"a revoked grant", {400, R"({"error":"invalid_grant","error_description":"Refresh token revoked"})"},
       "reauthRequired", "reauthRequired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    testing::CloudServiceStub cloud;
    for (const char* path : {"/vantor/v1/auth/refresh", "/vantor/v1/auth/refresh-token"}) cloud.on(path, c.refusal);
    testing::TempHome home;
    write_home(home, lapsed_session_settings(cloud.base_url()));
    testing::HeadlessChild child(home);
    (void)child.request(1, "ipc_invoke",
                        Json{{"channel", "vantor-auth:bootstrap"}, {"payload", {{"reason", "error-facts"}}}},
                        std::chrono::seconds(60));
    ASSERT_FALSE(cloud.requests_to("/vantor/v1/auth/refresh").empty());
    // The start may renew on its own as well; the state settles on the same kind.
    Json state;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int id = 2;
    do {
      state = child.request(id++, "ipc_invoke", Json{{"channel", "auth:get-state"}, {"payload", nullptr}});
      const Json& now = state.contains("ok") ? state["ok"] : Json::object();
      if (now.value("lastErrorKind", Json()).is_string() && now.value("status", "") != "refreshing") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < deadline);
    ASSERT_TRUE(state.contains("ok")) << state;
    EXPECT_EQ(state["ok"]["lastErrorKind"], c.kind) << state;
    EXPECT_EQ(state["ok"]["status"], c.status) << state;
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
}

// A chat route on the user's own source at `endpoint`.
Json own_source_settings(const std::string& endpoint) {
  Json sources = Json::array({Json{{"id", "mine"},
                                   {"name", "Mine"},
                                   {"presetId", "custom"},
                                   {"baseURL", endpoint},
                                   {"apiKey", "sk-own"},
                                   {"protocol", "openai"},
                                   {"model", "stub-model"}}});
  return Json{{"ai_sources_json", sources.dump()},
              {"default_ai_source_id", "mine"},
              {"ai_model_defaults_initialized_at", "1"}};
}

// The payload of the turn's "chat.error" checkpoint, once it came.
Json chat_error(testing::HeadlessChild& child) {
  auto payload_of = [](const Json& message) -> std::optional<Json> {
    if (message.dump().find("\"chat.error\"") == std::string::npos) return std::nullopt;
    const Json* at = &message;
    for (int depth = 0; depth < 3 && at->is_object() && !at->contains("title") && at->contains("payload"); ++depth) {
      at = &(*at)["payload"];
    }
    return at->is_object() && at->contains("title") ? std::optional<Json>(*at) : std::nullopt;
  };
  for (const Json& event : child.events()) {
    if (auto found = payload_of(event)) return *found;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  while (Clock::now() < deadline) {
    auto message = child.read_message(std::chrono::milliseconds(500));
    if (!message) continue;
    if (auto found = payload_of(*message)) return *found;
  }
  return Json(nullptr);
}

TEST(HeadlessErrorFacts, AChatTurnsFailureIsToldByTheProvidersStatusAndWords) {
  struct Case {
    std::string_view name;
    int status;
    std::string body;
    std::string_view retry_after;
    std::string_view category;
  };
  const std::vector<Case> cases = {
      // The words name a tool that failed; the answer is the provider's server error.
      {"a 502 whose words mention a failed tool", 502, R"({"error":{"message":"upstream tool call failed"}})", "",
       "unknown"},
      {"a 429 with its Retry-After", 429, R"({"error":{"message":"slow down","code":"rate_limited"}})", "1",
       "rate_limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    testing::StubServer provider;
    provider.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
      if (request.body.find("\"stream\":true") == std::string::npos) {
        response.set_content(R"({"choices":[{"message":{"role":"assistant","content":"标题"}}]})", "application/json");
        return;
      }
      {
        std::lock_guard hold(mutex);
        arrivals.push_back(Clock::now());
      }
      response.status = c.status;
      if (!c.retry_after.empty()) response.set_header("Retry-After", std::string(c.retry_after));
      response.set_content(c.body, "application/json");
    });
    provider.start();
    testing::TempHome home;
    write_home(home, own_source_settings(provider.base_url() + "/v1"));
    testing::HeadlessChild child(home);
    child.request(1, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "s-facts"}, {"message", "你好"}}}});
    const Json error = chat_error(child);
    ASSERT_TRUE(error.is_object()) << Json(child.events()).dump();
    EXPECT_EQ(error["httpStatus"], c.status) << error;
    EXPECT_EQ(error["category"], c.category) << error;
    {
      std::lock_guard hold(mutex);
      ASSERT_FALSE(arrivals.empty());
      // Every retry waited at least the Retry-After the provider asked for.
      if (!c.retry_after.empty()) {
        for (std::size_t i = 1; i < arrivals.size(); ++i) {
          EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(900)) << i;
        }
      }
    }
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
}

}  // namespace
}  // namespace vantor::runtime::error_facts
