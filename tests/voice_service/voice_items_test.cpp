/*
 * Pins how voice entries from differently shaped gateway replies are found, identified and
 * filtered, and how the built-in system voices are added to them. A reply body becomes JSON, is
 * flattened to a list of items, and accessors then read id, name, status and model under several
 * spellings. System voices come from a JSON table whose rows are turned into items with the same
 * keys. A shared set of seen ids keeps a voice from being listed twice.
 */
#include "voice_service/voice_items.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "voice_service/system_voices.h"

namespace vantor::voice_service {
namespace {

TEST(VoiceListItems, IdAndNameAccessorsFallBackToData) {
  // A blank under one spelling is skipped, not returned, so voiceId is reached and trimmed.
  EXPECT_EQ(voice_list_item_id(Json{{"voice_id", " "}, {"voiceId", " v1 "}}), "v1");
  EXPECT_EQ(voice_list_item_id(Json{{"value", "v2"}}), "v2");
  // A numeric id is not converted to text. It is passed over, and the nested data object is asked
  // next.
  EXPECT_EQ(voice_list_item_id(Json{{"id", 3}, {"data", {{"voice_id", "v3"}}}}), "v3");
  // Data is searched only when it is an object; a bare string there is not taken as the id.
  EXPECT_EQ(voice_list_item_id(Json{{"data", "v4"}}), std::nullopt);
  EXPECT_EQ(voice_list_item_name(Json{{"data", {{"voiceName", " Ann "}}}}), "Ann");
}

TEST(VoiceListItems, UsabilityByStatus) {
  struct Case {
    Json item;
    bool usable;
  };
  // Statuses are trimmed and compared without regard to case, but as whole words: "dead_lettered"
  // rules a voice out while "dead_letter" does not. An item without a status is usable. The status
  // inside data is read only when the outer one is blank, so an outer "ready" outweighs an inner
  // "error".
  for (const Case& c : {Case{{{"status", " Cancelled "}}, false}, Case{{{"status", "FAILED "}}, false},
                        Case{{{"status", "dead_lettered"}}, false}, Case{{{"status", "deleting"}}, true},
                        Case{{{"status", "dead_letter"}}, true}, Case{Json::object(), true},
                        Case{{{"status", " "}, {"data", {{"status", "error"}}}}, false},
                        Case{{{"status", "ready"}, {"data", {{"status", "error"}}}}, true}}) {
    EXPECT_EQ(voice_list_item_is_usable(c.item), c.usable) << c.item.dump();
  }
}

TEST(VoiceListItems, FlatteningFindsTheItems) {
  struct Case {
    Json value;
    std::size_t count;
  };
  // An empty voices list does not end the search, so the one entry under items is found. A bare
  // array is returned whole, even with members that are no objects, which gives 3. Text, null and
  // objects without a known list or id give an empty result, not an error.
  for (const Case& c : {
           Case{{{"data", {{"voices", {{{"voice_id", "a"}}, {{"voice_id", "b"}}}}}}}, 2},
           Case{{{"voices", Json::array()}, {"items", {{{"id", "x"}}}}}, 1},
           Case{{{"voice_id", "self"}, {"voices", {{{"voice_id", "a"}}, {{"voice_id", "b"}}}}}, 1},
           Case{{{"data", {{"voice_id", "inner"}}}}, 1},
           Case{Json::array({1, "s", Json::object()}), 3},
           Case{"text", 0},
           Case{nullptr, 0},
           Case{{{"other", 1}}, 0},
       }) {
    EXPECT_EQ(voice_list_items_from_value(c.value).size(), c.count) << c.value.dump();
  }
  // An object with an id of its own is the item, not its members.
  EXPECT_EQ(voice_list_items_from_value(Json{{"voice_id", "self"}, {"voices", {{{"voice_id", "a"}}}}})[0]["voice_id"],
            "self");
}

TEST(VoiceListItems, MappingMatchesModelByModelKey) {
  // A blank model asks for nothing in particular, so even a mapping without a model matches.
  EXPECT_TRUE(voice_mapping_matches_model(Json::object(), "  "));
  EXPECT_TRUE(voice_mapping_matches_model(Json{{"model", "COSYVOICE-v3.5-plus "}}, "cosyvoice-v3.5-plus"));
  // Once a model is asked for, a mapping that names none is a mismatch, not a wildcard.
  EXPECT_FALSE(voice_mapping_matches_model(Json{{"name", "x"}}, "speech-02"));
  EXPECT_FALSE(voice_mapping_matches_model(Json{{"ttsModel", "speech-01"}}, "speech-02"));
}

TEST(VoiceListItems, BodyThatIsNotJsonIsWrappedAsRaw) {
  // Plain text is kept under raw, so a reply that does not parse is not lost.
  EXPECT_EQ(voice_body_value("OK"), (Json{{"raw", "OK"}}));
  EXPECT_EQ(voice_body_value(R"({"a":1})"), (Json{{"a", 1}}));
}

TEST(SystemVoices, TableRowsBecomeItemsInOrder) {
  const std::vector<Json> items = minimax_system_voice_list_items();
  // ASSERT stops the test here if the table has shrunk, because the fixed positions below, up to
  // 326, would run past the end.
  ASSERT_EQ(items.size(), 327u);
  // The whole object is compared, so a key added, dropped or renamed in an item shows here. The
  // same value is repeated under several spellings because readers look for different ones.
  EXPECT_EQ(items.front(), (Json{{"id", "male-qn-qingse"},       {"value", "male-qn-qingse"},
                                 {"voiceId", "male-qn-qingse"},  {"voice_id", "male-qn-qingse"},
                                 {"name", "青涩青年音色"},       {"title", "青涩青年音色"},
                                 {"status", "ready"},            {"source", "system"},
                                 {"provider", "minimax"},        {"systemVoice", true},
                                 {"language", "Chinese"},        {"languageBoost", "Chinese"},
                                 {"language_boost", "Chinese"},  {"languageZh", "中文 (普通话)"},
                                 {"language_zh", "中文 (普通话)"}, {"languageEn", "Chinese (Mandarin)"},
                                 {"language_en", "Chinese (Mandarin)"}, {"genderHint", "male"},
                                 {"gender_hint", "male"}}));
  EXPECT_EQ(items[19]["name"], "卡通猪小琪");
  EXPECT_EQ(items[30]["voiceId"], "Chinese (Mandarin)_Reliable_Executive");
  // The opening bracket in this id is full-width and the closing one is plain. The id must stay
  // exactly so, since it is matched as text.
  EXPECT_EQ(items[58]["voiceId"], "Cantonese_ProfessionalHost（F)");
  EXPECT_EQ(items[58]["language_boost"], "Chinese,Yue");
  EXPECT_EQ(items[64]["name"], "Santa Claus");
  EXPECT_EQ(items[265]["voiceId"], "French_Female_News Anchor");
  EXPECT_EQ(items[326]["voiceId"], "hindi_female_1_v2");
  EXPECT_EQ(items[326]["gender_hint"], "female");
  EXPECT_EQ(items[326]["language_zh"], "印地文");
  // A row without a display name shows its id.
  EXPECT_EQ(items[1]["name"], "male-qn-jingying");
}

TEST(SystemVoices, TheTableGroupsTheSameRowsByLanguage) {
  const Json table = Json::parse(minimax_system_voice_table());
  ASSERT_EQ(table["total"], 327);
  const Json& voices = table["voices"];
  ASSERT_EQ(voices.size(), 327u);
  std::unordered_set<std::string> ids;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    // Index counts from one: the row at position 0 has index 1.
    EXPECT_EQ(voices[i]["index"], i + 1);
    // Insert reports false in second when the id is already there, which exposes duplicates.
    EXPECT_TRUE(ids.insert(voices[i]["voice_id"].get<std::string>()).second) << voices[i].dump();
  }
  // Each language's rows, in row order, exactly as in "voices".
  std::size_t grouped = 0;
  const Json groups = by_language(voices);
  for (const auto& [language, rows] : groups.items()) {
    for (const Json& row : rows) {
      EXPECT_EQ(row["language_boost"], language);
      // Goes back from the one-based index to the list position, so the row with index 1 is
      // compared with voices[0].
      EXPECT_EQ(voices[row["index"].get<std::size_t>() - 1], row);
      ++grouped;
    }
  }
  // Rows left out of the grouping would pass the loop unnoticed; the total makes them show.
  EXPECT_EQ(grouped, 327u);
  EXPECT_EQ(groups.size(), 24u);
  EXPECT_EQ(groups["Chinese,Yue"].size(), 6u);
}

TEST(SystemVoices, RowsWithoutIdAndBrokenTablesGiveNoItems) {
  // Of three rows one remains: " a " is trimmed and also serves as the name, while the rows with a
  // missing or blank id are dropped. A missing language gives an empty string, not a missing key.
  const auto items = system_voice_list_items_from_table(
      R"({"voices":[{"voice_id":" a ","voice_name":""},{"voice_name":"no id"},{"voice_id":"  "}]})");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], "a");
  EXPECT_EQ(items[0]["name"], "a");
  EXPECT_EQ(items[0]["language_en"], "");
  // Text that does not parse, and voices that is an object instead of a list, both give an empty
  // list without throwing.
  EXPECT_TRUE(system_voice_list_items_from_table("{").empty());
  EXPECT_TRUE(system_voice_list_items_from_table(R"({"voices":{}})").empty());
}

TEST(SystemVoices, AppendingSkipsSeenIds) {
  std::vector<Json> voices{Json{{"voice_id", "mine"}}};
  // One of the 327 table ids is already marked as seen, so 326 are added behind the existing
  // voice, and the first of them is the table's second row.
  std::unordered_set<std::string> seen{"mine", "male-qn-qingse"};
  append_minimax_system_voices(voices, seen);
  ASSERT_EQ(voices.size(), 1u + 326u);
  EXPECT_EQ(voices[0]["voice_id"], "mine");
  EXPECT_EQ(voices[1]["voiceId"], "male-qn-jingying");
  // A second call with the same set adds nothing: ids appended by the first call count as seen
  // from then on.
  append_minimax_system_voices(voices, seen);
  EXPECT_EQ(voices.size(), 327u);
}

}  // namespace
}  // namespace vantor::voice_service
