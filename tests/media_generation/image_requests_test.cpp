/*
 * Runs the image request functions against a local HTTP stub and checks what goes over the wire. A
 * test queues replies in ImageProviderStub, sends a request built by
 * read_image_generation_request, then looks at the recorded path, headers, JSON body or multipart
 * fields. This covers the choice between JSON generation and multipart edits, the fallback after a
 * server error, the error texts and the body each template sends. Replies must be queued before
 * the request meant to receive them. Tests that use reference files or uploads also set up a
 * temporary home.
 */
#include "media_generation/image_generation.h"
#include "media_generation/openai_images.h"

#include <algorithm>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "local_media_roots.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "support/transport_trace_capture.h"

namespace vantor::media_generation {
namespace {

namespace fs = std::filesystem;

// One request as the provider stub saw it.
struct ImageStubRequest {
  std::string path;
  std::string authorization;
  // Holds the mj-api-secret value in angle brackets, so a header sent empty shows as "<>" and a
  // missing one as "".
  std::string mj_secret;
  Json body;                                                // JSON requests
  std::vector<std::pair<std::string, std::string>> fields;  // multipart: name and content
  std::vector<std::string> file_names;
};

// A provider on 127.0.0.1 that records every POST and answers from a queue of
// (status, body text) pairs, repeating the last one; with none, one image.
class ImageProviderStub {
 public:
  // The handler is registered before the server starts, and its pattern matches any path, so a
  // wrongly built URL is recorded for the test to compare rather than answered with 404.
  ImageProviderStub() {
    stub_.server().set_keep_alive_max_count(1);  // no idle connection delays the stop
    stub_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test reads from its own, so the log is
      // touched under guard_.
      std::lock_guard hold(guard_);
      ImageStubRequest seen;
      seen.path = req.path;
      seen.authorization = req.get_header_value("Authorization");
      seen.mj_secret = req.has_header("mj-api-secret") ? "<" + req.get_header_value("mj-api-secret") + ">" : "";
      if (req.is_multipart_form_data()) {
        for (const auto& [name, part] : req.files) {
          seen.fields.emplace_back(name, part.filename.empty() ? part.content : "<file>");
          if (!part.filename.empty()) seen.file_names.push_back(part.filename);
        }
      } else {
        // With exceptions turned off, a body that is not JSON becomes a discarded value, so the
        // handler still records the request and replies.
        seen.body = Json::parse(req.body, nullptr, false);
      }
      requests_.push_back(std::move(seen));
      std::pair<int, std::string> reply{200, R"({"data":[{"b64_json":"QQ=="}]})"};
      // With replies 502 and 200 queued, served_ picks index 0, then 1, then stays at 1. The
      // emptiness check has to come first, because size() - 1 would wrap around on an empty list.
      if (!answers_.empty()) reply = answers_[std::min(served_, answers_.size() - 1)];
      ++served_;
      const auto& [status, text] = reply;
      res.status = status;
      res.set_content(text, "application/json");
    });
    stub_.start();
  }

  // Replies are handed out in the order they were added, one per request, whatever path is asked
  // for.
  void answer(int status, std::string text) { answers_.emplace_back(status, std::move(text)); }
  std::string url(std::string_view path = "") const { return stub_.base_url() + std::string(path); }
  // Returns a copy made under the lock, so the caller can examine it while the server is still
  // running.
  std::vector<ImageStubRequest> requests() {
    std::lock_guard hold(guard_);
    return requests_;
  }

 private:
  testing::StubServer stub_;
  std::mutex guard_;
  std::vector<ImageStubRequest> requests_;
  std::vector<std::pair<int, std::string>> answers_;
  std::size_t served_ = 0;
};

// Gives the first field of that name. The "<absent>" marker keeps a field that was not sent apart
// from one sent empty.
std::string image_stub_field_of(const ImageStubRequest& request, std::string_view name) {
  for (const auto& [field, value] : request.fields) {
    if (field == name) return value;
  }
  return "<absent>";
}

TEST(OpenAiImageRequests, GenerationBodyFollowsTheModel) {
  ImageProviderStub provider;
  // The trailing slash of "/v1/" must not produce a double slash in the final path.
  auto answer = run_image_generation_request(provider.url("/v1/"), "sk-test", "dall-e-3", "openai-compatible",
                                             " OpenAI-Images ",
                                             read_image_generation_request(Json{{"prompt", " a cat "}, {"quality", "hd"}, {"aspectRatio", "16:9"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["data"][0]["b64_json"], "QQ==");
  // No key is given here, so no Authorization value may arrive, and the count of 9 has to come
  // down to 4.
  ASSERT_TRUE(run_openai_image_request(provider.url(), std::nullopt, "gpt-image-1",
                                       read_image_generation_request(Json{{"quality", "low"}, {"count", 9}})));

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/images/generations");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test");
  // Quality is mapped twice: the reader turns "hd" into "high", and the strict dall-e-3 body turns
  // it back into "hd". The 16:9 ratio is sent as a size and not as a field of its own.
  EXPECT_EQ(requests[0].body, (Json{{"model", "dall-e-3"},
                                    {"n", 1},
                                    {"prompt", "a cat"},
                                    {"quality", "hd"},
                                    {"response_format", "b64_json"},
                                    {"size", "1536x1024"}}));
  EXPECT_EQ(requests[1].authorization, "");
  // gpt-image-1 takes no response_format, so that field must be missing, and "low" is sent as
  // "medium".
  EXPECT_EQ(requests[1].body,
            (Json{{"model", "gpt-image-1"}, {"n", 4}, {"prompt", ""}, {"quality", "medium"}, {"size", "1024x1024"}}));
}

// Text and fractions are not converted; they give the default of 1. The last value is 2^64 - 1,
// too large for a signed 64-bit integer, and it also gives 1 rather than the upper bound of 4.
TEST(OpenAiImageRequests, CountIsAClampedInteger) {
  for (const auto& [count, n] : std::vector<std::pair<Json, int>>{
           {Json(0), 1}, {Json(-3), 1}, {Json("2"), 1}, {Json(2.5), 1}, {Json(3), 3}, {Json(18446744073709551615ull), 1}}) {
    EXPECT_EQ(read_image_generation_request(Json{{"count", count}}).count, n) << count;
  }
}

TEST(OpenAiImageRequests, GatewayAndJsonReferencesUseTheCompatibleBody) {
  testing::TempHome home;
  const fs::path picture = home.root() / "ref.png";
  // The temporary stream closes at the end of this statement, so the picture is completely on disk
  // before a request reads it.
  std::ofstream(picture, std::ios::binary) << testing_support::kPngBytes;
  testing_support::ScopedLocalMediaRoots roots({home.root()});
  ImageProviderStub provider;
  // Endpoint tests are text containment, so the gateway host may sit in the path.
  const std::string gateway = provider.url("/api.vantor.invalid/vantor/v1");
  ASSERT_TRUE(run_openai_image_request(gateway, "k", "m", read_image_generation_request(Json{{"prompt", "p"}})));
  ASSERT_TRUE(run_openai_image_request(gateway, "k", "m",
                                       read_image_generation_request(Json{{"referenceImages", {picture.string(), "https://r.example/2.png"}}})));
  // A compatible service given references under "images", even in an edit mode.
  ASSERT_TRUE(run_openai_image_request(provider.url("/v1"), "k", "m",
                                       read_image_generation_request(Json{{"images", {"https://r.example/1.png"}}, {"generationMode", "reference-guided"}})));

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api.vantor.invalid/vantor/v1/images/generations");
  // The compatible body carries the ratio and resolution next to the usual fields, and it sends
  // response_format for a model name the strict rules do not list.
  EXPECT_EQ(requests[0].body, (Json{{"aspectRatio", "1:1"},
                                    {"model", "m"},
                                    {"n", 1},
                                    {"prompt", "p"},
                                    {"quality", "medium"},
                                    {"resolution", "2K"},
                                    {"response_format", "b64_json"},
                                    {"size", "1024x1024"}}));
  // The remote service cannot open a local path, so the file is embedded as a data URL, while the
  // https reference is passed on as it is. The order of the references is kept.
  EXPECT_EQ(requests[1].body["images"], (Json{"data:image/png;base64," + encode_base64(testing_support::kPngBytes), "https://r.example/2.png"}));
  EXPECT_EQ(requests[2].path, "/v1/images/generations");
  // References under "images" keep the request on the JSON generation endpoint; in the next test
  // the same mode with "referenceImages" uploads to the edit endpoint. Braces around one string
  // build a list of one element here, not a plain string.
  EXPECT_EQ(requests[2].body["images"], Json{"https://r.example/1.png"});
}

TEST(OpenAiImageRequests, EditUploadsReferencesAndFallsBackOnceAfterServerErrors) {
  testing::TempHome home;
  ImageProviderStub provider;
  // The 502 is meant for the first attempt and the 200 for the second, so success proves that a
  // second request was made.
  provider.answer(502, R"({"error":{"message":"busy"}})");
  provider.answer(200, R"({"data":[{"b64_json":"QQ=="}]})");
  const Json payload = {{"referenceImages", {"data:image/png;base64,UE5H", "data:image/jpeg;base64,SlBH"}},
                        {"generationMode", "reference-guided"},
                        {"quality", "hd"}};
  // A trailing "/" after the edit path is neither kept nor doubled.
  auto answer = run_image_generation_request(provider.url("/v1/images/edits/"), "sk-e", "dall-e-2", "", "", read_image_generation_request(payload));
  ASSERT_TRUE(answer) << answer.error();

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/images/edits");
  EXPECT_EQ(image_stub_field_of(requests[0], "response_format"), "b64_json");
  // The second attempt drops response_format, which the first one sent, and keeps the size, the
  // key and the files.
  EXPECT_EQ(image_stub_field_of(requests[1], "response_format"), "<absent>");
  EXPECT_EQ(image_stub_field_of(requests[1], "quality"), "<absent>");  // dall-e-2 takes none
  EXPECT_EQ(image_stub_field_of(requests[1], "size"), "1024x1024");
  EXPECT_EQ(requests[1].authorization, "Bearer sk-e");
  ASSERT_EQ(requests[1].file_names.size(), 2u);
  // Both uploads need names of their own, and the extension follows the MIME type: image/jpeg
  // becomes ".jpg".
  EXPECT_NE(requests[1].file_names[0], requests[1].file_names[1]);
  EXPECT_TRUE(requests[1].file_names[1].ends_with(".jpg"));
  // The reference files are gone once the request has ended.
  for (const auto& entry : fs::directory_iterator(home.tmp())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("vantor-image-ref-")) << entry.path();
  }
}

TEST(OpenAiImageRequests, EditFailuresNameTheirCause) {
  testing::TempHome home;
  const Json payload = {{"referenceImages", {"data:image/png;base64,UE5H"}}, {"generationMode", "image-to-image"}};
  struct Case {
    int status;
    std::string body;
    std::string error_start;
    std::size_t attempts;
  };
  // A 404 is reported as missing support for reference images, a 400 joins the provider's code and
  // message, and a reply that is not JSON is quoted with its status. Unlike the 502 in the test
  // above, the 500 here leads to no second attempt.
  const Case cases[] = {
      {404, R"({"error":"nope"})", "当前图片源不支持参考图生图：", 1},
      {400, R"({"error":{"message":"bad size","code":"invalid"}})", "Image generation failed: HTTP 400 [code=invalid] bad size", 1},
      {500, "upstream exploded", "上游返回了非 JSON 响应：status=500 body=upstream exploded", 1},
  };
  for (const Case& c : cases) {
    // A new stub for each case starts with an empty log, so the attempt count covers that case
    // alone.
    ImageProviderStub provider;
    provider.answer(c.status, c.body);
    auto answer = run_openai_image_request(provider.url("/v1"), std::nullopt, "gpt-image-1", read_image_generation_request(payload));
    ASSERT_FALSE(answer) << c.status;
    EXPECT_TRUE(answer.error().message().starts_with(c.error_start)) << answer.error();
    EXPECT_EQ(provider.requests().size(), c.attempts) << c.status;
  }
}

TEST(OpenAiImageRequests, ErrorPreviewsAreCutAt3000Characters) {
  ImageProviderStub provider;
  provider.answer(500, Json{{"error", std::string(10000, 'e')}}.dump());
  // The capture has to exist before the request, since it is the trace of that call which is
  // searched below.
  testing::TransportTraceCapture trace;
  auto answer = run_openai_image_request(provider.url(), "plainsecretvalue", "m", read_image_generation_request(Json::object()));
  ASSERT_FALSE(answer);
  const auto previews = trace.matching("upstream_error_body_preview");
  ASSERT_FALSE(previews.empty());
  // The dumped body is 10 characters of {"error":" plus 10000 letters plus 2 closing characters,
  // 10012 in total. Keeping 3000 leaves the 7012 named in the marker.
  EXPECT_NE(previews.back().find("...<truncated:7012>"), std::string::npos);
  // The key must not show up anywhere in the trace, not just in the preview.
  EXPECT_EQ(trace.all().find("plainsecretvalue"), std::string::npos);
}

TEST(ImageGenerationDispatch, TemplatesChooseTheirWireForm) {
  ImageProviderStub provider;
  // An unknown template with a Gemini-like provider: the OpenAI-style Gemini endpoint.
  ASSERT_TRUE(run_image_generation_request(provider.url("/v1beta/openai"), "k", "gemini-x", "My-Gemini", "", read_image_generation_request(Json::object())));
  // Jimeng on a bare host, a 4K resolution and references the text-to-image mode ignores.
  ASSERT_TRUE(run_image_generation_request(provider.url(), "k", "jm", "p", "jimeng-images",
                                           read_image_generation_request(Json{{"resolution", "4K"}, {"aspectRatio", "3:4"}, {"images", {"https://r.example/x.png"}}})));
  // "8K" has no native tier, so this request checks that the template still sends a usable
  // resolution.
  ASSERT_TRUE(run_image_generation_request(provider.url("/v1"), "k", "jm", "p", "jimeng-openai-wrapper",
                                           read_image_generation_request(Json{{"resolution", "8K"}, {"quality", "low"}, {"generationMode", "image-to-image"},
                                                {"referenceImages", {"https://r.example/y.png"}}})));
  ASSERT_TRUE(run_image_generation_request(provider.url(), "k", "sd", "p", "ark-seedream-native",
                                           read_image_generation_request(Json{{"generationMode", "image-to-image"}, {"referenceImages", {"data:image/png;base64,UE5H"}}})));

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/v1beta/openai/images/generations");
  EXPECT_EQ(requests[0].body["resolution"], "2K");  // the compatible body, no extra fields
  // A bare host gets "/v1" added, while the base that already ends in "/v1" leads to the same path
  // without repeating it.
  EXPECT_EQ(requests[1].path, "/v1/images/generations");
  // The ignored references still leave an empty "images" list in the body; the key is not dropped.
  EXPECT_EQ(requests[1].body["images"], Json::array());
  EXPECT_EQ(requests[1].body["ratio"], "3:4");
  EXPECT_EQ(requests[1].body["aspectRatio"], "3:4");
  // The tier is written in lower case here: "4K" is lowered to 2K and sent as "2k".
  EXPECT_EQ(requests[1].body["resolution"], "2k");
  EXPECT_EQ(requests[2].path, "/v1/images/generations");
  EXPECT_EQ(requests[2].body["resolution"], "2k");
  EXPECT_EQ(requests[2].body["images"], Json{"https://r.example/y.png"});
  // A reference that is already a data URL goes into the JSON body unchanged, with no file upload.
  EXPECT_EQ(requests[3].body["images"], Json{"data:image/png;base64,UE5H"});
}

TEST(ImageGenerationDispatch, MidjourneyProxySubmitsAndNamesAnErrorStatus) {
  ImageProviderStub provider;
  provider.answer(500, R"({"code":5,"description":"queue full"})");
  auto answer = run_image_generation_request(provider.url("/"), "mj-key", "mj", "", "midjourney-proxy",
                                             read_image_generation_request(Json{{"prompt", " castle "}}));
  // The numeric code 5 must appear as text in the error, and the provider's description must
  // survive somewhere after it.
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with("Image generation failed: HTTP 500 [code=5]")) << answer.error();
  EXPECT_NE(answer.error().message().find("queue full"), std::string::npos) << answer.error();
  const auto requests = provider.requests();
  // One recorded request shows that the 500 is not retried for this template.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/mj/submit/imagine");
  // The key travels in mj-api-secret and must not be sent as a bearer token as well. The brackets
  // come from the stub, not from the request.
  EXPECT_EQ(requests[0].mj_secret, "<mj-key>");
  EXPECT_EQ(requests[0].authorization, "");
  // The body holds the trimmed prompt alone, so the default quality, ratio and resolution must not
  // leak into it.
  EXPECT_EQ(requests[0].body, (Json{{"prompt", "castle"}}));
}

}  // namespace
}  // namespace vantor::media_generation
