/*
 * Checks the snapshot built from a flat settings object in which the source list and the route
 * table are themselves JSON texts. Each test fills one or both texts, builds the snapshot, turns
 * it into JSON and compares members. A stored API key may show only as a presence flag, and
 * settings that cannot be read must still give a usable snapshot. Where a passed connection check
 * matters, it is recorded in the settings before the snapshot is built.
 */
#include "ai_model_manager/snapshot.h"

#include "ai_model_manager/connection_checks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::ai_model_manager {
namespace {

// The setting is a string, so the array has to be dumped; placing it in the settings as an array
// would test another input.
std::string snapshot_sources_text(Json list) { return list.dump(); }

TEST(ModelManagerSnapshot, ShowsSourcesWithoutKeysAndRoutesInScopeOrder) {
  // Source "c" has a key of blanks, which must count as no key. The routes are out of order and
  // one has an unknown scope, to show both the ordering and the dropping.
  Json settings{{"ai_sources_json",
                 snapshot_sources_text(Json::array({Json{{"id", "a"}, {"apiKey", "sk-secret"},
                                                         {"baseURL", "http://127.0.0.1:8080/"}},
                                                    Json{{"id", "b"}, {"preset_id", "vantor-official"}},
                                                    Json{{"id", "c"}, {"apiKey", "   "}}}))},
                {"ai_model_routes_json",
                 R"({"voiceTts":{"mode":" x ","model":"t"},"image":{"model":"i"},"chat":{"source_id":"a"},)"
                 R"("notAScope":{"model":"z"}})"}};
  Json snapshot = to_value_json(build_model_manager_snapshot(settings));
  // Searching the whole dump catches the key under whichever member it might leak.
  EXPECT_EQ(snapshot.dump().find("sk-secret"), std::string::npos);
  ASSERT_EQ(snapshot["providers"].size(), 3u);
  EXPECT_EQ(snapshot["providers"][0]["baseUrl"], "http://127.0.0.1:8080/");
  EXPECT_EQ(snapshot["providers"][0]["apiKeyPresent"], true);
  EXPECT_EQ(snapshot["providers"][0]["isLocal"], true);
  EXPECT_EQ(snapshot["providers"][1]["isOfficial"], true);
  EXPECT_EQ(snapshot["providers"][2]["apiKeyPresent"], false);
  // Members a route lacks come out as empty strings, while the mode " x " keeps its blanks.
  EXPECT_EQ(snapshot["routes"],
            Json::array({Json{{"scope", "chat"}, {"mode", ""}, {"sourceId", "a"}, {"model", ""}},
                         Json{{"scope", "image"}, {"mode", ""}, {"sourceId", ""}, {"model", "i"}},
                         Json{{"scope", "voiceTts"}, {"mode", " x "}, {"sourceId", ""}, {"model", "t"}}}));
  EXPECT_TRUE(snapshot["readiness"].contains("baseUrl"));
  EXPECT_TRUE(snapshot["updatedAt"].is_string());
}

// Each source offers its configured model first, then those stored with it, then those the
// last passed test of its own endpoint and key listed; another key's test is not its.
TEST(ModelManagerSnapshot, EachSourceOffersTheModelsItsOwnLastTestListed) {
  const std::string url = "http://127.0.0.1:8080/v1";
  Json settings{{"ai_sources_json",
                 snapshot_sources_text(Json::array(
                     {Json{{"id", "a"}, {"apiKey", "sk-a"}, {"baseURL", url}, {"protocol", "openai"}, {"model", "m1"},
                           {"models", Json::array({"m1", Json{{"id", "m2"}}, 7})}},
                      Json{{"id", "b"}, {"apiKey", "sk-b"}, {"baseURL", url}, {"protocol", "openai"}, {"model", "m9"}},
                      Json{{"id", "c"}, {"baseURL", "http://127.0.0.1:9/v1"}, {"model", "local"}}}))}};
  // Sources "a" and "b" share protocol and address and differ in their key, so this list may reach
  // "a" alone.
  connection_checks::record_passed(settings, "openai", url, std::string("sk-a"), {"m2", "m3", "m1", "m4"});
  Json snapshot = to_value_json(build_model_manager_snapshot(settings));
  // The configured "m1" leads and is not repeated. The stored list adds "m2" by its id and loses
  // the number 7; the check then adds "m3" and "m4".
  EXPECT_EQ(snapshot["providers"][0]["models"], Json::array({"m1", "m2", "m3", "m4"}));
  EXPECT_EQ(snapshot["providers"][1]["models"], Json::array({"m9"}));
  EXPECT_EQ(snapshot["providers"][2]["models"], Json::array({"local"}));
  EXPECT_EQ(snapshot.dump().find("sk-a"), std::string::npos);
}

// The source text does not parse, while the route text parses but is an array instead of an
// object. Both must give an empty list, not a failure.
TEST(ModelManagerSnapshot, UnusableSettingsGiveEmptyListsAndStillAReadiness) {
  Json settings{{"ai_sources_json", "{not an array"}, {"ai_model_routes_json", "[1]"}};
  Json snapshot = to_value_json(build_model_manager_snapshot(settings));
  EXPECT_EQ(snapshot["providers"], Json::array());
  EXPECT_EQ(snapshot["routes"], Json::array());
  EXPECT_TRUE(snapshot["readiness"]["reason"].is_string());
}

TEST(ModelManagerSnapshot, OrderedFormKeepsTheDeclaredKeyOrder) {
  Json settings{{"ai_sources_json", snapshot_sources_text(Json::array({Json{{"id", "a"}}}))},
                {"ai_model_routes_json", R"({"chat":{"model":"m"}})"}};
  OrderedJson ordered = to_ordered_json(build_model_manager_snapshot(settings));
  // Collects the names in iteration order, so a moved member fails even when the set of names is
  // the same.
  auto keys = [](const OrderedJson& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
  };
  EXPECT_EQ(keys(ordered), (std::vector<std::string>{"providers", "routes", "readiness", "updatedAt"}));
  EXPECT_EQ(keys(ordered["providers"][0]),
            (std::vector<std::string>{"id", "name", "presetId", "baseUrl", "protocol", "model", "apiKeyPresent",
                                      "isOfficial", "isLocal", "models"}));
  EXPECT_EQ(keys(ordered["routes"][0]), (std::vector<std::string>{"scope", "mode", "sourceId", "model"}));
}

}  // namespace
}  // namespace vantor::ai_model_manager
