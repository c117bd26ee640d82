/*
 * Checks the verdict on whether the chat route can be used, and the reason given when it cannot.
 * Settings are first resolved into a route, and the verdict is made from that route plus the
 * settings, which also hold the sign-in session and the record of passed connection checks.
 * "Ready" depends only on what is filled in; "checked" also needs a matching record, so a route
 * can be ready without being checked.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai_model_manager/connection_checks.h"
#include "ai_model_manager/readiness.h"

namespace vantor::ai_model_manager::readiness {
namespace {

// Both steps must see the same settings: the resolved route gives address, key and model, the
// settings give the session and the checks.
AiReadiness judge(const Json& settings) {
  return readiness_from_resolved(settings, AiModelManager::resolve(settings, AiModelScope::Chat));
}

// The settings store the source list as JSON text, so the array is dumped before it is put in.
Json sources(Json list) { return list.dump(); }

TEST(Readiness, ReasonsInTheirOrder) {
  // With nothing set, the address is the first thing reported missing, ahead of key and model.
  auto empty = judge(Json::object());
  EXPECT_EQ(empty.mode, "custom");
  EXPECT_EQ(empty.reason, "missing_base_url");

  auto disabled = judge(Json{{"ai_model_routes_json", R"({"chat":{"mode":"disabled"}})"}});
  EXPECT_EQ(disabled.mode, "none");
  EXPECT_EQ(disabled.reason, "missing_source");
  EXPECT_FALSE(disabled.ready);

  // The id marks this source as official. No default source is named, so the resolver has to
  // arrive at it from the list.
  Json official_source = Json::array({Json{{"id", "vantor_official_auto"}, {"baseURL", "https://api.vantor.invalid/vantor/v1"},
                                           {"model", "cloud"}}});
  auto signed_out = judge(Json{{"ai_sources_json", sources(official_source)}});
  EXPECT_EQ(signed_out.mode, "official");
  EXPECT_EQ(signed_out.reason, "official_auth_required");
  EXPECT_FALSE(signed_out.official_logged_in);
  EXPECT_FALSE(signed_out.can_use_official);

  // An access token is enough to be logged in, but the calls need the API key from the same
  // session, so the reason moves on from sign-in to the key.
  auto no_cloud_key = judge(Json{{"ai_sources_json", sources(official_source)},
                                 {"vantor_auth_session_json", R"({"accessToken":"a"})"}});
  EXPECT_EQ(no_cloud_key.reason, "missing_api_key");
  EXPECT_TRUE(no_cloud_key.official_logged_in);

  auto official_ready = judge(Json{{"ai_sources_json", sources(official_source)},
                                   {"vantor_auth_session_json", R"({"accessToken":"a","apiKey":"k"})"}});
  EXPECT_TRUE(official_ready.ready);
  EXPECT_TRUE(official_ready.can_use_official);
  EXPECT_FALSE(official_ready.can_use_custom);

  // A localhost address needs no key, which is why this source is ready with only an address and a
  // model.
  auto local = judge(Json{{"ai_sources_json", sources(Json::array({Json{{"id", "l"}, {"baseURL", "http://localhost:11434/v1"},
                                                                         {"model", "llama"}}}))}});
  EXPECT_TRUE(local.ready);
  EXPECT_EQ(local.mode, "local");
  EXPECT_TRUE(local.can_use_custom);

  auto no_model = judge(Json{{"ai_sources_json", sources(Json::array({Json{{"id", "c"}, {"name", "Mine"},
                                                                            {"baseURL", "https://c.example/v1/"},
                                                                            {"apiKey", "k"}}}))}});
  EXPECT_EQ(no_model.reason, "missing_model");
  EXPECT_EQ(no_model.base_url, "https://c.example/v1");
  Json value = readiness_to_value(no_model);
  EXPECT_EQ(value["baseURL"], "https://c.example/v1");
  EXPECT_EQ(value["sourceName"], "Mine");
  EXPECT_FALSE(value.contains("baseUrl"));
}

// Ready means filled in; checked needs a passed check of the same endpoint with the same
// key, and the route's model among those it listed.
TEST(Readiness, CheckedOnlyForTheEndpointKeyAndModelACheckPassedFor) {
  auto settings_with = [](const char* key, const char* model) {
    return Json{{"ai_sources_json", sources(Json::array({Json{{"id", "c"},
                                                              {"baseURL", "https://c.example/v1"},
                                                              {"apiKey", key},
                                                              {"protocol", "openai"},
                                                              {"model", model}}}))}};
  };
  Json settings = settings_with("k1", "m1");
  EXPECT_TRUE(judge(settings).ready);
  EXPECT_FALSE(judge(settings).checked);
  // The provider's case, the trailing slash and the spaces around the key all differ from the
  // settings, and the check must still match, so both sides have to be normalised alike.
  connection_checks::record_passed(settings, "OpenAI", "https://c.example/v1/", std::string(" k1 "), {"m1", "m2"});
  EXPECT_TRUE(judge(settings).checked);
  EXPECT_EQ(readiness_to_value(judge(settings))["checked"], true);
  const Json checks = settings["ai_connection_checks_json"];
  // The record is kept in the settings as text and must not contain the key itself, although it
  // has to tell one key from another.
  EXPECT_EQ(checks.get<std::string>().find("k1"), std::string::npos) << checks;
  struct Case {
    const char* name;
    Json changed;
  };
  // Each case differs from the checked settings in one value: "k2" instead of "k1", or "m3", which
  // is not in the list of "m1" and "m2".
  for (const Case& c : {Case{"another key", settings_with("k2", "m1")}, Case{"a model it did not list", settings_with("k1", "m3")}}) {
    Json other = c.changed;
    // The old record is carried over, so the result turns on the changed key or model and not on a
    // missing record.
    other["ai_connection_checks_json"] = checks;
    EXPECT_TRUE(judge(other).ready) << c.name;
    EXPECT_FALSE(judge(other).checked) << c.name;
  }
  Json unreadable = settings;
  // A record that cannot be parsed counts as no passed check; it must not make the verdict fail.
  unreadable["ai_connection_checks_json"] = "{not json";
  EXPECT_FALSE(judge(unreadable).checked);

  // Only the newest checks are kept.
  for (int i = 0; i < 40; ++i) {
    // The number in the path makes 40 distinct endpoints. With the first check that is 41 records,
    // more than may be kept.
    connection_checks::record_passed(settings, "openai", "https://other.example/" + std::to_string(i), std::string("k"), {});
  }
  EXPECT_EQ(parse_json(settings["ai_connection_checks_json"].get<std::string>())->size(),
            connection_checks::kMaxRememberedChecks);
}

}  // namespace
}  // namespace vantor::ai_model_manager::readiness
