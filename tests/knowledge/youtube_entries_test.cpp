/*
 * Follows YouTube entries from saving through subtitle status to deletion, comparing meta.json,
 * the store record and the events. An entry's id is "youtube-" plus the video id and names its
 * folder below knowledge/youtube, so saving the same video again updates the entry.
 * save_youtube_note and retry_youtube_subtitle return while the status is still "processing", and
 * a background job settles it later. Tests therefore wait for the job's event before they read the
 * final state.
 */
#include "knowledge/youtube_entries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

#include "ingest_app_world.h"
#include "knowledge/youtube_subtitles.h"
#include "persistence/store_access.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;

// Builds a valid request that the tests then alter. The blanks around the id and before the title
// are deliberate: " t1 " must still give the entry youtube-t1, and " Talk t1" the title "Talk t1".
KnowledgeEntryIngestRequest video_request(const std::string& id) {
  KnowledgeEntryIngestRequest request;
  request.kind = "youtube-video";
  request.source.external_id = " " + id + " ";
  request.source.source_url = "https://www.youtube.com/watch?v=" + id;
  request.content.title = " Talk " + id;
  return request;
}

// Returns a copy, which stays usable after the store access ends, and nullopt for an unknown id,
// so tests can also use it to check that a record is gone.
std::optional<store::YoutubeVideoRecord> stored_video(const AppState& state, const std::string& id) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<store::YoutubeVideoRecord> {
           for (const auto& video : store.youtube_videos) {
             if (video.id == id) return video;
           }
           return std::nullopt;
         }).value();
}

TEST(YoutubeEntries, SaveWritesProcessingThenBackgroundJobMarksFailed) {
  IngestAppWorld world;
  YoutubeSavePayload payload{"abc", "https://www.youtube.com/watch?v=abc", "Talk", "About it", std::nullopt};
  auto answer = save_youtube_note(*world.app, *world.state, payload);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"duplicate", false}, {"migrated", false}, {"noteId", "youtube-abc"}, {"success", true}}));

  auto created = world.events->wait_for("knowledge:new-youtube-video");
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["status"], "processing");

  // The job works apart from the call above, so reading meta.json before this event could still
  // show "processing".
  auto updated = world.events->wait_for("knowledge:youtube-video-updated");
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, (Json{{"hasSubtitle", false},
                            {"noteId", "youtube-abc"},
                            {"status", "failed"},
                            {"subtitleError", std::string(kYoutubeDownloaderRemoved)}}));
  const fs::path folder = world.knowledge() / "youtube" / "youtube-abc";
  const Json meta = IngestAppWorld::read_json(folder / "meta.json");
  EXPECT_EQ(meta["status"], "failed");
  // The key has to be present with a null value; the const subscript requires an existing key.
  EXPECT_EQ(meta["subtitleFile"], nullptr);
  // The event is compared with the constant, the file with the literal text, so a changed wording
  // shows up here.
  EXPECT_EQ(meta["subtitleError"], "内置 yt-dlp 服务已移除。");
  EXPECT_EQ(meta["videoId"], "abc");
  EXPECT_EQ(meta["sourceDomain"], "www.youtube.com");
  EXPECT_EQ(meta["sourceAppId"], "vantor");
  EXPECT_EQ(meta["description"], "About it");
  // The loader sees the failed state after the job's refresh.
  auto record = stored_video(*world.state, "youtube-abc");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "failed");

  // Saving again updates the same entry and keeps its creation time.
  const std::string created_at = meta["createdAt"];
  auto again = save_youtube_note(*world.app, *world.state, payload);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["duplicate"], true);
  EXPECT_EQ((*again)["migrated"], true);
  // meta was read before the second save, so created_at holds the first creation time and the file
  // is read afresh for the comparison.
  EXPECT_EQ(IngestAppWorld::read_json(folder / "meta.json")["createdAt"], created_at);
}

TEST(YoutubeEntries, TranscriptCompletesAndKnownSubtitleSurvivesReingest) {
  IngestAppWorld world;
  KnowledgeEntryIngestRequest request = video_request("t1");
  request.content.transcript = "  hello subtitles  ";
  request.content.summary = "short";
  auto answer = ingest_youtube_entry(nullptr, *world.state, request);
  ASSERT_TRUE(answer) << answer.error();
  // The request brought its own transcript, so nothing is left to transcribe and the entry is
  // completed at once.
  EXPECT_EQ((*answer)["requestedActions"]["transcribe"], false);
  const fs::path folder = world.knowledge() / "youtube" / "youtube-t1";
  const Json meta = IngestAppWorld::read_json(folder / "meta.json");
  EXPECT_EQ(meta["status"], "completed");
  EXPECT_EQ(meta["subtitleFile"], "subtitle.txt");
  EXPECT_EQ(meta["title"], "Talk t1");
  std::vector<std::string> keys;
  for (const auto& [key, value] : meta.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The exact count makes an added or dropped field fail here until the expectation is changed
  // too.
  EXPECT_EQ(keys.size(), 18u);

  // Without a transcript the known subtitle file and the stored summary stay.
  auto second = ingest_youtube_entry(nullptr, *world.state, video_request("t1"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["duplicate"], true);
  const Json again = IngestAppWorld::read_json(folder / "meta.json");
  EXPECT_EQ(again["status"], "completed");
  // The second request carries no summary; a missing value means keep, not clear.
  EXPECT_EQ(again["summary"], "short");

  KnowledgeEntryIngestRequest refused = video_request("t1");
  refused.options.allow_update = false;
  auto duplicate = ingest_youtube_entry(nullptr, *world.state, refused);
  ASSERT_TRUE(duplicate);
  // With updates forbidden, an existing entry is reported as a success with updated false. The
  // whole object is compared, so the answer must not carry requestedActions.
  EXPECT_EQ(*duplicate, (Json{{"duplicate", true},
                              {"entryId", "youtube-t1"},
                              {"kind", "youtube-video"},
                              {"success", true},
                              {"updated", false}}));
}

TEST(YoutubeEntries, MissingFieldsFail) {
  IngestAppWorld world;
  struct Case {
    std::function<void(KnowledgeEntryIngestRequest&)> change;
    std::string error;
  };
  // Each case spoils one field of an otherwise valid request, so the message can come only from
  // that field. Blank text counts as missing, just like a reset optional.
  const std::vector<Case> cases = {
      {[](auto& r) { r.source.external_id = " "; }, "youtube-video 缺少 source.externalId / videoId"},
      {[](auto& r) { r.source.source_url.reset(); }, "youtube-video 缺少 source.sourceUrl / videoUrl"},
      {[](auto& r) { r.content.title = "  "; }, "youtube-video 缺少 content.title"},
  };
  for (const Case& c : cases) {
    // A fresh request for each case keeps one case's damage out of the next.
    KnowledgeEntryIngestRequest request = video_request("m");
    c.change(request);
    auto answer = ingest_youtube_entry(nullptr, *world.state, request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.error);
  }
}

TEST(YoutubeEntries, DeleteRemovesOnlyFoldersInsideTheYoutubeFolder) {
  IngestAppWorld world;
  ASSERT_TRUE(ingest_youtube_entry(nullptr, *world.state, video_request("d1")));
  const fs::path folder = world.knowledge() / "youtube" / "youtube-d1";
  auto deleted = delete_youtube_note(*world.app, *world.state, "youtube-d1");
  ASSERT_TRUE(deleted) << deleted.error();
  // No legacyFallback here, because the folder itself was removed.
  EXPECT_EQ(*deleted, (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(stored_video(*world.state, "youtube-d1"));

  // A record pointing at a folder elsewhere loses its record, never that folder.
  const fs::path outside = world.home.root() / "precious";
  IngestAppWorld::write(outside / "keep.txt", "mine");
  // The record goes straight into the store because ingesting would place the entry below the
  // youtube folder and could not produce this path.
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    store::YoutubeVideoRecord video;
    video.id = "youtube-evil";
    video.folder_path = outside.string();
    store.youtube_videos.push_back(video);
  }));
  auto guarded = delete_youtube_note(*world.app, *world.state, "youtube-evil");
  ASSERT_TRUE(guarded) << guarded.error();
  EXPECT_EQ((*guarded)["legacyFallback"], true);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_FALSE(stored_video(*world.state, "youtube-evil"));

  auto unknown = delete_youtube_note(*world.app, *world.state, "nobody");
  ASSERT_TRUE(unknown);
  // Unlike delete_note, which answers an unknown id with success false, deleting an unknown video
  // succeeds.
  EXPECT_EQ(*unknown, (Json{{"legacyFallback", true}, {"success", true}}));
}

TEST(YoutubeEntries, RetryRemovesSubtitleAndEndsFailedAgain) {
  IngestAppWorld world;
  KnowledgeEntryIngestRequest request = video_request("r1");
  request.content.transcript = "old";
  ASSERT_TRUE(ingest_youtube_entry(nullptr, *world.state, request));
  const fs::path folder = world.knowledge() / "youtube" / "youtube-r1";
  // Without this check, the later one for a missing subtitle file would pass even if the file had
  // never been written.
  ASSERT_TRUE(fs::exists(folder / "subtitle.txt"));

  auto retried = retry_youtube_subtitle(*world.app, *world.state, "youtube-r1");
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, (Json{{"status", "processing"}, {"success", true}}));
  // The old subtitle is gone as soon as the call returns, whatever the job does later.
  EXPECT_FALSE(fs::exists(folder / "subtitle.txt"));
  // The first event is the retry's "processing", then the job's "failed".
  for (int i = 0; i < 200 && world.events->payloads_of("knowledge:youtube-video-updated").size() < 2; ++i) {
    // Waits at most 200 times 10 ms, about two seconds, and stops once both events are in. A
    // timeout is caught by the size check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto updates = world.events->payloads_of("knowledge:youtube-video-updated");
  // Has to stop the test on a wrong size, since both elements are indexed next.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["status"], "processing");
  EXPECT_EQ(updates[1]["status"], "failed");

  auto missing = retry_youtube_subtitle(*world.app, *world.state, "none");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, (Json{{"error", "视频记录不存在"}, {"success", false}}));
}

TEST(YoutubeEntries, StatusWriteReplacesNonObjectAndConcurrentWritesStayWhole) {
  IngestAppWorld world;
  const fs::path folder = world.home.root() / "entry";
  // Valid JSON but not an object, so there are no fields to keep: the status write starts from an
  // empty object, and the result holds just the status fields.
  IngestAppWorld::write(folder / "meta.json", "[1,2]");
  ASSERT_TRUE(write_youtube_meta_status(folder, "failed", false, std::nullopt, std::string("e")));
  EXPECT_EQ(IngestAppWorld::read_json(folder / "meta.json"),
            (Json{{"hasSubtitle", false}, {"status", "failed"}, {"subtitleError", "e"}, {"subtitleFile", nullptr}}));

  // Summary and status writes of one entry from many threads: both changes survive.
  KnowledgeEntryIngestRequest request = video_request("c1");
  request.content.transcript = "text";
  ASSERT_TRUE(ingest_youtube_entry(nullptr, *world.state, request));
  const fs::path entry = world.knowledge() / "youtube" / "youtube-c1";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The counter is captured by value because the loop changes it while the threads run. Numbers
    // 0, 2, 4 and 6 write the summary; 1, 3, 5 and 7 write the status. Both kinds change one part
    // of the same meta.json, so without a common lock a writer could put back an old copy and lose
    // the other's change.
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        (void)save_youtube_summaries(*world.state, {{"youtube-c1", "s"}});
      } else {
        (void)write_youtube_meta_status(entry, "failed", false, std::nullopt, std::nullopt);
      }
    });
  }
  // All writers must be done before the file is read, and destroying a thread that was not joined
  // would end the program.
  for (auto& thread : threads) thread.join();
  const Json meta = IngestAppWorld::read_json(entry / "meta.json");
  EXPECT_EQ(meta["summary"], "s");
  // The transcript had made the entry completed, so "failed" can come only from the status
  // writers.
  EXPECT_EQ(meta["status"], "failed");
  // A field that neither writer sets shows that the rest of the entry was carried over.
  EXPECT_EQ(meta["videoId"], "c1");
}

}  // namespace
}  // namespace vantor::knowledge
