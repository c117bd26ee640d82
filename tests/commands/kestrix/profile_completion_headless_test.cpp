// Completing the quick onboarding form in the real program with a call that carries no
// form at all: it is refused at once with a clear error, no model turn runs and the
// profile documents stay as they were.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The error text of an answer line; empty for anything else (or no answer at all).
std::string error_of(const Json& answer) {
  if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_string()) return {};
  return answer["error"].get<std::string>();
}

// An OpenAI-compatible model that counts its calls and holds each answer for a while,
// so a completion that reaches it cannot answer at once.
struct SlowModel {
  testing::StubServer server;
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  int calls = 0;

  SlowModel() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
      {
        std::unique_lock lock(mutex);
        ++calls;
        released.wait_for(lock, 20s, [this] { return done; });
      }
      const Json whole = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "# Soul"}}},
                                        {"finish_reason", "stop"}}}}};
      response.set_content(whole.dump(), "application/json");
    });
    server.start();
  }
  ~SlowModel() {
    std::lock_guard lock(mutex);
    done = true;
    released.notify_all();
  }
  int seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

TEST(KestrixProfileCompletionHeadless, ACallWithoutAFormIsRefusedAtOnce) {
  SlowModel model;
  testing::TempHome home;
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  Json settings{{"api_endpoint", model.server.base_url() + "/v1"},
                {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));

  testing::HeadlessChild child(home);
  const std::string refusal = "kestrix:profile:complete-initialization needs a payload object with the form answers";
  struct Case {
    const char* name;
    std::optional<Json> payload;  // none: the payload member is left out
  };
  const Case cases[] = {{"missing", std::nullopt}, {"null", Json(nullptr)}, {"text", Json("answers")},
                        {"array", Json::array({1, 2})}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json args{{"channel", "kestrix:profile:complete-initialization"}};
    if (c.payload) args["payload"] = *c.payload;
    const auto asked = std::chrono::steady_clock::now();
    Json answer = child.request(++id, "ipc_invoke", args, 30s);
    EXPECT_EQ(error_of(answer), refusal) << answer.dump().substr(0, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  }
  EXPECT_EQ(model.seen(), 0) << "a refused completion ran a model turn";
  EXPECT_FALSE(fs::exists(home.home() / ".vantor" / "skills" / "writing-style" / "SKILL.md"));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::kestrix
