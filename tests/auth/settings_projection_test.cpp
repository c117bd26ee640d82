/*
 * Checks the movement of sign-in data between the settings object, where it sits as JSON text
 * inside string values, and the typed cache record and runtime state. Reading drops text of the
 * wrong shape, writing leaves alone what the record does not hold, projection builds a separate
 * copy with the live session, and clearing edits settings in place before they are saved. Settings
 * that are not an object pass through the writers and the clearing unchanged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/settings_projection.h"
#include "base/clock.h"

namespace vantor::auth {
namespace {

// Gives the source list as a JSON string, not an array, because that is how "ai_sources_json" is
// stored. The entry under test is at index 0 and the user's own source at index 1, which the
// checks below rely on.
Json official_sources(const Json& official) {
  return Json(Json::array({official, Json{{"id", "mine"}, {"apiKey", "mine-key"}}}).dump());
}

TEST(AuthSettingsRecord, ReadsOnlyUsableCachedData) {
  // Taken before the read, because the record is stamped with the clock at reading; it serves as
  // the lower bound further down.
  std::int64_t before = now_ms();
  auto record = cache_record_from_settings(Json{{"vantor_auth_session_json", R"({"accessToken":"a"})"},
                                                {"vantor_auth_points_json", "[1]"},
                                                {"vantor_official_models_json", R"({"id":1})"},
                                                {"vantor_auth_call_records_json", "[1,2]"}});
  EXPECT_EQ(record.session, (Json{{"accessToken", "a"}}));
  // Points have to be an object and models an array. Here the shapes are swapped, so both come
  // back empty while the session and call records beside them are still read.
  EXPECT_FALSE(record.points);
  EXPECT_TRUE(record.models.empty());
  EXPECT_EQ(record.call_records.size(), 2u);
  EXPECT_GE(record.updated_at_ms, before);
  EXPECT_EQ(record.updated_at, std::to_string(record.updated_at_ms));
  EXPECT_EQ(cache_record_from_settings(Json{{"vantor_auth_points_json", R"({"p":1})"}}).points, (Json{{"p", 1}}));
  EXPECT_EQ(cache_record_from_settings(Json{{"vantor_auth_points_json", "7"}}).points, std::nullopt);

  auto from_list = cache_record_from_settings(Json::array());
  EXPECT_FALSE(from_list.session);
  EXPECT_TRUE(from_list.models.empty());
}

TEST(AuthSettingsRecord, WritersTouchOnlyWhatTheRecordHolds) {
  Json settings{{"vantor_official_models_json", "[1]"}, {"vantor_auth_points_json", R"({"p":1})"}};
  AuthCacheRecord record;
  // Inserted as b, then a; the expected text has the keys sorted, so equal sessions give equal
  // text.
  record.session = Json{{"b", 1}, {"a", 2}};
  write_cache_data_to_settings(settings, record);
  EXPECT_EQ(settings["vantor_auth_session_json"], R"({"a":2,"b":1})");
  EXPECT_EQ(settings["vantor_official_models_json"], "[1]");
  EXPECT_EQ(settings["vantor_auth_points_json"], R"({"p":1})");
  EXPECT_FALSE(settings.contains("vantor_auth_call_records_json"));

  record.points = Json{{"p", 2}};
  record.call_records = {Json{{"id", "r"}}};
  // The models are still empty in the record, so the saved list is again not overwritten; points
  // and call records now hold something and are.
  write_cache_data_to_settings(settings, record);
  EXPECT_EQ(settings["vantor_auth_points_json"], R"({"p":2})");
  EXPECT_EQ(settings["vantor_auth_call_records_json"], R"([{"id":"r"}])");

  write_session_to_settings(settings, std::nullopt);
  // Signing out leaves the key in place with empty text instead of removing it.
  EXPECT_EQ(settings["vantor_auth_session_json"], "");
  Json list = Json::array();
  write_cache_data_to_settings(list, record);
  EXPECT_EQ(list, Json::array());
}

TEST(AuthSettingsRecord, ProjectionCarriesTheLiveSessionWithoutChangingTheOriginal) {
  const Json settings{{"vantor_auth_session_json", ""}, {"keep", "me"}};
  AuthRuntimeState runtime;
  runtime.session = Json{{"accessToken", "live"}};
  // The refresh token is held apart from the session. The projection joins the two and fills in
  // "Bearer" and an expiry of 0 where the session names none.
  runtime.secrets.refresh_token = "rt";
  runtime.models = {Json{{"id", "m"}}};
  Json projected = project_settings_for_runtime(settings, runtime);
  EXPECT_EQ(settings["vantor_auth_session_json"], "");
  Json session = Json::parse(projected["vantor_auth_session_json"].get<std::string>());
  EXPECT_EQ(session, (Json{{"accessToken", "live"}, {"refreshToken", "rt"}, {"tokenType", "Bearer"}, {"expiresAt", 0}}));
  EXPECT_EQ(projected["vantor_official_models_json"], R"([{"id":"m"}])");
  EXPECT_EQ(projected["keep"], "me");

  // With an empty runtime state the saved session text stays, so a projection made before sign-in
  // data is loaded does not wipe it.
  Json untouched = project_settings_for_runtime(Json{{"vantor_auth_session_json", R"({"accessToken":"s"})"}},
                                                AuthRuntimeState{});
  EXPECT_EQ(untouched["vantor_auth_session_json"], R"({"accessToken":"s"})");
}

TEST(AuthSettingsClearing, StripsSecretsBeforeASave) {
  // No session: the official key goes whatever it held; the plain keys stay.
  Json signed_out{{"ai_sources_json", official_sources(Json{{"id", "vantor_official_auto"}, {"apiKey", "k"}})},
                  {"api_key", "k"},
                  {"video_api_key", "k"},
                  {"vantor_auth_session_json", R"({"accessToken":"a"})"}};
  clear_persisted_auth_fields(signed_out, std::nullopt);
  Json sources = Json::parse(signed_out["ai_sources_json"].get<std::string>());
  EXPECT_EQ(sources[0]["apiKey"], "");
  // Sources are told apart by id: the user's own entry keeps its key even when the official one is
  // blanked.
  EXPECT_EQ(sources[1]["apiKey"], "mine-key");
  EXPECT_EQ(signed_out["api_key"], "k");
  EXPECT_EQ(signed_out["vantor_auth_session_json"], "");

  // The session's token and key are blanked wherever they were copied.
  Json session{{"accessToken", "tok"}, {"api_key", "sk-cloud"}};
  // The official entry starts without an apiKey here and ends with an empty one.
  Json signed_in{{"ai_sources_json", official_sources(Json{{"id", "vantor_official_auto"}})},
                 {"api_key", " tok "},
                 {"video_api_key", "other"},
                 {"vantor_auth_session_json", session.dump()}};
  clear_persisted_auth_fields(signed_in, session);
  EXPECT_EQ(Json::parse(signed_in["ai_sources_json"].get<std::string>())[0]["apiKey"], "");
  // " tok " matches the access token once the spaces are trimmed, so it is blanked; "other"
  // matches neither the token nor the session's key and stays.
  EXPECT_EQ(signed_in["api_key"], "");
  EXPECT_EQ(signed_in["video_api_key"], "other");

  // A different key of the user's in the official source is left, text and all.
  const std::string own = official_sources(Json{{"id", "vantor_official_auto"}, {"apiKey", "users-own"}}).get<std::string>();
  Json own_key{{"ai_sources_json", own}};
  clear_persisted_auth_fields(own_key, session);
  // Compared as text, not as parsed JSON: when nothing is cleared the string must not be
  // reformatted either.
  EXPECT_EQ(own_key["ai_sources_json"], own);

  Json list = Json::array({1});
  clear_persisted_auth_fields(list, session);
  EXPECT_EQ(list, Json::array({1}));
}

TEST(AuthSettingsClearing, PerRealmSessionsLoseTheirTokensInTheSavedCopy) {
  Json settings{{"vantor_auth_sessions_json",
                 R"({"cn":{"accessToken":"a","refreshToken":"r","apiKey":"k","realm":"cn","user":{"id":1}},)"
                 R"("global":{"access_token":"g","realm":"global"}})"}};
  // The per-realm map is stripped even though no current session is passed. Both spellings of the
  // access token go, while the realm and user stay, so the saved copy still tells which accounts
  // there were. Parsing both sides keeps key order out of the comparison.
  clear_persisted_auth_fields(settings, std::nullopt);
  EXPECT_EQ(Json::parse(settings["vantor_auth_sessions_json"].get<std::string>()),
            Json::parse(R"({"cn":{"realm":"cn","user":{"id":1}},"global":{"realm":"global"}})"));
}

}  // namespace
}  // namespace vantor::auth
