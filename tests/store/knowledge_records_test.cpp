#include "store/knowledge_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor {
namespace {

using record_io::from_text;

constexpr std::string_view kRequiredNote =
    R"({"id":"n1","title":"标题","author":"A","content":"body","images":[],)"
    R"("stats":{"likes":3},"createdAt":"0"})";

store::KnowledgeNoteRecord full_note() {
  store::KnowledgeNoteRecord note;
  note.id = "n1";
  note.type = "xhs-note";
  note.source_domain = "example.com";
  note.source_link = "https://example.com/p";
  note.source_url = "https://example.com/p?x=1";
  note.title = "标题\t\x01";
  note.author = "作者";
  note.author_id = "u1";
  note.author_url = "https://example.com/u1";
  note.author_avatar_url = "https://example.com/a.png";
  note.author_description = "desc";
  note.content = "body";
  note.excerpt = "ex";
  note.site_name = "site";
  note.capture_kind = "xhs-image";
  note.metadata = Json{{"b", 1}, {"a", Json::array({1, "x"})}};
  note.html_file = "/w/content.html";
  note.html_file_url = "file:///w/content.html";
  note.images = {"a.png", "b.png"};
  note.tags = std::vector<std::string>{"t1"};
  note.cover = "cover.png";
  note.video = "file:///w/v.mp4";
  note.video_url = "https://example.com/v";
  note.transcript = "words";
  note.transcription_status = "completed";
  note.stats = {-1, 9};
  note.created_at = "1700000000000";
  note.folder_path = "/w/redbook/n1";
  return note;
}

TEST(KnowledgeNoteRecord, RoundTripsInBothFormsWithEveryKeyWritten) {
  for (const auto& note : {full_note(), *from_text<store::KnowledgeNoteRecord>(kRequiredNote)}) {
    OrderedJson file_form = record_io::to_ordered(note);
    ASSERT_EQ(file_form.size(), 28u);
    EXPECT_EQ(file_form.begin().key(), "id");
    EXPECT_EQ(std::prev(file_form.end()).key(), "folderPath");
    auto back = from_text<store::KnowledgeNoteRecord>(dump_pretty(file_form));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, note);
    // The value form holds the same keys, sorted.
    Json value = record_io::to_value(note);
    EXPECT_EQ(value.begin().key(), "author");
    EXPECT_EQ(Json::parse(dump_compact(file_form)), value);
  }
  auto minimal = *from_text<store::KnowledgeNoteRecord>(kRequiredNote);
  OrderedJson written = record_io::to_ordered(minimal);
  EXPECT_TRUE(written["metadata"].is_null());
  EXPECT_TRUE(written["tags"].is_null());
  EXPECT_EQ(dump_compact(written["stats"]), R"({"likes":3,"collects":null})");
  std::string pretty = dump_pretty(written);
  EXPECT_LT(pretty.find("\"title\""), pretty.find("\"author\""));
  EXPECT_LT(pretty.find("\"excerpt\""), pretty.find("\"createdAt\""));
}

TEST(KnowledgeNoteRecord, ReadingFollowsTheKeyTable) {
  auto with = [](std::string_view extra) {
    std::string text(kRequiredNote);
    text.insert(1, extra);
    return from_text<store::KnowledgeNoteRecord>(text);
  };
  auto metadata_null = with(R"("metadata":null,)");
  ASSERT_TRUE(metadata_null);
  EXPECT_FALSE(metadata_null->metadata);
  EXPECT_EQ(with(R"("metadata":[1,2],)")->metadata, Json::array({1, 2}));
  EXPECT_EQ(with(R"("metadata":5,)")->metadata, Json(5));
  EXPECT_FALSE(with(R"("tags":null,)")->tags);
  EXPECT_FALSE(with(R"("source_url":"x",)")->source_url);
  auto stats_array = from_text<store::KnowledgeNoteRecord>(
      R"({"id":"n","title":"t","author":"a","content":"c","images":[],"stats":[4,null],"createdAt":"1"})");
  ASSERT_TRUE(stats_array) << stats_array.error();
  EXPECT_EQ(stats_array->stats, (store::KnowledgeNoteStatsRecord{4, std::nullopt}));

  struct Case {
    std::string text;
    std::string_view error;
  };
  const std::string base = R"("id":"n","title":"t","author":"a","content":"c","createdAt":"1")";
  for (const auto& [text, error] : std::vector<Case>{
           {"{" + base + R"(,"stats":{"likes":1}})", "missing field `images`"},
           {"{" + base + R"(,"images":[]})", "missing field `stats`"},
           {"{" + base + R"(,"images":[],"stats":{"collects":3}})", "missing field `likes`"},
           {"{" + base + R"(,"images":[],"stats":{}})", "missing field `likes`"},
           {"{" + base + R"(,"images":null,"stats":{"likes":1}})",
            "invalid type: null, expected a sequence"},
           {"{" + base + R"(,"images":[],"stats":null})",
            "invalid type: null, expected struct KnowledgeNoteStatsRecord"},
           {"{" + base + R"(,"images":[],"stats":[1]})",
            "invalid length 1, expected struct KnowledgeNoteStatsRecord with 2 elements"},
           {"{" + base + R"(,"images":[],"stats":[]})",
            "invalid length 0, expected struct KnowledgeNoteStatsRecord with 2 elements"},
           {"{" + base + R"(,"images":[],"stats":{"likes":"12"}})",
            "invalid type: string \"12\", expected i64"},
           {"{" + base + R"(,"images":[],"stats":{"likes":12.5}})",
            "invalid type: floating point `12.5`, expected i64"},
           {"{" + base + R"(,"images":[],"stats":{"likes":2.0}})",
            "invalid type: floating point `2.0`, expected i64"},
           {"{" + base + R"(,"images":[],"stats":{"likes":9223372036854775808}})",
            "invalid value: integer `9223372036854775808`, expected i64"},
           {R"({"id":"n","author":"a","content":"c","images":[],"stats":{"likes":1}})",
            "missing field `title`"},
           {R"({"type":null,"type":"x",)" + base.substr(0), "duplicate field `type`"},
           {R"({"id":"n","title":"t","title":"t"})", "duplicate field `title`"},
           {R"({"id":"n","title":"t","author":"a","content":"c","images":[],"stats":{"likes":1},"created_at":"1"})",
            "missing field `createdAt`"},
           {"[" + std::string("\"a\",null,null,null,null,\"t\",\"a\",null,null,null,null,\"c\",null,null,"
                              "null,null,null,null,[],null,null,null,null,null,null,[1,null],\"0\"") +
                "]",
            "invalid length 27, expected struct KnowledgeNoteRecord with 28 elements"},
           {"[\"a\",null,null]", "invalid length 3, expected struct KnowledgeNoteRecord with 28 elements"},
       }) {
    auto read = from_text<store::KnowledgeNoteRecord>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().message().starts_with(std::string(error) + " at line 1 column "))
        << text << "\n" << read.error();
  }
}

TEST(KnowledgeNoteRecord, ArrayFormNeedsAllPositions) {
  const std::string first27 =
      "\"a\",null,null,null,null,\"t\",\"a\",null,null,null,null,\"c\",null,null,"
      "null,null,null,null,[],null,null,null,null,null,null,[1,null],\"0\"";
  auto exact = from_text<store::KnowledgeNoteRecord>("[" + first27 + ",null]");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->stats.likes, 1);
  EXPECT_FALSE(exact->folder_path);
  auto longer = from_text<store::KnowledgeNoteRecord>("[" + first27 + ",null,null]");
  ASSERT_FALSE(longer);
  EXPECT_TRUE(longer.error().message().starts_with("trailing characters")) << longer.error();
}

// Damaged store text never crashes or hangs a reader: it gives a record or an error.
TEST(KnowledgeNoteRecord, DamagedTextGivesAnErrorNotACrash) {
  std::vector<store::KnowledgeNoteRecord> notes{full_note(), *from_text<store::KnowledgeNoteRecord>(kRequiredNote)};
  const std::string text = dump_pretty(record_io::to_ordered(notes));
  std::size_t failures = 0;
  for (std::size_t length = 0; length < text.size(); ++length) {
    failures += !from_text<std::vector<store::KnowledgeNoteRecord>>(text.substr(0, length)).has_value();
  }
  EXPECT_EQ(failures, text.size());
  std::uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = text;
    for (int flips = 0; flips < 3; ++flips) {
      seed = seed * 1664525u + 1013904223u;
      damaged[seed % damaged.size()] = static_cast<char>(seed >> 24);
    }
    (void)from_text<std::vector<store::KnowledgeNoteRecord>>(damaged);
  }
}

TEST(KnowledgeAuthorRecord, RoundTripsAndRejectsMissingOrMistypedKeys) {
  store::KnowledgeAuthorRecord author;
  author.id = "author-1";
  author.type = "xhs-blogger";
  author.name = "名字";
  author.platform = "xiaohongshu";
  author.linked_note_ids = {};
  author.note_count = 4;  // disagrees with the empty list, kept as stored
  author.first_seen_at = "1";
  author.created_at = "1";
  author.updated_at = "2";
  OrderedJson written = record_io::to_ordered(author);
  EXPECT_EQ(written.size(), 17u);
  EXPECT_EQ(dump_compact(written["linkedNoteIds"]), "[]");
  EXPECT_EQ(written["noteCount"], 4);
  EXPECT_TRUE(written["handle"].is_null());
  auto back = from_text<store::KnowledgeAuthorRecord>(dump_pretty(written));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, author);

  author.handle = "@n";
  author.folder_path = "/w/authors/a";
  EXPECT_EQ(*from_text<store::KnowledgeAuthorRecord>(dump_pretty(record_io::to_ordered(author))), author);

  Json without_type = Json::parse(dump_compact(written));
  without_type.erase("type");
  without_type["extra"] = 1;
  auto missing = from_text<store::KnowledgeAuthorRecord>(without_type.dump());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("missing field `type`")) << missing.error();
  Json text_count = Json::parse(dump_compact(written));
  text_count["noteCount"] = "4";
  auto mistyped = from_text<store::KnowledgeAuthorRecord>(text_count.dump());
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().message().starts_with("invalid type: string \"4\", expected i64"))
      << mistyped.error();
}

}  // namespace
}  // namespace vantor
