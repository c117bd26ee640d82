/*
 * Sends channel names and payloads to handle_generation_channel and checks the answer, the store
 * and the catalogue on disk. A payload whose runtimeBypass is the boolean true is handled
 * directly, after which the assets and one work item are recorded together. Other payloads go to
 * the job queue, where the job stores its own images and no work item is written. A
 * GenerationChannelWorld supplies settings, state and workspace for a test, and the hooks the code
 * depends on are installed once for the whole process.
 */
#include "commands/generation/generation_channel.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
#include "commands/generation/image_generation.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/image_worker.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "workspace/loaders/media_catalogs.h"
#include "library/media_catalog.h"
#include "accounts/knowledge_access.h"
#include "agent/subagent_child_turn.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "runtime/warm_cache.h"

namespace vantor::commands::generation {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class GenerationChannelAccesses final : public ::testing::Environment {
 public:
  // Runs once before the first test. The hooks are never removed, so they serve the whole run.
  void SetUp() override {
    ::vantor::library::install_media_library_access();
    ::vantor::accounts::install_knowledge_account_access();
    ::vantor::agent::install_subagent_child_turn_runner();
    ::vantor::runtime::install_warm_context_builder([](::vantor::AppState& state, const std::string& mode) {
      auto [prompt, summary] =
          ::vantor::interactive_runtime_shared::build_interactive_runtime_context_bundle(state, mode, std::nullopt);
      return ::vantor::runtime::WarmContext{std::move(prompt), std::move(summary)};
    });
  }
};
// The variable exists so that its initialiser registers the environment during static
// initialisation, before the tests are started. GoogleTest takes ownership of the object, so it
// must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kGenerationChannelAccesses =
    ::testing::AddGlobalTestEnvironment(new GenerationChannelAccesses);
namespace {

namespace fs = std::filesystem;

// One app with its own home folder, store and workspace, so tests do not see each other's records
// or catalogue.
struct GenerationChannelWorld {
  explicit GenerationChannelWorld(Json settings = Json::object()) {
    // Set after the caller's settings are taken over, so the workspace lies inside the temporary
    // home even if those settings name another.
    settings["workspace_dir"] = (home.home() / "ws").string();
    store::AppStore store{};
    store.active_space_id = "default";
    store.settings = std::move(settings);
    state = std::make_shared<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
    // The handle is built from the recorder and the state, so the state has to be created first.
    app = std::make_shared<state::ManagedAppHandle>(events, state);
  }
  // Stops the media runtime while the state and the home folder still exist; members are destroyed
  // only after this body has finished.
  ~GenerationChannelWorld() { media_runtime::stop_media_generation_runtime(*state); }

  ChannelOutcome call(std::string_view channel, const Json& payload) {
    return handle_generation_channel(*app, *state, ChannelCall(std::string(channel), payload, ChannelCaller::front_end));
  }
  // Returns a copy of the whole store, so checks work on a snapshot. A later change needs a new
  // call to be seen.
  store::AppStore store() const {
    return *persistence::with_store(*state, [](const store::AppStore& s) { return s; });
  }
  // Reads only the file itself. A missing or malformed file gives a discarded value and does not
  // throw.
  Json catalog() const {
    std::ifstream in(home.home() / "ws" / "media" / "catalog.json");
    return Json::parse(in, nullptr, false);
  }
  // The catalogue as its loaders read it: the file with its journal of images the jobs
  // stored since the file was last written whole.
  std::size_t catalogued() const { return workspace::loaders::load_media_assets_from_fs(home.home() / "ws" / "media").size(); }

  // Declared first and therefore destroyed last, after the state whose file lies inside it.
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<const state::AppHandle> app;
};

// Channel names must match exactly: a trailing space, a different capital, a missing action or a
// related channel is left for others. The bypass flag is set so that a name taken by mistake would
// go down the direct path.
TEST(GenerationChannel, OnlyTheTwoNamesAreTaken) {
  GenerationChannelWorld world;
  for (std::string_view near : {"image-gen:generate ", "Image-gen:generate", "video-gen:Generate", "image-gen:",
                                "generation:submit-image"}) {
    EXPECT_TRUE(world.call(near, Json{{"runtimeBypass", true}}).is_not_mine()) << near;
  }
}

TEST(GenerationChannel, AnythingButTheBooleanTrueGoesThroughTheJobQueue) {
  // Without a default image model the queue refuses the job at once, which tells the
  // queued path from the direct one (that one would write a placeholder).
  GenerationChannelWorld world;
  // In turn: the flag absent, false, the string "true", the number 1, and a payload that is not an
  // object. None of them counts as the boolean true.
  for (const Json& payload : {Json{{"prompt", "p"}, {"allowPlaceholderFallback", true}},
                              Json{{"runtimeBypass", false}, {"allowPlaceholderFallback", true}},
                              Json{{"runtimeBypass", "true"}, {"allowPlaceholderFallback", true}},
                              Json{{"runtimeBypass", 1}, {"allowPlaceholderFallback", true}}, Json("text")}) {
    auto outcome = world.call("image-gen:generate", payload);
    ASSERT_TRUE(outcome.is_error()) << payload.dump();
    EXPECT_EQ(outcome.error_text(), "生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型");
  }
  // The refusal comes before anything is recorded, so five refused calls leave no trace in the
  // store.
  EXPECT_TRUE(world.store().media_assets.empty());
  EXPECT_TRUE(world.store().work_items.empty());
}

// No image provider is configured, so the three images are placeholders; recording has to work for
// them in the same way as for real ones.
TEST(GenerationChannel, ADirectImageCallRecordsItsAssetsOneWorkItemAndTheCatalogue) {
  GenerationChannelWorld world;
  auto outcome = world.call("image-gen:generate", Json{{"runtimeBypass", true},
                                                      {"allowPlaceholderFallback", true},
                                                      {"prompt", "a red kite"},
                                                      {"projectId", "proj-9"},
                                                      {"count", 3}});
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  const Json& answer = outcome.json();
  EXPECT_EQ(answer["kind"], "generated-images");
  EXPECT_EQ(answer["success"], true);
  ASSERT_EQ(answer["assets"].size(), 3u);

  const store::AppStore store = world.store();
  ASSERT_EQ(store.media_assets.size(), 3u);
  // The answer lists the assets in the order in which the store holds them.
  EXPECT_EQ(answer["assets"][0]["id"], store.media_assets[0].id);
  // One work item covers the whole call, however many images it made; their number appears as
  // batchCount.
  ASSERT_EQ(store.work_items.size(), 1u);
  const store::WorkItemRecord& item = store.work_items[0];
  EXPECT_EQ(item.type, "image-generation");
  // The payload has no title, so the item gets the default one, while the prompt becomes the
  // description.
  EXPECT_EQ(item.title, "图片生成");
  EXPECT_EQ(item.description, std::optional<std::string>("a red kite"));
  EXPECT_EQ(item.summary,
            std::optional<std::string>("Vantor 已保存生成请求；当前缺少可用 provider 配置，仅生成了本地占位产物。"));
  EXPECT_EQ(item.priority, 2);
  // The whole object is compared, so an additional key would fail the check as well as a wrong
  // value.
  EXPECT_EQ(item.metadata, std::optional<Json>(Json{{"batchCount", 3},
                                                    {"generationChannel", "image-gen:generate"},
                                                    {"projectId", "proj-9"},
                                                    {"usedConfiguredEndpoint", false}}));
  // The direct path writes the catalogue file whole, so the raw file can be counted here without
  // the loader.
  EXPECT_EQ(world.catalog()["assets"].size(), 3u);
}

TEST(GenerationChannel, AWorkItemWithoutProjectHasNoMetadataAndTakesTheRequestTitle) {
  image_batch_testing::ImageBatchStub provider;
  GenerationChannelWorld world(
      Json{{"image_endpoint", provider.endpoint()}, {"image_model", "gpt-image-1"}, {"image_api_key", "k"}});
  // With no projectId there is no metadata at all, not even the channel name, and with no prompt
  // there is no description. The title is trimmed before use.
  auto outcome = world.call("image-gen:generate", Json{{"runtimeBypass", true}, {"title", " Kites "}});
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  const store::AppStore store = world.store();
  ASSERT_EQ(store.work_items.size(), 1u);
  EXPECT_EQ(store.work_items[0].title, "Kites");
  EXPECT_FALSE(store.work_items[0].metadata);
  EXPECT_FALSE(store.work_items[0].description);
  EXPECT_EQ(store.work_items[0].summary, std::optional<std::string>("Vantor 已通过已配置 endpoint 执行真实生成。"));
}

// Calls record_generated_media with a hand-made record, so neither a provider nor a video file is
// needed to check the work item.
TEST(GenerationChannel, AVideoWorkItemHasItsOwnTitleAndNoBatchCount) {
  GenerationChannelWorld world;
  store::MediaAssetRecord video;
  video.id = "media-1";
  video.source = "generated";
  video.created_at = video.updated_at = "1";
  video.exists = true;
  // The request part gives no title, the prompt "waves", the project "proj-2" and a configured
  // endpoint that was used.
  auto answer = record_generated_media(*world.state, "video-gen:generate", {video},
                                       {std::nullopt, "waves", "proj-2", true, false});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["kind"], "generated-videos");
  EXPECT_EQ((*answer)["assets"][0]["id"], "media-1");
  const store::AppStore store = world.store();
  ASSERT_EQ(store.work_items.size(), 1u);
  EXPECT_EQ(store.work_items[0].type, "video-generation");
  EXPECT_EQ(store.work_items[0].title, "视频生成");
  // Comparing the complete object is what shows that batchCount is absent for video.
  EXPECT_EQ(store.work_items[0].metadata, std::optional<Json>(Json{{"generationChannel", "video-gen:generate"},
                                                                   {"projectId", "proj-2"},
                                                                   {"usedConfiguredEndpoint", true}}));
  EXPECT_EQ(world.catalog()["assets"].size(), 1u);
}

// The generator the program installs at start-up, for one test.
class GenerationChannelInstalledGenerator {
 public:
  // The generator is set for the whole process, so the destructor puts an empty one back and later
  // tests do not inherit it.
  GenerationChannelInstalledGenerator() { media_runtime::set_image_asset_generator(&generate_job_image_assets); }
  ~GenerationChannelInstalledGenerator() { media_runtime::set_image_asset_generator({}); }
};

// Without runtimeBypass the call goes to the queue and returns once the job has finished, so the
// answer already has the completed status and the images.
TEST(GenerationChannel, AQueuedPlanIsMadeByTheJobAndAnsweredWithItsArtifacts) {
  image_batch_testing::ImageBatchStub provider;
  // Declared after the provider and before the world. Destruction runs the other way: the world
  // stops the media runtime first, then the generator is removed, then the provider goes.
  GenerationChannelInstalledGenerator installed;
  GenerationChannelWorld world(
      Json{{"image_endpoint", provider.endpoint()}, {"image_model", "gpt-image-1"}, {"image_api_key", "k"}});
  Json plan = Json::array();
  for (const auto& item : image_batch_testing::six_plan_items()) {
    // Keeps the first three plan items, which is enough to show that each one becomes an image of
    // its own.
    if (plan.size() < 3) plan.push_back(item);
  }
  auto outcome = world.call("image-gen:generate", Json{{"imagePlanItems", plan}, {"title", "Harbour"}});
  ASSERT_TRUE(outcome.is_value()) << outcome.error_text();
  const Json& answer = outcome.json();
  EXPECT_EQ(answer["kind"], "generated-images");
  EXPECT_EQ(answer["status"], "completed");
  ASSERT_EQ(answer["assets"].size(), 3u);
  // Compared as a set, so the order in which the job finished the images does not matter.
  std::set<std::string> titles;
  for (const Json& asset : answer["assets"]) titles.insert(asset["title"].get<std::string>());
  EXPECT_EQ(titles, (std::set<std::string>{"Card 1", "Card 2", "Card 3"}));
  // One provider request per plan item: nothing was merged or sent twice.
  EXPECT_EQ(provider.seen().size(), 3u);
  // Each image was stored by the job as it finished; no work item is written for a job.
  EXPECT_EQ(world.store().media_assets.size(), 3u);
  EXPECT_TRUE(world.store().work_items.empty());
  EXPECT_EQ(world.catalogued(), 3u);
}

TEST(GenerationChannel, AFailedDirectCallRecordsNothing) {
  GenerationChannelWorld world;
  // Without allowPlaceholderFallback a missing provider is an error, where the same call with the
  // flag would produce placeholders.
  auto outcome = world.call("image-gen:generate", Json{{"runtimeBypass", true}, {"prompt", "p"}});
  ASSERT_TRUE(outcome.is_error());
  EXPECT_EQ(outcome.error_text(), "图片生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。");
  EXPECT_TRUE(world.store().media_assets.empty());
  EXPECT_TRUE(world.store().work_items.empty());
  // Not even an empty catalogue is written, because the call fails before the recording step.
  EXPECT_FALSE(fs::exists(world.home.home() / "ws" / "media" / "catalog.json"));

  // Uses the same world, so the last check covers both failed calls. The message is the one
  // generate_videos_direct returns, passed through the channel unchanged.
  auto video = world.call("video-gen:generate", Json{{"runtimeBypass", true}, {"prompt", "p"}});
  ASSERT_TRUE(video.is_error());
  EXPECT_EQ(video.error_text(), "video generation requires a configured video provider");
  EXPECT_TRUE(world.store().work_items.empty());
}

}  // namespace
}  // namespace vantor::commands::generation
