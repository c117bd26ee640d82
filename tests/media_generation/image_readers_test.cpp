/*
 * Checks the readers that pick media, status links, task ids, states and error texts out of
 * provider replies of many shapes. Each test parses a small literal reply, hands it to a reader
 * and compares what was found, with an empty optional meaning nothing usable. Much of the coverage
 * is about precedence: which key wins, when the search goes deeper, and which values are passed
 * over. No state is shared and no server is involved.
 */
#include "media_generation/response_readers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::media_generation {
namespace {

// A relative "url" is passed over and the search goes on to the plain strings in "data". An
// address under an unknown key such as "zzz" is still found by searching deeper.
TEST(MediaReplyReaders, MediaUrlPrefersNamedMembersAndSkipsNonUrls) {
  EXPECT_EQ(extract_media_url(Json::parse(R"({"data":[{"url":" https://cdn.example/a.png "}]})")),
            "https://cdn.example/a.png");
  EXPECT_FALSE(extract_media_url(Json::parse(R"({"data":[{"b64_json":"AAAA"}]})")));
  EXPECT_EQ(extract_media_url(Json::parse(R"({"url":"/relative.png","data":["https://cdn.example/b.png"]})")),
            "https://cdn.example/b.png");
  EXPECT_EQ(extract_media_url(Json::parse(R"({"zzz":{"deep":"http://cdn.example/c.png"}})")),
            "http://cdn.example/c.png");
  // An error report's links (help pages, consoles) are never the media.
  EXPECT_FALSE(extract_media_url(Json::parse(
      R"({"error":{"code":403,"details":[{"links":[{"url":"https://console.example/help"}]}]}})")));
}

// Unlike the media search, this one does not descend: a status_url inside "data" or wrapped in an
// object is missed, while a list under the key is accepted.
TEST(MediaReplyReaders, StatusUrlLooksOnlyUnderItsOwnKeys) {
  EXPECT_FALSE(extract_status_url(Json::parse(R"({"data":{"status_url":"https://s.example/1"}})")));
  EXPECT_FALSE(extract_status_url(Json::parse(R"({"status_url":{"url":"https://s.example/1"}})")));
  EXPECT_EQ(extract_status_url(Json::parse(R"({"status_url":["https://s.example/1"]})")), "https://s.example/1");
}

TEST(MediaReplyReaders, InlineBase64FollowsMimeTypesAndKeyOrder) {
  struct Case {
    const char* reply;
    std::optional<std::string> expected;
  };
  // The MIME type must fit, so text/plain and video/mp4 yield nothing. An empty b64_json counts as
  // found and gives "", which differs from no value, whereas the number 5 is skipped in favour of
  // "base64".
  const Case cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"QUJD","mimeType":"image/png"}}]}}]})", "QUJD"},
      {R"({"inlineData":{"data":"QUJD","mimeType":"text/plain"}})", std::nullopt},
      {R"({"b64_json":""})", ""},
      {R"({"b64_json":5,"base64":"eA=="})", "eA=="},
      {R"(" data:image/png;base64,QUJD ")", "QUJD"},
      {R"("data:video/mp4;base64,QUJD")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = extract_media_base64(Json::parse(c.reply));
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.expected) << c.reply;
  }
}

TEST(MediaReplyReaders, TaskIdsPreferDedicatedKeysAndSkipUrlsAndNumbers) {
  // The dedicated "task_id" beats the generic "id", and the reported key tells the caller which
  // one matched.
  auto found = extract_task_id_details(Json::parse(R"({"id":"generic","task_id":" t-1 "})"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "t-1");
  EXPECT_EQ(found->key, "task_id");
  EXPECT_FALSE(extract_task_id_details(Json::parse(R"({"id":7})")));
  // A URL under task_id is no id, so the search moves on to the nested output.task_id.
  found = extract_task_id_details(Json::parse(R"({"task_id":"https://x.example/t","output":{"task_id":"t-2"}})"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "t-2");
  found = extract_task_id_details(Json::parse(R"({"data":{"id":"d-1"}})"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "id");
}

TEST(MediaReplyReaders, FirstResultAndStatusesAndFailureTexts) {
  // A non-empty "data" list gives its first element, but "predictions" and a top-level list come
  // back whole. An empty list and a null count as no result.
  EXPECT_EQ(extract_first_media_result(Json::parse(R"({"data":[{"a":1},{"b":2}],"result":3})")), Json::parse(R"({"a":1})"));
  EXPECT_EQ(extract_first_media_result(Json::parse(R"({"data":[],"result":null})")), Json());
  EXPECT_EQ(extract_first_media_result(Json::parse(R"({"predictions":[1]})")), Json::parse("[1]"));
  EXPECT_EQ(extract_first_media_result(Json::parse("[1,2]")), Json::parse("[1,2]"));

  const Json reply = Json::parse(R"({"status":null,"data":{"status":" RUNNING "}})");
  // The plain reader gives "" for the null top-level status, while the details reader goes on to
  // data.status and returns it trimmed, in lower case and with its path.
  EXPECT_EQ(extract_video_generation_status(reply), "");
  auto details = extract_video_generation_status_details(reply);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->status, "running");
  EXPECT_EQ(details->source, "data.status");

  // A blank message and an "error" that is plain text at the top level give no failure text, yet a
  // plain text data.error is used.
  EXPECT_FALSE(extract_video_generation_failure_message(Json::parse(R"({"message":"  ","error":"boom"})")));
  EXPECT_EQ(extract_video_generation_failure_message(Json::parse(R"({"error":{"x":1},"data":{"error":" bad "}})")),
            "bad");
}

TEST(MediaReplyReaders, SummaryAndDataUrls) {
  // The limit is 400 characters before the dots are added, so 401 is the shortest input that gets
  // cut. A JSON string is summarized as its bare text, without quotes.
  EXPECT_EQ(summarize_json_body(Json(std::string(401, 'a'))), std::string(400, 'a') + "...");
  EXPECT_EQ(summarize_json_body(Json::object()), "{}");
  EXPECT_EQ(summarize_json_body(Json("   ")), "<empty>");

  auto png = decode_data_url("data:image/png;base64,iVBORw==");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mime_type, "image/png");
  EXPECT_EQ(png->bytes, std::string("\x89PNG", 4));
  // Without a base64 marker the payload is kept as it stands, so "%20" is not decoded, and a
  // missing type becomes application/octet-stream.
  auto plain = decode_data_url("data:,a%20b");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->mime_type, "application/octet-stream");
  EXPECT_EQ(plain->bytes, "a%20b");
  // A data URL without a comma has no payload and fails, as does invalid base64.
  EXPECT_FALSE(decode_data_url("data:image/png;base64"));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,@@@"));
}

}  // namespace
}  // namespace vantor::media_generation
