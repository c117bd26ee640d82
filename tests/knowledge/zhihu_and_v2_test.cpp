/*
 * Checks how JSON payloads become typed requests for Zhihu answers and articles and for the
 * Xiaohongshu import, and what the import stub answers. Each request type has a reader for raw
 * text and one for a parsed value, and read_with_both requires the same outcome from the two.
 * Absent fields take their defaults, but a value of the wrong type is refused, and null is
 * accepted only where a field is optional. The readers keep values as sent; trimming and choosing
 * between fields happen later, as in ingest_xhs_entry_v2_stub.
 */
#include "knowledge/xhs_import_v2.h"
#include "knowledge/zhihu_requests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::knowledge {
namespace {

// Reads with both readers and checks they agree.
template <class Read, class ReadValue>
auto read_with_both(std::string_view text, Read read_text, ReadValue read_value) {
  // This result is the one returned, so callers that look at the error see the text reader's
  // message.
  auto from_text = read_text(text);
  // Text that is not JSON gives the value reader nothing to read, so the comparison is skipped.
  if (auto parsed = parse_json(text)) {
    auto from_value = read_value(*parsed);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. Only success and values are compared, not messages, since those
    // of the value reader carry no position.
    EXPECT_EQ(from_text.has_value(), from_value.has_value()) << text;
    if (from_text && from_value) {
      EXPECT_EQ(*from_text, *from_value) << text;
    }
  }
  return from_text;
}

auto read_answer(std::string_view text) {
  return read_with_both(text, zhihu_answer_request_from_text, zhihu_answer_request_from_value);
}

TEST(ZhihuRequests, AnswerRequestReadsValuesAsSent) {
  auto empty = read_answer("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, ZhihuAnswerIngestRequest{});
  // Checked on its own because the comparison with a default request would hold whatever the
  // default was.
  EXPECT_TRUE(empty->options.allow_update);

  // The keys avatar_url and extra are not fields of an answer and are ignored, even with nested
  // content.
  auto request = read_answer(R"({
    "spaceId": "default",
    "question": {"id": "q1", "title": "   ", "topics": [], "followers": -1, "views": null},
    "answer": {"id": "a1", "avatar_url": "x", "extra": {"n": [1]},
               "author": {"name": "Ann", "avatarUrl": "https://a/av", "headline": null},
               "stats": {"upvotes": 120, "likes": null}},
    "options": {"allowUpdate": false}})");
  ASSERT_TRUE(request) << request.error();
  // A blank title stays as it is, and the negative follower count below passes too: the reader
  // checks types, not meaning.
  EXPECT_EQ(request->question.title, "   ");
  EXPECT_TRUE(request->question.topics.empty());
  EXPECT_EQ(request->question.followers, -1);
  EXPECT_FALSE(request->question.views);
  EXPECT_EQ(request->answer.id, "a1");
  EXPECT_EQ(request->answer.author.name, "Ann");
  EXPECT_EQ(request->answer.author.avatar_url, "https://a/av");
  EXPECT_EQ(request->answer.stats.upvotes, 120);
  EXPECT_FALSE(request->answer.stats.likes);
  EXPECT_FALSE(request->options.allow_update);
}

TEST(ZhihuRequests, ReadingErrors) {
  struct Case {
    std::string_view text, error_part;
  };
  // 9223372036854775808 is 2 to the power of 63, one more than a signed 64-bit field can hold, so
  // it must fail rather than wrap around.
  for (auto [text, part] : {
           Case{R"({"question": {"topics": null}})", "a sequence"},
           Case{R"({"question": {"topics": [1]}})", "a string"},
           Case{R"({"question": {"followers": 1.5}})", ""},
           Case{R"({"question": {"followers": "12"}})", "i64"},
           Case{R"({"question": {"followers": 9223372036854775808}})", ""},
           Case{R"({"answer": {"author": {"name": null}}})", "a string"},
           Case{R"({"answer": {"author": "Ann"}})", "struct ZhihuAuthorInput"},
           Case{R"({"answer": {"id": "a", "id": "b"}})", "duplicate field `id`"},
           Case{R"({"question": null})", "struct ZhihuQuestionInput"},
       }) {
    // Only the text reader is used: a repeated key such as id can be seen in the text, while a
    // parsed object holds one value for each key.
    auto request = zhihu_answer_request_from_text(text);
    ASSERT_FALSE(request) << text;
    EXPECT_NE(request.error().message().find(part), std::string::npos) << text << ": " << request.error();
  }
}

TEST(ZhihuRequests, ArticleRequestWithColumnAndImages) {
  auto request = read_with_both(R"({"article": {"id": "p1", "title": "T", "imageUrls": ["i1"], "coverUrl": null,
                                           "column": {"name": "C", "coverUrl": "c.png"},
                                           "stats": {"comments": 3}, "author": {}}})",
                           zhihu_article_request_from_text, zhihu_article_request_from_value);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->article.image_urls, (std::vector<std::string>{"i1"}));
  EXPECT_FALSE(request->article.cover_url);
  EXPECT_EQ(request->article.column.cover_url, "c.png");
  EXPECT_EQ(request->article.stats.comments, 3);
  EXPECT_EQ(request->article.author.name, "");
  // The title is a plain string and refuses null, whereas the optional coverUrl above accepts it.
  EXPECT_FALSE(zhihu_article_request_from_text(R"({"article": {"title": null}})"));
}

// The exact texts of the parsed-payload readers, which carry no position. Payloads with
// "article" are read as articles, the others as answers.
TEST(ZhihuRequests, ParsedPayloadErrorsAreExactAndNestedRecordsKeepTheirOwnNames) {
  struct Case {
    std::string_view json, error;
  };
  // Arrays are read by position, one element for each field. In [null, null] the first null is
  // accepted for the optional space id and the second fails as the source. A wrong kind of value
  // is an "invalid type", but 18446744073709551615 is an integer that is merely too large for i64
  // and so an "invalid value". The row with two bad fields reports the 2 in answer, although
  // question comes first in its text.
  for (auto [json, error] : {
           Case{R"("x")", "invalid type: string \"x\", expected struct ZhihuAnswerIngestRequest"},
           Case{R"([null, {}, {}, {}, {}, {}])", "invalid length 6, expected fewer elements in array"},
           Case{R"([null, null])", "invalid type: null, expected struct KnowledgeSourceInput"},
           Case{R"({"answer": {"id": null}})", "invalid type: null, expected a string"},
           Case{R"({"answer": {"author": null}})", "invalid type: null, expected struct ZhihuAuthorInput"},
           Case{R"({"answer": {"stats": [1, 2, 3, 4, 5]}})", "invalid length 5, expected fewer elements in array"},
           Case{R"({"answer": {"stats": "12"}})", "invalid type: string \"12\", expected struct ZhihuAnswerStatsInput"},
           Case{R"({"answer": {"publishedAt": 1700000000000}})",
                "invalid type: integer `1700000000000`, expected a string"},
           Case{R"({"question": {"followers": "12"}})", "invalid type: string \"12\", expected i64"},
           Case{R"({"question": {"followers": 12.5}})", "invalid type: floating point `12.5`, expected i64"},
           Case{R"({"question": {"views": 18446744073709551615}})",
                "invalid value: integer `18446744073709551615`, expected i64"},
           Case{R"({"question": {"topics": "AI"}})", "invalid type: string \"AI\", expected a sequence"},
           Case{R"({"question": {"topics": ["AI", null]}})", "invalid type: null, expected a string"},
           Case{R"({"question": {"title": 1}, "answer": {"id": 2}})", "invalid type: integer `2`, expected a string"},
           Case{R"([null, {}, {}, {}, {}])", "invalid length 5, expected fewer elements in array"},
           Case{R"({"article": {"title": null}})", "invalid type: null, expected a string"},
           Case{R"({"article": {"imageUrls": null}})", "invalid type: null, expected a sequence"},
           Case{R"({"article": {"column": null}})", "invalid type: null, expected struct ZhihuArticleColumnInput"},
           Case{R"({"article": {"stats": "12"}})", "invalid type: string \"12\", expected struct ZhihuArticleStatsInput"},
       }) {
    const Json payload = Json::parse(json);
    // An array has no key to choose by, so its size decides: five elements go to the article
    // reader, for which that is one too many, and six to the answer reader, which takes five.
    const bool article = payload.is_object() ? payload.contains("article") : payload.size() == 5;
    const std::string got = article ? zhihu_article_request_from_value(payload).error().message()
                                    : zhihu_answer_request_from_value(payload).error().message();
    EXPECT_EQ(got, error) << json;
  }
}

TEST(ZhihuRequests, ShortArraysAndNullOptionalsTakeTheDefaults) {
  // The single element fills the first field, the space id; the fields after it keep their
  // defaults.
  auto answer = zhihu_answer_request_from_value(Json::array({"space"}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->space_id, "space");
  EXPECT_TRUE(answer->options.allow_update);
  EXPECT_EQ(answer->answer.author, ZhihuAuthorInput{});
  auto empty_array = zhihu_article_request_from_value(Json::array());
  ASSERT_TRUE(empty_array) << empty_array.error();
  EXPECT_EQ(*empty_array, ZhihuArticleIngestRequest{});

  auto stats = zhihu_answer_request_from_value(
      Json::parse(R"({"answer": {"stats": [5, 1], "url": null, "author": {"avatar_url": "x"}},
                      "question": {"followers": -1, "views": null}})"));
  ASSERT_TRUE(stats) << stats.error();
  // Records inside the payload may be arrays too: [5, 1] sets upvotes to 5 and comments to 1, and
  // collects, having no element, stays empty.
  EXPECT_EQ(stats->answer.stats.upvotes, 5);
  EXPECT_EQ(stats->answer.stats.comments, 1);
  EXPECT_FALSE(stats->answer.stats.collects);
  EXPECT_FALSE(stats->answer.url);
  EXPECT_FALSE(stats->answer.author.avatar_url);  // another spelling is an unknown key
  EXPECT_EQ(stats->question.followers, -1);
  EXPECT_FALSE(stats->question.views);

  // A null inside the column is fine because its id is optional; a null in place of the whole
  // column is refused in the test above.
  auto column = zhihu_article_request_from_value(Json::parse(R"({"article": {"column": {"id": null}}})"));
  ASSERT_TRUE(column) << column.error();
  EXPECT_FALSE(column->article.column.id);
}

TEST(XhsImportV2, AcknowledgesWhatArrivedWithoutStoring) {
  auto request = read_with_both(R"({"spaceId": " other ", "comments": [],
                               "source": {"sourceLink": "  ", "sourceUrl": " https://WWW.XiaoHongShu.com/e/1 "}})",
                           xhs_import_v2_request_from_text, xhs_import_v2_request_from_value);
  ASSERT_TRUE(request) << request.error();
  auto answer = ingest_xhs_entry_v2_stub(*request);
  ASSERT_TRUE(answer) << answer.error();
  // The blank sourceLink is passed over and the trimmed sourceUrl reported in its place. Only the
  // domain is put in lower case; the link keeps its capitals and the space id its blanks. An empty
  // comments array counts as comments that arrived.
  EXPECT_EQ(*answer, Json::parse(R"({
    "apiVersion": 2, "entryId": null, "persisted": false, "platform": "xiaohongshu", "stub": true, "success": true,
    "received": {"allowUpdate": true, "hasComments": true, "hasNote": false,
                 "sourceDomain": "www.xiaohongshu.com", "sourceLink": "https://WWW.XiaoHongShu.com/e/1",
                 "spaceId": " other "}})"));

  // What counts is that a note was sent, not what it holds: an empty text, false and 0 are all
  // present.
  for (std::string_view text : {R"({"note": ""})", R"({"note": false})", R"({"note": 0})"}) {
    auto present = xhs_import_v2_request_from_text(text);
    ASSERT_TRUE(present) << text;
    auto acknowledged = ingest_xhs_entry_v2_stub(*present);
    ASSERT_TRUE(acknowledged) << text;
    EXPECT_EQ((*acknowledged)["received"]["hasNote"], true) << text;
    EXPECT_TRUE((*acknowledged)["received"]["spaceId"].is_null());
  }
  for (std::string_view text : {R"({})", R"({"note": null, "comments": null})"}) {
    // Reading these payloads succeeds; it is the stub that refuses them, because neither a note
    // nor comments arrived. A null counts as absent here.
    auto empty = ingest_xhs_entry_v2_stub(xhs_import_v2_request_from_text(text).value());
    ASSERT_FALSE(empty) << text;
    EXPECT_EQ(empty.error().message(), "xhs knowledge import v2 payload 不能为空");
  }
  // allowUpdate may be left out, which gives true as above, but it is not optional in type, so
  // null is an error.
  EXPECT_FALSE(xhs_import_v2_request_from_text(R"({"options": {"allowUpdate": null}})"));
}

}  // namespace
}  // namespace vantor::knowledge
