#include "media_generation/video_generation.h"

#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media_generation/media_transfer.h"
#include "media_generation/response_readers.h"
#include "official_support/realm.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_generation {
namespace video_requests_test {

// The cloud service's mainland gateway host, e.g. "api.vantor.invalid".
std::string gateway_host() {
  std::string_view url = official_support::official_cn_host_url();
  url.remove_prefix(url.find("://") + 3);
  return std::string(url);
}

const std::string kPlainEndpoint = "https://video.example/v1";
std::string gateway_endpoint() { return "https://" + gateway_host() + "/v1"; }

Json body_for(const Json& payload, const std::string& endpoint = kPlainEndpoint) {
  auto body = build_video_request_body(endpoint, "m", read_video_generation_request(payload));
  EXPECT_TRUE(body) << body.error();
  return body.value_or(Json());
}

// The six members every body has, for the defaults of an empty payload.
Json base_body() {
  return Json{{"generateAudio", false}, {"model", "m"}, {"n", 1}, {"prompt", ""}, {"seconds", "8"}, {"size", "1280x720"}};
}

Json with_members(Json body, const Json& extra) {
  body.update(extra);
  return body;
}

TEST(VideoRequestBody, EmptyPayloadGivesTheBaseMembersAndTheGatewayAddsTwo) {
  EXPECT_EQ(body_for(Json::object()), base_body());
  // A payload that is not an object reads as all defaults.
  EXPECT_EQ(body_for(Json::array({"x"})), base_body());
  EXPECT_EQ(body_for(Json::object(), gateway_endpoint()),
            with_members(base_body(), Json{{"duration", 8}, {"resolution", "720P"}}));
  EXPECT_EQ(body_for(Json{{"prompt", "  a cat  "}, {"generateAudio", true}})["prompt"], "a cat");
}

TEST(VideoRequestBody, ShapeOptionsMapOntoTheFixedVocabulary) {
  struct Case {
    Json payload;
    std::string size, seconds, gateway_resolution;
    std::int64_t gateway_duration, n;
    bool generate_audio;
  };
  const Case cases[] = {
      {Json{{"resolution", "1080P"}}, "1280x720", "8", "720P", 8, 1, false},
      {Json{{"resolution", " 1080p "}, {"aspectRatio", "9:16"}}, "1024x1792", "8", "1080P", 8, 1, false},
      {Json{{"resolution", "1080p"}}, "1792x1024", "8", "1080P", 8, 1, false},
      {Json{{"aspectRatio", " 9:16 "}}, "720x1280", "8", "720P", 8, 1, false},
      {Json{{"aspectRatio", "9：16"}, {"resolution", "1080"}}, "1280x720", "8", "720P", 8, 1, false},
      // The first duration key that gives a whole number wins; fractions are passed over.
      {Json{{"durationSeconds", 8.5}, {"duration", 12}}, "1280x720", "12", "720P", 12, 1, false},
      {Json{{"durationSeconds", 8.0}, {"seconds", 5}}, "1280x720", "4", "720P", 5, 1, false},
      {Json{{"durationSeconds", "abc"}, {"duration", "+5"}}, "1280x720", "4", "720P", 5, 1, false},
      {Json{{"duration_seconds", " 10 "}}, "1280x720", "8", "720P", 10, 1, false},
      {Json{{"duration", "1e3"}, {"seconds", "++7"}}, "1280x720", "8", "720P", 8, 1, false},
      {Json{{"duration", 18446744073709551615ull}, {"seconds", 6}}, "1280x720", "4", "720P", 6, 1, false},
      {Json{{"duration", "99999999999999999999"}}, "1280x720", "8", "720P", 8, 1, false},
      {Json{{"duration", 0}}, "1280x720", "4", "720P", 1, 1, false},
      {Json{{"duration", 7}}, "1280x720", "8", "720P", 7, 1, false},
      {Json{{"duration", 11}}, "1280x720", "12", "720P", 11, 1, false},
      {Json{{"duration", 100}}, "1280x720", "12", "720P", 15, 1, false},
      {Json{{"duration", "-3"}}, "1280x720", "4", "720P", 1, 1, false},
      {Json{{"count", 3}}, "1280x720", "8", "720P", 8, 2, false},
      {Json{{"count", -1}}, "1280x720", "8", "720P", 8, 1, false},
      {Json{{"count", "2"}}, "1280x720", "8", "720P", 8, 1, false},
      {Json{{"count", 2.0}}, "1280x720", "8", "720P", 8, 1, false},
      {Json{{"generateAudio", "true"}}, "1280x720", "8", "720P", 8, 1, false},
      {Json{{"generateAudio", true}, {"count", 2}}, "1280x720", "8", "720P", 8, 2, true},
  };
  for (const Case& c : cases) {
    const Json plain = body_for(c.payload);
    EXPECT_EQ(plain.size(), 6u) << c.payload;
    EXPECT_EQ(plain["size"], c.size) << c.payload;
    EXPECT_EQ(plain["seconds"], c.seconds) << c.payload;
    EXPECT_EQ(plain["n"], c.n) << c.payload;
    EXPECT_EQ(plain["generateAudio"], c.generate_audio) << c.payload;
    const Json gateway = body_for(c.payload, gateway_endpoint());
    EXPECT_EQ(gateway["resolution"], c.gateway_resolution) << c.payload;
    EXPECT_EQ(gateway["duration"], c.gateway_duration) << c.payload;
  }
}

TEST(VideoRequestBody, ModeBranchesWriteTheirInputsUnderEveryName) {
  const std::string a = "https://cdn.example/a.png", b = "https://cdn.example/b.png";
  const std::string audio = "https://cdn.example/voice.mp3", clip = "https://cdn.example/clip.mp4";
  const Json two_refs = Json::array({a, b});
  const auto single = [](const std::string& url) {
    return Json{{"image", url}, {"image_url", url}, {"img_url", url}, {"reference_image", url}};
  };
  const auto all_refs = [&](const Json& refs) {
    return with_members(single(refs[0]), Json{{"images", refs},
                                              {"image_urls", refs},
                                              {"reference_image_urls", refs},
                                              {"reference_images", refs}});
  };
  struct Case {
    std::string name;
    Json payload;
    Json extra;  // members beyond the base ones
    std::string endpoint = kPlainEndpoint;
  };
  Json seven = Json::array();
  for (int i = 0; i < 7; ++i) seven.push_back("https://cdn.example/" + std::to_string(i) + ".png");
  Json first_five = Json::array();
  for (int i = 0; i < 5; ++i) first_five.push_back(seven[i]);

  const Case cases[] = {
      {"text-to-video with references is promoted", Json{{"referenceImages", two_refs}}, all_refs(two_refs)},
      {"promoted on the gateway adds media",
       Json{{"images", two_refs}},
       with_members(all_refs(two_refs),
                    Json{{"duration", 8},
                         {"resolution", "720P"},
                         {"media", Json::array({{{"type", "reference_image"}, {"url", a}},
                                                {{"type", "reference_image"}, {"url", b}}})}}),
       gateway_endpoint()},
      {"other modes write no image member", Json{{"generationMode", "image-to-video"}, {"referenceImages", two_refs}},
       Json::object()},
      {"mode texts are exact", Json{{"generationMode", "Reference-Guided"}, {"referenceImages", two_refs}},
       Json::object()},
      {"at most five references", Json{{"generationMode", "reference-guided"}, {"referenceImages", seven}},
       all_refs(first_five)},
      {"reference-guided audio without references",
       Json{{"generationMode", "reference-guided"}, {"drivingAudio", audio}},
       Json{{"audio_url", audio}, {"reference_voice", audio}, {"reference_voice_url", audio}}},
      {"first-last-frame with one reference",
       Json{{"generationMode", "first-last-frame"}, {"referenceImages", Json::array({a})}},
       with_members(single(a), Json{{"video_mode", "first_last_frame"},
                                    {"media", Json::array({{{"type", "first_frame"}, {"url", a}}})}})},
      {"first-last-frame with two references and audio",
       Json{{"generationMode", "first-last-frame"}, {"referenceImages", Json::array({a, b, clip})}, {"drivingAudio", audio}},
       with_members(single(a), Json{{"video_mode", "first_last_frame"},
                                    {"media", Json::array({{{"type", "first_frame"}, {"url", a}},
                                                           {{"type", "last_frame"}, {"url", b}},
                                                           {{"type", "driving_audio"}, {"url", audio}}})},
                                    {"images", Json::array({a, b})},
                                    {"last_frame", b},
                                    {"last_frame_url", b},
                                    {"last_image_url", b},
                                    {"audio_url", audio},
                                    {"driving_audio_url", audio}})},
      {"first-last-frame without frames ignores the audio",
       Json{{"generationMode", "first-last-frame"}, {"drivingAudio", audio}}, Json::object()},
      {"continuation without a clip", Json{{"generationMode", "continuation"}, {"referenceImages", two_refs}},
       Json::object()},
      {"continuation ignores the audio",
       Json{{"generationMode", "continuation"}, {"firstClip", clip}, {"drivingAudio", audio}},
       Json{{"video_mode", "continuation"},
            {"media", Json::array({{{"type", "first_clip"}, {"url", clip}}})},
            {"first_clip_url", clip},
            {"video_url", clip},
            {"video", clip}}},
      {"text-to-video audio, clip ignored", Json{{"drivingAudio", " " + audio + " "}, {"firstClip", clip}},
       Json{{"audio_url", audio}, {"driving_audio_url", audio}}},
  };
  for (const Case& c : cases) {
    Json expected = with_members(base_body(), c.extra);
    EXPECT_EQ(body_for(c.payload, c.endpoint), expected) << c.name;
  }
}

TEST(VideoRequestBody, AnInputThatCannotBeMadeRemoteFailsEveryMode) {
  testing::TempHome home;
  const std::string missing = (home.tmp() / "no-such-reference.png").string();
  const std::string expected = normalize_media_value_for_remote(missing).error().message();
  for (std::string_view mode : {"text-to-video", "reference-guided", "first-last-frame", "continuation", "other"}) {
    auto body = build_video_request_body(kPlainEndpoint, "m",
                                         read_video_generation_request(Json{{"generationMode", mode}, {"referenceImages", Json::array({missing})}}));
    ASSERT_FALSE(body) << mode;
    EXPECT_EQ(body.error().message(), expected) << mode;
  }
  // The audio is read before the clip; either fails the body.
  const std::string missing_clip = "file://" + (home.tmp() / "no-such-clip.mp4").string();
  auto body = build_video_request_body(kPlainEndpoint, "m", read_video_generation_request(Json{{"drivingAudio", missing}, {"firstClip", missing_clip}}));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(), expected);
  body = build_video_request_body(kPlainEndpoint, "m", read_video_generation_request(Json{{"firstClip", missing_clip}}));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), normalize_media_value_for_remote(missing_clip).error());
}

TEST(VideoRequestUrls, RouteAndPollAddresses) {
  EXPECT_EQ(build_compatible_video_route_urls(" https://h.example/v1// ", kVideoSubmitRoute),
            std::vector<std::string>{"https://h.example/v1/videos/generations/async"});
  EXPECT_EQ(build_compatible_video_route_urls("https://h.example/v1/videos/generations/tasks/query/",
                                              kVideoTaskQueryRoute),
            std::vector<std::string>{"https://h.example/v1/videos/generations/tasks/query"});

  struct Case {
    std::string endpoint;
    std::optional<std::string> status_url;
    std::string expected;
  };
  const Case cases[] = {
      {"https://h.example/v1/", std::nullopt, "https://h.example/v1/tasks/t1"},
      {"https://h.example/v1/tasks/", std::nullopt, "https://h.example/v1/tasks/t1"},
      {"https://h.example/v1/tasks/fixed", std::nullopt, "https://h.example/v1/tasks/fixed"},
      {"https://h.example/v1/tasks", "https://s.example/status?id=t1", "https://s.example/status?id=t1"},
  };
  for (const Case& c : cases) EXPECT_EQ(video_poll_url(c.endpoint, "t1", c.status_url), c.expected) << c.endpoint;
}

// One request as the provider stub saw it.
struct VideoStubRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

// A video provider on 127.0.0.1 that records every GET and POST and answers from a
// queue of (status, body text), repeating the last one.
class VideoProviderStub {
 public:
  explicit VideoProviderStub(std::vector<std::pair<int, std::string>> answers) : answers_(std::move(answers)) {
    stub_.server().set_keep_alive_max_count(1);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard hold(guard_);
      requests_.push_back({request.method, request.path, request.get_header_value("Authorization"), request.body});
      const auto& [status, text] = answers_[std::min(served_++, answers_.size() - 1)];
      response.status = status;
      response.set_content(text, "application/json");
    };
    stub_.server().Get(R"(/.*)", handler);
    stub_.server().Post(R"(/.*)", handler);
    stub_.start();
  }
  std::string url(std::string_view path = "") const { return stub_.base_url() + std::string(path); }
  std::vector<VideoStubRequest> requests() {
    std::lock_guard hold(guard_);
    return requests_;
  }

 private:
  testing::StubServer stub_;
  std::mutex guard_;
  std::vector<std::pair<int, std::string>> answers_;
  std::size_t served_ = 0;
  std::vector<VideoStubRequest> requests_;
};

class VideoSubmissionTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

TEST_F(VideoSubmissionTest, PostsTheBodyAndHandsBackTheAnswerOrTheHttpError) {
  VideoProviderStub provider({{200, R"({"task_id":"t-1"})"}});
  auto answer = run_video_generation_request(provider.url("/v1/"), " sk-video ", "vid-1", read_video_generation_request(Json{{"prompt", "waves"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"task_id", "t-1"}}));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/videos/generations/async");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-video");
  EXPECT_EQ(Json::parse(requests[0].body), with_members(base_body(), Json{{"model", "vid-1"}, {"prompt", "waves"}}));

  for (int status : {500, 404}) {
    VideoProviderStub failing({{status, R"({"error":{"message":"boom"}})"}});
    auto failed = run_video_generation_request(failing.url("/v1"), std::nullopt, "m", read_video_generation_request(Json::object()));
    ASSERT_FALSE(failed) << status;
    EXPECT_EQ(failed.error().message(), fmt::format("[{}] HTTP {} {}", failing.url("/v1/videos/generations/async"), status,
                                          summarize_json_body(Json::parse(R"({"error":{"message":"boom"}})"))));
    ASSERT_EQ(failing.requests().size(), 1u) << status;
    EXPECT_TRUE(failing.requests()[0].authorization.empty());
  }

  // A body that cannot be built is refused before anything is sent.
  auto refused = run_video_generation_request(provider.url(), "k", "m",
                                              read_video_generation_request(Json{{"firstClip", (home_.tmp() / "missing.mp4").string()}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(provider.requests().size(), 1u);

  // A provider that is gone: the URL and the transport error.
  std::string gone_url;
  { gone_url = VideoProviderStub({{200, "{}"}}).url(); }
  auto gone = run_video_generation_request(gone_url, "k", "m", read_video_generation_request(Json::object()));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("[" + gone_url + "/videos/generations/async] ")) << gone.error();
}

// One wait's progress lines.
struct VideoProgressLines {
  std::mutex guard;
  std::vector<std::string> lines;
  VideoProgressCallback callback() {
    return [this](std::string_view line) {
      std::lock_guard hold(guard);
      lines.emplace_back(line);
    };
  }
};

TEST_F(VideoSubmissionTest, AnswersWithoutATaskNeedNoPolling) {
  VideoProgressLines progress;
  auto ready = poll_video_generation_result(kPlainEndpoint, "k", "m",
                                            Json{{"data", Json::array({{{"url", "https://cdn.example/v.mp4"}}})}},
                                            progress.callback());
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(*ready, "https://cdn.example/v.mp4");
  EXPECT_EQ(progress.lines, std::vector<std::string>{"provider 已直接返回视频地址，跳过轮询。"});

  VideoProgressLines none;
  auto no_task = poll_video_generation_result(kPlainEndpoint, "k", "m", Json{{"status", "queued"}}, none.callback());
  ASSERT_FALSE(no_task);
  EXPECT_EQ(no_task.error().message(), "video generation response did not include a task id");
  EXPECT_TRUE(none.lines.empty());
  // No callback at all is allowed.
  EXPECT_EQ(poll_video_generation_result(kPlainEndpoint, "k", "m", Json{{"video_url", "https://cdn.example/w.mp4"}}, {}),
            "https://cdn.example/w.mp4");
}

// A whole poll against its own provider stub; the cases run side by side because every
// status request waits the fixed 3 seconds first.
struct VideoPollCase {
  std::string name;
  std::vector<std::pair<int, std::string>> answers;
  std::string endpoint_path;           // appended to the stub's URL
  Json submission;                      // see with_stub_url
  std::optional<std::string> api_key = "sk-poll";
};

struct VideoPollOutcome {
  Result<std::string> result;
  std::vector<std::string> lines;
  std::vector<VideoStubRequest> requests;
  std::string stub_url;
};

// "{stub}" in a string becomes the stub's URL, "{localhost}" the same server by the
// name "localhost" (another host of this machine as far as the URL says), "{elsewhere}"
// the URL of a second server on the stub's host (another origin).
Json with_stub_url(Json value, const std::string& url, const std::string& elsewhere) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (auto at = text.find("{stub}"); at != std::string::npos) text.replace(at, 6, url);
    if (auto at = text.find("{localhost}"); at != std::string::npos) {
      text.replace(at, 11, "http://localhost" + url.substr(url.rfind(':')));
    }
    if (auto at = text.find("{elsewhere}"); at != std::string::npos) text.replace(at, 11, elsewhere);
    return text;
  }
  if (value.is_structured()) {
    for (auto& member : value) member = with_stub_url(member, url, elsewhere);
  }
  return value;
}

std::vector<VideoPollOutcome> run_video_polls(const std::vector<VideoPollCase>& cases) {
  std::vector<std::future<VideoPollOutcome>> running;
  for (const VideoPollCase& c : cases) {
    running.push_back(std::async(std::launch::async, [&c] {
      VideoProviderStub provider(c.answers);
      VideoProviderStub elsewhere(c.answers);
      VideoProgressLines progress;
      auto result = poll_video_generation_result(provider.url(c.endpoint_path), c.api_key, "vid-m",
                                                 with_stub_url(c.submission, provider.url(), elsewhere.url()),
                                                 progress.callback());
      std::vector<VideoStubRequest> requests = provider.requests();
      for (VideoStubRequest& request : elsewhere.requests()) requests.push_back(std::move(request));
      return VideoPollOutcome{std::move(result), progress.lines, std::move(requests), provider.url()};
    }));
  }
  std::vector<VideoPollOutcome> outcomes;
  for (auto& outcome : running) outcomes.push_back(outcome.get());
  return outcomes;
}

TEST_F(VideoSubmissionTest, GetPollingFollowsTheTaskToItsVideoOrItsFailure) {
  const std::string done = R"({"status":"succeeded","data":{"video_url":"https://cdn.example/done.mp4"}})";
  const std::string http404 = R"({"error":"no such task"})";
  const std::vector<VideoPollCase> cases = {
      {"generic id on /v1/", {{200, done}}, "/v1/", Json{{"id", "gen-7"}}},
      {"404 fails at once", {{404, http404}, {200, done}}, "/v1", Json{{"task_id", "t-404"}}},
      {"failed in capitals with a message",
       {{200, R"({"status":"FAILED","message":"content policy"})"}},
       "/v1",
       Json{{"task_id", "t-f"}}},
      {"cancelled without a message", {{200, R"({"status":"Cancelled"})"}}, "/v1", Json{{"task_id", "t-c"}}},
      {"a transport error, then processing, then the video",
       {{200, "<html>busy</html>"},
        {200, R"({"status":"processing","status_url":"https://status.example/t-3"})"},
        {200, done}},
       "/v1/tasks",
       Json{{"task_id", "t-3"}}},
      {"own status URL gets the key", {{200, done}}, "/v1",
       Json{{"task_id", "t-s"}, {"status_url", "{stub}/jobs/t-s"}}},
      {"foreign status URL gets no key", {{200, done}}, "/v1",
       Json{{"task_id", "t-x"}, {"status_url", "{elsewhere}/jobs/t-x"}}},
      {"a status URL on another host of this machine is refused", {{200, done}}, "/v1",
       Json{{"task_id", "t-l"}, {"status_url", "{localhost}/jobs/t-l"}}},
  };
  const auto outcomes = run_video_polls(cases);

  {  // generic id on /v1/
    const VideoPollOutcome& o = outcomes[0];
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(*o.result, "https://cdn.example/done.mp4");
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "provider 已创建异步任务，task_id=gen-7，来源字段=id。",
                           "provider 只返回了通用 id 字段，当前按 task_id 继续轮询；如果后续异常，这里是首要怀疑点。",
                           "开始轮询 provider 任务状态（GET " + o.stub_url + "/v1/tasks/gen-7）。",
                           "poll#1 api_status[status]=succeeded",
                           "poll#1 media_url_ready=true",
                       }));
    ASSERT_EQ(o.requests.size(), 1u);
    EXPECT_EQ(o.requests[0].method, "GET");
    EXPECT_EQ(o.requests[0].path, "/v1/tasks/gen-7");
    EXPECT_EQ(o.requests[0].authorization, "Bearer sk-poll");
  }
  {  // 404 fails at once
    const VideoPollOutcome& o = outcomes[1];
    const std::string error = fmt::format("[{}/v1/tasks/t-404] HTTP 404 {}", o.stub_url,
                                          summarize_json_body(Json::parse(http404)));
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().message(), error);
    ASSERT_FALSE(o.lines.empty());
    EXPECT_EQ(o.lines.back(), "poll#1 api_error=" + error);
    EXPECT_EQ(o.requests.size(), 1u);
  }
  {  // failed in capitals
    const VideoPollOutcome& o = outcomes[2];
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().message(), "content policy");
    ASSERT_FALSE(o.lines.empty());
    EXPECT_EQ(o.lines.back(), "provider 任务失败：content policy");
  }
  {  // cancelled
    const VideoPollOutcome& o = outcomes[3];
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().message(), "video generation failed with status cancelled");
    ASSERT_FALSE(o.lines.empty());
    EXPECT_EQ(o.lines.back(), "provider 任务失败：video generation failed with status cancelled");
  }
  {  // transport error: the bare error text, and polling goes on
    const VideoPollOutcome& o = outcomes[4];
    ASSERT_TRUE(o.result) << o.result.error();
    ASSERT_EQ(o.requests.size(), 3u);
    EXPECT_EQ(o.requests[0].path, "/v1/tasks/t-3");
    ASSERT_GE(o.lines.size(), 6u);
    EXPECT_TRUE(o.lines[2].starts_with("poll#1 api_error=上游返回了非 JSON 响应")) << o.lines[2];
    EXPECT_EQ(o.lines[3], "poll#2 api_status[status]=processing");
    EXPECT_EQ(o.lines[4], "poll#3 api_status[status]=succeeded");
  }
  {  // own status URL
    const VideoPollOutcome& o = outcomes[5];
    ASSERT_TRUE(o.result) << o.result.error();
    ASSERT_EQ(o.requests.size(), 1u);
    EXPECT_EQ(o.requests[0].path, "/jobs/t-s");
    EXPECT_EQ(o.requests[0].authorization, "Bearer sk-poll");
  }
  {  // a status URL on another host is asked without the key
    const VideoPollOutcome& o = outcomes[6];
    ASSERT_TRUE(o.result) << o.result.error();
    ASSERT_EQ(o.requests.size(), 1u);
    EXPECT_EQ(o.requests[0].path, "/jobs/t-x");
    EXPECT_TRUE(o.requests[0].authorization.empty());
  }
  {  // like a media address, one on this machine other than the provider's host is not asked
    const VideoPollOutcome& o = outcomes[7];
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().message(), "媒体地址指向本机或内网地址，已拒绝：localhost");
    EXPECT_TRUE(o.requests.empty());
  }
}

TEST_F(VideoSubmissionTest, GatewayPollingQueriesByPostAndOutlastsA404) {
  const std::string gateway_path = "/" + gateway_host() + "/v1";
  const std::string query_route = "/videos/generations/tasks/query";
  const std::vector<VideoPollCase> cases = {
      {"404, then the video",
       {{404, R"({"error":"warming up"})"}, {200, R"({"task_status":"SUCCEEDED","output":{"video_url":"https://cdn.example/g.mp4"}})"}},
       gateway_path,
       Json{{"task_id", "g-1"}}},
      {"suffix already given; other errors end it",
       {{200, R"({"status":"running"})"}, {502, R"({"error":"bad gateway"})"}},
       gateway_path + query_route + "/",
       Json{{"data", {{"task_id", "g-2"}}}}},
      {"a transport error, an answer without status, then the video",
       {{200, "not json"}, {200, "{}"}, {200, R"({"data":[{"url":"https://cdn.example/g3.mp4"}]})"}},
       gateway_path,
       Json{{"taskId", "g-3"}}},
  };
  const auto outcomes = run_video_polls(cases);

  {
    const VideoPollOutcome& o = outcomes[0];
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(*o.result, "https://cdn.example/g.mp4");
    ASSERT_EQ(o.requests.size(), 2u);
    for (const VideoStubRequest& request : o.requests) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, gateway_path + query_route);
      EXPECT_EQ(request.authorization, "Bearer sk-poll");
      EXPECT_EQ(Json::parse(request.body), (Json{{"model", "vid-m"}, {"task_id", "g-1"}}));
    }
    const std::string error404 = fmt::format("[{}{}{}] HTTP 404 {}", o.stub_url, gateway_path, query_route,
                                             summarize_json_body(Json{{"error", "warming up"}}));
    EXPECT_EQ(o.lines, (std::vector<std::string>{
                           "provider 已创建异步任务，task_id=g-1，来源字段=task_id。",
                           "开始轮询 provider 任务状态（POST /videos/generations/tasks/query）。",
                           "poll#1 api_error=" + error404,
                           "poll#2 api_status[task_status]=succeeded",
                           "poll#2 media_url_ready=true",
                       }));
  }
  {
    const VideoPollOutcome& o = outcomes[1];
    ASSERT_FALSE(o.result);
    const std::string error = fmt::format("[{}{}{}] HTTP 502 {}", o.stub_url, gateway_path, query_route,
                                          summarize_json_body(Json{{"error", "bad gateway"}}));
    EXPECT_EQ(o.result.error().message(), error);
    ASSERT_EQ(o.requests.size(), 2u);
    EXPECT_EQ(o.requests[1].path, gateway_path + query_route);
    ASSERT_GE(o.lines.size(), 2u);
    EXPECT_EQ(o.lines[o.lines.size() - 2], "poll#1 api_status[status]=running");
    EXPECT_EQ(o.lines.back(), "poll#2 api_error=" + error);
  }
  {  // the attempt error names the URL; a 2xx answer without status is reported as missing
    const VideoPollOutcome& o = outcomes[2];
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(*o.result, "https://cdn.example/g3.mp4");
    ASSERT_EQ(o.lines.size(), 6u);
    EXPECT_TRUE(o.lines[2].starts_with(fmt::format("poll#1 api_error=[{}{}{}] 上游返回了非 JSON 响应", o.stub_url,
                                                   gateway_path, query_route)))
        << o.lines[2];
    EXPECT_EQ(o.lines[3], "poll#2 api_status=<missing>");
    EXPECT_EQ(o.lines[4], "poll#3 api_status=<missing>");
    EXPECT_EQ(o.lines[5], "poll#3 media_url_ready=true");
  }
}

}  // namespace video_requests_test
}  // namespace vantor::media_generation
