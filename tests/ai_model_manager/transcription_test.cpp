/*
 * Tests transcription from the pure helpers up to whole requests. The first tests feed reply texts
 * and numbers to the functions that find the text, render subtitle cues, describe a reply's shape
 * and decide whether an error is worth another attempt. The later ones send a small audio file to
 * a loopback server and check what arrived, what came back and how long the caller would have
 * paused. The pause is passed in as a function that records its seconds or does nothing, so the
 * retry tests don't sleep.
 */
#include "helpers/transcription.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/transcription_settings.h"
#include "http_utils/error_details.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"
#include "support/transport_trace_capture.h"

namespace vantor::helpers {
namespace {

Json json_of(std::string_view text) { return Json::parse(text); }

// Each row gives a reply, the requested format and the text expected from it; no value means that
// nothing usable was found. The format may carry blanks, and the result is trimmed.
TEST(ExtractTranscriptionText, ReadsEveryReplyShape) {
  struct Case {
    std::string_view reply;
    std::string_view format;
    std::optional<std::string> text;
  };
  // The order of the fields matters: a blank "text" gives way to "transcript", and "content" is
  // taken before "result" although it stands later in the reply.
  const Case cases[] = {
      {R"({"text": "  hello  "})", "json", "hello"},
      {R"({"text": "   ", "transcript": "from transcript"})", "json", "from transcript"},
      {R"({"result": "r", "content": "c"})", " verbose_json ", "c"},
      {R"({"srt": "1\n00:00:00,000 --> 00:00:01,000\nx"})", "text", "1\n00:00:00,000 --> 00:00:01,000\nx"},
      // Nested results: the "data" member is read the same way.
      {R"({"data": {"text": " hi "}})", "text", "hi"},
      {R"({"data": {"data": {"transcript": "deep"}}})", "json", "deep"},
      {R"({"data": {"segments": [{"text": "a"}, " b ", {"sentence": "c"}]}})", "json", "a\nb\nc"},
      {R"({"data": {"sentences": [{"content": "x"}]}})", "json", "x"},
      // A subtitle format reads only its own member, then the segments.
      {R"({"vtt": " WEBVTT\n\n00:00.000 --> 00:01.000\nv "})", "vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nv"},
      {R"({"text": "plain", "srt": "  "})", "srt", std::nullopt},
      {R"({"text": "plain", "segments": [{"text": "s"}]})", "srt", "s"},
      // The first segment list present decides, even when it is empty.
      {R"({"segments": [], "sentences": [{"text": "never"}]})", "json", std::nullopt},
      {R"({"segments": {"text": "x"}})", "json", std::nullopt},
      {R"({"segments": [{"start": 1}, {"text": "  "}]})", "json", std::nullopt},
      // Word lists are not segment lists.
      {R"({"words": [{"word": "w", "start": 0, "end": 1}]})", "json", std::nullopt},
      {R"(["text"])", "json", std::nullopt},
      {R"("just a string")", "json", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_transcription_text(json_of(c.reply), c.format), c.text) << c.reply << " as " << c.format;
  }
}

// One reply is rendered in three ways. Segments without usable times are left out of the subtitle
// forms but kept in the plain one.
TEST(ExtractTimedSegments, RendersSrtAndVttCues) {
  // The segments mix key spellings, numbers and numeric text, an end and a duration, and times
  // that need correcting, so that each cue exercises another path.
  Json reply = json_of(R"({"segments": [
      {"start": 0, "end": 1.5, "text": "a"},
      {"text": "b"},
      {"start": 2000, "end": 12345, "text": "c"},
      {"from": "3", "duration": 0.25, "transcript": " d "},
      {"startTime": -2, "to_time": 0.0625, "content": "e"}]})");
  // The untimed "b" takes no number, so "c" is cue 2. Its start of 2000 is read as seconds, 33:20,
  // but its end of 12345 is above 10000 and read as milliseconds, 12.345 s. That lies before the
  // start, so the cue ends 0.1 s after it. For "d" the end is 3 + 0.25, and for "e" the start of
  // -2 becomes zero.
  EXPECT_EQ(extract_timed_segments(reply, "srt"),
            "1\n00:00:00,000 --> 00:00:01,500\na\n\n"
            "2\n00:33:20,000 --> 00:33:20,100\nc\n\n"
            "3\n00:00:03,000 --> 00:00:03,250\nd\n\n"
            "4\n00:00:00,000 --> 00:00:00,063\ne\n\n");
  // The same cues with a header, a point before the milliseconds and no cue numbers.
  EXPECT_EQ(extract_timed_segments(reply, "vtt"),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:01.500\na\n\n"
            "00:33:20.000 --> 00:33:20.100\nc\n\n"
            "00:00:03.000 --> 00:00:03.250\nd\n\n"
            "00:00:00.000 --> 00:00:00.063\ne\n\n");
  // Without a subtitle format the times are ignored, so "b" is back in its place.
  EXPECT_EQ(extract_timed_segments(reply, "json"), "a\nb\nc\nd\ne");
}

// A start without an end makes no cue. When no segment gives one, the texts are joined by line
// breaks, and the VTT form gets no header either, so the result cannot pass for a subtitle.
TEST(ExtractTimedSegments, WithoutAnyCueFallsBackToTheTexts) {
  Json untimed = json_of(R"({"sentences": [{"text": "one"}, {"text": "two", "start": 1}]})");
  EXPECT_EQ(extract_timed_segments(untimed, "srt"), "one\ntwo");
  EXPECT_EQ(extract_timed_segments(untimed, "vtt"), "one\ntwo");
  // Times without text give no value at all, rather than an empty cue.
  EXPECT_EQ(extract_timed_segments(json_of(R"({"segments": [{"start": 1, "end": 2}]})"), "vtt"), std::nullopt);
}

// The keys are tried in order until one holds a finite number or a text that reads as one; a value
// of another kind is passed over and not treated as zero.
TEST(SegmentTimeSeconds, ReadsNumbersAndNumericTextsInKeyOrder) {
  struct Case {
    std::string_view segment;
    std::optional<double> seconds;
  };
  // The limit between seconds and milliseconds lies just above 10000: 10000 stays as it is, 10001
  // becomes 10.001, and "1e5" is 100000 and so becomes 100. "from" is not among the start keys
  // given here, although the cue test above shows that cues accept it.
  const Case cases[] = {
      {R"({"start": " 1.25 "})", 1.25},
      {R"({"start": "n/a", "start_time": 4})", 4.0},
      {R"({"start": "+2", "begin": 9})", 2.0},
      {R"({"start": null, "startTime": ".5"})", 0.5},
      {R"({"start": 10000})", 10000.0},
      {R"({"start": 10001})", 10.001},
      {R"({"start": "1e5"})", 100.0},
      {R"({"start": "inf", "begin": "nan"})", std::nullopt},
      {R"({"start": true, "begin": [1]})", std::nullopt},
      {R"({"from": 3})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_time_seconds(json_of(c.segment), kSegmentStartKeys), c.seconds) << c.segment;
  }
}

// Hours have at least two digits and may grow, as 360000 s / 3600 = 100 shows. Negative times
// become zero. Rounding comes before the split into fields, so 3599.9996 s carries over into a
// full hour instead of showing 1000 milliseconds.
TEST(SubtitleTime, FormatsPaddedHoursAndRoundedMilliseconds) {
  EXPECT_EQ(format_vtt_time(62.5), "00:01:02.500");
  EXPECT_EQ(format_srt_time(62.5), "00:01:02,500");
  EXPECT_EQ(format_srt_time(360000), "100:00:00,000");
  EXPECT_EQ(format_srt_time(-3), "00:00:00,000");
  EXPECT_EQ(format_srt_time(0.0625), "00:00:00,063");  // 62.5 ms, half away from zero
  EXPECT_EQ(format_vtt_time(3599.9996), "01:00:00.000");
  EXPECT_FALSE(format_vtt_time(1e300).empty());  // absurd, but no overflow
}

// A timeline is enough for any format tried here, even "json", but a bare arrow between letters is
// not one. The header counts for "vtt" alone, after leading blanks are skipped.
TEST(LooksLikeSubtitle, WantsATimelineOrAWebVttHeader) {
  struct Case {
    std::string_view text, format;
    bool subtitle;
  };
  const Case cases[] = {
      {"1\r\n00:00:01,000 --> 00:00:02,000\r\nhi", "srt", true},
      {"  \nWEBVTT\n\n", "vtt", true},
      {"WEBVTT", " vtt ", true},
      {"WEBVTT\n", "srt", false},
      {"00:00:01.000 --> 00:00:02.000", "json", true},
      {"just words", "srt", false},
      {"a-->b", "vtt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_like_subtitle(c.text, c.format), c.subtitle) << c.text << " as " << c.format;
  }
}

// The description goes into error texts, so it names keys, sizes and kinds but does not repeat
// values.
TEST(TranscriptionResponseShape, DescribesTheReply) {
  Json thirteen = Json::object();
  // Inserts the keys from "m" down to "a". The expected list is sorted and stops after twelve, so
  // "m" is the one left out.
  for (char key = 'm'; key >= 'a'; --key) thirteen[std::string(1, key)] = 1;
  EXPECT_EQ(transcription_response_shape(thirteen), "topLevelKeys=[a, b, c, d, e, f, g, h, i, j, k, l]");
  // The segments are counted inside "data" too, while the keys named are those of the outer
  // object.
  EXPECT_EQ(transcription_response_shape(json_of(R"({"data": {"sentences": [1, 2]}, "x": 1})")),
            "topLevelKeys=[data, x], segmentCount=2");
  // A segment member that is not a list adds no count.
  EXPECT_EQ(transcription_response_shape(json_of(R"({"segments": "no"})")), "topLevelKeys=[segments]");
  EXPECT_EQ(transcription_response_shape(json_of("[1, 2, 3]")), "arrayLength=3");
  EXPECT_EQ(transcription_response_shape(json_of("null")), "jsonType=null");
  EXPECT_EQ(transcription_response_shape(json_of("false")), "jsonType=bool");
  EXPECT_EQ(transcription_response_shape(json_of("2.5")), "jsonType=number");
  EXPECT_EQ(transcription_response_shape(json_of(R"("s")")), "jsonType=string");
}

// Reading a body has several outcomes that must not be confused: a gateway's own error page,
// broken JSON, an error reported inside valid JSON, an empty result, text that is not the subtitle
// asked for, and the text itself.
TEST(ReadTranscriptionBody, AnswersTextOrTheMatchingError) {
  struct Case {
    std::string_view body, format;
    std::string expected;  // the text, or the error prefixed with "!"
  };
  // A gateway text is recognised before the format matters, so it is not taken for a transcript
  // even under "text". A reported error beats a "text" beside it, but a null error counts as none.
  // In {"msg": 5, "detail": "d"} the unusable "msg" stops the search, and the whole object is
  // quoted instead of "d".
  const Case cases[] = {
      {"Bad Gateway", "json", "!转写接口上游错误：Bad Gateway"},
      {"<html>502 Bad Gateway</html>", "text", "!转写接口上游错误：<html>502 Bad Gateway</html>"},
      {"upstream request timeout", "srt", "!转写接口上游错误：upstream request timeout"},
      {"not json", "json", "!Invalid JSON response: "},
      {"{\"text\": ", "text", "!Invalid JSON response: "},
      {R"({"error": {"message": "quota"}, "text": "x"})", "json", "!转写接口返回错误：quota"},
      {R"({"error": {"code": 429}})", "json", R"(!转写接口返回错误：{"code":429})"},
      {R"({"error": {"msg": 5, "detail": "d"}})", "json", R"(!转写接口返回错误：{"detail":"d","msg":5})"},
      {R"({"error": "  busy  "})", "json", "!转写接口返回错误：busy"},
      {R"({"data": {"error": {"detail": "bad file"}}})", "json", "!转写接口返回错误：bad file"},
      {R"({"error": null, "text": "fine"})", "json", "fine"},
      {R"({"text": "hello"})", "verbose_json", "hello"},
      {R"({"nothing": 1})", "json", "!转写接口返回了空结果：未在响应中找到可用转写字段（topLevelKeys=[nothing]）"},
      {R"({"segments": [{"text": "a"}]})", "srt",
       "!转写接口返回了转录文本，但不是 SRT 字幕：缺少字幕序号/时间轴（topLevelKeys=[segments], segmentCount=1）"},
      {R"({"segments": [{"text": "a", "start": 1, "end": 2}]})", "vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\na\n\n"},
      {"1\n00:00:01,000 --> 00:00:02,000\nhi", "srt", "1\n00:00:01,000 --> 00:00:02,000\nhi"},
      {"WEBVTT\n\n00:01.000 --> 00:02.000\nhi", "vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\nhi"},
      {"plain words", "srt", "!转写接口返回了纯文本，不是 SRT 字幕：缺少字幕序号/时间轴"},
      {"plain words", "vtt", "!转写接口返回了纯文本，不是 VTT 字幕：缺少字幕序号/时间轴"},
      {"plain words", "text", "plain words"},
  };
  for (const Case& c : cases) {
    auto read = read_transcription_body(c.body, c.format);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(read) << c.body;
      // Drops the "!" mark and compares the beginning alone, because the JSON parser's own words
      // follow its prefix.
      EXPECT_TRUE(read.error().message().starts_with(c.expected.substr(1))) << c.body << " gave " << read.error();
    } else {
      ASSERT_TRUE(read) << c.body << ": " << read.error();
      EXPECT_EQ(*read, c.expected) << c.body;
    }
  }
}

// Another attempt is worthwhile for gateway failures, time-outs and empty answers, but not for a
// refusal, a wrong kind of text or a refused connection. The decision must rest on the status or
// curl code that the error carries.
TEST(IsRetryableTranscriptionError, RetriesGatewayTimeoutAndEmptyAnswersByTheirFacts) {
  // The failures as the reply reader makes them.
  auto read_failure = [](std::string_view body) { return read_transcription_body(body, "json").error(); };
  for (const Error& error :
       {http_utils::answer_error("转写接口 HTTP 502: ", 502), http_utils::answer_error("转写接口 HTTP 504: x", 504, "x"),
        read_failure("Service Unavailable"), read_failure("{}"), read_failure(R"({"error":"gateway timeout"})"),
        http_utils::transfer_error("curl: (28) Operation timed out after 5000 milliseconds", 28),
        http_utils::transfer_error("curl: (52) Empty reply from server", 52)}) {
    EXPECT_TRUE(is_retryable_transcription_error(error)) << error;
  }
  for (const Error& error :
       {http_utils::answer_error("转写接口 HTTP 401: unauthorized", 401, "unauthorized"), read_failure(R"({"error":"quota"})"),
        read_transcription_body("plain words", "srt").error(),
        http_utils::transfer_error("curl: (7) Failed to connect to 127.0.0.1 port 9: Connection refused", 7),
        // Words alone decide nothing: a text that names a gateway error or a time-out.
        Error("转写接口 HTTP 502: bad gateway, timed out, empty")}) {
    EXPECT_FALSE(is_retryable_transcription_error(error)) << error;
  }
}

// Blanks and trailing slashes go first, then the path is added if it is not there yet, so an
// address that already names the full path is not extended twice.
TEST(TranscriptionUrl, EndsWithExactlyOneTranscriptionsPath) {
  EXPECT_EQ(transcription_url(" https://a.example/v1/// "), "https://a.example/v1/audio/transcriptions");
  EXPECT_EQ(transcription_url("https://a.example/v1/audio/transcriptions/"), "https://a.example/v1/audio/transcriptions");
  EXPECT_EQ(transcription_url("https://a.example"), "https://a.example/audio/transcriptions");
}

// The transcription key wins over the general one, which serves when the first is absent. Here the
// endpoint loses its trailing slash, whereas the fallback below is trimmed of blanks and keeps it.
TEST(ResolveTranscriptionSettings, TakesTheRouteThenTheSettingsKeys) {
  auto resolved = ai_model_manager::resolve_transcription_settings(json_of(
      R"({"transcription_endpoint": " https://stt.example/v1/ ", "transcription_model": "whisper-1",
          "transcription_key": "sk-stt", "api_key": "sk-general"})"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->endpoint, "https://stt.example/v1");
  EXPECT_EQ(resolved->model, "whisper-1");
  EXPECT_EQ(resolved->api_key, "sk-stt");

  // A disabled route leaves everything to the settings keys, read trimmed.
  auto fallback = ai_model_manager::resolve_transcription_settings(json_of(
      R"({"ai_model_routes_json": "{\"transcription\": {\"mode\": \"disabled\"}}",
          "api_endpoint": " https://general.example/ ", "transcription_model": " m ", "api_key": "k"})"));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->endpoint, "https://general.example/");
  EXPECT_EQ(fallback->model, "m");
  EXPECT_EQ(fallback->api_key, "k");

  // An endpoint without a model, or a model without an endpoint, gives no settings; a key is not
  // needed to see this.
  EXPECT_FALSE(ai_model_manager::resolve_transcription_settings(json_of(R"({"transcription_endpoint": "https://x"})")));
  EXPECT_FALSE(ai_model_manager::resolve_transcription_settings(json_of(R"({"transcription_model": "m"})")));
}

// A transcription service on loopback: answers come from a list, one per request (the
// last one repeats), and every request is kept.
class TranscriptionService {
 public:
  // One prepared reply: the HTTP status and the raw body, which need not be valid JSON.
  struct Answer {
    int status;
    std::string body;
  };
  explicit TranscriptionService(std::vector<Answer> answers) : answers_(std::move(answers)) {
    // One request per connection, so that stopping never waits for an idle one.
    stub_.server().set_keep_alive_max_count(1);
    // Runs on a server thread while the test runs on its own, so the lock covers both storing the
    // request and choosing the answer.
    stub_.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // The request is already stored, so the first one reads index 0. With three answers a fifth
      // request gives min(5, 3) - 1 = 2, the last answer. The list must not be empty, or the index
      // would wrap round.
      const Answer& answer = answers_[std::min(requests_.size(), answers_.size()) - 1];
      response.status = answer.status;
      response.set_content(answer.body, "application/json");
    });
    stub_.start();
  }
  // The trailing slash is deliberate input: requests reach the handler only if the client tidies
  // the address before it adds its path.
  std::string endpoint() const { return stub_.base_url() + "/v1/"; }
  // Returns a copy made under the lock, so a test can look at it while the server is still
  // running.
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::vector<Answer> answers_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  // Declared last and so destroyed first, while the answers, lock and requests that its handler
  // uses still exist.
  testing::StubServer stub_;
};

class TranscriptionRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = home_.root() / "clip.wav";
    // The length is given because the text holds zero bytes; without it the string would end after
    // "RIFF". The stream is a temporary, so the file is written and closed by the end of the
    // statement.
    std::ofstream(media_, std::ios::binary) << std::string("RIFF\0\0\0\0WAVE", 12);
  }
  // The response format is the one sent to the service, the parse format the one used to read its
  // reply. Left out, they let a test see which defaults apply.
  Result<std::string> transcribe(const std::string& endpoint, std::optional<std::string> key,
                                 std::optional<std::string> response_format = std::nullopt,
                                 std::optional<std::string> parse_format = std::nullopt) {
    // Each pause is stored instead of slept, so the list shows both how many retries there were
    // and how long each would have waited.
    return run_transcription_with_pause(endpoint, key, "whisper-1", media_, "audio/wav", response_format,
                                        parse_format, [this](std::chrono::seconds pause) { pauses_.push_back(pause.count()); });
  }

  testing::TempHome home_;
  std::filesystem::path media_;
  std::vector<long long> pauses_;
};

TEST_F(TranscriptionRequestTest, PostsTheFileAsMultipartWithTheKeyInAHeader) {
  TranscriptionService service({{200, R"({"segments": [{"start": 0, "end": 1, "text": "hi"}]})"}});
  // Key and format carry blanks to show that both are trimmed before they are sent. No parse
  // format is given, so the SRT text expected below shows that the sent format also decides how
  // the reply is read.
  auto text = transcribe(service.endpoint(), std::string("  sk-secret-key  "), std::string(" srt "));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "1\n00:00:00,000 --> 00:00:01,000\nhi\n\n");
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const httplib::Request& request = requests.front();
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer sk-secret-key");
  ASSERT_TRUE(request.has_file("model") && request.has_file("file") && request.has_file("response_format"));
  EXPECT_EQ(request.get_file_value("model").content, "whisper-1");
  EXPECT_EQ(request.get_file_value("response_format").content, "srt");
  auto file = request.get_file_value("file");
  EXPECT_EQ(file.filename, "clip.wav");
  EXPECT_EQ(file.content_type, "audio/wav");
  // Compares all twelve bytes, so an upload cut at the first zero byte would fail.
  EXPECT_EQ(file.content, std::string("RIFF\0\0\0\0WAVE", 12));
}

TEST_F(TranscriptionRequestTest, WithoutKeyOrFormatSendsNeitherAndReadsJson) {
  TranscriptionService service({{200, R"({"text": " plain "})"}});
  // A key or format of blanks must act like an absent one; otherwise an empty bearer header or
  // form field would be sent.
  auto text = transcribe(service.endpoint(), std::string("   "), std::string("  "));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "plain");
  auto request = service.requests().at(0);
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_FALSE(request.has_file("response_format"));
  // A text field is sent as text, even one that the curl program would read as a file.
  TranscriptionService second({{200, R"({"text": "ok"})"}});
  // Calls the function directly because the fixture's helper fixes the model name.
  ASSERT_TRUE(run_transcription_with_pause(second.endpoint(), std::nullopt, "@/etc/passwd", media_, "audio/wav",
                                           std::nullopt, std::nullopt, [](auto) {}));
  EXPECT_EQ(second.requests().at(0).get_file_value("model").content, "@/etc/passwd");
}

// The first failure shows in the status, the second only in the body of a 200 answer, and both
// must lead to another attempt.
TEST_F(TranscriptionRequestTest, RetriesGatewayErrorsAfterOneThenThreeSeconds) {
  TranscriptionService service({{502, "<html>bad</html>"}, {200, "Bad Gateway"}, {200, R"({"text": "third time"})"}});
  auto text = transcribe(service.endpoint(), std::nullopt);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "third time");
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(pauses_, (std::vector<long long>{1, 3}));
}

// The earlier answers are empty and the last is a gateway text, so the message shows which attempt
// is reported. There are two pauses for three attempts: none follows the last.
TEST_F(TranscriptionRequestTest, GivesUpWithTheLastErrorAfterThreeAttempts) {
  TranscriptionService service({{200, ""}, {200, ""}, {200, "Service Unavailable"}});
  auto text = transcribe(service.endpoint(), std::nullopt);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "转写接口上游错误：Service Unavailable");
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(pauses_, (std::vector<long long>{1, 3}));
}

TEST_F(TranscriptionRequestTest, ClientErrorsAndSubtitleMismatchesAreNotRetried) {
  TranscriptionService rejecting({{401, R"({"error": "bad key"})"}});
  auto denied = transcribe(rejecting.endpoint(), std::nullopt);
  ASSERT_FALSE(denied);
  // For a failed status the message quotes the body whole, without picking the "error" member out
  // of it.
  EXPECT_EQ(denied.error().message(), R"(转写接口 HTTP 401: {"error": "bad key"})");
  EXPECT_EQ(rejecting.requests().size(), 1u);

  TranscriptionService wordy({{200, "only words"}});
  // The service did answer, and asking again would hardly turn words into a subtitle, so one
  // request has to be enough.
  auto mismatch = transcribe(wordy.endpoint(), std::nullopt, std::string("srt"), std::string("srt"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "转写接口返回了纯文本，不是 SRT 字幕：缺少字幕序号/时间轴");
  EXPECT_EQ(wordy.requests().size(), 1u);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(TranscriptionRequestTest, TransportFailuresReadAsTheCurlProgramWordsThem) {
  // A server that closes without answering: curl's code 52, retried.
  testing::TransportRawServer silent({[](int, const testing::RawRequest&) {}});
  auto empty = transcribe(silent.base_url(), std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with("curl: (52) ")) << empty.error();
  // The count of connections proves the retries, since the error text would be the same after one
  // attempt.
  EXPECT_EQ(silent.connections(), 3);

  TranscriptionService service({{200, R"({"text": "never"})"}});
  // The file does not exist, so the transfer must fail before the service sees a request; its
  // answer "never" would show up if it did.
  auto missing_file = run_transcription_with_pause(service.endpoint(), std::nullopt, "m", home_.root() / "gone.wav",
                                                   "audio/wav", std::nullopt, std::nullopt, [](auto) {});
  ASSERT_FALSE(missing_file);
  EXPECT_EQ(missing_file.error().message(), "curl: (26) Failed to open/read local data from file/application");
  EXPECT_TRUE(service.requests().empty());
}

// Covers two ways for the key to leak: through the transport's traces and through a server that
// sends the header back in its answer.
TEST_F(TranscriptionRequestTest, TheKeyNeverAppearsInTracesOrErrors) {
  const std::string key = "sk-live-0123456789abcdef";
  // Created before the request, so that the traces of the whole exchange are collected.
  testing::TransportTraceCapture traces;
  testing::StubServer echo;
  echo.server().set_keep_alive_max_count(1);
  // The reply depends on the request here, which the prepared answers cannot do. The path has no
  // "/v1" because the bare base address is passed below.
  echo.server().Post("/audio/transcriptions", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 503;
    response.set_content("rejected " + request.get_header_value("Authorization"), "text/plain");
  });
  echo.start();
  auto outcome = transcribe(echo.base_url(), key);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message().find(key), std::string::npos) << outcome.error();
  // The exact text shows that the key alone is replaced: the status and the rest of the server's
  // answer stay readable.
  EXPECT_EQ(outcome.error().message(), "转写接口 HTTP 503: rejected Bearer <REDACTED>");
  EXPECT_EQ(traces.all().find(key), std::string::npos);
}

}  // namespace
}  // namespace vantor::helpers
