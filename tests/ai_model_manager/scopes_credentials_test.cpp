/*
 * Checks the small text rules that the rest of the model settings build on: which scope a name or
 * a tool action stands for, how a field is read from a source, which addresses and sources get
 * special treatment, and how keys are removed. The functions are pure, so each test compares
 * inputs with results. Most of the cases mark the edge of a rule, above all where case matters and
 * where it does not.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/scopes.h"

namespace vantor::ai_model_manager {
namespace {

TEST(AiModelScopeFromRouteScope, AcceptsAliasesAndFallsBackToChat) {
  struct Case {
    std::string_view text;
    AiModelScope::Value scope;
  };
  // Outer spaces are trimmed and both hyphen and underscore are accepted, but case counts: "Team"
  // and "VIDEO" are not recognised and fall back to chat, as does the empty text.
  for (auto [text, scope] : {Case{"  voice-tts ", AiModelScope::VoiceTts},
                             Case{"Team", AiModelScope::Chat},
                             Case{"", AiModelScope::Chat},
                             Case{"advisor-discussion", AiModelScope::Team},
                             Case{"chatroom", AiModelScope::Team},
                             Case{"tts", AiModelScope::VoiceTts},
                             Case{"visual_index", AiModelScope::VisualIndex},
                             Case{"video-analysis", AiModelScope::VideoAnalysis},
                             Case{"voice_clone", AiModelScope::VoiceClone},
                             Case{"VIDEO", AiModelScope::Chat}}) {
    EXPECT_EQ(AiModelScope::from_route_scope(text), scope) << text;
  }
  // Every route name reads back as its own scope.
  for (AiModelScope scope : AiModelScope::all()) {
    EXPECT_EQ(AiModelScope::from_route_scope(scope.route_name()), scope) << scope.route_name();
  }
}

TEST(ScopeForToolAction, MapsActionsExactly) {
  EXPECT_EQ(routes::scope_for_tool_action("cover.generate"), AiModelScope::Image);
  // Spaces are trimmed here too, while "Image.Generate" below falls back to chat because of its
  // capitals.
  EXPECT_EQ(routes::scope_for_tool_action(" video.analyze "), AiModelScope::VideoAnalysis);
  EXPECT_EQ(routes::scope_for_tool_action("Image.Generate"), AiModelScope::Chat);
  EXPECT_EQ(routes::scope_for_tool_action("voice.clone"), AiModelScope::VoiceClone);
  EXPECT_EQ(routes::scope_for_tool_action("knowledge.visual-index"), AiModelScope::VisualIndex);
}

TEST(Credentials, TrimJsonStringTriesSnakeCaseOnlyWhenKeyAbsent) {
  EXPECT_EQ(credentials::trim_json_string(Json{{"preset_id", " custom "}}, "presetId"), "custom");
  // The number under "presetId" is not a text, but the key is present, so the result is empty and
  // "preset_id" is not tried.
  EXPECT_EQ(credentials::trim_json_string(Json{{"presetId", 5}, {"preset_id", "x"}}, "presetId"), "");
  EXPECT_EQ(credentials::trim_json_string(Json{{"baseUrl", "http://a"}}, "baseURL"), "");
  // The snake-case form puts an underscore before each capital, so "baseURL" becomes "base_u_r_l".
  // That is why "baseUrl" above finds nothing.
  EXPECT_EQ(credentials::trim_json_string(Json{{"base_u_r_l", "http://a"}}, "baseURL"), "http://a");
  EXPECT_EQ(credentials::trim_json_string(Json::array(), "id"), "");
}

TEST(Credentials, LocalAndNormalizedBaseUrls) {
  EXPECT_TRUE(credentials::is_local_base_url("http://LOCALHOST:11434/v1"));
  EXPECT_TRUE(credentials::is_local_base_url("https://example.com/path::1"));
  EXPECT_FALSE(credentials::is_local_base_url("https://api.example.com/v1"));
  // The spaces have to go first, otherwise the slashes would not be at the end. All trailing
  // slashes are removed, not just one, so a text made of slashes ends up empty.
  EXPECT_EQ(credentials::normalize_base_url("  https://a.example/v1/// "), "https://a.example/v1");
  EXPECT_EQ(credentials::normalize_base_url("///"), "");
}

TEST(Credentials, OfficialSourcesAndSignIn) {
  EXPECT_TRUE(credentials::source_is_official(Json{{"id", "Vantor_Official_AUTO"}}));
  EXPECT_TRUE(credentials::source_is_official(Json{{"presetId", "VANTOR-OFFICIAL"}}));
  // Case is ignored, but the separator is not: the preset is written with a hyphen, and the
  // underscore form does not match.
  EXPECT_FALSE(credentials::source_is_official(Json{{"presetId", "vantor_official"}}));

  // A refresh token alone counts as signed in, yet gives no key to call the service with; the two
  // questions are answered separately.
  Json refresh_only{{"vantor_auth_session_json", R"({"refreshToken":"r1"})"}};
  EXPECT_TRUE(credentials::official_logged_in(refresh_only));
  EXPECT_FALSE(credentials::official_logged_in(Json{{"vantor_auth_session_json", "{not json"}}));
  EXPECT_FALSE(credentials::official_plaintext_key(refresh_only).has_value());
  Json snake_key{{"vantor_auth_session_json", R"({"api_key":" sk-cloud "})"}};
  EXPECT_EQ(credentials::official_plaintext_key(snake_key), "sk-cloud");
}

TEST(Credentials, SourceWithoutSecretsAddsCredentialRef) {
  Json stripped = credentials::source_without_secrets(
      Json{{"id", " src-1 "}, {"apiKey", "a"}, {"api_key", "b"}, {"key", "c"}, {"model", "m"}});
  // The id is trimmed only inside the reference. The field itself keeps its spaces, so the source
  // is otherwise passed through unchanged.
  EXPECT_EQ(stripped, (Json{{"id", " src-1 "}, {"model", "m"}, {"credentialRef", "settings:src-1"}}));
  // Without an id there is nothing to refer to, so no reference is added.
  EXPECT_FALSE(credentials::source_without_secrets(Json{{"id", ""}}).contains("credentialRef"));
  // An existing reference is kept and not replaced by "settings:a".
  EXPECT_EQ(credentials::source_without_secrets(Json{{"id", "a"}, {"credentialRef", "vault:x"}})["credentialRef"],
            "vault:x");
  EXPECT_EQ(credentials::source_without_secrets(Json("text")), Json("text"));
}

}  // namespace
}  // namespace vantor::ai_model_manager
