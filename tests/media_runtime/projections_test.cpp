/*
 * Checks what is read back from the media job tables: full job projections, their direct text
 * form, artifact lists and filtered job lists. The tests write rows with the job_world helpers,
 * often with content that doesn't parse, and then read them through either the open connection or
 * the state. List tests first turn a payload into a request and then run it, so parsing, limits
 * and ordering are covered together. A missing job gives null, while a job whose current attempt
 * has no row gives an error.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "media_job_world.h"
#include "base/json_text.h"
#include "media_runtime/projections.h"

namespace vantor::media_runtime {
namespace {

using job_world::insert_artifact;
using job_world::insert_event;
using job_world::insert_job;

class MediaJobProjections : public job_world::MediaJobWorld {
 protected:
  // Runs a payload through parsing and listing and returns the job ids in list order. A failure in
  // either step is recorded by EXPECT before the empty vector is returned, so a case that expects
  // no ids can't pass because of an error.
  std::vector<std::string> listed_ids(const Json& payload) {
    auto request = read_media_job_list_request(payload, MediaJobListKind::jobs);
    EXPECT_TRUE(request) << payload.dump() << ": " << request.error();
    if (!request) return {};
    auto listed = list_media_jobs(*state, *request);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    if (!listed) return ids;
    EXPECT_EQ(listed->at("success"), true);
    for (const auto& item : listed->at("items")) ids.push_back(item.at("jobId").get<std::string>());
    return ids;
  }
};

TEST_F(MediaJobProjections, AProjectionShowsEveryColumnWithNullsForWhatIsMissing) {
  auto db = open();
  // Attempt columns get values of their own so that the projection has to take them from the
  // attempt row; columns not named here or in the helper's defaults stay NULL.
  insert_job(*db, "media-job-1",
             {{"request_json", "{\"prompt\":\"cat\"}"}, {"result_json", "{\"ok\":true}"}, {"project_id", "p1"},
              {"cancel_reason", "stop"}},
             {{"last_error", "boom"}, {"lease_owner", "media-runtime:image-submit"}, {"lease_expires_at", 99}});
  insert_artifact(*db, "art-1", "media-job-1",
                  {{"relative_path", "a.png"}, {"metadata_json", "{\"w\":1}"}, {"mime_type", "image/png"}});
  // This metadata doesn't parse, so art-2 is expected without a "metadata" member at all, unlike
  // the other absent values, which appear as null. Its stamp is one millisecond later, which puts
  // it after art-1.
  insert_artifact(*db, "art-2", "media-job-1", {{"created_at", "1700000000001"}, {"metadata_json", "{nope"}});
  insert_event(*db, "ev-1", "media-job-1", "1700000000000", {{"payload_json", "{\"n\":1}"}});

  auto projection = get_media_job_projection(*state, "media-job-1");
  ASSERT_TRUE(projection) << projection.error();
  // The comparison is exact: an extra or missing member fails it, though member order doesn't
  // matter. The additional brace level around artifacts and events makes them arrays of objects.
  const Json expected = {
      {"archiveReason", nullptr},
      {"archivedAt", nullptr},
      {"artifacts",
       {{{"absolutePath", nullptr}, {"artifactId", "art-1"}, {"createdAt", "1700000000000"}, {"jobId", "media-job-1"},
         {"kind", "media"}, {"metadata", {{"w", 1}}}, {"mimeType", "image/png"}, {"previewUrl", nullptr},
         {"relativePath", "a.png"}},
        {{"absolutePath", nullptr}, {"artifactId", "art-2"}, {"createdAt", "1700000000001"}, {"jobId", "media-job-1"},
         {"kind", "media"}, {"mimeType", nullptr}, {"previewUrl", nullptr}, {"relativePath", nullptr}}}},
      {"attempt",
       {{"attemptId", "attempt-media-job-1"}, {"attemptNo", 1}, {"createdAt", "1700000000000"},
        {"idempotencyKey", "key-media-job-1"}, {"lastError", "boom"}, {"leaseExpiresAt", 99},
        {"leaseOwner", "media-runtime:image-submit"}, {"nextPollAt", nullptr}, {"providerStatusUrl", nullptr},
        {"providerTaskId", nullptr}, {"response", nullptr}, {"retryNotBeforeAt", nullptr}, {"status", "queued"},
        {"updatedAt", "1700000000000"}}},
      {"cancelReason", "stop"},
      {"completedAt", nullptr},
      {"createdAt", "1700000000000"},
      {"jobId", "media-job-1"},
      {"kind", "image"},
      {"manuscriptPath", nullptr},
      {"ownerSessionId", nullptr},
      {"priority", "interactive"},
      {"projectId", "p1"},
      {"providerKey", "default"},
      {"providerModel", nullptr},
      {"recentEvents",
       {{{"createdAt", "1700000000000"}, {"eventType", "note"}, {"message", "ev-1"}, {"payload", {{"n", 1}}}}}},
      {"request", {{"prompt", "cat"}}},
      {"result", {{"ok", true}}},
      {"source", "chat"},
      {"status", "queued"},
      {"updatedAt", "1700000000000"},
      {"videoProjectPath", nullptr},
  };
  EXPECT_EQ(*projection, expected);
  // Members are written in ascending key order.
  const std::string text = projection->dump();
  // Equality ignores member order, so the order is checked on the dumped text. The closing quote
  // in the search matters: "attempt" must not match "attemptId".
  EXPECT_LT(text.find("\"archiveReason\""), text.find("\"archivedAt\""));
  EXPECT_LT(text.find("\"archivedAt\""), text.find("\"artifacts\""));
  EXPECT_LT(text.find("\"artifacts\""), text.find("\"attempt\""));
}

// The event's text is read straight from the rows; whatever the rows hold, it reads back
// as the projection the channels answer, and for rows the program writes it is that
// projection's text byte for byte.
TEST_F(MediaJobProjections, TheEventsTextReadsBackAsTheProjectionWhateverTheRowsHold) {
  auto db = open();
  struct Case {
    const char* name;
    job_world::Row job;
    job_world::Row attempt;
    job_world::Row artifact;  // none when empty
    job_world::Row event;     // none when empty
    bool as_written;          // the text is the projection's own text
  };
  // Holds escaped quotes and non-ASCII letters, and is used alone as metadata and nested inside
  // the result and the event payload.
  const std::string asset = R"({"id":"media-1","mimeType":"image/png","prompt":"fox é \"quoted\" 狐"})";
  // Only rows whose stored JSON is already compact with ascending keys can match byte for byte.
  // The text ` { "b" : 1 , "a" : [ ] } ` reads back equal but differs in spacing and key order, so
  // its flag is false. A false flag skips the byte comparison and doesn't demand a difference.
  const std::vector<Case> cases = {
      {"as the program writes", {{"request_json", R"({"prompt":"a fox","size":"1024x1024"})"},
        {"result_json", R"({"assets":[)" + asset + R"(],"progress":{"completedImages":1}})"},
        {"provider_model", "gpt-image-1"}, {"completed_at", "1700000000009"}},
       {{"lease_owner", "media-runtime:image-submit"}, {"lease_expires_at", 99}, {"response_json", "[1,2.5,null]"}},
       {{"relative_path", "generated/a.png"}, {"metadata_json", asset}}, {{"payload_json", R"({"asset":)" + asset + "}"}},
       true},
      {"nulls and no metadata", {}, {}, {{"metadata_json", nullptr}}, {{"payload_json", nullptr}}, true},
      {"texts with escapes", {{"cancel_reason", "line\nbreak\t\"q\" \x01"}, {"project_id", "é/狐"}}, {{"last_error", "\\"}},
       {}, {}, true},
      {"spaced stored texts", {{"request_json", " { \"b\" : 1 , \"a\" : [ ] } "}}, {}, {{"metadata_json", "{ }"}},
       {{"payload_json", " 7 "}}, false},
      {"stored texts that are no JSON", {{"request_json", "not json"}, {"result_json", "{nope"}},
       {{"response_json", "[1,"}}, {{"metadata_json", "{nope"}}, {{"payload_json", "tru"}}, false},
      {"stored null texts", {{"result_json", "null"}}, {{"response_json", " null"}}, {{"metadata_json", "null"}},
       {{"payload_json", "null"}}, false},
      {"a nested stored text", {{"request_json", std::string(130, '[') + std::string(130, ']')}}, {}, {}, {}, false},
      {"columns of other types", {{"project_id", 5}, {"created_at", 1700000000000}}, {{"lease_owner", 7}},
       {{"mime_type", 3}}, {{"created_at", 1700000000005}, {"message", 9}}, false},
      {"malformed UTF-8", {{"cancel_reason", "bad \xff\xfe byte"}}, {}, {}, {{"payload_json", "\"\xc3\""}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one database and job_id is a primary key, so each case gets its own number;
    // artifact and event ids are built from it.
    const std::string job_id = "media-job-" + std::to_string(++n);
    insert_job(*db, job_id, c.job, c.attempt);
    // The helper would fill an empty row with its defaults and still insert it, so "none" has to
    // be decided here.
    if (!c.artifact.empty()) insert_artifact(*db, job_id + "-art", job_id, c.artifact);
    if (!c.event.empty()) insert_event(*db, job_id + "-ev", job_id, "1700000000001", c.event);
    auto value = get_job_projection_with_connection(*db, job_id);
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    auto text = job_projection_text_with_connection(*db, job_id);
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    // What a shell writes of the value (malformed UTF-8 replaced), read back.
    std::string written;
    // A plain `dump()` throws on malformed UTF-8 by default, so the value is written with the
    // function that replaces bad bytes, and both sides are compared after parsing.
    append_json_text(written, *value);
    auto read_back = parse_json(*text);
    ASSERT_TRUE(read_back) << c.name << ": " << *text;
    EXPECT_EQ(*read_back, parse_json(written).value()) << c.name << ": " << *text;
    if (c.as_written) EXPECT_EQ(*text, written) << c.name;
  }

  // A job that is gone is null, and a broken one the value path's error.
  EXPECT_EQ(job_projection_text_with_connection(*db, "media-job-none"), Result<std::string>("null"));
  // The helper writes attempt number 1 while the job points to number 2, so the lookup of the
  // current attempt finds no row.
  insert_job(*db, "media-job-orphan", {{"current_attempt_no", 2}});
  EXPECT_EQ(job_projection_text_with_connection(*db, "media-job-orphan"),
            Result<std::string>(fail("attempt missing for job media-job-orphan")));
}

TEST_F(MediaJobProjections, RecentEventsAreTheTwelveNewestNewestFirst) {
  auto db = open();
  insert_job(*db, "media-job-1", {{"request_json", "not json"}});
  // Starting at 10 keeps the ids at two digits, so text order equals number order. Events 28 and
  // 29 both get the stamp ending in 14, and the higher id comes first. Of the twenty rows, 29 down
  // to 18 remain.
  for (int index = 10; index < 30; ++index) {
    // Two events share each stamp; the id breaks the tie.
    insert_event(*db, "ev-" + std::to_string(index), "media-job-1", std::to_string(1700000000000 + index / 2),
                 {{"payload_json", "null"}});
  }
  // This event is newer than the others but belongs to another job; without the job filter it
  // would head the list.
  insert_event(*db, "ev-other", "media-job-2", "1800000000000");
  auto projection = get_job_projection_with_connection(*db, "media-job-1");
  ASSERT_TRUE(projection) << projection.error();
  std::vector<std::string> messages;
  for (const auto& event : projection->at("recentEvents")) {
    messages.push_back(event.at("message").get<std::string>());
    // The stored text "null" is valid JSON and gives a null payload. The job's request, which is
    // no JSON, ends up null as well.
    EXPECT_TRUE(event.at("payload").is_null());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"ev-29", "ev-28", "ev-27", "ev-26", "ev-25", "ev-24", "ev-23", "ev-22",
                                                "ev-21", "ev-20", "ev-19", "ev-18"}));
  EXPECT_TRUE(projection->at("request").is_null());
  EXPECT_TRUE(projection->at("result").is_null());
  EXPECT_EQ(projection->at("artifacts"), Json::array());
}

TEST_F(MediaJobProjections, AMissingJobIsNullAndABrokenOneIsAnError) {
  auto db = open();
  // Null is a successful result here, not an error, so callers must tell "no such job" from a
  // failed read.
  EXPECT_EQ(get_job_projection_with_connection(*db, "media-job-none"), Result<Json>(Json(nullptr)));
  auto artifacts = get_media_job_artifacts(*state, "media-job-none");
  ASSERT_TRUE(artifacts) << artifacts.error();
  // The artifact list doesn't report an unknown job: it answers success with no items and repeats
  // the id it was given.
  EXPECT_EQ(*artifacts, (Json{{"items", Json::array()}, {"jobId", "media-job-none"}, {"success", true}}));

  insert_job(*db, "media-job-orphan", {{"current_attempt_no", 2}});
  // A sound job stands beside the broken one, so the list error shows that no partial result is
  // returned.
  insert_job(*db, "media-job-fine", {{"updated_at", "1600000000000"}});
  EXPECT_EQ(get_job_projection_with_connection(*db, "media-job-orphan"),
            Result<Json>(fail("attempt missing for job media-job-orphan")));
  // One broken job fails the whole list.
  EXPECT_EQ(list_media_jobs(*state, MediaJobListRequest{}), Result<Json>(fail("attempt missing for job media-job-orphan")));
}

TEST_F(MediaJobProjections, TheArtifactListKeepsTheGivenIdAndOrder) {
  auto db = open();
  insert_job(*db, "media-job-1");
  // Both rows carry the same default stamp and go in as b, then a. The expected a, then b shows
  // that the id decides a tie, not the insertion order.
  insert_artifact(*db, "art-b", "media-job-1");
  insert_artifact(*db, "art-a", "media-job-1");
  auto listed = get_media_job_artifacts(*state, "media-job-1");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->at("jobId"), "media-job-1");
  ASSERT_EQ(listed->at("items").size(), 2u);
  EXPECT_EQ(listed->at("items")[0].at("artifactId"), "art-a");
  // With no metadata stored, the member is left out instead of being null.
  EXPECT_FALSE(listed->at("items")[0].contains("metadata"));
}

TEST_F(MediaJobProjections, ListsFilterAndOrderNewestUpdatedFirst) {
  auto db = open();
  // Jobs a and b share a stamp, so the higher id, b, comes first. Job d is the newest of the four
  // but archived: it leads the list when archived jobs are asked for and is absent otherwise.
  insert_job(*db, "media-job-a", {{"updated_at", "1700000000005"}, {"owner_session_id", "s1"}});
  insert_job(*db, "media-job-b", {{"updated_at", "1700000000005"}, {"kind", "video"}});
  insert_job(*db, "media-job-c", {{"updated_at", "1700000000009"}, {"source", "agent"}, {"status", "failed"}});
  insert_job(*db, "media-job-d",
             {{"updated_at", "1700000000010"}, {"archived_at", "1700000000011"}, {"manuscript_path", "book/a.md"},
              {"video_project_path", "v/p.json"}});

  struct Case {
    Json payload;
    std::vector<std::string> ids;
  };
  // Filter values are trimmed, a blank one counts as no filter, and matching is case-sensitive.
  // The video path belongs only to the archived job d, so it finds nothing without
  // includeArchived. The value with a quote matches no row, because it is compared as text and not
  // run as SQL. Limits of 0 and -4 become 1 and leave only c, the newest unarchived job.
  const std::vector<Case> cases{
      {Json::object(), {"media-job-c", "media-job-b", "media-job-a"}},
      {Json(nullptr), {"media-job-c", "media-job-b", "media-job-a"}},
      {{{"includeArchived", true}}, {"media-job-d", "media-job-c", "media-job-b", "media-job-a"}},
      {{{"kind", "  image "}}, {"media-job-c", "media-job-a"}},
      {{{"kind", "   "}}, {"media-job-c", "media-job-b", "media-job-a"}},
      {{{"kind", "Image"}}, {}},
      {{{"status", "failed"}, {"source", "agent"}}, {"media-job-c"}},
      {{{"ownerSessionId", "s1"}}, {"media-job-a"}},
      {{{"manuscriptPath", "book/a.md"}, {"includeArchived", true}}, {"media-job-d"}},
      {{{"videoProjectPath", "v/p.json"}}, {}},
      {{{"kind", "image' OR 1=1 --"}}, {}},
      {{{"limit", 2}}, {"media-job-c", "media-job-b"}},
      {{{"limit", 0}}, {"media-job-c"}},
      {{{"limit", -4}}, {"media-job-c"}},
  };
  for (const auto& [payload, ids] : cases) EXPECT_EQ(listed_ids(payload), ids) << payload.dump();
}

TEST_F(MediaJobProjections, TheListLimitIsClampedOrFallsBack) {
  struct Case {
    Json payload;
    std::int64_t limit;
  };
  const std::vector<MediaJobListFilter> no_filters;
  // The two numbers passed to the query are the cap and the fallback. A missing or null limit
  // gives 100; 1000 and the largest 64-bit value come down to 300; 0 and -7 go up to 1; 42 passes
  // unchanged.
  for (const auto& [payload, limit] : {Case{Json::object(), 100}, Case{{{"limit", 0}}, 1}, Case{{{"limit", -7}}, 1},
                                       Case{{{"limit", 1000}}, 300}, Case{{{"limit", nullptr}}, 100},
                                       Case{{{"limit", 9223372036854775807ll}}, 300}, Case{{{"limit", 42}}, 42}}) {
    auto request = read_media_job_list_request(payload, MediaJobListKind::jobs);
    ASSERT_TRUE(request) << payload.dump();
    EXPECT_EQ(media_job_list_query(*request, no_filters, 300, 100).limit, limit) << payload.dump();
  }
}

// A list filter, flag or limit of another kind is no filter, as `payload_string` reads
// it: the list is the one without it.
TEST_F(MediaJobProjections, ListFiltersOfAnotherKindAreNoFilters) {
  // Each payload must be accepted with the odd value dropped: 2.5 and "20" set no limit, the text
  // "true" doesn't include archived jobs, and an array in place of the object sets nothing.
  for (const auto& [payload, kind] : {std::pair{Json{{"limit", 2.5}}, MediaJobListKind::jobs},
                                      std::pair{Json{{"limit", "20"}}, MediaJobListKind::jobs},
                                      std::pair{Json{{"includeArchived", "true"}}, MediaJobListKind::jobs},
                                      std::pair{Json{{"kind", 3}}, MediaJobListKind::summaries},
                                      std::pair{Json{{"status", Json::array({"queued"})}}, MediaJobListKind::jobs},
                                      std::pair{Json::array({"queued"}), MediaJobListKind::jobs}}) {
    auto request = read_media_job_list_request(payload, kind);
    ASSERT_TRUE(request) << payload.dump() << " " << request.error();
    EXPECT_EQ(request->kind, std::nullopt) << payload.dump();
    EXPECT_EQ(request->status, std::nullopt) << payload.dump();
    EXPECT_FALSE(request->include_archived) << payload.dump();
    EXPECT_EQ(request->limit, std::nullopt) << payload.dump();
  }
  // Single-job requests treat the timeout differently from list limits: a negative number is
  // dropped, but a string is an error. The job id is trimmed, so " j1 " becomes "j1".
  auto wait = read_media_job_request(Json{{"jobId", " j1 "}, {"timeoutMs", -5}});
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->job_id, "j1");
  EXPECT_EQ(wait->timeout_ms, std::nullopt);
  EXPECT_EQ(read_media_job_request(Json{{"jobId", "j1"}, {"timeoutMs", "5"}}).error().message(), "请求参数 `timeoutMs` 应为整数");
}

TEST_F(MediaJobProjections, ABroadListStopsAtThreeHundred) {
  auto db = open();
  // One transaction covers the 610 inserts, two per job, instead of a commit after each. It must
  // be committed before the lists run, since they read through the state and not through this
  // handle.
  db->exec("BEGIN");
  // Numbering from 1000 keeps the ids equally long, so the last one, 1304, is also the highest as
  // text. With 305 jobs, five lie beyond the cap.
  for (int index = 0; index < 305; ++index) insert_job(*db, "media-job-" + std::to_string(1000 + index));
  db->exec("COMMIT");
  EXPECT_EQ(listed_ids(Json::object()).size(), 100u);
  auto all = listed_ids({{"limit", 1000}});
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.front(), "media-job-1304");  // same "updated_at": highest id first
}

TEST_F(MediaJobProjections, AnUnopenableDatabaseIsTheError) {
  std::filesystem::create_directories(home.home());
  // Nothing may open the database before this point, or the workspace directory would already
  // exist. The three reads must then fail, not answer with null or an empty list as they do for an
  // unknown job or an empty table.
  std::ofstream(home.home() / "ws") << "a file where the workspace should be";
  EXPECT_FALSE(list_media_jobs(*state, MediaJobListRequest{}));
  EXPECT_FALSE(get_media_job_artifacts(*state, "media-job-1"));
  EXPECT_FALSE(get_media_job_projection(*state, "media-job-1"));
}

}  // namespace
}  // namespace vantor::media_runtime
