#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/video_editor_v2/transcript_channels.h"
#include "commands/video_editor_v2/transcripts.h"
#include "commands/video_editor_v2/workbench_world.h"

namespace vantor::commands::video_editor_v2::workbench_test {
namespace {

namespace fs = std::filesystem;

TEST(WorkbenchSrtTimestamp, ReadsPartsAsPlainIntegers) {
  struct Case {
    std::string stamp;
    std::optional<std::int64_t> ms;
  };
  for (const Case& c : {Case{"00:00:01,500", 1500}, Case{"00:00:01.5", 1005}, Case{"1:2:3", 3723000},
                        Case{"00:01:02", 62000}, Case{"00:00:01,abc", 1000}, Case{"00:00:01,", 1000},
                        Case{"00:90:00,000", 5400000}, Case{"-1:00:00,000", -3600000},
                        Case{"00:00:,500", std::nullopt}, Case{"00:01,000", std::nullopt},
                        Case{"00:00:00:01,000", std::nullopt}, Case{" 00:00:01,000", std::nullopt},
                        Case{"9999999999999:00:00,000", std::nullopt}}) {
    EXPECT_EQ(parse_srt_timestamp(c.stamp), c.ms) << c.stamp;
  }
}

TEST(WorkbenchSrtBlocks, KeepsEveryBlockWithReadableTimes) {
  const std::string srt =
      "1\n00:00:01,000 --> 00:00:02,000\nHello\nworld\n\n"
      "2\nnot a timing line\n\n"
      "00:00:03,000 --> 00:00:02,000\n\n"
      "4\n00:00:04,000 --> 00:00:05,000 X1:100\nplaced\n\n"
      "5\n00:00:06,000 --> 00:00:07,000\nlast";
  for (const std::string& text : {srt, [&] {
         std::string crlf;
         for (char c : srt) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()}) {
    const Json segments = parse_srt_blocks(text, "asset-9");
    ASSERT_EQ(segments.size(), 2u) << segments.dump();
    EXPECT_EQ(segments[0]["text"], "Hello world");
    EXPECT_EQ(segments[0]["startMs"], 1000);
    EXPECT_EQ(segments[0]["endMs"], 2000);
    EXPECT_EQ(segments[0]["index"], 1);
    EXPECT_EQ(segments[0]["assetId"], "asset-9");
    EXPECT_TRUE(segments[0]["confidence"].is_null());
    EXPECT_EQ(segments[0]["tags"], Json::array());
    EXPECT_EQ(segments[1]["text"], "last");
    EXPECT_EQ(segments[1]["index"], 2);
    EXPECT_NE(segments[0]["id"], segments[1]["id"]);
  }
  // A lone timing line is one line, too few for a cue; with a number line it has an empty text.
  EXPECT_EQ(parse_srt_blocks("00:00:01,000 --> 00:00:02,000", "").size(), 0u);
  const Json empty_text = parse_srt_blocks("7\n00:00:03,000 --> 00:00:02,000", "");
  ASSERT_EQ(empty_text.size(), 1u);
  EXPECT_EQ(empty_text[0]["text"], "");
  EXPECT_EQ(empty_text[0]["endMs"], 2000);
}

TEST(WorkbenchSrtBlocks, RebuildPutsEverySegmentOnTheSubtitleTrack) {
  Json project{{"transcriptTracks",
                {{{"id", "t1"}, {"segments", {{{"id", "s1"}, {"assetId", "a"}, {"startMs", 10}, {"endMs", 20}, {"text", "x"}}}}},
                 {{"id", "t2"}},
                 {{"id", "t3"}, {"segments", {{{"startMs", 1.5}}}}}}},
               {"timeline",
                {{"tracks",
                  {{{"kind", "primary-video"}, {"clips", {1}}},
                   {{"kind", "subtitle"}, {"clips", {{{"id", "old"}}}}},
                   {{"kind", "subtitle"}, {"clips", {2}}}}}}}};
  rebuild_subtitle_clips(project);
  const Json& tracks = project["timeline"]["tracks"];
  EXPECT_EQ(tracks[0]["clips"], Json::array({1}));
  EXPECT_EQ(tracks[2]["clips"], Json::array({2}));
  EXPECT_EQ(tracks[1]["clips"],
            Json::array({Json{{"id", "subtitle_s1"},
                              {"assetId", "a"},
                              {"transcriptSegmentIds", {"s1"}},
                              {"disabled", false},
                              {"sourceStartMs", 10},
                              {"sourceEndMs", 20},
                              {"timelineStartMs", 10},
                              {"timelineEndMs", 20},
                              {"text", "x"}},
                         Json{{"id", "subtitle_segment"},
                              {"assetId", nullptr},
                              {"transcriptSegmentIds", {nullptr}},
                              {"disabled", false},
                              {"sourceStartMs", 1.5},
                              {"sourceEndMs", 0},
                              {"timelineStartMs", 1.5},
                              {"timelineEndMs", 0},
                              {"text", ""}}}));

  project.erase("transcriptTracks");
  rebuild_subtitle_clips(project);
  EXPECT_EQ(project["timeline"]["tracks"][1]["clips"], Json::array());
}

TEST(WorkbenchSrtBlocks, MiddleBoundaryNeverCutsACharacter) {
  struct Case {
    std::string text;
    std::size_t middle;
  };
  for (const Case& c : {Case{"hello world", 5}, Case{"", 0}, Case{"a你", 1}, Case{"你好世界", 6},
                        Case{"ab\xF0\x9F\x98\x80", 2}}) {
    EXPECT_EQ(middle_char_boundary(c.text), c.middle) << c.text;
  }
}

// A project holding one transcript track imported from the SRT text.
std::string project_with_srt(const WorkbenchWorld& w, const std::string& srt) {
  const std::string id = w.create_project();
  w.project_of("videoEditorV2:import-srt", {{"projectId", id}, {"srtContent", srt}});
  return id;
}

TEST(WorkbenchImportSrt, WritesTheTrackFilesAndRebuildsTheSubtitles) {
  WorkbenchWorld w;
  const std::string id = w.create_project();
  const fs::path srt_file = w.world.home.root() / "never-read.srt";
  const std::string srt = "1\n00:00:01,000 --> 00:00:04,000\nhello world\n\n2\n00:00:05,000 --> 00:00:09,000\nagain";

  const Json project = w.project_of("videoEditorV2:import-srt", {{"projectId", id},
                                                                 {"srtContent", "\n" + srt + "\n\n"},
                                                                 {"srtPath", srt_file.string()},
                                                                 {"language", "zh"}});

  ASSERT_EQ(project["transcriptTracks"].size(), 1u);
  const Json& track = project["transcriptTracks"][0];
  const std::string track_id = track["id"];
  EXPECT_EQ(track_id.rfind("track-", 0), 0u);
  EXPECT_EQ(track["assetId"], "");
  EXPECT_EQ(track["language"], "zh");
  EXPECT_TRUE(track["editedSrtPath"].is_null());
  const fs::path transcripts = fs::path(project["projectDir"].get<std::string>()) / "transcripts";
  EXPECT_EQ(track["sourceSrtPath"], (transcripts / (track_id + ".srt")).string());
  EXPECT_EQ(vantor::manuscripts::test_world::ManuscriptsWorld::read(transcripts / (track_id + ".srt")), srt);
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(transcripts / (track_id + ".json")), track["segments"]);
  ASSERT_EQ(track["segments"].size(), 2u);
  const Json& subtitles = project["timeline"]["tracks"][1]["clips"];
  ASSERT_EQ(subtitles.size(), 2u);
  EXPECT_EQ(subtitles[1]["text"], "again");
  EXPECT_EQ(project["timeline"]["durationMs"], 9000);
  EXPECT_EQ(project["undoStack"], Json::array());
}

TEST(WorkbenchImportSrt, ReadsAPathAndDefaultsToTheFirstAsset) {
  WorkbenchWorld w;
  const std::string id = w.create_project();
  Json stored = w.stored(id);
  stored["assets"] = {{{"id", "asset-first"}}, {{"id", "asset-second"}}};
  w.store(stored);
  const fs::path srt_file = w.world.home.root() / "in.srt";
  knowledge::IngestAppWorld::write(srt_file, "nothing that parses\n");

  const Json project = w.project_of("videoEditorV2:import-srt", {{"projectId", id}, {"srtPath", srt_file.string()}});

  const Json& track = project["transcriptTracks"][0];
  EXPECT_EQ(track["assetId"], "asset-first");
  EXPECT_TRUE(track["language"].is_null());
  EXPECT_EQ(track["segments"], Json::array());
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(track["normalizedJsonPath"].get<std::string>()), Json::array());
  EXPECT_EQ(vantor::manuscripts::test_world::ManuscriptsWorld::read(track["sourceSrtPath"].get<std::string>()),
            "nothing that parses\n");
}

TEST(WorkbenchImportSrt, BlankTextAsksTheDialogAndAClosedDialogWritesNothing) {
  WorkbenchWorld w;
  const std::string id = w.create_project();
  const Json before = w.stored(id);
  const auto dialog = w.scripted_dialog("exit 1");

  Result<Json> answer = w.call("videoEditorV2:import-srt", {{"projectId", id}, {"srtContent", " \n\n "}});

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json({{"success", true}, {"canceled", true}, {"project", before}}));
  EXPECT_TRUE(fs::is_empty(fs::path(before["projectDir"].get<std::string>()) / "transcripts"));
  EXPECT_EQ(w.stored(id), before);

  // A chosen file is read whole.
  const fs::path chosen = w.world.home.root() / "chosen.srt";
  knowledge::IngestAppWorld::write(chosen, "1\n00:00:01,000 --> 00:00:02,000\npicked\n");
  dialog->play("printf '%s\\n' '" + chosen.string() + "'");
  const Json project = w.project_of("videoEditorV2:import-srt", {{"projectId", id}});
  EXPECT_EQ(project["transcriptTracks"][0]["segments"][0]["text"], "picked");
}

TEST(WorkbenchSrtSegments, SplitCutsTimeAtTheOffsetAndTextAtTheMiddle) {
  WorkbenchWorld w;
  struct Case {
    Json offset;
    std::int64_t cut;
  };
  for (const Case& c : {Case{nullptr, 2500}, Case{0, 2500}, Case{500, 1500}, Case{50, 1100}, Case{5000, 3900},
                        Case{-20, 2500}}) {
    const std::string id = project_with_srt(w, "1\n00:00:01,000 --> 00:00:04,000\nhello world\n\n2\n00:00:05,000 --> 00:00:06,000\nnext");
    const Json before = w.stored(id)["transcriptTracks"][0]["segments"];
    Json payload{{"projectId", id}, {"segmentId", before[0]["id"]}};
    if (!c.offset.is_null()) payload["splitOffsetMs"] = c.offset;

    const Json project = w.project_of("videoEditorV2:split-srt-segment", payload);

    const Json& segments = project["transcriptTracks"][0]["segments"];
    ASSERT_EQ(segments.size(), 3u) << c.offset;
    EXPECT_EQ(segments[0]["id"], before[0]["id"]);
    EXPECT_EQ(segments[0]["endMs"], c.cut) << c.offset;
    EXPECT_EQ(segments[0]["text"], "hello");
    EXPECT_EQ(segments[1]["startMs"], c.cut);
    EXPECT_EQ(segments[1]["endMs"], 4000);
    EXPECT_EQ(segments[1]["text"], "world");
    EXPECT_NE(segments[1]["id"], before[0]["id"]);
    EXPECT_EQ(segments[2]["id"], before[1]["id"]);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(segments[i]["index"], i + 1);
    EXPECT_EQ(project["timeline"]["tracks"][1]["clips"].size(), 3u);
  }
}

TEST(WorkbenchSrtSegments, SplitKeepsCharactersWholeAndShortSegmentsWhole) {
  WorkbenchWorld w;
  const std::string id = project_with_srt(
      w, "1\n00:00:01,000 --> 00:00:02,000\na你好\n\n2\n00:00:03,000 --> 00:00:03,150\nshort\n\n"
         "3\n00:00:05,000 --> 00:00:04,000\nbackwards");
  const Json before = w.stored(id)["transcriptTracks"][0]["segments"];

  Json project = w.project_of("videoEditorV2:split-srt-segment", {{"projectId", id}, {"segmentId", before[0]["id"]}});
  const Json& segments = project["transcriptTracks"][0]["segments"];
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0]["text"], "a");
  EXPECT_EQ(segments[1]["text"], "你好");

  for (const Json& segment_id : {before[1]["id"], before[2]["id"]}) {
    for (const Json& offset : {Json(0), Json(500)}) {
      project = w.project_of("videoEditorV2:split-srt-segment",
                             {{"projectId", id}, {"segmentId", segment_id}, {"splitOffsetMs", offset}});
      EXPECT_EQ(project["transcriptTracks"][0]["segments"].size(), 4u) << segment_id << " " << offset;
    }
  }
}

TEST(WorkbenchSrtSegments, MergeJoinsWithTheNextSegmentOfTheTrack) {
  WorkbenchWorld w;
  const std::string id = project_with_srt(
      w, "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:02,000 --> 00:00:03,500\nB\n\n3\n00:00:04,000 --> 00:00:05,000\nC");
  const Json before = w.stored(id)["transcriptTracks"][0]["segments"];

  Json project = w.project_of("videoEditorV2:merge-srt-segments", {{"projectId", id}, {"segmentId", before[0]["id"]}});
  Json segments = project["transcriptTracks"][0]["segments"];
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0]["text"], "AB");
  EXPECT_EQ(segments[0]["startMs"], 1000);
  EXPECT_EQ(segments[0]["endMs"], 3500);
  EXPECT_EQ(segments[1]["id"], before[2]["id"]);
  EXPECT_EQ(segments[1]["index"], 2);
  EXPECT_EQ(project["timeline"]["tracks"][1]["clips"].size(), 2u);

  // The last segment has nothing to merge with; the project is still saved.
  project = w.project_of("videoEditorV2:merge-srt-segments", {{"projectId", id}, {"segmentId", before[2]["id"]}});
  EXPECT_EQ(project["transcriptTracks"][0]["segments"], segments);
}

TEST(WorkbenchSrtSegments, UpdateSetsTextAndTagsOfEveryMatch) {
  WorkbenchWorld w;
  const std::string id = project_with_srt(w, "1\n00:00:01,000 --> 00:00:02,000\nold");
  const Json before = w.stored(id);
  const Json segment_id = before["transcriptTracks"][0]["segments"][0]["id"];

  Json project = w.project_of("videoEditorV2:update-srt-segment",
                              {{"projectId", id}, {"segmentId", segment_id}, {"text", "  "}});
  EXPECT_EQ(project["transcriptTracks"][0]["segments"][0]["text"], "old");
  EXPECT_EQ(project["transcriptTracks"][0]["segments"][0]["tags"], Json::array());
  // Tags that are not a list are no tags; the text is still set.
  const Json untagged = w.project_of("videoEditorV2:update-srt-segment",
                                     {{"projectId", id}, {"segmentId", segment_id}, {"text", "x"}, {"tags", "filler"}});
  EXPECT_EQ(untagged["transcriptTracks"][0]["segments"][0]["text"], "x");

  project = w.project_of("videoEditorV2:update-srt-segment",
                         {{"projectId", id}, {"segmentId", segment_id}, {"text", " new "}, {"tags", Json::array({"filler", 3})}});
  EXPECT_EQ(project["transcriptTracks"][0]["segments"][0]["text"], "new");
  EXPECT_EQ(project["transcriptTracks"][0]["segments"][0]["tags"], Json::array({"filler", 3}));
  EXPECT_EQ(project["timeline"]["tracks"][1]["clips"][0]["text"], "new");
}

}  // namespace
}  // namespace vantor::commands::video_editor_v2::workbench_test
