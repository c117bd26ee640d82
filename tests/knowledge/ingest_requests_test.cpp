#include "knowledge/ingest_requests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge/entry_dispatch.h"
#include "knowledge_world.h"
#include "persistence/store_access.h"

namespace vantor::knowledge {
namespace {

// Both readers, so every case is checked on the body text and on the parsed payload.
Result<KnowledgeEntryIngestRequest> read_both(std::string_view text) {
  auto from_text = entry_ingest_request_from_text(text);
  auto parsed = parse_json(text);
  if (parsed) {
    auto from_value = entry_ingest_request_from_value(*parsed);
    EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
    if (from_text && from_value) {
      EXPECT_EQ(*from_text, *from_value) << text;
    }
  }
  return from_text;
}

TEST(EntryIngestRequestReaders, FullRequestReadsTheSameFromTextAndValue) {
  auto request = read_both(R"({
    "spaceId": "default", "kind": " xhs-note ", "extra": {"deep": [1, 2]},
    "source": {"externalId": "n1", "sourceLink": "https://a.example/x", "capturedAt": null, "zzz": 1},
    "content": {"title": "T", "author": null, "tags": ["a", "b"], "stats": {"likes": 12},
                "metadata": {"k": [1, {"x": null}]}},
    "assets": {"imageUrls": ["u1", "u2"], "coverUrl": "u2"},
    "options": {"dedupeKey": "d", "allowUpdate": false, "transcribe": true}})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->kind, " xhs-note ");
  EXPECT_EQ(request->source.external_id, "n1");
  EXPECT_FALSE(request->source.captured_at);
  EXPECT_FALSE(request->content.author);
  EXPECT_EQ(request->content.tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(request->content.stats);
  EXPECT_EQ(request->content.stats->likes, 12);
  EXPECT_FALSE(request->content.stats->collects);
  EXPECT_EQ(request->content.metadata, Json::parse(R"({"k": [1, {"x": null}]})"));
  EXPECT_EQ(request->assets.image_urls.size(), 2u);
  EXPECT_EQ(request->options.dedupe_key, "d");
  EXPECT_FALSE(request->options.allow_update);
  EXPECT_FALSE(request->options.summarize);
  EXPECT_TRUE(request->options.transcribe);
}

TEST(EntryIngestRequestReaders, AbsentOrEmptyOptionsGiveTheDefaults) {
  for (std::string_view text : {R"({})", R"({"options": {}})", R"({"kind": "x", "options": {"dedupeKey": null}})"}) {
    auto request = read_both(text);
    ASSERT_TRUE(request) << text << ": " << request.error();
    EXPECT_FALSE(request->options.dedupe_key) << text;
    EXPECT_TRUE(request->options.allow_update) << text;
    EXPECT_FALSE(request->options.summarize) << text;
    EXPECT_FALSE(request->options.transcribe) << text;
    EXPECT_FALSE(request->space_id) << text;
    EXPECT_TRUE(request->content.tags.empty()) << text;
  }
}

TEST(EntryIngestRequestReaders, WrongTypesNullsAndRepeatedKeysFail) {
  struct Case {
    std::string_view text;
    std::string_view error_part;
  };
  for (auto [text, part] : {
           Case{R"({"content": {"title": null}})", "a string"},
           Case{R"({"content": {"tags": null}})", "a sequence"},
           Case{R"({"options": {"allowUpdate": null}})", "a boolean"},
           Case{R"({"content": {"stats": {"likes": "12"}}})", "i64"},
           Case{R"({"content": {"stats": {"likes": 1.5}}})", ""},
           Case{R"({"source": "web"})", "struct KnowledgeSourceInput"},
           Case{R"({"options": 3})", "struct KnowledgeIngestOptionsInput"},
           Case{R"({"kind": 7})", "a string"},
       }) {
    auto request = read_both(text);
    ASSERT_FALSE(request) << text;
    EXPECT_NE(request.error().message().find(part), std::string::npos) << text << ": " << request.error();
  }
  auto twice = entry_ingest_request_from_text(R"({"kind": "a", "kind": "b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message().find("duplicate field `kind`"), std::string::npos) << twice.error();
  auto nested_twice = entry_ingest_request_from_text(R"({"source": {"sourceUrl": "a", "sourceUrl": "b"}})");
  ASSERT_FALSE(nested_twice);
  EXPECT_NE(nested_twice.error().message().find("duplicate field `sourceUrl`"), std::string::npos);
}

TEST(EntryIngestRequestReaders, ParsedPayloadErrorsAreExact) {
  struct Case {
    Json payload;
    std::string_view error;
  };
  for (const auto& [payload, error] : std::vector<Case>{
           {Json(5), "invalid type: integer `5`, expected struct KnowledgeEntryIngestRequest"},
           {Json::array({nullptr, "k", nullptr, nullptr, nullptr, nullptr, nullptr}),
            "invalid type: null, expected struct KnowledgeSourceInput"},
           {Json::array({nullptr, "k", Json::object(), Json::object(), Json::object(), Json::object(), nullptr}),
            "invalid length 7, expected fewer elements in array"},
           {Json{{"kind", nullptr}}, "invalid type: null, expected a string"},
           {Json{{"options", nullptr}}, "invalid type: null, expected struct KnowledgeIngestOptionsInput"},
           {Json{{"options", {{"allowUpdate", nullptr}}}}, "invalid type: null, expected a boolean"},
           {Json{{"content", {{"tags", nullptr}}}}, "invalid type: null, expected a sequence"},
           {Json{{"content", {{"tags", Json::array({1})}}}}, "invalid type: integer `1`, expected a string"},
           {Json{{"content", {{"stats", {{"likes", "12"}}}}}}, "invalid type: string \"12\", expected i64"},
           {Json{{"source", {{"capturedAt", 1700000000000}}}}, "invalid type: integer `1700000000000`, expected a string"},
       }) {
    auto request = entry_ingest_request_from_value(payload);
    ASSERT_FALSE(request) << payload;
    EXPECT_EQ(request.error().message(), error) << payload;
  }
}

TEST(EntryIngestRequestReaders, ArraysAndNullOptionalsTakeTheDefaults) {
  auto pair = entry_ingest_request_from_value(Json::array({"default", "xhs-note"}));
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->space_id, "default");
  EXPECT_EQ(pair->kind, "xhs-note");
  EXPECT_EQ(pair->options, KnowledgeIngestOptionsInput{});
  EXPECT_EQ(*entry_ingest_request_from_value(Json::array()), *entry_ingest_request_from_value(Json::object()));

  auto request = entry_ingest_request_from_value(Json{
      {"spaceId", nullptr},
      {"space_id", "ignored"},
      {"content", {{"stats", nullptr}, {"metadata", "kept as sent"}}},
      {"options", {{"summarize", true}, {"dedupe_key", "ignored"}}}});
  ASSERT_TRUE(request) << request.error();
  EXPECT_FALSE(request->space_id);
  EXPECT_FALSE(request->content.stats);
  EXPECT_EQ(request->content.metadata, Json("kept as sent"));
  EXPECT_TRUE(request->options.allow_update);
  EXPECT_TRUE(request->options.summarize);
  EXPECT_FALSE(request->options.transcribe);
  EXPECT_FALSE(request->options.dedupe_key);
  auto unknown_stats = entry_ingest_request_from_value(Json{{"content", {{"stats", {{"views", 3}}}}}});
  ASSERT_TRUE(unknown_stats && unknown_stats->content.stats);
  EXPECT_EQ(*unknown_stats->content.stats, KnowledgeEntryStatsInput{});
}

TEST(EntryIngestRequestReaders, LinkPrefersANonBlankSourceLink) {
  KnowledgeSourceInput source;
  EXPECT_FALSE(source_link_of(source));
  source.source_url = "  https://u.example/a ";
  EXPECT_EQ(source_link_of(source), "https://u.example/a");
  source.source_link = "   ";
  EXPECT_EQ(source_link_of(source), "https://u.example/a");
  source.source_link = " https://l.example/b";
  EXPECT_EQ(source_link_of(source), "https://l.example/b");
}

TEST(EntryKind, NormalisationTrimsAndAliasesTextOnly) {
  struct Case {
    std::string_view kind, normalised;
  };
  for (auto [kind, normalised] : {Case{" xhs-note \n", "xhs-note"}, Case{"text", "text-note"},
                                  Case{" text ", "text-note"}, Case{"\u3000text-note", "text-note"},
                                  Case{"XHS-NOTE", "XHS-NOTE"}, Case{"Text", "Text"}, Case{"  ", ""}}) {
    EXPECT_EQ(normalize_entry_kind(kind), normalised) << kind;
  }
}

TEST(IngestEntry, DispatchesByKindAndRefusesEmptyOrUnknownKinds) {
  KnowledgeWorld world;
  struct Case {
    std::string kind;
    std::string error;
  };
  for (const Case& c : {Case{"", "knowledge entry kind 不能为空"}, Case{" \t", "knowledge entry kind 不能为空"},
                        Case{"XHS-NOTE", "暂不支持的 knowledge entry kind: XHS-NOTE"},
                        Case{"youtube", "暂不支持的 knowledge entry kind: youtube"},
                        Case{"youtube-video", "youtube-video 缺少 source.externalId / videoId"}}) {
    KnowledgeEntryIngestRequest request;
    request.kind = c.kind;
    auto answer = ingest_entry(nullptr, *world.state, std::move(request));
    ASSERT_FALSE(answer) << c.kind;
    EXPECT_EQ(answer.error().message(), c.error) << c.kind;
  }
}

TEST(SupportedSpace, OnlyTheActiveSpaceMayBeWritten) {
  KnowledgeWorld world;
  for (const std::optional<std::string>& requested :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  default \n")}) {
    auto space = ensure_supported_space(*world.state, requested);
    ASSERT_TRUE(space) << requested.value_or("<none>");
    EXPECT_EQ(*space, "default");
  }
  auto other = ensure_supported_space(*world.state, " other ");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "当前仅支持写入活动空间；请求 spaceId=other，活动空间=default");
}

}  // namespace
}  // namespace vantor::knowledge
