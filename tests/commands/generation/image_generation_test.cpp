/*
 * Drives image generation from a JSON request to the files on disk, with a loopback provider, with
 * a failing one, or with no provider at all. The first tests cover the parsing helpers, which read
 * the request's fields and pick the image node from a provider's answer. The rest call
 * generate_image_assets on a fresh temporary workspace and compare the returned records, the
 * number of files written and the requests the stub saw. Plain requests repeat one prompt by
 * count, while plans run their items in waves of four and return them in plan order.
 */
#include "commands/generation/image_generation.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::commands::generation {
namespace {

namespace fs = std::filesystem;
using image_batch_testing::ImageBatchStub;
using image_batch_testing::six_plan_items;

// A workspace, with an image route to the stub when one is given.
struct ImageGenerationWorld {
  // Without a provider the three image settings stay out of the store, which is what the tests
  // mean by having no route. The store must be filled before it is moved into the state.
  explicit ImageGenerationWorld(const ImageBatchStub* provider = nullptr) {
    store::AppStore store{};
    store.active_space_id = "default";
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    if (provider != nullptr) {
      store.settings["image_endpoint"] = provider->endpoint();
      store.settings["image_model"] = "gpt-image-1";
      store.settings["image_api_key"] = "sk-image";
    }
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  fs::path generated() const { return home.home() / "ws" / "media" / "generated"; }
  // The folder does not exist until something is written, and a directory_iterator on a missing
  // path throws, hence the early zero. Entries are counted by name, so two images saved under one
  // name would count once.
  std::size_t files_written() const {
    if (!fs::exists(generated())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(generated()), fs::directory_iterator()));
  }

  // Members are destroyed in reverse order, so the state is released before the home its paths
  // point into.
  testing::TempHome home;
  std::shared_ptr<AppState> state;
};

// Each value is the first of its spellings that holds a non-blank text, trimmed; other
// kinds are passed over, as the request is the caller's own content.
TEST(ImageGenerationFields, TheFirstNonBlankTextOfASpellingWins) {
  // The aspect ratio passes over the number 5 and the blank text and takes " 16:9 " trimmed. The
  // size stops at "later" and never gets to imageSize.
  const ImageRequestFields fields = read_image_request_fields(
      Json{{"aspectRatio", 5}, {"aspect_ratio", "  "}, {"ratio", " 16:9 "}, {"size", "later"}, {"imageSize", "x"},
           {"compiledPrompt", " "}, {"prompt", " 海边 "}, {"referenceImages", Json::array({"a", "b"})}});
  EXPECT_EQ(fields.request.aspect_ratio, std::optional<std::string>("16:9"));
  EXPECT_EQ(fields.request.size, std::optional<std::string>("later"));
  EXPECT_EQ(fields.request.prompt, std::optional<std::string>("海边"));
  EXPECT_EQ(fields.request.quality, std::nullopt);
  // Reference images are counted on their own; having two of them does not move the mode away from
  // text-to-image.
  EXPECT_EQ(fields.reference_count, 2u);
  EXPECT_EQ(fields.generation_mode, "text-to-image");
  // A payload that is bare text is not read as a prompt; it has no keys, so the field stays empty.
  EXPECT_EQ(read_image_request_fields(Json("prompt")).request.prompt, std::nullopt);
}

TEST(ImageGenerationNode, TheImageNodeIsPickedByTheFirstKeyPresent) {
  const Json first{{"b64_json", "x"}};
  struct Case {
    Json answer;
    Json node;
  };
  // Keys are tried in the order data, result, output, predictions. A data list yields its first
  // element, and an empty list or a non-list is passed over. For the later keys presence is
  // enough: a null result still wins over output 2. Their value is returned whole, so predictions
  // [1] stays a list. An answer with none of these keys is itself the node.
  const std::vector<Case> cases = {
      {Json{{"data", {first, Json{{"b64_json", "y"}}}}, {"result", 1}}, first},
      {Json{{"data", Json::array()}, {"result", nullptr}, {"output", 2}}, nullptr},
      {Json{{"data", "not a list"}, {"output", 2}, {"predictions", 3}}, 2},
      {Json{{"predictions", {1}}}, Json{1}},
      {Json{{"url", "u"}}, Json{{"url", "u"}}},
      {Json("raw"), Json("raw")},
  };
  for (const auto& c : cases) EXPECT_EQ(image_node_of_answer(c.answer), c.node) << c.answer.dump();
}

TEST(ImageGenerationPlain, CountIsAnIntegerFromOneToFourAndAPlanNeedsTwoUsableItems) {
  struct Case {
    Json payload;
    std::size_t images;
  };
  const Json usable{{"compiledPrompt", "one"}};
  const Json unusable{{"title", "no visual"}};
  // Counts below one, fractions, text and booleans all mean one image, and 9 is capped at 4. The
  // largest unsigned 64-bit number also gives one, as it does not fit a signed integer. A plan
  // that is no list or has no usable item leaves the count in force. One usable item makes one
  // image in spite of count 3, and two usable items make two in spite of count 1.
  const std::vector<Case> cases = {
      {Json::object(), 1},
      {Json{{"count", 0}}, 1},
      {Json{{"count", -3}}, 1},
      {Json{{"count", 2.5}}, 1},
      {Json{{"count", "2"}}, 1},
      {Json{{"count", true}}, 1},
      {Json{{"count", 18446744073709551615ull}}, 1},
      {Json{{"count", 3}}, 3},
      {Json{{"count", 9}}, 4},
      {Json{{"count", 2}, {"imagePlanItems", "not a list"}}, 2},
      {Json{{"count", 2}, {"imagePlanItems", {unusable, unusable}}}, 2},
      {Json{{"count", 3}, {"imagePlanItems", {usable, unusable}}}, 1},
      {Json{{"count", 1}, {"imagePlanItems", {usable, unusable, usable}}}, 2},
  };
  for (const auto& c : cases) {
    // A new workspace for each row keeps the file count from including images of the rows before
    // it.
    ImageGenerationWorld world;
    Json payload = c.payload;
    // No route is configured here, so without this flag the call would return an error instead of
    // placeholders.
    payload["allowPlaceholderFallback"] = true;
    payload["prompt"] = "the request's own prompt";
    auto result = generate_image_assets(*world.state, payload);
    ASSERT_TRUE(result) << c.payload.dump() << " " << result.error();
    EXPECT_EQ(result->assets.size(), c.images) << c.payload.dump();
    EXPECT_FALSE(result->used_configured_endpoint);
    EXPECT_EQ(world.files_written(), c.images) << c.payload.dump();
  }
}

TEST(ImageGenerationPlain, WithoutARouteOrFallbackNothingIsWritten) {
  // The null entry stands for a plain request and the array for a two-item plan; both must be
  // turned down with the same message.
  for (const Json& plan : {Json(), Json::array({Json{{"compiledPrompt", "a"}}, Json{{"compiledPrompt", "b"}}})}) {
    ImageGenerationWorld world;
    // The fallback needs a JSON boolean. The text "true" does not switch it on, so the call fails
    // here.
    Json payload{{"prompt", "p"}, {"allowPlaceholderFallback", "true"}};
    if (!plan.is_null()) payload["imagePlanItems"] = plan;
    auto result = generate_image_assets(*world.state, payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "图片生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。");
    EXPECT_EQ(world.files_written(), 0u);
  }
}

TEST(ImageGenerationPlain, PlaceholdersAreStoredAsSvgAndNeverPassForPng) {
  ImageGenerationWorld world;
  auto result = generate_image_assets(
      *world.state, Json{{"prompt", "a lighthouse"}, {"title", "Spring"}, {"count", 3},
                         {"projectId", " p-1 "}, {"allowPlaceholderFallback", true}});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->assets.size(), 3u);
  EXPECT_EQ(result->title, std::optional<std::string>("Spring"));
  EXPECT_EQ(result->prompt, std::optional<std::string>("a lighthouse"));
  EXPECT_EQ(result->project_id, std::optional<std::string>("p-1"));
  for (std::size_t i = 0; i < 3; ++i) {
    const store::MediaAssetRecord& asset = result->assets[i];
    // With more than one image the shared title gets a number counted from 1, so "Spring" becomes
    // "Spring 1" to "Spring 3".
    EXPECT_EQ(asset.title, std::optional<std::string>("Spring " + std::to_string(i + 1)));
    EXPECT_EQ(asset.mime_type, std::optional<std::string>("image/svg+xml"));
    EXPECT_EQ(asset.placeholder, std::optional<bool>(true));
    // The path is optional and the next line dereferences it, so a missing one has to end the test
    // here.
    ASSERT_TRUE(asset.relative_path);
    EXPECT_TRUE(asset.relative_path->ends_with(".svg")) << *asset.relative_path;
    EXPECT_EQ(asset.project_id, std::optional<std::string>("p-1"));
  }
  // Three turns, three names: nothing overwrote anything.
  EXPECT_EQ(world.files_written(), 3u);
}

TEST(ImageGenerationPlain, AFailedProviderCallFallsBackButTheRouteStillCounts) {
  ImageBatchStub provider;
  // Only prompts containing "broken" get the 500, so one stub can serve both the failing and the
  // working calls below.
  provider.answer("broken", 500, R"({"error":"down"})");
  ImageGenerationWorld world(&provider);
  auto fallback = generate_image_assets(*world.state,
                                        Json{{"prompt", "broken"}, {"count", 2}, {"allowPlaceholderFallback", true}});
  ASSERT_TRUE(fallback) << fallback.error();
  // The flag tells that a route was configured and tried, not that the images came from it: both
  // assets here are placeholders.
  EXPECT_TRUE(fallback->used_configured_endpoint);
  ASSERT_EQ(fallback->assets.size(), 2u);
  EXPECT_EQ(fallback->assets[0].placeholder, std::optional<bool>(true));

  // The same failure without the fallback flag surfaces as an error, with the request failure
  // prefix in front.
  auto strict = generate_image_assets(*world.state, Json{{"prompt", "broken"}});
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message().starts_with("图片生成请求失败：")) << strict.error();

  // Each call of a plain request asks for the one image that is kept of its answer.
  auto made = generate_image_assets(*world.state, Json{{"prompt", "fine"}, {"count", 2}, {"title", "T"}});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->assets.size(), 2u);
  EXPECT_EQ(made->assets[1].mime_type, std::optional<std::string>("image/png"));
  EXPECT_EQ(made->assets[1].title, std::optional<std::string>("T 2"));
  EXPECT_FALSE(made->assets[1].provider);  // the request named none
  // The list also holds the earlier "broken" requests, so only its last entry is sure to belong to
  // the "fine" call.
  const auto seen = provider.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().body["n"], 1);
  EXPECT_EQ(seen.back().body["prompt"], "fine");
}

TEST(ImageGenerationPlanned, SixItemsRunAsWavesOfFourAndTwoAndComeBackInPlanOrder) {
  ImageBatchStub provider;
  // The first item of each wave finishes last, so completion order differs from plan
  // order; the whole first wave is slow enough to be in flight together.
  provider.delay("item-1 ", std::chrono::milliseconds(500));
  for (const char* item : {"item-2 ", "item-3 ", "item-4 "}) provider.delay(item, std::chrono::milliseconds(250));
  // Item 6 has no delay, so it ends before item 5 and the second wave also completes out of plan
  // order.
  provider.delay("item-5 ", std::chrono::milliseconds(300));
  ImageGenerationWorld world(&provider);
  // The count of 4 is there to be overruled: the plan has six usable items and six assets must
  // come back.
  auto result = generate_image_assets(*world.state, Json{{"imagePlanItems", six_plan_items()},
                                                         {"count", 4},
                                                         {"planConfirmed", true},
                                                         {"sharedStyleGuide", "ink"},
                                                         {"title", "Harbour"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->used_configured_endpoint);
  ASSERT_EQ(result->assets.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(result->assets[i].title, std::optional<std::string>("Card " + std::to_string(i + 1)));
    EXPECT_EQ(result->assets[i].prompt, std::optional<std::string>("item-" + std::to_string(i + 1) + " a quiet harbour"));
    EXPECT_EQ(result->assets[i].model, std::optional<std::string>("gpt-image-1"));
    // The file name ends in the item's place in the plan, not in the order of completion or the
    // place within its wave. Item 5 ends in "-5.png" although it is the first of its wave.
    EXPECT_TRUE(result->assets[i].relative_path->ends_with("-" + std::to_string(i + 1) + ".png"));
  }

  const auto seen = provider.seen();
  ASSERT_EQ(seen.size(), 6u);
  int first_wave = 0;
  int most_in_flight = 0;
  for (const auto& request : seen) {
    EXPECT_EQ(request.body["n"], 1);
    // The waves are told apart by prompt, since requests of one wave may arrive in any order.
    const std::string prompt = request.body["prompt"];
    const bool second_wave = prompt.starts_with("item-5 ") || prompt.starts_with("item-6 ");
    if (second_wave) {
      // Nothing of the second wave starts before the whole first wave has ended.
      EXPECT_GE(request.finished_before_arrival, 4) << prompt;
    } else {
      ++first_wave;
      EXPECT_LT(request.finished_before_arrival, 4) << prompt;
      // The stub reads the counter before adding the new request, so a value of 3 means four at
      // once, and 1 already proves an overlap.
      most_in_flight = std::max(most_in_flight, request.in_flight_on_arrival);
    }
    // Never more than four at once.
    EXPECT_LE(request.in_flight_on_arrival, 3);
  }
  EXPECT_EQ(first_wave, 4);
  EXPECT_GE(most_in_flight, 1);  // the first wave ran side by side
}

TEST(ImageGenerationPlanned, AFailedItemEndsTheCallAfterItsWaveAndLaterWavesNeverStart) {
  ImageBatchStub provider;
  // Two items of the first wave fail in different ways: item 2 at the request, and item 3 with a
  // 200 that carries no image. The delay makes item 3 fail later, and the strict call reports item
  // 2.
  provider.answer("item-2 ", 500, R"({"error":"busy"})");
  provider.answer("item-3 ", 200, R"({"data":[{"note":"nothing here"}]})");
  provider.delay("item-3 ", std::chrono::milliseconds(300));
  ImageGenerationWorld world(&provider);
  auto strict = generate_image_assets(*world.state, Json{{"imagePlanItems", six_plan_items()}});
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message().starts_with("图片 2 生成请求失败：")) << strict.error();
  // Four requests are the whole first wave; items 5 and 6 were never sent.
  EXPECT_EQ(provider.seen().size(), 4u);
  EXPECT_EQ(world.files_written(), 2u);  // items 1 and 4 still wrote theirs

  // With the fallback the failed request becomes a stand-in, but a failed write does not.
  auto lenient = generate_image_assets(*world.state,
                                       Json{{"imagePlanItems", six_plan_items()}, {"allowPlaceholderFallback", true}});
  ASSERT_FALSE(lenient);
  // Item 2 now has its placeholder and no longer fails, which leaves item 3 as the item to report.
  EXPECT_EQ(lenient.error().message(), "图片 3 生成结果写入失败：image generation response contained neither b64_json nor url");
}

TEST(ImageGenerationPlanned, WithoutARouteTheFallbackDrawsEveryItemInPlanOrder) {
  ImageGenerationWorld world;
  auto result = generate_image_assets(*world.state, Json{{"imagePlanItems", six_plan_items()},
                                                         {"allowPlaceholderFallback", true},
                                                         {"model", "m-own"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->used_configured_endpoint);
  ASSERT_EQ(result->assets.size(), 6u);
  EXPECT_EQ(result->assets[5].title, std::optional<std::string>("Card 6"));
  // The request's own model is recorded on a placeholder too, although no provider was called.
  EXPECT_EQ(result->assets[5].model, std::optional<std::string>("m-own"));
  EXPECT_EQ(result->assets[5].placeholder, std::optional<bool>(true));
}

}  // namespace
}  // namespace vantor::commands::generation
