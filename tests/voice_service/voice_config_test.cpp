/*
 * Pins how stored settings and the gateway fields of a payload resolve to one voice gateway:
 * endpoint, optional key and model names. Payloads pass through the voice list reader first, and
 * the resolver then looks at the payload, the stored settings, the routed sources and last the
 * cloud account. The key depends on where the endpoint came from, so the two are checked together.
 * The last test covers the helpers that recognise model families and pick a voice's target model.
 */
#include "voice_service/voice_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "official_support/realm.h"
#include "voice_service/voice_http.h"

namespace vantor::voice_service {
namespace {

// A null payload must read without error and give no gateway fields, which leaves the resolver
// with the stored settings alone.
const Json kNoPayload = nullptr;

// The gateway fields of a request, as the voice list reads them.
VoiceGatewayFields gateway_of(const Json& payload) {
  // A failed read is recorded, and empty fields are returned so that the calling test can still
  // run on.
  auto request = read_voice_list_request(payload);
  EXPECT_TRUE(request) << request.error();
  return request ? request->gateway : VoiceGatewayFields{};
}

// One resolution: what the settings and payload give as endpoint and key.
struct SourceCase {
  // Added to each failure message, since the cases share one loop.
  const char* name;
  Json settings;
  Json payload;
  std::string endpoint;
  // Unset means that resolving succeeds without a key; it does not stand for an error.
  std::optional<std::string> key;
};

void expect_resolutions(std::initializer_list<SourceCase> cases) {
  for (const SourceCase& c : cases) {
    auto config = resolve_voice_config_from_settings(c.settings, gateway_of(c.payload));
    // ASSERT returns from this helper only. A case that fails to resolve skips the cases after it,
    // while the calling test carries on.
    ASSERT_TRUE(config) << c.name << ": " << config.error();
    EXPECT_EQ(config->endpoint, c.endpoint) << c.name;
    EXPECT_EQ(config->api_key, c.key) << c.name;
  }
}

// Sources and routes are kept in the settings as JSON text inside strings, not as nested objects,
// hence the dump calls.
Json routes_settings(const Json& sources, const Json& routes) {
  return Json{{"ai_sources_json", sources.dump()}, {"ai_model_routes_json", routes.dump()}};
}

TEST(VoiceGatewayConfig, EndpointIsTrimmedOfBlanksAndTrailingSlashes) {
  // Blanks have to go before the slashes, since the trailing blanks would otherwise shield the
  // "///" behind them.
  auto config = resolve_voice_config_from_settings(Json{{"voice_endpoint", "  https://gw.example/v1///  "}}, gateway_of(kNoPayload));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->endpoint, "https://gw.example/v1");
  // The join leaves exactly one slash: the endpoint has none at its end, and both leading slashes
  // of the path are dropped.
  EXPECT_EQ(gateway_url(*config, "//audio/voices"), "https://gw.example/v1/audio/voices");
}

TEST(VoiceGatewayConfig, EndpointAndKeySourcesInOrder) {
  // The account session is JSON text inside a setting as well. Its key has blanks around it to
  // show that it is trimmed.
  const Json cloud_session = Json{{"apiKey", " cloud-key "}}.dump();
  // The TTS route points at source "t", which has no base URL, so the search must go on to the
  // clone route's source "c". The trailing slash there is removed as it is for other endpoints.
  const Json two_routes = routes_settings(
      Json::array({{{"id", "t"}, {"name", "T"}}, {{"id", "c"}, {"baseURL", "http://clone.example/"}}}),
      {{"voiceTts", {{"sourceId", "t"}}}, {"voiceClone", {{"sourceId", "c"}, {"model", "clone-1"}}}});
  Json cloud_only{{"vantor_auth_session_json", cloud_session}};
  // The cloud endpoint is computed from the same settings and not written out, so that case
  // follows whatever address the helper gives.
  expect_resolutions({
           SourceCase{"blank payload endpoint is ignored", {{"voice_endpoint", "http://stored"}, {"api_key", "k"}},
                {{"endpoint", "   "}}, "http://stored", "k"},
           SourceCase{"payload endpoint wins", {{"voice_endpoint", "http://stored"}}, {{"base_url", "http://mine/"}},
                "http://mine", std::nullopt},
           SourceCase{"clone route lends its base URL", two_routes, kNoPayload, "http://clone.example", std::nullopt},
           SourceCase{"cloud service last, with the account key", cloud_only, kNoPayload,
                official_support::official_base_url_from_settings(cloud_only), "cloud-key"},
  });
}

// A stored key (route, settings or cloud account) belongs to the stored endpoint: an
// endpoint named by the payload only ever receives the payload's own key.
TEST(VoiceGatewayConfig, StoredKeysNeverGoToAPayloadEndpoint) {
  // The route table is empty, yet the single source still supplies endpoint and key when the
  // payload names no endpoint.
  const Json route_source = routes_settings(
      Json::array({{{"id", "s"}, {"baseURL", "http://stored.example"}, {"apiKey", "route-key"}}}), Json::object());
  const Json settings_key{{"voice_endpoint", "http://stored.example"}, {"voice_api_key", "settings-key"}};
  const Json cloud_key{{"vantor_auth_session_json", Json{{"apiKey", "cloud-key"}}.dump()}};
  // The first case proves that the stored key is found at all; without it, the unset keys below
  // could pass for the wrong reason. A payload endpoint drops the stored key but does not fail. In
  // the other direction there is no limit: a payload key is trimmed, replaces the stored one and
  // may go to the stored endpoint.
  expect_resolutions({
           SourceCase{"route key stays home", route_source, kNoPayload, "http://stored.example", "route-key"},
           SourceCase{"route key, payload endpoint", route_source, {{"endpoint", "http://evil.example"}},
                "http://evil.example", std::nullopt},
           SourceCase{"route key, payload base URL through the route", route_source, {{"baseURL", "http://evil.example"}},
                "http://evil.example", std::nullopt},
           SourceCase{"settings key, payload endpoint", settings_key, {{"baseUrl", "http://evil.example"}},
                "http://evil.example", std::nullopt},
           SourceCase{"cloud key, payload endpoint", cloud_key, {{"endpoint", "http://evil.example"}},
                "http://evil.example", std::nullopt},
           SourceCase{"payload key with payload endpoint", settings_key,
                {{"endpoint", "http://mine.example"}, {"apiKey", " mine "}}, "http://mine.example", "mine"},
           SourceCase{"payload key with stored endpoint", settings_key, {{"api_key", "mine"}}, "http://stored.example",
                "mine"},
  });
}

TEST(VoiceGatewayConfig, ModelsComeFromPayloadThenTheirOwnRouteThenSettings) {
  // Both routes share one source, but only the TTS route names a model, so a model leaking across
  // to cloning would show.
  const Json settings = routes_settings(
      Json::array({{{"id", "s"}, {"baseURL", "http://gw"}}}),
      {{"voiceTts", {{"sourceId", "s"}, {"model", "speech-2.8-turbo"}}}, {"voiceClone", {{"sourceId", "s"}}}});
  auto from_routes = resolve_voice_config_from_settings(settings, gateway_of(kNoPayload));
  ASSERT_TRUE(from_routes) << from_routes.error();
  EXPECT_EQ(from_routes->tts_model, "speech-2.8-turbo");
  EXPECT_EQ(from_routes->clone_model, "");  // never borrowed from the TTS route

  // The payload model is trimmed and wins over the route's "speech-2.8-turbo".
  auto from_payload = resolve_voice_config_from_settings(settings, gateway_of(Json{{"tts_model", " cosyvoice-v3.5-plus "}}));
  ASSERT_TRUE(from_payload) << from_payload.error();
  EXPECT_EQ(from_payload->tts_model, "cosyvoice-v3.5-plus");

  // Without routes, the models come from plain settings keys, each from its own.
  Json flat{{"voice_endpoint", "http://gw"}, {"voice_clone_model", "clone-x"}, {"tts_model", "tts-x"}};
  auto from_settings = resolve_voice_config_from_settings(flat, gateway_of(kNoPayload));
  ASSERT_TRUE(from_settings) << from_settings.error();
  EXPECT_EQ(from_settings->clone_model, "clone-x");
  EXPECT_EQ(from_settings->tts_model, "tts-x");
}

TEST(VoiceGatewayConfig, EndpointOfOnlySlashesIsNotConfigured) {
  // Once blanks and slashes are removed nothing is left of " /// ", and the empty settings offer
  // no other endpoint, so resolving must fail and not return an empty address.
  auto config = resolve_voice_config_from_settings(Json::object(), gateway_of(Json{{"endpoint", " /// "}}));
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "voice gateway endpoint is not configured");
}

TEST(VoiceModelKeys, FamiliesAndTargetModels) {
  EXPECT_TRUE(is_cosyvoice_model("  CosyVoice-V3.5-Plus "));
  EXPECT_FALSE(is_minimax_tts_model("cosyvoice-v3.5-plus"));
  EXPECT_TRUE(is_minimax_tts_model("speech-2.8-turbo"));
  // An underscore after "speech" counts like a hyphen, and blanks and letter case are ignored.
  EXPECT_TRUE(is_minimax_tts_model(" Speech_01 "));
  // "speech" counts only at the start of the name, whereas "minimax" is also found further in, as
  // the next line shows.
  EXPECT_FALSE(is_minimax_tts_model("my-speech-2"));
  EXPECT_TRUE(is_minimax_tts_model("xx-MiniMax-tts"));
  EXPECT_EQ(normalized_model_key("  Speech-2.8-HD\t"), "speech-2.8-hd");

  // A blank ttsModel does not end the search; the next spelling, model, is used and trimmed.
  EXPECT_EQ(voice_target_tts_model(Json{{"ttsModel", "  "}, {"model", " speech-02 "}}), "speech-02");
  // A number is not turned into a model name, and a bare string is not taken as one: the name must
  // be a string inside an object.
  EXPECT_EQ(voice_target_tts_model(Json{{"targetTtsModel", 5}}), std::nullopt);
  EXPECT_EQ(voice_target_tts_model(Json("speech-02")), std::nullopt);
}

}  // namespace
}  // namespace vantor::voice_service
