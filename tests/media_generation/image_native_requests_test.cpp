#include "media_generation/dashscope_images.h"
#include "media_generation/gemini_images.h"
#include "media_generation/image_generation.h"

#include <fstream>
#include <functional>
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

// One request as the native provider stub saw it.
struct NativeStubRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string authorization;
  std::string goog_key;  // "<absent>" when the header was not sent
  Json body;
};

// A Gemini or DashScope stand-in on 127.0.0.1: records every request and answers
// with the reply function (status and body text); by default 200 and an image.
class NativeImageStub {
 public:
  using Reply = std::function<std::pair<int, std::string>(const NativeStubRequest&, std::size_t index)>;

  explicit NativeImageStub(Reply reply = nullptr) : reply_(std::move(reply)) {
    stub_.server().set_keep_alive_max_count(1);
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard hold(guard_);
      NativeStubRequest seen;
      seen.method = req.method;
      seen.target = req.target;
      seen.authorization = req.get_header_value("Authorization");
      seen.goog_key = req.has_header("x-goog-api-key") ? req.get_header_value("x-goog-api-key") : "<absent>";
      seen.body = req.body.empty() ? Json() : Json::parse(req.body, nullptr, false);
      std::pair<int, std::string> answer{200, R"({"predictions":[{"bytesBase64Encoded":"QQ=="}]})"};
      if (reply_) answer = reply_(seen, requests_.size());
      requests_.push_back(std::move(seen));
      res.status = answer.first;
      res.set_content(answer.second, "application/json");
    };
    stub_.server().Post(R"(/.*)", handle);
    stub_.server().Get(R"(/.*)", handle);
    stub_.start();
  }

  std::string url(std::string_view path = "") const { return stub_.base_url() + std::string(path); }
  std::vector<NativeStubRequest> requests() {
    std::lock_guard hold(guard_);
    return requests_;
  }
  std::vector<std::string> targets() {
    std::vector<std::string> seen;
    for (const auto& request : requests()) seen.push_back(request.target);
    return seen;
  }

 private:
  Reply reply_;
  testing::StubServer stub_;
  std::mutex guard_;
  std::vector<NativeStubRequest> requests_;
};

constexpr std::string_view kGeminiPath = "/generativelanguage.googleapis.com/v1beta";

TEST(GeminiImageRequests, GenerateContentSendsReferencePartsAndTheKeyInAHeader) {
  testing::TempHome home;
  const fs::path picture = home.root() / "ref.png";
  std::ofstream(picture, std::ios::binary) << testing_support::kPngBytes;
  testing_support::ScopedLocalMediaRoots roots({home.root()});
  NativeImageStub provider;
  // Endpoint tests are text containment, so the Gemini host may sit in the path.
  const std::string endpoint = provider.url(kGeminiPath) + "/";
  const Json references = {"https://r.example/a.webp", picture.string(), "data:image/jpeg;base64," + encode_base64("JPG"),
                           std::string(200, 'A'), "https://r.example/5.png"};
  testing::TransportTraceCapture trace;
  auto answer = run_image_generation_request(endpoint, " g-secret-key ", "gemini-2.5-flash-image", "gemini",
                                             "gemini-openai-images",
                                             read_image_generation_request(Json{{"prompt", " a fox "}, {"generationMode", "image-to-image"},
                                                  {"referenceImages", references}, {"aspectRatio", "16:9"}}));
  ASSERT_TRUE(answer) << answer.error();
  // Without a generation mode the references are not read at all.
  ASSERT_TRUE(run_gemini_generate_content_request(endpoint, std::nullopt, "gemini-x",
                                                  read_image_generation_request(Json{{"referenceImages", references}, {"size", "1792x1024"}})));

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, std::string(kGeminiPath) + "/models/gemini-2.5-flash-image:generateContent");
  EXPECT_EQ(requests[0].goog_key, "g-secret-key");
  EXPECT_EQ(requests[0].authorization, "");
  const Json parts = {
      {{"fileData", {{"fileUri", "https://r.example/a.webp"}, {"mimeType", "image/png"}}}},
      {{"inlineData", {{"data", encode_base64(testing_support::kPngBytes)}, {"mimeType", "image/png"}}}},
      {{"inlineData", {{"data", encode_base64("JPG")}, {"mimeType", "image/jpeg"}}}},
      {{"text", "a fox"}},
  };
  EXPECT_EQ(requests[0].body,
            (Json{{"contents", {{{"parts", parts}, {"role", "user"}}}},
                  {"generationConfig",
                   {{"imageConfig", {{"aspectRatio", "16:9"}}}, {"responseModalities", {"TEXT", "IMAGE"}}}}}));
  EXPECT_EQ(requests[1].goog_key, "<absent>");
  EXPECT_EQ(requests[1].body["contents"][0]["parts"], Json::array({{{"text", ""}}}));
  // The aspect ratio comes from the request's option, which defaults to 1:1.
  EXPECT_EQ(requests[1].body["generationConfig"]["imageConfig"]["aspectRatio"], "1:1");
  EXPECT_EQ(trace.all().find("g-secret-key"), std::string::npos);
}

TEST(GeminiImageRequests, ImagenBodyAndErrorStatuses) {
  NativeImageStub provider([](const NativeStubRequest&, std::size_t index) -> std::pair<int, std::string> {
    if (index == 0) return {400, R"({"error":{"code":400,"message":"bad prompt"}})"};
    return {200, "{}"};
  });
  const std::string endpoint = provider.url(kGeminiPath);
  testing::TransportTraceCapture trace;
  auto rejected = run_image_generation_request(endpoint, "imagen-key-123", "imagen/4", "", "gemini-imagen-native",
                                               read_image_generation_request(Json{{"prompt", "p"}, {"count", 9}, {"resolution", "720p"},
                                                    {"aspectRatio", "9 : 16"}}));
  // An error status is an error, with Google's status and message, never an answer.
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().message().starts_with("Image generation failed: HTTP 400 [code=400] bad prompt"))
      << rejected.error();
  EXPECT_EQ(trace.all().find("imagen-key-123"), std::string::npos);

  struct Case {
    Json payload;
    std::string image_size;
    int sample_count;
  };
  const Case cases[] = {
      {Json{{"resolution", "4K"}, {"count", 0}}, "2K", 1},
      {Json::object(), "2K", 1},
      {Json{{"resolution", "8K"}, {"quality", "hd"}, {"count", "3"}}, "2K", 1},
      {Json{{"resolution", "8K"}, {"quality", "low"}, {"count", 2}}, "1K", 2},
  };
  for (const Case& c : cases) ASSERT_TRUE(run_gemini_imagen_request(endpoint, std::nullopt, "imagen-4", read_image_generation_request(c.payload)));

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, std::string(kGeminiPath) + "/models/imagen%2F4:predict");
  EXPECT_EQ(requests[0].goog_key, "imagen-key-123");
  EXPECT_EQ(requests[0].body, (Json{{"instances", {{{"prompt", "p"}}}},
                                    {"parameters", {{"aspectRatio", "9:16"}, {"imageSize", "1K"}, {"sampleCount", 4}}}}));
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Json& parameters = requests[index + 1].body["parameters"];
    EXPECT_EQ(parameters["imageSize"], cases[index].image_size) << cases[index].payload;
    EXPECT_EQ(parameters["sampleCount"], cases[index].sample_count) << cases[index].payload;
    EXPECT_EQ(requests[index + 1].goog_key, "<absent>");
  }
}

TEST(GeminiImageRequests, TemplatesPickTheNativeMethod) {
  NativeImageStub provider;
  const std::string endpoint = provider.url(kGeminiPath);
  for (const auto& [model, template_name] : std::vector<std::pair<std::string, std::string>>{
           {"imagen-3", "gemini-openai-images"},
           {"gemini-2", "gemini-openai-images"},
           {"Gemini-2", "gemini-imagen-native"},
           {"imagen-3", "gemini-imagen-native"},
           {"imagen-3", "gemini-generate-content"}}) {
    ASSERT_TRUE(run_image_generation_request(endpoint, "k", model, "", template_name, read_image_generation_request(Json::object()))) << model;
  }
  const auto targets = provider.targets();
  ASSERT_EQ(targets.size(), 5u);
  EXPECT_TRUE(targets[0].ends_with("/imagen-3:predict"));
  EXPECT_TRUE(targets[1].ends_with("/gemini-2:generateContent"));
  EXPECT_TRUE(targets[2].ends_with("/Gemini-2:generateContent"));
  EXPECT_TRUE(targets[3].ends_with("/imagen-3:predict"));
  EXPECT_TRUE(targets[4].ends_with("/imagen-3:generateContent"));
}

TEST(GeminiImageRequests, AspectRatioMapping) {
  EXPECT_EQ(map_aspect_ratio_to_gemini(" 4:3 ", "1024x1024"), "4:3");
  EXPECT_EQ(map_aspect_ratio_to_gemini("", "1792x1024"), "16:9");
  EXPECT_EQ(map_aspect_ratio_to_gemini("  ", "1200x1000"), std::nullopt);
  EXPECT_EQ(map_aspect_ratio_to_gemini("2:3", std::nullopt), std::nullopt);
}

TEST(GeminiImageRequests, PrivateFilesAreNeverSentAsReferences) {
  testing::TempHome home;
  const fs::path secret = home.home() / ".ssh" / "id_rsa";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "-----BEGIN OPENSSH PRIVATE KEY-----";
  testing_support::ScopedLocalMediaRoots roots({home.root() / "workspace"});
  NativeImageStub provider;
  auto answer = run_gemini_generate_content_request(
      provider.url(kGeminiPath), "k", "gemini-x",
      read_image_generation_request(Json{{"generationMode", "reference-guided"}, {"referenceImages", {"~/.ssh/id_rsa", secret.string()}}}));
  ASSERT_FALSE(answer);
  // "~" is no home folder to the path rules: that one is simply missing.
  EXPECT_NE(answer.error().message().find("No such file"), std::string::npos) << answer.error();
  auto direct = run_gemini_generate_content_request(
      provider.url(kGeminiPath), "k", "gemini-x",
      read_image_generation_request(Json{{"generationMode", "reference-guided"}, {"referenceImages", {secret.string()}}}));
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().message().starts_with("本地文件不在工作区或应用数据目录内")) << direct.error();
  EXPECT_TRUE(provider.requests().empty());
}

TEST(DashScopeImageRequests, BaseEndpointFromAnyConfiguredForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://dash.example/compatible-mode/v1/", "https://dash.example"},
      {" https://dash.example/proxy/api/v1?x=1#top ", "https://dash.example/proxy"},
      {"https://dash.example/custom/", "https://dash.example/custom"},
      {"https://dash.example/v1beta", "https://dash.example"},
      // The port stays: the tasks of a service are answered where the service is.
      {"https://user@dash.example:8443/api/v1/services/aigc/text2image/image-synthesis", "https://dash.example:8443"},
      {"https://dash.example/api/v1/tasks/t-1", "https://dash.example"},
      {"dash.example/compatible-mode/v1", "dash.example"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [endpoint, base] : cases) EXPECT_EQ(normalize_dashscope_base_endpoint(endpoint), base) << endpoint;
}

constexpr std::string_view kImageGeneration = "/api/v1/services/aigc/image-generation/generation";
constexpr std::string_view kMultimodal = "/api/v1/services/aigc/multimodal-generation/generation";
constexpr std::string_view kImage2Image = "/api/v1/services/aigc/image2image/image-synthesis";
constexpr std::string_view kText2Image = "/api/v1/services/aigc/text2image/image-synthesis";

constexpr DashScopeTaskWait kQuickWait{300, std::chrono::milliseconds(1)};

// A DashScope that never answers in JSON, so every candidate and body is tried.
NativeImageStub::Reply dashscope_garbage() {
  return [](const NativeStubRequest&, std::size_t) { return std::pair<int, std::string>{502, "<html>bad gateway</html>"}; };
}

TEST(DashScopeImageRequests, CandidatesFollowModelAndReferences) {
  struct Case {
    std::string endpoint_path;
    std::string model;
    Json payload;
    std::vector<std::string_view> paths;
  };
  const std::vector<Case> cases = {
      {"/compatible-mode/v1", "wanx-v1", Json::object(), {kImageGeneration, kText2Image, kMultimodal, kMultimodal}},
      {"", " Wan2.6-T2I ", Json::object(), {kImageGeneration, kMultimodal, kMultimodal}},
      {"", "wan2.6-t2i", Json{{"referenceImages", {"https://r.example/1.png"}}},
       {kImageGeneration, kMultimodal, kMultimodal, kImage2Image}},
      {"", "wanx", Json{{"generationMode", "image-to-image"}},
       {kImageGeneration, kImage2Image, kMultimodal, kMultimodal, kText2Image}},
      {"", "wanx", Json{{"generationMode", "Image-To-Image"}}, {kImageGeneration, kText2Image, kMultimodal, kMultimodal}},
      // A configured service URL comes first; its twin built from the base is dropped.
      {std::string(kText2Image), "wanx", Json::object(), {kText2Image, kImageGeneration, kMultimodal, kMultimodal}},
  };
  for (const Case& c : cases) {
    NativeImageStub provider(dashscope_garbage());
    auto answer = run_dashscope_image_request(provider.url(c.endpoint_path), "dk", c.model, read_image_generation_request(c.payload), kQuickWait);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "DashScope image generation failed");
    EXPECT_EQ(provider.targets(), std::vector<std::string>(c.paths.begin(), c.paths.end())) << c.model << c.payload;
  }
}

TEST(DashScopeImageRequests, EachServiceGetsItsBody) {
  const Json six = {"https://r.example/1.png", "https://r.example/2.png", "https://r.example/3.png",
                    "https://r.example/4.png", "https://r.example/5.png", "https://r.example/6.png"};
  NativeImageStub provider(dashscope_garbage());
  ASSERT_FALSE(run_dashscope_image_request(provider.url(), "dk", "wanx",
                                           read_image_generation_request(Json{{"prompt", " hills "}, {"count", 2}, {"referenceImages", six},
                                                {"aspectRatio", "9:16"}}),
                                           kQuickWait));
  ASSERT_FALSE(run_dashscope_image_request(provider.url(), "dk", "wanx",
                                           read_image_generation_request(Json{{"prompt", "sea"}, {"count", 9}, {"size", "1280x720"}}), kQuickWait));
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 9u);
  const Json four = {"https://r.example/1.png", "https://r.example/2.png", "https://r.example/3.png",
                     "https://r.example/4.png"};
  // With references: image-generation, image2image, multimodal (two bodies), text2image.
  EXPECT_EQ(requests[0].authorization, "Bearer dk");
  EXPECT_EQ(requests[0].body,
            (Json{{"input",
                   {{"messages",
                     {{{"content",
                        {{{"text", "hills"}},
                         {{"image", four[0]}},
                         {{"image", four[1]}},
                         {{"image", four[2]}},
                         {{"image", four[3]}}}},
                       {"role", "user"}}}}}},
                  {"model", "wanx"},
                  {"parameters", {{"enable_interleave", false}, {"max_images", nullptr}, {"n", 2}, {"size", "1152*2048"}}}}));
  EXPECT_EQ(requests[1].body["input"], (Json{{"images", {four[0], four[1]}}, {"prompt", "hills"}}));
  EXPECT_EQ(requests[1].body["parameters"], (Json{{"n", 2}, {"size", "1152*2048"}}));
  EXPECT_EQ(requests[2].body["input"]["messages"][0]["content"].back(), (Json{{"text", "hills"}}));
  EXPECT_EQ(requests[2].body["input"]["messages"][0]["content"][0], (Json{{"image", four[0]}}));
  EXPECT_EQ(requests[2].body["parameters"], (Json{{"enable_interleave", false}, {"n", 2}, {"size", "1152*2048"}}));
  EXPECT_EQ(requests[3].body["input"], requests[2].body["input"]);
  EXPECT_EQ(requests[3].body["parameters"], (Json{{"enable_interleave", true}, {"size", "1152*2048"}}));
  EXPECT_EQ(requests[4].body["input"], (Json{{"prompt", "hills"}}));
  // Without references: image-generation asks for interleaved images, and an explicit size.
  EXPECT_EQ(requests[5].body["parameters"],
            (Json{{"enable_interleave", true}, {"max_images", 4}, {"n", nullptr}, {"size", "1280*720"}}));
  EXPECT_EQ(requests[5].body["input"]["messages"][0]["content"], Json::array({{{"text", "sea"}}}));
}

TEST(DashScopeImageRequests, AnAnswerWithoutTaskEndsTheSearch) {
  {
    // An error status ends the search as an error naming DashScope's code and message.
    NativeImageStub provider([](const NativeStubRequest&, std::size_t) {
      return std::pair<int, std::string>{400, R"({"code":"InvalidParameter","message":"bad size"})"};
    });
    auto refused = run_dashscope_image_request(provider.url(), "dk", "wanx", read_image_generation_request(Json::object()), kQuickWait);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().message().starts_with("DashScope image generation failed: HTTP 400 [code=InvalidParameter] bad size"))
        << refused.error();
    EXPECT_EQ(provider.requests().size(), 1u);
  }
  const std::vector<std::pair<int, std::string>> answers = {
      {200, R"({"output":{"choices":[{"image":"https://img.example/1.png"}]}})"},
      {200, R"({"output":{"task_id":42}})"},
  };
  for (const auto& [status, text] : answers) {
    NativeImageStub provider([&](const NativeStubRequest&, std::size_t) { return std::pair<int, std::string>{status, text}; });
    auto answer = run_dashscope_image_request(provider.url(), "dk", "wanx", read_image_generation_request(Json::object()), kQuickWait);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::parse(text));
    EXPECT_EQ(provider.requests().size(), 1u) << text;
  }
}

TEST(DashScopeImageRequests, TaskIsQueriedUntilItSucceeds) {
  const std::vector<std::string> statuses = {R"({"output":{"task_status":"PENDING"}})",
                                             R"({"output":{"task_status":null,"status":"SUCCEEDED"}})",
                                             R"({"output":{"task_status":"RUNNING"}})",
                                             R"({"output":{"task_status":"SUCCEEDED","results":[{"url":"https://img.example/a.png"}]}})"};
  NativeImageStub provider([&](const NativeStubRequest& request, std::size_t index) -> std::pair<int, std::string> {
    if (request.method == "POST") return {200, R"({"output":{"task_id":"a b/c","task_status":"PENDING"}})"};
    return {200, statuses[std::min(index - 1, statuses.size() - 1)]};
  });
  auto answer = run_dashscope_image_request(provider.url("/compatible-mode/v1"), "dk", "wanx", read_image_generation_request(Json{{"prompt", "p"}}),
                                            kQuickWait);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["output"]["results"][0]["url"], "https://img.example/a.png");
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t index = 1; index < requests.size(); ++index) {
    EXPECT_EQ(requests[index].method, "GET");
    EXPECT_EQ(requests[index].target, "/api/v1/tasks/a%20b%2Fc");
    EXPECT_EQ(requests[index].authorization, "Bearer dk");
  }
}

TEST(DashScopeImageRequests, FailedTasksAndTimeOuts) {
  struct Case {
    std::string task_answer;
    std::string error;
  };
  const Case cases[] = {
      {R"({"output":{"task_status":"FAILED","message":" quota exceeded ","code":"Throttling"}})",
       "DashScope task failed: quota exceeded"},
      {R"({"output":{"task_status":"FAILED","code":"DataInspectionFailed"}})", "DashScope task failed: DataInspectionFailed"},
      {R"({"output":{"task_status":"FAILED","message":null},"message":"top"})", "DashScope task failed"},
      {R"({"output":{"task_status":"Canceled"}})", "DashScope task failed"},
      {R"({"status":"error-but-done"})", "DashScope task failed"},
      {R"({"output":{"task_status":"RUNNING"}})", "DashScope task timeout after 3ms"},
      {"not json", "DashScope task timeout after 3ms"},
  };
  for (const Case& c : cases) {
    NativeImageStub provider([&](const NativeStubRequest& request, std::size_t) -> std::pair<int, std::string> {
      if (request.method == "POST") return {200, R"({"task_id":"t1"})"};
      return {200, c.task_answer};
    });
    auto answer = run_dashscope_image_request(provider.url(), "dk", "wanx", read_image_generation_request(Json::object()),
                                              DashScopeTaskWait{3, std::chrono::milliseconds(1)});
    ASSERT_FALSE(answer) << c.task_answer;
    EXPECT_EQ(answer.error().message(), c.error);
    const auto targets = provider.targets();
    EXPECT_EQ(targets.back(), "/api/v1/tasks/t1");
  }
}

TEST(DashScopeImageRequests, UnreadableReferenceSendsNothing) {
  testing::TempHome home;
  NativeImageStub provider;
  auto answer = run_image_generation_request(provider.url(), "dk", "wanx", "dashscope", "dashscope-wan-native",
                                             read_image_generation_request(Json{{"referenceImages", {"file://" + (home.root() / "gone.png").string()}}}));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with("本地图片不存在或无法读取: ")) << answer.error();
  EXPECT_TRUE(provider.requests().empty());
}

}  // namespace
}  // namespace vantor::media_generation
