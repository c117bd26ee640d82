// The image and video submit channels take the request as its caller's own content:
// the workflow tool hands the model's arguments on as they stand, so a key the queue
// does not read is kept with the job's request for the workers and the provider, not
// refused; the page's shapes are queued as they were.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::generation_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GenerationRequestsHeadless, SubmitsKeepTheKeysTheQueueDoesNotRead) {
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / ".vantor");
  // Nothing listens there: the jobs are accepted and then fail in the background.
  std::ofstream(state_file) << Json{{"settings",
                                     {{"ai_model_defaults_initialized_at", "1"},
                                      {"image_endpoint", "http://127.0.0.1:9/v1"},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"},
                                      {"video_endpoint", "http://127.0.0.1:9/v1"},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto stored_request = [&](const Json& submitted) {
    const std::string job = submitted.value("ok", Json::object()).value("jobId", "");
    EXPECT_FALSE(job.empty()) << submitted;
    return invoke("generation:get-job", {{"jobId", job}}).value("ok", Json::object()).value("request", Json());
  };

  // The page's shapes.
  const Json image = invoke("generation:submit-image", {{"prompt", "海边的灯塔"}, {"aspectRatio", "16:9"}});
  EXPECT_EQ(image.value("ok", Json::object()).value("kind", ""), "image") << image;
  const Json video = invoke("generation:submit-video", {{"prompt", "浪花"}, {"durationSeconds", 5}, {"model", "video-model"}});
  EXPECT_EQ(video.value("ok", Json::object()).value("kind", ""), "video") << video;

  // The workflow tool's: the model's own arguments beside the members the queue reads.
  const Json tool{{"prompt", "海边的灯塔"},   {"style", "水彩"},      {"negativePrompt", "文字"},
                  {"waitForCompletion", false}, {"source", "tool"},     {"sessionId", "s1"},
                  {"toolCallId", "call-1"},     {"toolName", "workflow"}};
  const Json kept = stored_request(invoke("generation:submit-image", tool));
  EXPECT_EQ(kept.value("style", ""), "水彩") << kept;
  EXPECT_EQ(kept.value("negativePrompt", ""), "文字") << kept;
  Json camera = tool;
  camera["cameraMotion"] = "推镜";
  EXPECT_EQ(stored_request(invoke("generation:submit-video", camera)).value("cameraMotion", ""), "推镜");
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::generation_requests_headless
