#include "store/archive_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "record_io/codec.h"
#include "store/record_test_support.h"

namespace vantor {
namespace {

using store_test::read_error;
using store_test::round_trip;

TEST(ArchiveRecords, WritersKeepEveryKeyAndTheStampKinds) {
  store::ArchiveProfileRecord profile{"archive-profile-1", "穿搭", {}, {}, {}, {}, {}, 1700000000000, 1700000000001};
  EXPECT_EQ(dump_compact(record_io::to_ordered(profile)),
            R"({"id":"archive-profile-1","name":"穿搭","platform":null,"goal":null,"domain":null,)"
            R"("audience":null,"toneTags":[],"createdAt":1700000000000,"updatedAt":1700000000001})");
  EXPECT_EQ(round_trip(profile), profile);

  store::ArchiveSampleRecord sample{"archive-sample-1", "archive-profile-1", "t", "c", "e", {"tag"}, {"a.png"},
                             "xhs", "https://x", "2024-01-01", 1, 5};
  EXPECT_EQ(dump_compact(record_io::to_ordered(sample)["isFeatured"]), "1");
  EXPECT_EQ(round_trip(sample), sample);

  store::EmbeddingCacheRecord embedding{"/w/a.md", "h", {1.0, 2.5, -3.0, 0.1}, "1700000000000"};
  EXPECT_EQ(dump_compact(record_io::to_ordered(embedding)),
            R"({"filePath":"/w/a.md","contentHash":"h","embedding":[1.0,2.5,-3.0,0.1],"updatedAt":"1700000000000"})");
  EXPECT_EQ(round_trip(embedding), embedding);
  // A non-finite element would make the stored document unreadable.
  embedding.embedding = {std::nan(""), 1.5, -std::numeric_limits<double>::infinity()};
  EXPECT_EQ(dump_compact(record_io::to_value(embedding)["embedding"]), "[0.0,1.5,0.0]");
  EXPECT_EQ(round_trip(embedding).embedding, (std::vector<double>{0.0, 1.5, 0.0}));

  store::SimilarityCacheRecord similarity{"ms-1", "h", "v3", {"b", "a"}, "17"};
  EXPECT_EQ(dump_compact(record_io::to_value(similarity)),
            R"({"contentHash":"h","knowledgeVersion":"v3","manuscriptId":"ms-1","sortedIds":["b","a"],"updatedAt":"17"})");
  EXPECT_EQ(round_trip(similarity), similarity);
}

TEST(ArchiveRecords, ReadingFollowsEachKeyTable) {
  const std::string profile = R"({"id":"p","name":"n","toneTags":[],"createdAt":1700000000000,"updatedAt":2)";
  const std::string sample = R"({"id":"s","profileId":"p","tags":[],"createdAt":1)";
  struct Case {
    std::string input;
    std::string_view error;
  };
  for (const auto& [input, error] : std::vector<Case>{
           {profile + R"(,"platform":null,"goal":null,"domain":null,"audience":null})", "ok"},
           {profile + R"(,"platform":null,"platform":"x"})", "duplicate field `platform`"},
           {profile + R"(,"toneTags":[null]})", "duplicate field `toneTags`"},
           {R"({"id":"p","name":"n","toneTags":[null]})", "invalid type: null, expected a string"},
           {R"({"id":"p","name":"n","toneTags":[],"createdAt":"1700000000000","updatedAt":2})",
            "invalid type: string \"1700000000000\", expected i64"},
           {R"(["p","n",null,null,null,null,[],1])", "invalid length 8, expected struct ArchiveProfileRecord with 9 elements"},
       }) {
    EXPECT_EQ(read_error<store::ArchiveProfileRecord>(input), error) << input;
  }
  for (const auto& [input, error] : std::vector<Case>{
           {sample + R"(,"images":[],"isFeatured":2,"updatedAt":"skipped"})", "ok"},
           {sample + R"(,"images":[],"isFeatured":true})", "invalid type: boolean `true`, expected i64"},
           {sample + R"(,"isFeatured":1})", "missing field `images`"},
           {R"({"id":"s","profileId":"p","createdAt":1,"isFeatured":1})", "missing field `tags`"},
           {sample + R"(,"images":[],"isFeatured":-0})", "invalid type: floating point `-0.0`, expected i64"},
           {R"(["s","p",null,null,null,[],[],null,null,null,0])",
            "invalid length 11, expected struct ArchiveSampleRecord with 12 elements"},
       }) {
    EXPECT_EQ(read_error<store::ArchiveSampleRecord>(input), error) << input;
  }
  for (const auto& [input, error] : std::vector<Case>{
           {R"({"filePath":"f","contentHash":"h","embedding":[1,2.5,-3],"updatedAt":"1"})", "ok"},
           {R"({"filePath":"f","contentHash":"h","embedding":[null],"updatedAt":"1"})", "invalid type: null, expected f64"},
           {R"({"filepath":"f","contentHash":"h","embedding":[],"updatedAt":"1"})", "missing field `filePath`"},
       }) {
    EXPECT_EQ(read_error<store::EmbeddingCacheRecord>(input), error) << input;
  }
  EXPECT_EQ(read_error<store::SimilarityCacheRecord>(R"({"manuscriptId":"m","contentHash":"h","knowledgeVersion":3,"sortedIds":[],"updatedAt":"1"})"),
            "invalid type: integer `3`, expected a string");
  auto embedding = record_io::from_text<store::EmbeddingCacheRecord>(
      R"({"filePath":"f","contentHash":"h","embedding":[1,2.5,-3],"updatedAt":"1"})");
  ASSERT_TRUE(embedding);
  EXPECT_EQ(embedding->embedding, (std::vector<double>{1.0, 2.5, -3.0}));
}

}  // namespace
}  // namespace vantor
