/*
 * Checks how stored settings and per-call overrides become the route for an AI scope: source, base
 * URL, key, model, protocol and mode. Resolution reads the JSON texts holding sources and routes
 * and falls back to older flat keys, with overrides applied on top. Official routes draw their key
 * from the stored auth session, and a stored key stays behind when an override points the URL at
 * another origin. The ConfigRuntime tests add the chat config fallback, the mapping from context
 * types to modes, protocol inference and the settings fingerprint.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "provider_runtime/config_runtime.h"

namespace vantor::ai_model_manager {
namespace {

// Holds one custom source that is also the default, one official source without a key of its own,
// and a mix of newer routes and older flat keys. Scopes not listed under routes must find their
// way by fallback.
Json mixed_settings() {
  // s1 has an empty protocol and a trailing slash on its URL, so it exercises both protocol
  // inference and slash removal.
  Json sources = Json::array(
      {Json{{"id", "s1"}, {"name", "Main"}, {"baseURL", "https://main.example/v1/"},
            {"apiKey", "sk-main"}, {"model", "main-model"}, {"protocol", ""}},
       Json{{"id", "vantor_official_auto"}, {"presetId", "vantor-official"},
            {"baseURL", "https://api.vantor.invalid/vantor/v1"}, {"model", "cloud-chat"}}});
  // The voiceClone mode has blanks around it and must still disable the route.
  Json routes{{"image", {{"mode", "custom"}, {"sourceId", "s1"}, {"model", "img-route"}}},
              {"voiceClone", {{"mode", " disabled "}}},
              {"embedding", {{"mode", "official"}}}};
  // Sources and routes are stored as JSON text inside the settings, hence the dump calls.
  return Json{{"ai_sources_json", sources.dump()},
              {"ai_model_routes_json", routes.dump()},
              {"default_ai_source_id", "s1"},
              {"model_name_wander", "wander-old"},
              {"transcription_model", "whisper"},
              {"transcription_endpoint", "https://stt.example"},
              {"tts_model", "tts-old"},
              {"vantor_auth_session_json", R"({"accessToken":"at","apiKey":"sk-cloud"})"}};
}

TEST(AiModelManagerResolve, EveryScopeFollowsItsFallbackOrder) {
  struct Case {
    AiModelScope::Value scope;
    std::string mode, source_id, base_url, api_key, model;
    bool official;
  };
  const std::string main = "https://main.example/v1";
  const std::string cloud = "https://api.vantor.invalid/vantor/v1";
  // Scopes without a route use the default source s1. A scope's own older key beats the source's
  // model, so Wander gets wander-old, while Chat, Team, Knowledge and Kestrix take main-model.
  // Video, VisualIndex and VideoAnalysis stay empty instead of borrowing it. Transcription takes
  // whisper but keeps the URL of s1 over transcription_endpoint. Embedding goes official with the
  // session's key and no model, although the official source has one.
  const Case cases[] = {
      {AiModelScope::Chat, "custom", "s1", main, "sk-main", "main-model", false},
      {AiModelScope::Wander, "custom", "s1", main, "sk-main", "wander-old", false},
      {AiModelScope::Team, "custom", "s1", main, "sk-main", "main-model", false},
      {AiModelScope::Knowledge, "custom", "s1", main, "sk-main", "main-model", false},
      {AiModelScope::Kestrix, "custom", "s1", main, "sk-main", "main-model", false},
      {AiModelScope::Transcription, "custom", "s1", main, "sk-main", "whisper", false},
      {AiModelScope::Embedding, "official", "vantor_official_auto", cloud, "sk-cloud", "", true},
      {AiModelScope::Image, "custom", "s1", main, "sk-main", "img-route", false},
      {AiModelScope::Video, "custom", "s1", main, "sk-main", "", false},
      {AiModelScope::VisualIndex, "custom", "s1", main, "sk-main", "", false},
      {AiModelScope::VideoAnalysis, "custom", "s1", main, "sk-main", "", false},
      {AiModelScope::VoiceTts, "custom", "s1", main, "sk-main", "tts-old", false},
  };
  Json settings = mixed_settings();
  for (const Case& c : cases) {
    AiModelScope scope = c.scope;
    auto route = AiModelManager::resolve(settings, scope);
    ASSERT_TRUE(route) << scope.route_name();
    EXPECT_EQ(route->scope, scope.route_name());
    EXPECT_EQ(route->mode, c.mode) << scope.route_name();
    EXPECT_EQ(route->source_id, c.source_id) << scope.route_name();
    EXPECT_EQ(route->base_url, c.base_url) << scope.route_name();
    EXPECT_EQ(route->api_key.value_or(""), c.api_key) << scope.route_name();
    EXPECT_EQ(route->model, c.model) << scope.route_name();
    EXPECT_EQ(route->is_official, c.official) << scope.route_name();
    EXPECT_EQ(route->protocol, "openai") << scope.route_name();
    // The source echoed in the route must not carry the key; api_key is where it is found.
    EXPECT_FALSE(route->source.contains("apiKey")) << scope.route_name();
  }
  EXPECT_FALSE(AiModelManager::resolve(settings, AiModelScope::VoiceClone)) << "disabled route";
}

TEST(AiModelManagerResolve, OlderKeysWhenNoSourceExists) {
  Json settings{{"image_endpoint", "https://img.example/"}, {"api_endpoint", "https://general.example"},
                {"voice_endpoint", ""}, {"tts_endpoint", "https://tts.example"},
                {"voice_clone_model", "clone-1"}, {"tts_model", "tts-1"}, {"api_key", "k-general"},
                {"tts_api_key", "k-tts"}};
  auto image = AiModelManager::resolve(settings, AiModelScope::Image);
  EXPECT_EQ(image->base_url, "https://img.example");
  // Images have their own endpoint here but no key of their own, so the general api_key fills in.
  EXPECT_EQ(image->api_key, "k-general");
  EXPECT_EQ(AiModelManager::resolve(settings, AiModelScope::Chat)->base_url, "https://general.example");
  auto clone = AiModelManager::resolve(settings, AiModelScope::VoiceClone);
  // An empty voice_endpoint counts as unset, so the clone scope moves on to the TTS endpoint and
  // key, yet keeps its own model name.
  EXPECT_EQ(clone->base_url, "https://tts.example");
  EXPECT_EQ(clone->model, "clone-1");
  EXPECT_EQ(clone->api_key, "k-tts");
  EXPECT_EQ(AiModelManager::resolve(settings, AiModelScope::VoiceTts)->model, "tts-1");
  EXPECT_TRUE(AiModelManager::resolve(settings, AiModelScope::Chat)->source.is_null());
}

TEST(AiModelManagerResolve, OverridesAndOfficialRules) {
  Json settings = mixed_settings();
  // A route in official mode without an official source chooses none, whatever else.
  Json no_official = settings;
  // Leaves s1 as the sole source, so official mode finds nothing to use even though the route's
  // sourceId names s1.
  no_official["ai_sources_json"] = Json::array({Json{{"id", "s1"}, {"baseURL", "https://main.example"}}}).dump();
  no_official["ai_model_routes_json"] = Json{{"chat", {{"mode", "official"}, {"sourceId", "s1"}}}}.dump();
  auto route = AiModelManager::resolve(no_official, AiModelScope::Chat);
  EXPECT_EQ(route->source_id, "");
  EXPECT_TRUE(route->source.is_null());
  EXPECT_FALSE(route->is_official);

  // An official route takes the cloud key even over an override key.
  Json overrides{{"apiKey", "sk-override"}, {"sourceId", "vantor_official_auto"}};
  route = AiModelManager::resolve(settings, AiModelScope::Chat, model_overrides_from_json(&overrides));
  EXPECT_TRUE(route->is_official);
  EXPECT_EQ(route->api_key, "sk-cloud");
  EXPECT_EQ(route->model, "cloud-chat");

  // An unknown source override is still the reported id.
  Json unknown{{"sourceId", "ghost"}};
  route = AiModelManager::resolve(settings, AiModelScope::Chat, model_overrides_from_json(&unknown));
  EXPECT_EQ(route->source_id, "ghost");
  // The id is reported as given, while the name comes from the default source.
  EXPECT_EQ(route->source_name, "Main");

  // Reasoning effort: the first present value decides, even when invalid.
  Json effort{{"reasoningEffort", "High "}};
  // The value is trimmed and lowered, so High with a trailing blank becomes high.
  EXPECT_EQ(AiModelManager::resolve(settings, AiModelScope::Chat, model_overrides_from_json(&effort))->reasoning_effort,
            "high");
  Json bad_effort{{"reasoning_effort", "max"}};
  Json with_low = settings;
  with_low["reasoning_effort"] = "low";
  // max is not accepted, and the stored low does not step in for it.
  EXPECT_FALSE(
      AiModelManager::resolve(with_low, AiModelScope::Chat, model_overrides_from_json(&bad_effort))->reasoning_effort);

  // "Disabled" in another letter case does not disable.
  Json capital = settings;
  capital["ai_model_routes_json"] = Json{{"chat", {{"mode", "Disabled"}}}}.dump();
  // The mode is reported in its original case. Blanks are trimmed before the comparison, as the
  // voiceClone route shows, but case is not folded.
  EXPECT_EQ(AiModelManager::resolve(capital, AiModelScope::Chat)->mode, "Disabled");

  // Older chat key wins over the source's own model.
  Json older = settings;
  older["model_name"] = "legacy-chat";
  EXPECT_EQ(AiModelManager::resolve(older, AiModelScope::Chat)->model, "legacy-chat");
}

TEST(AiModelManagerResolve, AStoredKeyNeverFollowsABaseUrlOnAnotherOrigin) {
  const Json settings = mixed_settings();
  struct Case {
    Json overrides;
    std::optional<std::string> key;
    bool withheld;
  };
  // Scheme and host are compared and the path is not: moving from /v1 to /other/ on main.example
  // keeps sk-main, while http in place of https drops it. A key given in the same overrides goes
  // with its URL and is not withheld. So for the official source sk-own is used on another origin,
  // whereas on the cloud's own URL the session key wins, as the test above shows.
  const std::vector<Case> cases{
      {Json{{"baseURL", "https://other.example/v1"}}, std::nullopt, true},
      {Json{{"base_url", "http://main.example/v1"}}, std::nullopt, true},  // another scheme
      {Json{{"baseUrl", "https://main.example/other/"}}, "sk-main", false},
      {Json{{"baseURL", "https://other.example/v1"}, {"apiKey", "sk-own"}}, "sk-own", false},
      // The cloud key belongs to the cloud service, whichever source asked for it.
      {Json{{"sourceId", "vantor_official_auto"}, {"baseURL", "https://other.example/v1"}}, std::nullopt, true},
      {Json{{"sourceId", "vantor_official_auto"}, {"baseURL", "https://other.example/v1"}, {"apiKey", "sk-own"}},
       "sk-own", false},
      {Json{{"sourceId", "vantor_official_auto"}, {"baseURL", "https://api.vantor.invalid/v2"}}, "sk-cloud", false},
      {Json{{"model", "m"}}, "sk-main", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overrides.dump());
    const auto route = AiModelManager::resolve(settings, AiModelScope::Chat, model_overrides_from_json(&c.overrides));
    ASSERT_TRUE(route);
    EXPECT_EQ(route->api_key, c.key);
    EXPECT_EQ(route->stored_key_withheld, c.withheld);
    // The endpoint check must refuse exactly the routes whose stored key was withheld.
    EXPECT_EQ(
        check_route_request_endpoint(settings, AiModelScope::Chat, model_overrides_from_json(&c.overrides)).has_value(),
        !c.withheld);
  }
}

TEST(AiModelManagerResolve, ProtocolInferenceAndChatConfig) {
  Json settings{{"ai_sources_json",
                 Json::array({Json{{"id", "a"}, {"presetId", "my-anthropic"}, {"baseURL", "https://x/openai"},
                                   {"model", "m"}, {"apiKey", "k"}},
                              Json{{"id", "b"}, {"presetId", "custom"},
                                   {"baseURL", "https://dash.example/compatible-mode/v1"}, {"model", "q"}}})
                     .dump()}};
  // With no default source id the first source, a, is used. Its preset contains anthropic, which
  // outranks the openai in its URL.
  EXPECT_EQ(AiModelManager::resolve(settings, AiModelScope::Chat)->protocol, "anthropic");
  Json pick_b{{"sourceId", "b"}};
  EXPECT_EQ(AiModelManager::resolve(settings, AiModelScope::Chat, model_overrides_from_json(&pick_b))->protocol, "openai");

  Json slashes{{"baseURL", "///"}};
  // A base URL made of slashes is empty once they are stripped, so there is no chat config even
  // though the source has a model.
  EXPECT_FALSE(AiModelManager::resolve_chat_config(settings, model_overrides_from_json(&slashes)));
  Json mode_number{{"runtimeMode", 1}, {"runtime_mode", "wander"}};
  // The first spelling is present but holds a number. The second spelling is not tried after it,
  // so the scope falls back to Chat.
  EXPECT_EQ(scope_from_overrides(model_overrides_from_json(&mode_number)), AiModelScope::Chat);
}

TEST(ConfigRuntime, RuntimeModesFromContextTypes) {
  using provider_runtime::resolve_runtime_mode_from_context_type;
  struct Case {
    std::optional<std::string> type;
    std::string mode;
  };
  // Outer blanks and case are ignored. An empty type, no type and a type without a mapping end up
  // as team; image is one of the latter, since image-generation must be spelled out in full.
  for (const auto& [type, mode] : {Case{" REDBOOK-NOTE ", "knowledge"}, Case{"XHS-VIDEO", "knowledge"},
                                   Case{"video_editor", "video-editor"}, Case{"debugger", "diagnostics"},
                                   Case{"chat", "team"}, Case{"", "team"}, Case{std::nullopt, "team"},
                                   Case{"image", "team"}, Case{"kestrix", "kestrix"},
                                   Case{"image-generation", "image-generation"}}) {
    EXPECT_EQ(resolve_runtime_mode_from_context_type(type), mode) << type.value_or("<none>");
  }
}

TEST(ConfigRuntime, InferProtocol) {
  using ai_model_manager::infer_protocol;
  // The arguments are base URL, preset id and explicit protocol. The explicit one wins, trimmed
  // but in its own case; then comes the preset, then the URL, and openai is the default.
  EXPECT_EQ(infer_protocol("https://x", std::nullopt, std::string(" Custom ")), "Custom");
  EXPECT_EQ(infer_protocol("https://x/openai", std::string("gemini-pro")), "gemini");
  // The preset is matched with its case, so Gemini is not recognised, while the URL in the next
  // check is matched without regard to case.
  EXPECT_EQ(infer_protocol("https://x", std::string("Gemini")), "openai");
  EXPECT_EQ(infer_protocol("https://x/ANTHROPIC/v1"), "anthropic");
  // openai in the path outranks the Google host name, which on its own leads to gemini.
  EXPECT_EQ(infer_protocol("https://generativelanguage.googleapis.com/openai"), "openai");
  EXPECT_EQ(infer_protocol("https://generativelanguage.googleapis.com/v1beta"), "gemini");
  EXPECT_EQ(infer_protocol("https://plain.example"), "openai");
}

TEST(ConfigRuntime, OlderSettingsFallback) {
  using provider_runtime::resolve_chat_config;
  // An endpoint without a model is not enough for a config.
  EXPECT_FALSE(resolve_chat_config(Json{{"api_endpoint", "https://a.example/"}}));
  Json settings{{"api_endpoint", "https://a.example/"}, {"model_name_wander", "w"}};
  Json wander{{"runtimeMode", "wander"}};
  auto config = resolve_chat_config(settings, ai_model_manager::model_overrides_from_json(&wander));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->model_name, "w");
  // The routed path strips the slash; here the route path already answered.
  EXPECT_EQ(config->base_url, "https://a.example");

  // A disabled route still gets the older settings; the fallback keeps the slash.
  Json disabled{{"api_endpoint", "https://a.example/"}, {"model_name", "m"},
                {"ai_model_routes_json", R"({"chat":{"mode":"disabled"}})"}};
  config = resolve_chat_config(disabled);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->base_url, "https://a.example/");
  EXPECT_EQ(config->protocol, "openai");
}

TEST(ConfigRuntime, WarmFingerprint) {
  using provider_runtime::runtime_warm_settings_fingerprint;
  // Absent settings still leave their separators behind.
  EXPECT_EQ(runtime_warm_settings_fingerprint(Json::object(), "/w"), "/w::::::::::::::::::::");
  Json a{{"ai_sources_json", "[]"}};
  // The raw text counts: an empty list is not the same as no setting.
  EXPECT_NE(runtime_warm_settings_fingerprint(a, "/w"), runtime_warm_settings_fingerprint(Json::object(), "/w"));
  Json b{{"image_model", "x"}};
  // image_model is not part of the fingerprint, so changing it leaves the value alone.
  EXPECT_EQ(runtime_warm_settings_fingerprint(b, "/w"), runtime_warm_settings_fingerprint(Json::object(), "/w"));
}

}  // namespace
}  // namespace vantor::ai_model_manager
