/*
 * Runs a six-item image plan through a headless child process and follows it from the IPC request
 * to the saved records. The settings file has to be on disk before the child starts, since that is
 * how it learns the stub's endpoint. The test then checks the reply, the requests the stub saw,
 * the media catalog and, once the child has exited, the state file.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::generation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Parsing without exceptions turns a missing or broken file into a discarded value, so the
// caller's checks fail instead of the test throwing.
Json generation_headless_read(const fs::path& file) {
  std::ifstream in(file);
  return Json::parse(in, nullptr, false);
}

TEST(GenerationHeadless, ADirectSixItemPlanRunsInTwoWavesAndIsRecorded) {
  image_batch_testing::ImageBatchStub provider;
  // The first wave is in flight together; its second item finishes last.
  for (const char* item : {"item-1 ", "item-3 ", "item-4 "}) provider.delay(item, 250ms);
  // With 500 ms against 250 ms, item 2 ends after items 3 and 4, so the order of the assets below
  // cannot come from completion order.
  provider.delay("item-2 ", 500ms);
  vantor::testing::TempHome home;
  // The default workspace of the temporary home.
  const fs::path workspace = home.home() / ".vantor";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the whole file is
  // written before the child starts.
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.endpoint()},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();

  vantor::testing::HeadlessChild child(home);
  // The count of 2 conflicts with the plan on purpose; six assets are expected all the same.
  Json answer = child.request(1, "ipc_invoke",
                              Json{{"channel", "image-gen:generate"},
                                   {"payload",
                                    {{"runtimeBypass", true},
                                     {"imagePlanItems", image_batch_testing::six_plan_items()},
                                     {"planConfirmed", true},
                                     {"count", 2},
                                     {"projectId", "harbour"}}}},
                              60s);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& result = answer["ok"];
  EXPECT_EQ(result["kind"], "generated-images");
  ASSERT_EQ(result["assets"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(result["assets"][i]["title"], "Card " + std::to_string(i + 1));
    EXPECT_EQ(result["assets"][i]["mimeType"], "image/png");
  }

  // Four requests, then two once all four had ended; each asks for one image and
  // carries no plan.
  const auto seen = provider.seen();
  ASSERT_EQ(seen.size(), 6u);
  std::size_t second_wave = 0;
  for (const auto& request : seen) {
    EXPECT_EQ(request.body["n"], 1);
    EXPECT_FALSE(request.body.contains("imagePlanItems"));
    // Requests are sorted into waves by how many had ended when they arrived, so exactly two may
    // have seen four or more finished.
    if (request.finished_before_arrival >= 4) {
      ++second_wave;
    } else {
      EXPECT_LT(request.finished_before_arrival, 4);
    }
  }
  EXPECT_EQ(second_wave, 2u);

  const Json catalog = generation_headless_read(workspace / "media" / "catalog.json");
  EXPECT_EQ(catalog["assets"].size(), 6u);
  // The child must exit before the state file is read, so that its last save is in it.
  EXPECT_EQ(child.finish(30s), 0);

  const Json saved = generation_headless_read(state_file);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["mediaAssets"].size(), 6u);
  // The batch is recorded as a single work item that carries the number of images, not as six
  // separate ones.
  ASSERT_EQ(saved["workItems"].size(), 1u);
  EXPECT_EQ(saved["workItems"][0]["type"], "image-generation");
  EXPECT_EQ(saved["workItems"][0]["metadata"]["batchCount"], 6);
}

}  // namespace
}  // namespace vantor::commands::generation
