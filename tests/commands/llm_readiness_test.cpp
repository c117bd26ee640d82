#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/llm_readiness/llm_readiness.h"
#include "support/event_recorder.h"
#include "support/model_settings_store.h"
#include "support/temp_home.h"

namespace vantor::commands::llm_readiness {
namespace {

struct Fixture {
  testing::TempHome home;
  testing::ModelSettingsStore store;
  testing::EventRecorder events;
  std::vector<std::string> warmed;
  LlmReadinessContext context;

  explicit Fixture(Json settings = Json::object()) : store(std::move(settings)) {
    context.store = store.access(home.root() / "Vantor" / "vantor-state.json");
    context.refresh_runtime_warm = [this](std::string_view mode) { warmed.emplace_back(mode); };
  }
  std::filesystem::path model_config() const { return home.root() / "Vantor" / "model-config.json"; }

  ChannelOutcome serve(std::string channel, Json payload) {
    return handle_llm_readiness_channel(events, context,
                                        {std::move(channel), std::move(payload), ChannelCaller::front_end});
  }
};

TEST(LlmReadinessChannel, GetStateAnswersAndAnnouncesEveryTime) {
  Fixture f;
  for (int i = 0; i < 2; ++i) {
    auto outcome = f.serve("llm-readiness:get-state", Json::object());
    ASSERT_TRUE(outcome.is_value());
    EXPECT_EQ(outcome.json()["reason"], "missing_base_url");
  }
  auto refreshed = f.serve("llm-readiness:refresh", nullptr);
  ASSERT_TRUE(refreshed.is_value());
  EXPECT_EQ(f.events.payloads_of("llm-readiness:state-changed").size(), 3u);
  EXPECT_TRUE(f.serve("llm-readiness:other", nullptr).is_not_mine());
}

TEST(LlmReadinessChannel, LockFailuresAreErrorsWithoutEvents) {
  Fixture f;
  f.context.with_projected_settings = [](const Json&, const std::function<Json(const Json&)>&) -> Result<Json> {
    return fail("Auth runtime lock is poisoned");
  };
  auto outcome = f.serve("llm-readiness:get-state", nullptr);
  ASSERT_TRUE(outcome.is_error());
  EXPECT_EQ(outcome.error_text(), "Auth runtime lock is poisoned");
  f.store.poisoned = true;
  EXPECT_EQ(f.serve("llm-readiness:refresh", nullptr).error_text(), "状态锁已损坏");
  EXPECT_TRUE(f.events.events().empty());
}

TEST(LlmReadinessChannel, ProjectedSessionIsJudged) {
  Fixture f(Json{{"ai_sources_json", R"([{"id":"vantor_official_auto","model":"cloud","baseURL":"https://c/v1"}])"}});
  f.context.with_projected_settings = [](const Json& settings, const std::function<Json(const Json&)>& judge) -> Result<Json> {
    Json projected = settings;
    projected["vantor_auth_session_json"] = R"({"accessToken":"live","apiKey":"live-key"})";
    return judge(projected);
  };
  auto outcome = f.serve("llm-readiness:get-state", nullptr);
  EXPECT_EQ(outcome.json()["ready"], true);
  EXPECT_EQ(outcome.json()["mode"], "official");
}

TEST(LlmReadinessChannel, RefusedCustomSourcesChangeNothing) {
  Fixture f(Json{{"model_name", "keep"}});
  auto missing_url = f.serve("llm-readiness:configure-custom-source", Json{{"baseURL", " // "}, {"apiKey", "k"}});
  ASSERT_TRUE(missing_url.is_value());
  EXPECT_EQ(missing_url.json(), (Json{{"error", "请先填写 API Base URL"}, {"success", false}}));
  auto missing_key = f.serve("llm-readiness:configure-custom-source", Json{{"baseURL", "https://remote.example/v1"}});
  EXPECT_EQ(missing_key.json(), (Json{{"error", "请先填写 API Key"}, {"success", false}}));
  EXPECT_EQ(f.store.writes, 0);
  EXPECT_FALSE(std::filesystem::exists(f.model_config()));
  EXPECT_TRUE(f.events.events().empty());
}

TEST(LlmReadinessChannel, ConfiguringALocalSourceStoresWritesAndAnnounces) {
  Fixture f(Json{{"ai_model_routes_json", R"({"image":{"mode":"custom","sourceId":"x","model":"img"}})"}});
  auto outcome = f.serve("llm-readiness:configure-custom-source",
                         Json{{"baseURL", "http://127.0.0.1:11434/v1/"}, {"preferredModel", "qwen3"}});
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  const Json& answer = outcome.json();
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["source"]["name"], "Local LLM");
  EXPECT_EQ(answer["source"]["baseURL"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(answer["source"]["protocol"], "openai");
  EXPECT_EQ(answer["savedSource"]["apiKey"], "");
  EXPECT_EQ(answer["models"], Json::array({Json{{"id", "qwen3"}, {"capabilities", {"chat", "image-prompts"}}}}));
  EXPECT_EQ(answer["readiness"]["ready"], true);
  EXPECT_EQ(answer["readiness"]["mode"], "local");

  Json settings = f.store.settings();
  Json routes = *parse_json(settings["ai_model_routes_json"].get<std::string>());
  EXPECT_EQ(routes["image"]["model"], "img");
  EXPECT_EQ(routes["kestrix"]["sourceId"], answer["source"]["id"]);
  EXPECT_EQ(settings["model_name_chatroom"], "qwen3");
  EXPECT_TRUE(std::filesystem::exists(f.model_config()));
  EXPECT_EQ(f.warmed, (std::vector<std::string>{"wander", "kestrix", "team"}));

  auto names = f.events.events();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, "settings:updated");
  EXPECT_EQ(names[0].payload["source"], "llm-readiness-custom-source");
  EXPECT_EQ(names[1].name, "llm-readiness:state-changed");
  EXPECT_EQ(names[1].payload, answer["readiness"]);
}

TEST(CustomSourceMerge, ReplacesSameEndpointAndKeyAppendsOtherwise) {
  Json settings{{"ai_sources_json",
                 Json::array({Json{{"id", "vantor_official_auto"}, {"baseURL", "https://api.x/v1"}, {"apiKey", "k"}},
                              Json{{"id", "old"}, {"baseURL", "https://api.x/v1/"}, {"apiKey", "k"}, {"extra", 1}},
                              Json{{"id", "other-key"}, {"baseURL", "https://api.x/v1"}, {"apiKey", "z"}}})
                     .dump()}};
  auto source = merge_custom_source_settings(settings, "ai-source-2", "Custom API", "custom", "https://api.x/v1", "k",
                                             "openai", "gpt-4o");
  ASSERT_TRUE(source);
  Json list = *parse_json(settings["ai_sources_json"].get<std::string>());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "vantor_official_auto");
  EXPECT_EQ(list[1], *source);
  EXPECT_FALSE(list[1].contains("extra"));
  EXPECT_EQ(list[2]["id"], "other-key");

  merge_custom_source_settings(settings, "ai-source-3", "n", "custom", "https://api.x/v1", "new-key", "openai", "m");
  EXPECT_EQ(parse_json(settings["ai_sources_json"].get<std::string>())->size(), 4u);
  Json routes = *parse_json(settings["ai_model_routes_json"].get<std::string>());
  EXPECT_EQ(routes.size(), 5u);
}

TEST(CustomSourceInputs, ProtocolAndDefaultModels) {
  auto anthropic =
      prepare_custom_source(*read_custom_source_request(Json{{"baseURL", "https://p.example/anthropic"}, {"apiKey", "k"}}));
  ASSERT_TRUE(anthropic);
  EXPECT_EQ(anthropic->protocol, "anthropic");
  EXPECT_EQ(anthropic->model, "claude-3-5-sonnet-latest");
  EXPECT_EQ(anthropic->name, "Custom API");
  EXPECT_TRUE(anthropic->id.starts_with("ai-source-"));
  auto capital = prepare_custom_source(
      *read_custom_source_request(Json{{"baseURL", "https://p.example"}, {"apiKey", "k"}, {"protocol", "Gemini"}}));
  EXPECT_EQ(capital->protocol, "Gemini");
  EXPECT_EQ(capital->model, "gpt-4o");
}

}  // namespace
}  // namespace vantor::commands::llm_readiness
