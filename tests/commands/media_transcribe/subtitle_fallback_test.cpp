/*
 * Checks how subtitles are obtained from an endpoint that may not offer them: the asked format is
 * tried first, then verbose_json for its segments, then plain text with estimated times. The tests
 * play the endpoint with a stub that answers by format and records the order of the attempts. The
 * audio files are zero bytes of a chosen size, since the estimate works from the file's size. The
 * last test calls the cue splitting, the subtitle building and the duration estimate directly,
 * without a server.
 */
#include "commands/media_transcribe/subtitle_fallback.h"

#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::media_transcribe {
namespace {

// A speech-to-text endpoint that answers each request by its "response_format" field
// ("" when the field is absent) and keeps the formats it was asked for.
class SubtitleSttStub {
 public:
  using Reply = std::pair<int, std::string>;
  explicit SubtitleSttStub(std::function<Reply(const std::string& response_format)> reply) : reply_(std::move(reply)) {
    // One request per connection, so that stopping never waits for an idle one.
    stub_.server().set_keep_alive_max_count(1);
    // The handler runs on the server's threads while the test reads the lists from its own, so
    // both lists change and are copied out under the mutex.
    stub_.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
      std::string format = request.has_file("response_format") ? request.get_file_value("response_format").content : "";
      {
        std::lock_guard lock(mutex_);
        formats_.push_back(format);
        // A request without the header adds an empty string, so the two lists stay the same length
        // and match by index.
        authorizations_.push_back(request.get_header_value("Authorization"));
      }
      auto [status, body] = reply_(format);
      response.status = status;
      response.set_content(body, "text/plain");
    });
    stub_.start();
  }
  std::string endpoint() const { return stub_.base_url() + "/v1"; }
  std::vector<std::string> formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  std::function<Reply(const std::string&)> reply_;
  mutable std::mutex mutex_;
  std::vector<std::string> formats_;
  std::vector<std::string> authorizations_;
  testing::StubServer stub_;  // stops first, before what its handler uses goes
};

// The path is the same for each call on a folder, so a later call replaces the earlier file with
// one of the new size.
std::filesystem::path write_wav_of_size(const std::filesystem::path& folder, std::size_t size) {
  auto path = folder / "audio; type=text;x.wav";  // a name the curl program would have misread
  // The temporary stream closes at the end of this statement, so the full size is on disk before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << std::string(size, '\0');
  return path;
}

constexpr const char* kPlainReply = "Hello world. This is a test of the subtitle builder, with one long clause.";

TEST(SubtitleFallback, ProviderSubtitlesAreTakenAsTheyCome) {
  testing::TempHome home;
  const std::string srt = "1\n00:00:00,000 --> 00:00:02,000\nhello\n";
  // `srt` is captured by reference and declared before the stub, so it outlives the server that
  // reads it.
  SubtitleSttStub stub([&](const std::string&) { return SubtitleSttStub::Reply{200, srt}; });
  auto result = transcribe_with_subtitle_fallback(stub.endpoint(), std::string("sk-test"), "whisper-1",
                                                  write_wav_of_size(home.root(), 44), "srt");
  ASSERT_TRUE(result) << result.error();
  // The text is the provider's own except for the newline at its end, which is trimmed.
  EXPECT_EQ(result->text, "1\n00:00:00,000 --> 00:00:02,000\nhello");
  EXPECT_EQ(subtitle_timing_name(result->timing), "provider");
  // A usable first reply ends the sequence: nothing else is asked.
  EXPECT_EQ(stub.formats(), (std::vector<std::string>{"srt"}));
  EXPECT_EQ(stub.authorizations(), (std::vector<std::string>{"Bearer sk-test"}));
}

TEST(SubtitleFallback, VerboseSegmentsComeSecond) {
  testing::TempHome home;
  SubtitleSttStub stub([](const std::string& format) {
    if (format == "verbose_json") return SubtitleSttStub::Reply{200, R"({"segments":[{"start":0,"end":1.5,"text":"hi"}]})"};
    return SubtitleSttStub::Reply{400, "unsupported format"};
  });
  auto result = transcribe_with_subtitle_fallback(stub.endpoint(), std::nullopt, "whisper-1",
                                                  write_wav_of_size(home.root(), 44), "vtt");
  ASSERT_TRUE(result) << result.error();
  // The segment's seconds become cue times, 1.5 giving 00:00:01.500, and the asked vtt decides the
  // header and the dot before the milliseconds.
  EXPECT_EQ(result->text, "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nhi\n\n");
  EXPECT_EQ(result->timing, SubtitleTiming::segments);
  EXPECT_EQ(stub.formats(), (std::vector<std::string>{"vtt", "verbose_json"}));
}

TEST(SubtitleFallback, PlainTextGetsEstimatedCues) {
  testing::TempHome home;
  SubtitleSttStub stub([](const std::string& format) {
    if (format.empty()) return SubtitleSttStub::Reply{200, kPlainReply};
    return SubtitleSttStub::Reply{404, "no such format"};
  });
  auto result = transcribe_with_subtitle_fallback(stub.endpoint(), std::nullopt, "whisper-1",
                                                  write_wav_of_size(home.root(), 44), "srt");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->timing, SubtitleTiming::estimated);
  EXPECT_EQ(result->text,
            "1\n00:00:00,000 --> 00:00:01,200\nHello world.\n\n"
            "2\n00:00:01,200 --> 00:00:02,400\nThis is a test of the subtitle\n\n"
            "3\n00:00:02,400 --> 00:00:03,600\nbuilder, with one long clause.\n\n");
  // A 404 moves on to the next attempt just as a 400 does.
  EXPECT_EQ(stub.formats(), (std::vector<std::string>{"srt", "verbose_json", ""}));

  // 320000 bytes after the 44 of the header are 10 s at 32000 bytes a second. Three cues share
  // them evenly, 3.333 s each, and the last ends exactly at 10.000; in the run above the duration
  // was 0, so each cue got the minimum of 1.2 s.
  auto ten_seconds = transcribe_with_subtitle_fallback(stub.endpoint(), std::nullopt, "whisper-1",
                                                       write_wav_of_size(home.root(), 44 + 320000), "vtt");
  ASSERT_TRUE(ten_seconds) << ten_seconds.error();
  EXPECT_EQ(ten_seconds->text,
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:03.333\nHello world.\n\n"
            "00:00:03.333 --> 00:00:06.667\nThis is a test of the subtitle\n\n"
            "00:00:06.667 --> 00:00:10.000\nbuilder, with one long clause.\n\n");
}

// The refusals for authorization, 401 and 403, do not cut the sequence short: the later attempts
// are still made, and each status appears in the message.
TEST(SubtitleFallback, AllThreeFailuresAreReportedInOrder) {
  testing::TempHome home;
  SubtitleSttStub stub([](const std::string& format) {
    if (format == "srt") return SubtitleSttStub::Reply{400, "A"};
    if (format == "verbose_json") return SubtitleSttStub::Reply{401, "B"};
    return SubtitleSttStub::Reply{403, "C"};
  });
  auto result = transcribe_with_subtitle_fallback(stub.endpoint(), std::nullopt, "whisper-1",
                                                  write_wav_of_size(home.root(), 44), "srt");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "无法生成字幕：srt: 转写接口 HTTP 400: A；verbose_json: 转写接口 HTTP 401: B；text: 转写接口 HTTP 403: C");

  // A plain reply that cannot become subtitles is reported alone.
  SubtitleSttStub short_reply([](const std::string& format) {
    // A gateway's error text arriving with status 200: it is taken out of the JSON and recognised
    // as an error, so it does not become a cue.
    if (format.empty()) return SubtitleSttStub::Reply{200, R"({"text":"Bad Gateway"})"};
    return SubtitleSttStub::Reply{400, "no"};
  });
  auto gateway = transcribe_with_subtitle_fallback(short_reply.endpoint(), std::nullopt, "whisper-1",
                                                   write_wav_of_size(home.root(), 44), "srt");
  EXPECT_EQ(gateway.error().message(), "转写接口上游错误：Bad Gateway");
}

// Very short sentences share a cue, while "Hello there." is long enough for its own, and runs of
// whitespace shrink to one space. Length is counted in characters, not bytes: the first Chinese
// sentence has 17 characters in 51 bytes and stays whole, while 40 letters without a space are cut
// at 32.
TEST(SubtitleEstimate, CuesAndFailures) {
  struct Case {
    std::string text;
    std::vector<std::string> cues;
  };
  for (const Case& c : {Case{"Yes. No. Maybe so.", {"Yes. No. Maybe so."}},
                        Case{"Hello   there.\n\tThis is fine.", {"Hello there.", "This is fine."}},
                        Case{"这是第一句话，后面还有更多的内容。 今天我们来聊一聊字幕。",
                             {"这是第一句话，后面还有更多的内容。", "今天我们来聊一聊字幕。"}},
                        Case{std::string(40, 'a'), {std::string(32, 'a'), std::string(8, 'a')}}}) {
    EXPECT_EQ(split_subtitle_cue_texts(c.text), c.cues) << c.text;
  }
  // Blank text, a single character and an upstream error each have their own message; the error is
  // found after trimming and also when more words follow it.
  EXPECT_EQ(build_estimated_subtitles("  ", 0, "srt").error().message(), "转写接口只返回了空文本，无法生成字幕");
  EXPECT_EQ(build_estimated_subtitles("x", 0, "srt").error().message(), "转写接口返回内容过短，无法生成字幕");
  EXPECT_EQ(build_estimated_subtitles(" Bad Gateway ", 0, "srt").error().message(), "转写接口上游错误：Bad Gateway");
  EXPECT_EQ(build_estimated_subtitles("upstream request timeout while reading", 0, "vtt").error().message(),
            "转写接口上游错误：upstream request timeout while reading");
  // Two characters are already enough for a cue, where the single "x" above is refused.
  EXPECT_EQ(*build_estimated_subtitles("你好", 0, "vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.200\n你好\n\n");

  testing::TempHome home;
  // A missing file and one with nothing after the header both give 0, which the builder accepts as
  // a duration. The third gives 48000 / 32000 = 1.5 s.
  EXPECT_EQ(estimate_wav_duration_seconds(home.root() / "missing.wav"), 0);
  EXPECT_EQ(estimate_wav_duration_seconds(write_wav_of_size(home.root(), 44)), 0);
  EXPECT_DOUBLE_EQ(estimate_wav_duration_seconds(write_wav_of_size(home.root(), 44 + 48000)), 1.5);
}

}  // namespace
}  // namespace vantor::commands::media_transcribe
