#include "store/app_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"

namespace vantor {
namespace {

// The 56 keys of the store document, in the order they are written.
constexpr std::string_view kDocumentKeys[] = {
    "settings", "spaces", "activeSpaceId", "subjects", "categories", "advisors",
    "advisorVideos", "chatRooms", "chatroomMessages", "wechatOfficialBindings",
    "embeddingCache", "similarityCache", "wanderHistory", "chatSessions", "chatMessages",
    "sessionContextRecords", "manuscriptWriteProposals", "youtubeVideos", "knowledgeNotes",
    "knowledgeAuthors", "documentSources", "sessionTranscriptRecords", "sessionCheckpoints",
    "sessionToolResults", "runtimeTasks", "runtimeTaskTraces", "collabSessions",
    "collabMembers", "collabTasks", "collabMailboxMessages", "collabProgressReports",
    "reviewDockets", "reviewDecisions", "cliTools", "cliEnvironments", "cliManifests",
    "cliExecutions", "cliEscalations", "cliVerifications", "debugLogs", "archiveProfiles",
    "archiveSamples", "memories", "memoryHistory", "mcpServers", "runtimeHooks", "skills",
    "assistantState", "kestrixState", "kestrixJobDefinitions", "kestrixJobExecutions",
    "mediaAssets", "coverAssets", "workItems", "legacyImportedAt", "legacyImportSource"};

std::string read_error(std::string_view text) {
  auto read = store::read_store_document(text);
  return read ? std::string("ok") : read.error().message();
}

// A value nested `levels` deep: arrays inside arrays around a 0.
std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + "0" + std::string(levels, ']');
}

TEST(AppStoreDocument, DefaultDocumentWritesAllKeysInOrderAndReadsBack) {
  const std::string text = store::write_store_document(store::AppStore{});
  EXPECT_TRUE(text.starts_with("{\n  \"settings\": null,\n  \"spaces\": [],\n  \"activeSpaceId\": \"\","))
      << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\"legacyImportedAt\": null,\n  \"legacyImportSource\": null\n}"));

  // Every key on its own line, indented by two spaces, in table order.
  std::vector<std::string> top_keys;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.starts_with("  \"")) top_keys.emplace_back(line.substr(3, line.find('"', 3) - 3));
    start = end + 1;
  }
  ASSERT_EQ(top_keys.size(), std::size(kDocumentKeys));
  for (std::size_t i = 0; i < top_keys.size(); ++i) EXPECT_EQ(top_keys[i], kDocumentKeys[i]) << i;

  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed);
  for (const auto& [key, value] : parsed->items()) {
    if (key == "settings" || key.starts_with("legacy")) {
      EXPECT_TRUE(value.is_null()) << key;
    } else if (key == "activeSpaceId") {
      EXPECT_EQ(value, "");
    } else if (key == "assistantState") {
      EXPECT_EQ(value["host"], "127.0.0.1");
      EXPECT_EQ(value["port"], 31937);
      EXPECT_EQ(value["lockState"], "passive");
      EXPECT_EQ(value.size(), 16u);
    } else if (key == "kestrixState") {
      EXPECT_EQ(value["lockState"], "owner");
      EXPECT_EQ(value["enabled"], false);
    } else {
      EXPECT_EQ(value, Json::array()) << key;
    }
  }

  auto back = store::read_store_document(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(store::write_store_document(*back), text);
  for (std::string_view empty : {"{}", " [ ] \n", "\t\r\n{}\n\n"}) {
    auto read = store::read_store_document(empty);
    ASSERT_TRUE(read) << empty;
    EXPECT_EQ(store::write_store_document(*read), text) << empty;
  }
}

TEST(AppStoreDocument, WritesTextsAndFreeValuesAsStored) {
  store::AppStore store;
  store.settings = Json::object();
  store.settings["b"] = "中文\t\x01";
  store.settings["a"] = Json::array({-5, "q\"\\/", "\b\f\n\r\x1f\x7f"});
  store.active_space_id = "nowhere";  // names no space: written as it is
  store::SpaceRecord space{"dup", "空间", "1", "2"};
  store.spaces = {space, space};
  store.legacy_imported_at = "1700000000000";

  const std::string text = store::write_store_document(store);
  EXPECT_NE(text.find("  \"settings\": {\n    \"a\": [\n      -5,\n      \"q\\\"\\\\/\",\n"
                      "      \"\\b\\f\\n\\r\\u001f\x7f\"\n    ],\n    \"b\": \"中文\\t\\u0001\"\n  },"),
            std::string::npos)
      << text.substr(0, 200);
  EXPECT_NE(text.find("\"activeSpaceId\": \"nowhere\""), std::string::npos);
  EXPECT_NE(text.find("\"legacyImportedAt\": \"1700000000000\",\n  \"legacyImportSource\": null\n}"),
            std::string::npos);
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ((*parsed)["spaces"].size(), 2u);
  EXPECT_EQ((*parsed)["spaces"][0], (*parsed)["spaces"][1]);
  EXPECT_TRUE(text.ends_with("null\n}"));
  EXPECT_NE(text.back(), '\n');
}

TEST(AppStoreDocument, CopiesShareNothing) {
  store::AppStore original;
  original.settings = Json{{"k", 1}};
  original.spaces = {store::SpaceRecord{"a", "A", "1", "1"}, store::SpaceRecord{"b", "B", "1", "1"}};
  store::ChatSessionRecord session;
  session.id = "s";
  session.metadata = Json{{"m", 1}};
  original.chat_sessions.push_back(session);
  const std::string before = store::write_store_document(original);

  store::AppStore copy = original;
  copy.spaces.erase(copy.spaces.begin());
  copy.settings["added"] = true;
  (*copy.chat_sessions[0].metadata)["m"] = 2;
  EXPECT_EQ(store::write_store_document(original), before);

  store::AppStore second = original;
  const std::string second_before = store::write_store_document(second);
  original.settings.erase("k");
  original.spaces.clear();
  EXPECT_EQ(store::write_store_document(second), second_before);
}

TEST(AppStoreDocumentReader, KeysAreMatchedExactlyAndUnknownOnesDropped) {
  const std::string deep_unknown = nested_arrays(500);
  auto read = store::read_store_document(R"({"chatRoomMessages":[1],"chat_sessions":{"x":1},"Settings":5,)"
                                  R"("extra":)" + deep_unknown + R"(,"extra":null,)"
                                  R"("settings":{"b":1,"a":[],"b":2},"legacyImportedAt":null,)"
                                  R"("chatroomMessages":[]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(dump_compact(read->settings), R"({"a":[],"b":2})");
  EXPECT_FALSE(read->legacy_imported_at);
  const std::string saved = store::write_store_document(*read);
  for (std::string_view gone : {"chatRoomMessages", "chat_sessions", "Settings", "extra"}) {
    EXPECT_EQ(saved.find(gone), std::string::npos) << gone;
  }

  struct Case {
    std::string input;
    std::string settings;
  };
  for (const auto& [input, settings] : {Case{R"({"settings":null})", "null"},
                                        Case{R"({"settings":[1,"x"]})", R"([1,"x"])"},
                                        Case{R"({"settings":-7})", "-7"},
                                        Case{"[null]", "null"},
                                        Case{R"([{"z":1},[{"id":"s","name":"n","createdAt":"1","updatedAt":"2"}],"sp"])",
                                             R"({"z":1})"}}) {
    auto document = store::read_store_document(input);
    ASSERT_TRUE(document) << input << ": " << document.error();
    EXPECT_EQ(dump_compact(document->settings), settings) << input;
  }
  auto array_form = store::read_store_document(
      R"([{"z":1},[{"id":"s","name":"n","createdAt":"1","updatedAt":"2"}],"sp"])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->spaces.size(), 1u);
  EXPECT_EQ(array_form->active_space_id, "sp");
  store::AppStore defaults;
  defaults.settings = array_form->settings;
  defaults.spaces = array_form->spaces;
  defaults.active_space_id = array_form->active_space_id;
  EXPECT_EQ(store::write_store_document(*array_form), store::write_store_document(defaults));
}

TEST(AppStoreDocumentReader, NestingStopsAtLevel128OutsideUnknownKeys) {
  // The document object is level 1, so settings may open 126 more levels.
  EXPECT_EQ(read_error(R"({"settings":)" + nested_arrays(126) + "}"), "ok");
  EXPECT_EQ(read_error(R"({"settings":)" + nested_arrays(127) + "}"),
            "recursion limit exceeded at line 1 column 139");
  EXPECT_EQ(read_error("[" + nested_arrays(126) + "]"), "ok");
  EXPECT_EQ(read_error(R"({"unknown":)" + nested_arrays(5000) + "}"), "ok");
}

// Document-level failures, one or more per reading rule, with their exact texts.
TEST(AppStoreDocumentReader, MalformedDocumentsFailWithTheirRulesText) {
  struct Case {
    std::string input, error;
  };
  const std::string space = R"({"id":"s","name":"n","createdAt":"1","updatedAt":"2"})";
  const std::vector<Case> cases = {
      // the document itself
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct AppStore at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct AppStore at line 1 column 4"},
      {"12", "invalid type: integer `12`, expected struct AppStore at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct AppStore at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"spaces\":[]", "EOF while parsing an object at line 1 column 12"},
      // duplicate keys: known ones fail before their value is read
      {R"({"spaces":[],"spaces":[]})", "duplicate field `spaces` at line 1 column 21"},
      {R"({"spaces":[],"spaces":)", "duplicate field `spaces` at line 1 column 21"},
      // wrong kinds at the top
      {R"({"activeSpaceId":null})", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"activeSpaceId":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"legacyImportedAt":5})",
       "invalid type: integer `5`, expected a string at line 1 column 21"},
      {R"({"spaces":null})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"spaces":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"debugLogs":[1]})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({"debugLogs":["a",null]})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"assistantState":null})",
       "invalid type: null, expected struct AssistantStateRecord at line 1 column 22"},
      // inside records
      {R"({"spaces":[null]})", "invalid type: null, expected struct SpaceRecord at line 1 column 15"},
      {R"({"spaces":[{"name":"a","createdAt":"1","updatedAt":"1"}]})",
       "missing field `id` at line 1 column 55"},
      {R"({"spaces":[{"id":"a","id":"a"}]})", "duplicate field `id` at line 1 column 25"},
      {R"({"spaces":[{"id":1}]})", "invalid type: integer `1`, expected a string at line 1 column 18"},
      {R"({"spaces":[)" + space + R"(,{"ID":"a","name":"n","createdAt":"1","updatedAt":"2"}]})",
       "missing field `id` at line 1 column 118"},
      {R"({"spaces":[["a","b","c"]]})",
       "invalid length 3, expected struct SpaceRecord with 4 elements at line 1 column 24"},
      {R"({"spaces":[["a","b","c","d","e"]]})", "trailing characters at line 1 column 29"},
      {R"({"spaces":[["a","b","c","d",]]})", "trailing comma at line 1 column 29"},
      // numbers out of range or of the wrong class for signed 64-bit keys
      {R"({"chatSessions":[{"id":"s","title":"t","createdAt":"1","updatedAt":"1","deletedAt":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 102"},
      {R"({"chatSessions":[{"id":"s","title":"t","createdAt":"1","updatedAt":"1","deletedAt":1.0}]})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 86"},
      {R"({"chatSessions":[{"id":"s","title":"t","createdAt":"1","updatedAt":"1","deletedAt":-0}]})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 85"},
      {R"({"chatSessions":[{"id":"s","title":"t","createdAt":"1","updatedAt":"1","deletedAt":"5"}]})",
       "invalid type: string \"5\", expected i64 at line 1 column 86"},
      {R"({"assistantState":{"port":1e999}})", "number out of range at line 1 column 31"},
  };
  for (const auto& [input, error] : cases) {
    EXPECT_EQ(read_error(input), error) << input.substr(0, 120);
  }
}

TEST(AppStoreDocumentReader, ArrayFormTakesPositionsAndEndsAt56) {
  // 56 values read, a 57th fails; fewer take the defaults.
  std::string full = "[";
  const OrderedJson defaults = record_io::to_ordered(store::AppStore{});
  for (const auto& [key, value] : defaults.items()) {
    if (full.size() > 1) full += ",";
    full += dump_compact(value);
  }
  EXPECT_EQ(read_error(full + "]"), "ok");
  EXPECT_EQ(read_error(full + ",null]"), "trailing characters at line 1 column " +
                                              std::to_string(full.size() + 2));
  auto three = store::read_store_document(R"([{"k":true},[],"space-1"])");
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->active_space_id, "space-1");
  EXPECT_EQ(three->assistant_state, store::AssistantStateRecord{});
  EXPECT_FALSE(three->legacy_import_source);
}

}  // namespace
}  // namespace vantor
