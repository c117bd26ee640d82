/*
 * Runs media transcription end to end against a local HTTP stub and the real ffmpeg program, which
 * has to be on the path. A run test builds the stub first, because its port goes into the settings
 * of the world built next, then sends a payload and compares the answer with the files in the job
 * folder and with the requests the stub kept. The stub answers on the server's thread while the
 * test reads on its own, so the kept requests sit behind a mutex. One test needs neither and
 * checks only how a payload's format is read.
 */
#include "commands/media_transcribe/media_transcribe.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "platform/process.h"
#include "support/stub_server.h"

namespace vantor::commands::media_transcribe {
namespace {

namespace fs = std::filesystem;

// A speech-to-text endpoint that answers by the asked "response_format" ("" when the
// field is absent) and keeps what each request asked for.
class TranscribeSttStub {
 public:
  using Reply = std::pair<int, std::string>;
  // A part the request leaves out stays empty or zero here, so an absent "response_format" and an
  // empty one look the same to a test.
  struct Asked {
    std::string format;
    std::string model;
    std::string file_name;
    std::size_t file_size = 0;
  };
  // The handler holds `this`, so the object has to stay where it was built; the mutex member
  // already rules out copying and moving it.
  explicit TranscribeSttStub(std::function<Reply(const std::string&)> reply) : reply_(std::move(reply)) {
    stub_.server().set_keep_alive_max_count(1);
    stub_.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
      Asked asked;
      if (request.has_file("response_format")) asked.format = request.get_file_value("response_format").content;
      if (request.has_file("model")) asked.model = request.get_file_value("model").content;
      if (request.has_file("file")) {
        asked.file_name = request.get_file_value("file").filename;
        asked.file_size = request.get_file_value("file").content.size();
      }
      {
        // Kept before the reply goes out, so once a transcription has returned, its requests are
        // in the list. The lock ends before `reply_` runs and never covers the caller's function.
        std::lock_guard lock(mutex_);
        asked_.push_back(asked);
      }
      auto [status, body] = reply_(asked.format);
      response.status = status;
      // Sent as text/plain even when the body is JSON, so these tests pass only while the reply is
      // read by its content and the asked format, not by its content type.
      response.set_content(body, "text/plain");
    });
    // Started last, so that no request can arrive before the route is registered.
    stub_.start();
  }
  std::string endpoint() const { return stub_.base_url() + "/v1"; }
  // Hands out a copy made under the lock, which the caller can walk while the server is still
  // running.
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::function<Reply(const std::string&)> reply_;
  mutable std::mutex mutex_;
  std::vector<Asked> asked_;
  testing::StubServer stub_;  // stops first, before what its handler uses goes
};

// The second sentence has 61 characters, too long for one cue, so the estimate breaks it at a
// space into two lines of 30; with "Hello world." that makes three cues.
constexpr const char* kTranscribePlainReply =
    "Hello world. This is a test of the subtitle builder, with one long clause.";

// Refuses each named format, which drives the fallback down to its last attempt, the one that
// sends no "response_format".
TranscribeSttStub::Reply transcribe_text_only(const std::string& format) {
  if (format.empty()) return {200, kTranscribePlainReply};
  return {400, "unsupported response_format"};
}

// A workspace with a two-second clip (picture and a tone) at ws/clips/talk.mov and a
// transcription endpoint in the settings.
struct TranscribeWorld {
  // Has to stay ahead of `clip`, whose initializer reads the workspace path from it.
  knowledge::IngestAppWorld world;
  fs::path clip = world.workspace / "clips" / "talk.mov";

  // Without an endpoint the three transcription settings are left unset, which is how a test gets
  // an unconfigured service or a route that comes from other settings.
  explicit TranscribeWorld(const std::optional<std::string>& endpoint, Json extra_settings = Json::object()) {
    fs::create_directories(clip.parent_path());
    platform::process::ProcessOptions options;
    // Both inputs are generated by ffmpeg's lavfi sources, so no media file has to be kept with
    // the tests. "-nostdin" and "-y" keep the program from waiting for an answer on the console.
    options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:d=2",
                    "-f", "lavfi", "-i", "sine=d=2", "-shortest", "-c:v", "libx264", "-c:a", "aac", clip.string()};
    auto made = platform::process::run_process(options);
    // An EXPECT, since a fatal GoogleTest assertion cannot be used in a constructor; if ffmpeg
    // fails, the test goes on without its clip and this message tells why.
    EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
    EXPECT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
      if (endpoint) {
        store.settings["transcription_endpoint"] = *endpoint;
        store.settings["transcription_model"] = "whisper-1";
        store.settings["transcription_key"] = "stt-key";
      }
      // Written after the endpoint block, so an extra setting replaces one of the same name set
      // above.
      for (const auto& [key, value] : extra_settings.items()) store.settings[key] = value;
    }));
  }

  Result<Json> transcribe(const Json& payload) const {
    return execute_media_transcribe(*world.app, *world.state, std::string("session-1"), payload);
  }

  // Binary mode keeps the bytes as they are, which the WAV header check depends on. A file that
  // cannot be opened reads as an empty string, so a comparison fails instead of throwing.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The name is trimmed, lowercased and may be spelled with a dash; an unknown or empty one becomes
// srt. "responseFormat" counts only when "format" is absent: with 5 under "format" the answer is
// srt, although "responseFormat" says vtt.
TEST(MediaTranscribeFormat, NamesAndExtensions) {
  struct Case {
    Json payload;
    std::string name, extension;
  };
  for (const Case& c : {Case{Json::object(), "srt", "srt"}, Case{{{"format", " WebVTT "}}, "vtt", "vtt"},
                        Case{{{"format", "mp3"}}, "srt", "srt"}, Case{{{"format", ""}}, "srt", "srt"},
                        Case{{{"format", "verbose-json"}}, "verbose_json", "json"},
                        Case{{{"responseFormat", "JSON"}}, "json", "json"}, Case{{{"format", "txt"}}, "text", "txt"},
                        Case{{{"format", 5}, {"responseFormat", "vtt"}}, "srt", "srt"}}) {
    const TranscriptFormat format = transcript_format(c.payload);
    EXPECT_EQ(format.name, c.name) << c.payload.dump();
    EXPECT_EQ(format.extension, c.extension) << c.payload.dump();
  }
}

TEST(MediaTranscribeRun, TextOnlyEndpointGivesEstimatedSrt) {
  TranscribeSttStub stt(transcribe_text_only);
  TranscribeWorld w(stt.endpoint());
  // The backslash path is resolved as clips/talk.mov under the workspace, and the blank language
  // comes back as null, not as an empty string.
  auto answer = w.transcribe({{"sourcePath", "clips\\talk.mov"}, {"language", "  "}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& result = *answer;

  const fs::path job(result["outputDir"].get<std::string>());
  EXPECT_EQ(job.parent_path(), w.world.workspace / ".vantor" / "media-transcripts");
  EXPECT_EQ(result["jobId"], job.filename().string());
  EXPECT_TRUE(std::regex_match(result["jobId"].get<std::string>(), std::regex("media-transcribe-job-[0-9]+")));
  EXPECT_EQ(result["sourcePath"], (w.world.workspace / "clips/talk.mov").string());
  EXPECT_EQ(result["format"], "srt");
  EXPECT_EQ(result["timingMode"], "estimated");
  EXPECT_EQ(result["modelName"], "whisper-1");
  EXPECT_EQ(result["language"], nullptr);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["subtitlePath"], (job / "transcript.srt").string());
  EXPECT_EQ(result["transcriptPath"], result["subtitlePath"]);

  // Two seconds over three cues would be 0.67 s each, but a cue gets at least 1.2 s, so the last
  // one ends at 3.6 s, later than the clip itself.
  const std::string srt =
      "1\n00:00:00,000 --> 00:00:01,200\nHello world.\n\n"
      "2\n00:00:01,200 --> 00:00:02,400\nThis is a test of the subtitle\n\n"
      "3\n00:00:02,400 --> 00:00:03,600\nbuilder, with one long clause.\n\n";
  EXPECT_EQ(TranscribeWorld::read(job / "transcript.srt"), srt);
  EXPECT_EQ(result["contentPreview"], srt);
  // The transcript is plain ASCII, so its size in bytes is also its number of characters.
  EXPECT_EQ(result["contentChars"], srt.size());

  // The sound track went out as 16 kHz mono 16-bit PCM, about two seconds of it.
  const fs::path wav(result["audioPath"].get<std::string>());
  EXPECT_EQ(wav.parent_path(), job);
  EXPECT_TRUE(std::regex_match(wav.filename().string(), std::regex("audio-[0-9]+\\.wav")));
  const std::string header = TranscribeWorld::read(wav).substr(0, 36);
  // Fatal, because the checks below index up to byte 34, and indexing past the end of a shorter
  // string is undefined.
  ASSERT_EQ(header.size(), 36u);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(header[22]), 1u);  // channels
  // WAV numbers are little-endian: 16000 is 0x3E80, stored as 0x80 at byte 24 and 0x3E at byte 25.
  EXPECT_EQ(static_cast<unsigned char>(header[24]) | (static_cast<unsigned char>(header[25]) << 8), 16000);
  EXPECT_EQ(static_cast<unsigned char>(header[34]), 16u);  // bits per sample

  const auto asked = stt.asked();
  std::vector<std::string> formats;
  for (const auto& a : asked) {
    formats.push_back(a.format);
    EXPECT_EQ(a.model, "whisper-1");
    EXPECT_EQ(a.file_name, wav.filename().string());
    // 2 s at 16000 samples of 2 bytes is 64000 bytes; the 2000 either way, about 62 ms of sound,
    // covers the header and a small shift in length.
    EXPECT_NEAR(static_cast<double>(a.file_size), 64000.0, 2000.0);
  }
  // The order of the attempts: the asked format, then the timed segments, then plain text with the
  // field left out.
  EXPECT_EQ(formats, (std::vector<std::string>{"srt", "verbose_json", ""}));
}

// Each attempt gets its own letter, so the joined message proves which reply belongs to which
// attempt. The last one is reported as "text", though its request names no format.
TEST(MediaTranscribeRun, EveryAttemptFailingIsReportedInOrder) {
  TranscribeSttStub stt([](const std::string& format) -> TranscribeSttStub::Reply {
    if (format == "srt") return {400, "A"};
    if (format == "verbose_json") return {400, "B"};
    return {400, "C"};
  });
  TranscribeWorld w(stt.endpoint());
  // "toolPath" is accepted as the source too, here with the clip's full path.
  auto answer = w.transcribe({{"toolPath", w.clip.string()}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "无法生成字幕：srt: 转写接口 HTTP 400: A；verbose_json: 转写接口 HTTP 400: B；text: 转写接口 HTTP 400: C");
}

TEST(MediaTranscribeRun, OtherFormatsAskOnceAndOutputFoldersFollowThePayload) {
  TranscribeSttStub stt([](const std::string& format) -> TranscribeSttStub::Reply {
    if (format == "verbose_json") return {200, R"({"text":"hello there","segments":[]})"};
    if (format == "text") return {200, "hello there"};
    return {400, "no"};
  });
  TranscribeWorld w(stt.endpoint());
  // Job folders this process would name next, already there with someone's files.
  const fs::path subs = w.world.workspace / "exports/subs";
  // Takes twelve names in a row from the same clock. A run that reused one of these folders would
  // overwrite its transcript.json, which the loop after the run would notice.
  const std::int64_t next = unique_ms() + 1;
  for (std::int64_t ms = next; ms < next + 12; ++ms) {
    fs::create_directories(subs / fmt::format("media-transcribe-job-{}", ms));
    std::ofstream(subs / fmt::format("media-transcribe-job-{}", ms) / "transcript.json") << "theirs";
  }

  auto verbose = w.transcribe({{"path", "clips/talk.mov"}, {"format", "verbose-json"},
                               {"outputDirectory", "exports/subs"}, {"language", " zh "}});
  ASSERT_TRUE(verbose) << verbose.error();
  EXPECT_EQ(fs::path((*verbose)["outputDir"].get<std::string>()).parent_path(), w.world.workspace / "exports/subs");
  EXPECT_EQ((*verbose)["timingMode"], "provider");
  EXPECT_EQ((*verbose)["language"], "zh");
  EXPECT_EQ((*verbose)["format"], "verbose_json");
  EXPECT_TRUE((*verbose)["transcriptPath"].get<std::string>().ends_with("/transcript.json"));
  // The file has the .json ending but holds only the text taken out of the reply, not the reply's
  // JSON.
  EXPECT_EQ(TranscribeWorld::read((*verbose)["transcriptPath"].get<std::string>()), "hello there");
  for (std::int64_t ms = next; ms < next + 12; ++ms) {
    EXPECT_EQ(TranscribeWorld::read(subs / fmt::format("media-transcribe-job-{}", ms) / "transcript.json"), "theirs");
  }

  // A non-text "/output/directory" decides: the default folder, whatever "outputDirectory" says.
  auto text = w.transcribe({{"sourcePath", "clips/talk.mov"}, {"format", "txt"},
                            {"output", {{"directory", 5}}}, {"outputDirectory", "exports/subs"}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(fs::path((*text)["outputDir"].get<std::string>()).parent_path(),
            w.world.workspace / ".vantor" / "media-transcripts");
  EXPECT_TRUE((*text)["transcriptPath"].get<std::string>().ends_with("/transcript.txt"));
  EXPECT_NE((*text)["jobId"], (*verbose)["jobId"]);

  const auto asked = stt.asked();
  // Two runs, two requests: the first reply is taken as it is. The formats go out under their
  // normalised names, so "txt" was asked for as "text".
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].format, "verbose_json");
  EXPECT_EQ(asked[1].format, "text");
}

TEST(MediaTranscribeRun, TheCloudRouteAsksForItsOwnRecogniserForSrtOnly) {
  TranscribeSttStub stt([](const std::string& format) -> TranscribeSttStub::Reply {
    if (format == "srt") return {200, "1\n00:00:00,000 --> 00:00:01,000\nhi\n"};
    if (format == "vtt") return {200, "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nhi\n"};
    return {400, "no"};
  });
  // The stub plays the cloud service. The setting holds the list as JSON text, hence the dump
  // below, and with no transcription endpoint set the address comes from this source's "baseURL".
  const Json sources = Json::array({Json{{"id", "cloud"}, {"presetId", "vantor-official"}, {"baseURL", stt.endpoint()}}});
  TranscribeWorld w(std::nullopt, Json{{"ai_sources_json", sources.dump()}, {"transcription_model", "whisper-1"}});
  auto srt = w.transcribe({{"sourcePath", "clips/talk.mov"}});
  ASSERT_TRUE(srt) << srt.error();
  // For srt the route's own model replaces the configured whisper-1; the vtt run below keeps the
  // configured one.
  EXPECT_EQ((*srt)["modelName"], "fun-asr");
  EXPECT_EQ((*srt)["timingMode"], "provider");
  auto vtt = w.transcribe({{"sourcePath", "clips/talk.mov"}, {"format", "vtt"}});
  ASSERT_TRUE(vtt) << vtt.error();
  EXPECT_EQ((*vtt)["modelName"], "whisper-1");
  const auto asked = stt.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].model, "fun-asr");
  EXPECT_EQ(asked[1].model, "whisper-1");
}

TEST(MediaTranscribeRun, RefusalsAndFailedExtraction) {
  TranscribeSttStub stt(transcribe_text_only);
  TranscribeWorld w(stt.endpoint());
  fs::create_directories(w.world.workspace / "folder");
  struct Case {
    Json payload;
    std::string error;
  };
  // A "sourcePath" that is present decides even when null, so the good "path" beside it is not
  // tried. A blank one gets its own message, and an existing folder counts as not found, reported
  // by its resolved path.
  for (const Case& c :
       {Case{{{"sourcePath", nullptr}, {"path", "clips/talk.mov"}}, "media.transcribe requires sourcePath"},
        Case{Json::object(), "media.transcribe requires sourcePath"},
        Case{{{"sourcePath", "   "}}, "media.transcribe requires a non-empty sourcePath"},
        Case{{{"sourcePath", "folder"}},
             "media.transcribe source file not found: " + (w.world.workspace / "folder").string()}}) {
    auto answer = w.transcribe(c.payload);
    ASSERT_FALSE(answer) << c.payload.dump();
    EXPECT_EQ(answer.error().message(), c.error) << c.payload.dump();
  }

  // A file ffmpeg cannot read leaves its empty job folder and no transcript.
  std::ofstream(w.world.workspace / "notes.mp4") << "not a video";
  // The source exists, so it passes the checks above and fails only in ffmpeg, after the job
  // folder has been made.
  auto broken = w.transcribe({{"sourcePath", "notes.mp4"}, {"outputDirectory", "broken"}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("ffmpeg audio extraction failed: ")) << broken.error();
  std::vector<fs::path> jobs;
  for (const auto& entry : fs::directory_iterator(w.world.workspace / "broken")) jobs.push_back(entry.path());
  ASSERT_EQ(jobs.size(), 1u);
  for (const auto& entry : fs::directory_iterator(jobs[0])) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("transcript")) << entry.path();
  }
  // Covers the whole test up to here: neither the refused payloads nor the failed extraction sent
  // a request.
  EXPECT_TRUE(stt.asked().empty());

  // A second world with its own store and a good clip, so the missing service is the only thing
  // left to refuse.
  TranscribeWorld unconfigured(std::nullopt);
  auto missing = unconfigured.transcribe({{"sourcePath", "clips/talk.mov"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "未配置音频转写服务，请先在设置中填写 transcription endpoint/model。");
}

}  // namespace
}  // namespace vantor::commands::media_transcribe
