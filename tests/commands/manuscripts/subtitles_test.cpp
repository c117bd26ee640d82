#include "manuscripts/editor/subtitles.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscript_package/editor_project.h"
#include "persistence/store_access.h"
#include "store/app_store.h"
#include "support/stub_server.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;

struct SubtitlesCue {
  std::string text;
  std::int64_t start;
  std::int64_t end;
};

std::vector<SubtitlesCue> subtitles_cues_of(std::string_view srt) {
  std::vector<SubtitlesCue> cues;
  for (const SrtSegment& segment : parse_srt_segments(srt)) cues.push_back({segment.text, segment.start, segment.end});
  return cues;
}

bool operator==(const SubtitlesCue& a, const SubtitlesCue& b) {
  return a.text == b.text && a.start == b.start && a.end == b.end;
}

TEST(SubtitlesSrtParse, ReadsBlocksAndSkipsMalformedOnes) {
  struct Case {
    std::string_view name;
    std::string_view srt;
    std::vector<SubtitlesCue> cues;
  };
  for (const Case& c : std::vector<Case>{
           {"crlf", "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n", {{"Hello", 1000, 2500}}},
           {"equal times dropped", "1\n00:00:02,000 --> 00:00:02,000\nx", {}},
           {"reversed times dropped", "1\n00:00:03,000 --> 00:00:02,000\nx", {}},
           {"no cue number", "00:00:01,000 --> 00:00:02,000\nbare", {{"bare", 1000, 2000}}},
           {"two lines, blank-only line removed", "1\n00:00:01,000 --> 00:00:02,000\nline one\n   \nline two",
            {{"line one\nline two", 1000, 2000}}},
           {"dot stamp", "1\n00:00:01.5 --> 01:02:03,004\nx", {{"x", 1005, 3723004}}},
           {"two-part stamp rejects block", "1\n00:01,000 --> 00:00:02,000\nx", {}},
           {"stamp without comma rejects block", "1\n00:00:01 --> 00:00:02,000\nx", {}},
           {"no time line", "1\njust text", {}},
           {"no text", "1\n00:00:01,000 --> 00:00:02,000\n", {}},
           {"three cues, middle broken",
            "1\n00:00:00,000 --> 00:00:01,000\na\n\n2\nbroken --> line\nb\n\n\n3\n00:00:02,000 --> 00:00:03,000\nc",
            {{"a", 0, 1000}, {"c", 2000, 3000}}},
       }) {
    EXPECT_EQ(subtitles_cues_of(c.srt), c.cues) << c.name;
  }
}

TEST(SubtitlesSrtParse, TimestampsAreUncheckedPlainIntegers) {
  EXPECT_EQ(parse_srt_timestamp(" 00:75:75,5 "), (75 * 60 + 75) * 1000 + 5);
  EXPECT_EQ(parse_srt_timestamp("-00:00:01,000"), 1000);  // "-0" hours
  EXPECT_EQ(parse_srt_timestamp("+1:00:00,000"), 3600000);
  EXPECT_EQ(parse_srt_timestamp("00:00:1a,000"), std::nullopt);
  EXPECT_EQ(parse_srt_timestamp("99999999999999999:00:00,000"), std::nullopt);  // would overflow
}

TEST(SubtitlesSrtWrite, NumbersCuesAndClampsNegativeTimes) {
  EXPECT_EQ(serialize_srt_segments({{" text ", -5, 61001}}), "1\n00:00:00,000 --> 00:01:01,001\ntext");
  EXPECT_EQ(serialize_srt_segments({{"a", 0, 1000}, {"b", 3600000 * 100LL, 3600000 * 100LL + 1}}),
            "1\n00:00:00,000 --> 00:00:01,000\na\n\n2\n100:00:00,000 --> 100:00:00,001\nb");
  EXPECT_EQ(serialize_srt_segments({}), "");
  const std::string written = serialize_srt_segments({{"x", 1234, 5678}, {"y\nz", 7000, 8000}});
  EXPECT_EQ(subtitles_cues_of(written), (std::vector<SubtitlesCue>{{"x", 1234, 5678}, {"y\nz", 7000, 8000}}));
}

TEST(SubtitlesSrtFallback, OneCueOfAtLeast800Ms) {
  auto short_one = build_fallback_srt_segments("  hello  ", 300);
  ASSERT_EQ(short_one.size(), 1u);
  EXPECT_EQ(short_one[0].text, "hello");
  EXPECT_EQ(short_one[0].start, 0);
  EXPECT_EQ(short_one[0].end, 800);
  EXPECT_EQ(build_fallback_srt_segments("hello", 5000).at(0).end, 5000);
  EXPECT_TRUE(build_fallback_srt_segments(" \n\t", 5000).empty());
}

TEST(SubtitlesStyle, OverrideObjectReplacesMembersAndOthersAreIgnored) {
  const Json base = editor_default_subtitle_style("clip-1", "subtitles/clip-1.srt", std::nullopt);
  EXPECT_EQ(base.size(), 19u);
  EXPECT_EQ(base["presetId"], "classic-bottom");
  EXPECT_EQ(base["fontSize"], 34);
  EXPECT_TRUE(base["fontSize"].is_number_integer());
  EXPECT_EQ(base["backgroundColor"], "rgba(6, 8, 12, 0.58)");
  EXPECT_EQ(base["sourceItemId"], "clip-1");
  EXPECT_EQ(base["subtitleFile"], "subtitles/clip-1.srt");

  Json changed = editor_default_subtitle_style("clip-1", "f", Json{{"fontSize", 40}, {"presetId", "x"}});
  Json expected = editor_default_subtitle_style("clip-1", "f", std::nullopt);
  expected["fontSize"] = 40;
  expected["presetId"] = "x";
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(editor_default_subtitle_style("clip-1", "f", Json::array({1, 2})),
            editor_default_subtitle_style("clip-1", "f", std::nullopt));
  EXPECT_EQ(editor_default_subtitle_style("a", "f", Json{{"sourceItemId", "b"}})["sourceItemId"], "b");
}

// The speech-to-text service of the transcription channel: answers every request with
// one SRT text and keeps the requests.
class SubtitlesSttService {
 public:
  explicit SubtitlesSttService(std::string reply) : reply_(std::move(reply)) {
    stub_.server().set_keep_alive_max_count(1);
    stub_.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      response.set_content(reply_, "text/plain");
    });
    stub_.start();
  }
  std::string endpoint() const { return stub_.base_url() + "/v1"; }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void set_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  std::mutex mutex_;
  std::string reply_;
  std::vector<httplib::Request> requests_;
  testing::StubServer stub_;
};

constexpr std::string_view kSubtitlesClipId = "clip 1/字";

// A video package "v" whose editor project holds one media clip (trim 10000, duration
// 5000, at 3000 on the audio track) of an audio file in the media library's folder, and a
// subtitle of another clip.
struct SubtitlesWorld : test_world::ManuscriptsWorld {
  SubtitlesSttService stt{
      "1\n00:00:09,000 --> 00:00:11,000\nbefore\n\n"
      "2\n00:00:12,000 --> 00:00:12,100\nshort\n\n"
      "3\n00:00:16,000 --> 00:00:17,000\nafter\n"};

  SubtitlesWorld() {
    EXPECT_TRUE(call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}));
    knowledge::IngestAppWorld::write(media(), "RIFF audio");
    project = manuscript_package::ensure_editor_project(folder()).value();
    project["tracks"] = Json::array({{{"id", "V1"}, {"kind", "video"}, {"name", "V1"}, {"order", 0}},
                                     {{"id", "A1"}, {"kind", "audio"}, {"name", "A1"}, {"order", 1}},
                                     {{"id", "T1"}, {"kind", "text"}, {"name", "T1"}, {"order", 2}}});
    project["assets"] = Json::array({{{"id", "a1"}, {"kind", "audio"}, {"src", media().string()}},
                                     {{"id", "img"}, {"kind", "image"}, {"src", media().string()}},
                                     {{"id", "nosrc"}, {"kind", "video"}, {"src", "  "}},
                                     {{"id", "v1"}, {"src", media().string()}, {"mimeType", " "}}});
    project["items"] = Json::array({clip(kSubtitlesClipId, "a1"),
                                    {{"id", "other-subtitle"}, {"type", "subtitle"}, {"trackId", "S1"},
                                     {"fromMs", 0}, {"durationMs", 500}, {"text", "keep"},
                                     {"style", {{"sourceItemId", "other"}}}},
                                    {{"id", "text-1"}, {"type", "text"}, {"trackId", "T1"}, {"fromMs", 0}}});
    save_project();
    persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
      store.settings["transcription_endpoint"] = stt.endpoint();
      store.settings["transcription_model"] = "whisper-1";
    });
  }

  static Json clip(std::string_view id, std::string_view asset) {
    return {{"id", id}, {"type", "media"}, {"assetId", asset}, {"trackId", "A1"},
            {"fromMs", 3000}, {"durationMs", 5000}, {"trimInMs", 10000}};
  }
  fs::path folder() const { return root() / "v"; }
  fs::path media() const { return world.media() / "voice.wav"; }
  void save_project() const { knowledge::IngestAppWorld::write(folder() / "editor.project.json", project.dump()); }
  Json saved_project() const { return knowledge::IngestAppWorld::read_json(folder() / "editor.project.json"); }
  Result<Json> transcribe(Json payload) const {
    payload["filePath"] = "v";
    return call("manuscripts:transcribe-package-subtitles", payload);
  }
  // The subtitle items that came from one clip, in order.
  std::vector<Json> subtitles_of(std::string_view clip_id) const {
    std::vector<Json> found;
    const Json project_now = saved_project();
    for (const Json& item : project_now["items"]) {
      const Json* source = json_member(json_member(&item, "style"), "sourceItemId");
      if (item.value("type", "") == "subtitle" && source != nullptr && source->is_string() &&
          source->get<std::string>() == clip_id) {
        found.push_back(item);
      }
    }
    return found;
  }

  Json project;
};

TEST(SubtitlesTranscription, KeepsTheCuesTheClipShowsOnANewSubtitleTrack) {
  SubtitlesWorld w;
  auto answer = w.transcribe({{"clipId", kSubtitlesClipId}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ((*answer)["clipId"], kSubtitlesClipId);
  EXPECT_EQ((*answer)["subtitleCount"], 2);
  EXPECT_EQ((*answer)["subtitleFile"], "subtitles/clip-1--.srt");
  EXPECT_TRUE((*answer)["state"].is_object());
  EXPECT_EQ(test_world::ManuscriptsWorld::read(w.folder() / "subtitles" / "clip-1--.srt"),
            "1\n00:00:00,000 --> 00:00:01,000\nbefore\n\n2\n00:00:02,000 --> 00:00:02,100\nshort");

  const auto items = w.subtitles_of(kSubtitlesClipId);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ((*answer)["insertedClipId"], items[0]["id"]);
  EXPECT_NE(items[0]["id"], items[1]["id"]);  // one run, distinct ids
  for (const Json& item : items) {
    EXPECT_TRUE(std::regex_match(item["id"].get<std::string>(), std::regex("subtitle-item-[0-9]+"))) << item;
    EXPECT_EQ(item["trackId"], "S1");
    EXPECT_EQ(item["enabled"], true);
    EXPECT_EQ(item["style"]["subtitleFile"], "subtitles/clip-1--.srt");
    EXPECT_EQ(item["style"]["presetId"], "classic-bottom");
  }
  EXPECT_EQ(items[0]["text"], "before");
  EXPECT_EQ(items[0]["fromMs"], 3000);
  EXPECT_EQ(items[0]["durationMs"], 1000);
  EXPECT_EQ(items[0]["style"]["segmentIndex"], 0);
  EXPECT_EQ(items[0]["style"]["startMs"], 0);
  EXPECT_EQ(items[0]["style"]["endMs"], 1000);
  EXPECT_EQ(items[1]["text"], "short");
  EXPECT_EQ(items[1]["fromMs"], 5000);
  EXPECT_EQ(items[1]["durationMs"], 240);  // a 100 ms cue stays readable

  const Json project = w.saved_project();
  bool has_s1 = false;
  for (const Json& track : project["tracks"]) has_s1 = has_s1 || track.value("id", "") == "S1";
  EXPECT_TRUE(has_s1);
  EXPECT_EQ(project["ai"]["lastSubtitleTranscription"]["sourceItemId"], kSubtitlesClipId);
  EXPECT_EQ(project["ai"]["lastSubtitleTranscription"]["segmentCount"], 2);
  EXPECT_EQ(w.subtitles_of("other").size(), 1u);

  auto requests = w.stt.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].get_file_value("file").content_type, "audio/*");
  EXPECT_EQ(requests[0].get_file_value("file").content, "RIFF audio");
  EXPECT_EQ(requests[0].get_file_value("response_format").content, "srt");
}

TEST(SubtitlesTranscription, ARerunReplacesTheClipsSubtitles) {
  SubtitlesWorld w;
  ASSERT_TRUE(w.transcribe({{"clipId", kSubtitlesClipId}}));
  const auto first = w.subtitles_of(kSubtitlesClipId);
  w.stt.set_reply("1\n00:00:10,500 --> 00:00:14,000\nagain\n");
  auto answer = w.transcribe({{"itemId", kSubtitlesClipId}, {"track", " S7 "}, {"subtitleStyle", {{"fontSize", 40}}}});
  ASSERT_TRUE(answer) << answer.error();
  const auto second = w.subtitles_of(kSubtitlesClipId);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0]["id"], first[0]["id"]);
  EXPECT_EQ(second[0]["text"], "again");
  EXPECT_EQ(second[0]["fromMs"], 3500);
  EXPECT_EQ(second[0]["durationMs"], 3500);
  EXPECT_EQ(second[0]["trackId"], "S7");
  EXPECT_EQ(second[0]["style"]["fontSize"], 40);
  EXPECT_EQ(test_world::ManuscriptsWorld::read(w.folder() / "subtitles" / "clip-1--.srt"),
            "1\n00:00:00,500 --> 00:00:04,000\nagain");
  EXPECT_EQ(w.subtitles_of("other").size(), 1u);
}

TEST(SubtitlesTranscription, AClipWindowWithoutCuesGetsTheWholeText) {
  SubtitlesWorld w;
  w.project["items"].push_back(SubtitlesWorld::clip("late", "v1"));
  w.project["items"].back()["trimInMs"] = 60000;
  w.project["items"].back()["durationMs"] = 100;
  w.save_project();
  w.stt.set_reply("1\n00:00:01,000 --> 00:00:02,000\nearly words\n");
  auto answer = w.transcribe({{"clipId", "late"}});
  ASSERT_TRUE(answer) << answer.error();
  const auto items = w.subtitles_of("late");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], "1\n00:00:01,000 --> 00:00:02,000\nearly words");
  EXPECT_EQ(items[0]["durationMs"], 800);  // a 500 ms clip, the fallback at least 800
  EXPECT_EQ(w.stt.requests().at(0).get_file_value("file").content_type, "video/*");
}

TEST(SubtitlesTranscription, RefusesWhatItCannotTranscribe) {
  SubtitlesWorld w;
  w.project["items"].push_back({{"id", "still"}, {"type", "media"}, {"assetId", "img"}});
  w.project["items"].push_back({{"id", "lost"}, {"type", "media"}, {"assetId", "gone"}});
  w.project["items"].push_back({{"id", "empty"}, {"type", "media"}, {"assetId", "nosrc"}});
  w.save_project();
  w.write("plain/a.md", "a");
  struct Case {
    Json payload;
    std::string refusal;
  };
  for (const Case& c : std::vector<Case>{
           {{{"filePath", "v"}}, "filePath and clipId are required"},
           {{{"filePath", " "}, {"clipId", "x"}}, "filePath and clipId are required"},
           {{{"filePath", "plain/a.md"}, {"clipId", "x"}}, "Not a manuscript package"},
           {{{"filePath", "v"}, {"clipId", "nope"}}, "Source clip not found"},
           {{{"filePath", "v"}, {"clipId", "text-1"}}, "当前只支持对音频/视频素材片段识别字幕"},
           {{{"filePath", "v"}, {"clipId", "lost"}}, "Source asset not found"},
           {{{"filePath", "v"}, {"clipId", "still"}}, "当前片段不是音频或视频素材"},
           {{{"filePath", "v"}, {"clipId", "empty"}}, "当前片段缺少素材路径"},
       }) {
    auto answer = w.call("manuscripts:transcribe-package-subtitles", c.payload);
    ASSERT_TRUE(answer) << c.payload.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, test_world::refused(c.refusal)) << c.payload.dump();
  }
  w.stt.set_reply(" \n ");
  auto blank = w.transcribe({{"clipId", kSubtitlesClipId}});
  EXPECT_FALSE(blank && (*blank)["success"] == true);

  persistence::with_store_mut(*w.world.state, [](store::AppStore& store) { store.settings = Json{{"workspace_dir", store.settings["workspace_dir"]}}; });
  EXPECT_EQ(*w.transcribe({{"clipId", kSubtitlesClipId}}),
            test_world::refused("未配置音频转写服务，请先在设置中填写 transcription endpoint/model。"));
  EXPECT_TRUE(w.subtitles_of(kSubtitlesClipId).empty());
}

}  // namespace
}  // namespace vantor::manuscripts
