/*
 * Checks how a VideoRetalk job is recognised, how its route address and request body are built,
 * how the finished video's address is read from an answer, and which endpoint and key are chosen.
 * The tests call the functions of video_retalk.h directly on JSON values, so nothing is sent over
 * a network. Most are tables of input and expected result that print the failing row. The body
 * tests share one complete request, which each row alters, so a refusal can be traced to the
 * alteration.
 */
#include "media_runtime/video_retalk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "official_support/realm.h"

namespace vantor::media_runtime {
namespace {

// Applies the overrides to a request that has both addresses, a duration and a resolution. Null
// removes the key and another value replaces it whole, so a test cannot use this helper to send a
// null.
Json retalk_request(Json overrides) {
  Json request = {{"video_url", "https://cdn.example/v.mp4"},
                  {"audio_url", "https://cdn.example/a.mp3"},
                  {"durationSeconds", 12},
                  {"resolution", "720p"}};
  for (auto& [key, value] : overrides.items()) {
    if (value.is_null()) {
      request.erase(key);
    } else {
      request[key] = value;
    }
  }
  return request;
}

TEST(VideoRetalkRecognition, ModeAnyCaseOrTheExactModelName) {
  struct Case {
    Json request;
    std::optional<std::string> model;
    bool retalk;
  };
  // Case and outer spaces are ignored. As a mode both spellings count, with or without the hyphen,
  // but as a model name only the joined one does, so "video-retalk" under "model" gives false. A
  // request that is a bare string, not an object, is never a match.
  const Case cases[] = {
      {Json{{"generationMode", "  Video-ReTalk "}}, std::nullopt, true},
      {Json{{"generation_mode", "videoretalk"}}, std::nullopt, true},
      {Json{{"mediaMode", "VIDEORETALK"}}, std::nullopt, true},
      {Json{{"model", " VideoRetalk "}}, std::nullopt, true},
      {Json{{"model", "video-retalk"}}, std::nullopt, false},
      // The job's own model decides over the request's.
      {Json{{"model", "videoretalk"}}, std::string("wan-2.1"), false},
      {Json{{"model", "wan"}}, std::string("videoretalk"), true},
      // A blank first mode key gives way to the next.
      {Json{{"generationMode", "  "}, {"mediaMode", "video-retalk"}}, std::nullopt, true},
      {Json{{"generationMode", "image"}}, std::nullopt, false},
      {Json("videoretalk"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_video_retalk_request(c.request, c.model), c.retalk) << c.request.dump() << " " << c.model.value_or("-");
  }
}

TEST(VideoRetalkRouteUrl, CutsKnownPathsBeforeAppendingTheRoute) {
  struct Case {
    std::string base, url;
  };
  // An address that already names the route comes out with it once, not twice. In the second row
  // "/videos/generations" is cut and "/v1" stays in front of the route. The last row loses its
  // outer spaces and all three slashes.
  const Case cases[] = {
      {"https://api.x.com/ai/video-retalk/jobs/", "https://api.x.com/ai/video-retalk/jobs"},
      {"https://api.x.com/v1/videos/generations", "https://api.x.com/v1/ai/video-retalk/jobs"},
      // The trailing slash goes first, so no "/videos/" is left to cut.
      {"https://api.x.com/v1/videos/", "https://api.x.com/v1/videos/ai/video-retalk/jobs"},
      {" https://api.x.com/// ", "https://api.x.com/ai/video-retalk/jobs"},
  };
  for (const auto& c : cases) EXPECT_EQ(video_retalk_route_url(c.base, kVideoRetalkJobsRoute), c.url) << c.base;
}

TEST(VideoRetalkBody, AssemblesInputParametersDurationAndResolution) {
  // Removing the top-level video_url and audio_url forces the other sources: the address inside
  // "input", which is trimmed, and the audioUrl spelling. The text " 12 " becomes the number 12.
  // The top-level videoExtension of false wins over the true in "parameters", while seed passes
  // through untouched.
  const Json request = retalk_request(Json{{"video_url", nullptr},
                                           {"input", Json{{"video_url", " https://cdn.example/in.mp4 "}}},
                                           {"audio_url", nullptr},
                                           {"audioUrl", "https://cdn.example/a.wav"},
                                           {"durationSeconds", " 12 "},
                                           {"parameters", Json{{"seed", 7}, {"video_extension", true}}},
                                           {"videoExtension", false}});
  auto body = build_video_retalk_request_body(request);
  // ASSERT ends the test here on a refusal, because the next line reads the value.
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, (Json{{"input", Json{{"video_url", "https://cdn.example/in.mp4"},
                                        {"audio_url", "https://cdn.example/a.wav"}}},
                         {"parameters", Json{{"seed", 7}, {"video_extension", false}}},
                         {"duration_seconds", 12},
                         {"resolution", "720p"}}));
  // Without parameters or an extension flag the parameters are an empty object.
  auto plain = build_video_retalk_request_body(retalk_request(Json{{"parameters", "x"}}));
  // A "parameters" that is text instead of an object is dropped and does not fail the request.
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["parameters"], Json::object());
}

TEST(VideoRetalkBody, RefusesWhatCannotBeBilledOrReached) {
  // A local path, a file address, an upper-case scheme and an empty string all end in this one
  // message.
  const std::string remote_video =
      "media.videoRetalk requires a remote video_url; upload local files before submitting VideoRetalk";
  struct Case {
    Json overrides;
    std::string error;
  };
  // A key that is not found gets a message naming what to supply. For the duration, anything that
  // is not a whole number (12.5, "+", true) counts as not found, while a whole number of zero or
  // less, such as "-3", is found and then refused as not positive.
  const Case cases[] = {
      {Json{{"video_url", nullptr}}, "media.videoRetalk requires input.video_url or videoUrl"},
      {Json{{"audio_url", nullptr}}, "media.videoRetalk requires input.audio_url or audioUrl"},
      {Json{{"video_url", "/home/me/clip.mp4"}}, remote_video},
      {Json{{"video_url", "file:///home/me/clip.mp4"}}, remote_video},
      {Json{{"video_url", "HTTPS://cdn.example/v.mp4"}}, remote_video},
      // Found inside "input" although empty, then refused as not remote.
      {Json{{"video_url", nullptr}, {"input", Json{{"video_url", ""}}}}, remote_video},
      {Json{{"audio_url", "ftp://cdn.example/a.mp3"}},
       "media.videoRetalk requires a remote audio_url; upload local files before submitting VideoRetalk"},
      {Json{{"durationSeconds", nullptr}}, "media.videoRetalk requires durationSeconds for billing"},
      {Json{{"durationSeconds", 12.5}}, "media.videoRetalk requires durationSeconds for billing"},
      {Json{{"durationSeconds", "+"}}, "media.videoRetalk requires durationSeconds for billing"},
      {Json{{"durationSeconds", true}}, "media.videoRetalk requires durationSeconds for billing"},
      {Json{{"durationSeconds", "-3"}}, "media.videoRetalk durationSeconds must be positive"},
      {Json{{"durationSeconds", 0}}, "media.videoRetalk durationSeconds must be positive"},
      // A present but unusable duration_seconds hides a good durationSeconds.
      {Json{{"duration_seconds", "soon"}}, "media.videoRetalk requires durationSeconds for billing"},
      {Json{{"resolution", "  "}}, "media.videoRetalk requires resolution for billing"},
  };
  for (const auto& c : cases) {
    auto body = build_video_retalk_request_body(retalk_request(c.overrides));
    ASSERT_FALSE(body) << c.overrides.dump();
    EXPECT_EQ(body.error().message(), c.error) << c.overrides.dump();
  }
}

TEST(VideoRetalkOutputUrl, FirstRemoteUrlByPointerThenDataArray) {
  struct Case {
    Json answer;
    std::optional<std::string> url;
  };
  // "data" may be an object or an array. In the array row the first element's url is the number 5,
  // so the search moves on to the second element, where outputUrl is taken before url and gives
  // 2.mp4. Text directly under "output" is not read as an address.
  const Case cases[] = {
      {Json{{"output", Json{{"video_url", "  https://cdn.example/out.mp4  "}}}}, "https://cdn.example/out.mp4"},
      {Json{{"url", "ftp://cdn.example/out.mp4"}}, std::nullopt},
      // A non-remote value is passed over for the next pointer.
      {Json{{"video_url", "local.mp4"}, {"result", Json{{"url", "http://h/r.mp4"}}}}, "http://h/r.mp4"},
      {Json{{"data", Json{{"output_url", "https://h/d.mp4"}}}}, "https://h/d.mp4"},
      {Json{{"data", Json::array({Json{{"url", 5}}, Json{{"outputUrl", "https://h/2.mp4"}, {"url", "https://h/3.mp4"}}})}},
       "https://h/2.mp4"},
      {Json{{"output", "https://h/not-an-object.mp4"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_video_retalk_output_url(c.answer), c.url) << c.answer.dump();
}

TEST(VideoRetalkSettings, KeysInOrderAndTheSessionTokenFirstOnTheOfficialGateway) {
  // The session is kept in the settings as JSON text, hence the dump. It holds both a token and a
  // key, so the result shows which of the two was picked.
  const Json session = Json{{"accessToken", "session-token"}, {"apiKey", "cloud-ai-key"}}.dump();
  Json settings = {{"video_endpoint", "https://api.third.example/v1/videos/"},
                   {"video_api_key", " video-key "},
                   {"api_key", "general-key"},
                   {"vantor_auth_session_json", session}};
  auto third_party = resolve_video_retalk_settings(settings);
  // The trailing slash is dropped, but "/videos" stays: that part is cut only when a route is
  // appended.
  EXPECT_EQ(third_party.base_url, "https://api.third.example/v1/videos");
  EXPECT_EQ(third_party.key, "video-key");
  settings.erase("video_api_key");
  settings.erase("api_key");
  // With both configured keys gone the session's apiKey is used. Its accessToken is not chosen for
  // a third-party endpoint.
  EXPECT_EQ(resolve_video_retalk_settings(settings).key, "cloud-ai-key");

  // On the official host the order turns round: video_api_key is set again, yet the session's
  // accessToken is chosen.
  settings["video_endpoint"] = std::string(official_support::official_cn_host_url()) + "/vantor/v1/";
  settings["video_api_key"] = "video-key";
  auto official = resolve_video_retalk_settings(settings);
  EXPECT_EQ(official.base_url, std::string(official_support::official_cn_host_url()) + "/vantor/v1");
  EXPECT_EQ(official.key, "session-token");
}

}  // namespace
}  // namespace vantor::media_runtime
