/*
 * Sends cover requests through generate_covers, with a local HTTP server in the role of the image
 * provider, and checks prompt building and payload reading on their own. CoverWorld holds the
 * settings: with an endpoint, covers come from CoverProviderStub; without one, a request is
 * refused or answered with a local SVG. A successful request leaves image files, cover records,
 * one work item and a catalogue, while a failed one may leave just files. The stub must exist
 * before the world, which takes its address.
 */
#include "library/cover_generation.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_utils/curl_requests.h"
#include "knowledge/ingest_app_world.h"
#include "logging/logging.h"
#include "persistence/store_access.h"
#include "support/stub_server.h"
#include "support/transport_trace_capture.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;

// A 1x1 PNG, as an image provider would send it back.
constexpr std::string_view kCoverPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
constexpr std::string_view kCoverApiKey = "plainkey4242cover";

// An image provider on 127.0.0.1: answers the n-th request with the n-th queued status
// (200 with the PNG, or an error body), the last one repeating; records the bodies.
class CoverProviderStub {
 public:
  explicit CoverProviderStub(std::vector<int> statuses) : statuses_(std::move(statuses)) {
    stub_.server().set_keep_alive_max_count(1);
    stub_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard hold(guard_);
      // Parsing without exceptions turns a malformed body into a discarded value, so the handler
      // does not throw on the server's thread.
      bodies_.push_back(Json::parse(req.body, nullptr, false));
      authorizations_.push_back(req.get_header_value("Authorization"));
      // The body is already stored, so size() - 1 is the zero-based request index. With {200,
      // 500}, the third request takes entry min(2, 1) = 1, again 500. The list must not be empty,
      // or statuses_.size() - 1 wraps around.
      const int status = statuses_[std::min(bodies_.size() - 1, statuses_.size() - 1)];
      res.status = status;
      res.set_content(status == 200 ? Json{{"data", {{{"b64_json", kCoverPngBase64}}}}}.dump()
                                    : R"({"error":{"message":"provider down"}})",
                      "application/json");
    });
    stub_.start();
  }
  std::string endpoint() const { return stub_.base_url() + "/v1"; }
  std::vector<Json> bodies() {
    // Returns a copy made under the lock, since the handler may be appending on a server thread.
    std::lock_guard hold(guard_);
    return bodies_;
  }
  std::vector<std::string> authorizations() {
    std::lock_guard hold(guard_);
    return authorizations_;
  }

 private:
  testing::StubServer stub_;
  std::mutex guard_;
  std::vector<int> statuses_;
  std::vector<Json> bodies_;
  std::vector<std::string> authorizations_;
};

// Debug lines reach only the log, so logging runs once per test process, in a folder
// that outlives the tests.
void cover_logging_started() {
  // The initialiser runs once per process and later calls assert the same stored outcome, so a
  // failed start shows up in the following tests too. mkdtemp rewrites pattern in place, so the
  // string cannot be const.
  static const bool started = [] {
    std::string pattern = (fs::temp_directory_path() / "vantor-cover-log-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    return logging::initialize_logging(fs::path(pattern) / "Vantor", Json::object()).has_value();
  }();
  ASSERT_TRUE(started);
}

struct CoverWorld : knowledge::IngestAppWorld {
  // Without an endpoint none of the three image settings is written here, the state the
  // missing-provider test relies on. Debug logging is switched on either way because the tests
  // search for debug lines.
  explicit CoverWorld(std::optional<std::string> endpoint) {
    cover_logging_started();
    EXPECT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) {
      store.settings["debug_log_enabled"] = true;
      if (endpoint) {
        store.settings["image_endpoint"] = *endpoint;
        store.settings["image_model"] = "cover-model";
        store.settings["image_api_key"] = std::string(kCoverApiKey);
      }
    }));
  }
  fs::path cover() const { return workspace / "cover"; }
  store::AppStore store_copy() const {
    return persistence::with_store(*state, [](const store::AppStore& store) { return store; }).value();
  }
  // The recent log lines of the process, newest first.
  std::string debug_logs() const {
    // The log is shared by the process, so lines from earlier tests can be among the 500
    // requested.
    const Json recent = logging::recent_value(500);
    std::string joined;
    for (const Json& line : recent["lines"]) joined += line.get<std::string>() + "\n";
    return joined;
  }
};

// The request as the channel reads it.
CoverGenerationRequest cover_request(const Json& payload) {
  // An unreadable payload is reported and replaced by a default request, because a function that
  // returns a value cannot use ASSERT. The streamed error() is evaluated just when the check
  // fails.
  auto request = read_cover_generation_request(payload);
  EXPECT_TRUE(request) << payload.dump() << ": " << request.error();
  return request ? *request : CoverGenerationRequest{};
}

std::string cover_file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t cover_files_in(const fs::path& folder) {
  std::error_code ignored;
  // A folder that does not exist yet counts as empty; directory_iterator would throw on it.
  if (!fs::exists(folder, ignored)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CoverGeneration, ProviderImagesBecomeRecordsWorkItemAndCatalogue) {
  CoverProviderStub provider({200});
  CoverWorld world(provider.endpoint());
  testing::TransportTraceCapture trace;
  const Json payload = {{"templateName", "爆款模板"},
                        {"count", 2},
                        {"quality", "hd"},
                        {"titles", {{{"text", "三天学会"}, {"type", "main"}}}}};

  auto answer = generate_covers(*world.app, *world.state, cover_request(payload));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  const Json& assets = (*answer)["assets"];
  ASSERT_EQ(assets.size(), 2u);
  const std::string png = http_utils::decode_base64_bytes(kCoverPngBase64).value();
  for (std::size_t index = 0; index < 2; ++index) {
    const Json& asset = assets[index];
    const std::string relative = asset["relativePath"].get<std::string>();
    EXPECT_TRUE(std::regex_match(relative, std::regex("generated/cover-[0-9]+-" + std::to_string(index + 1) + "\\.png")))
        << relative;
    EXPECT_EQ(asset["title"], "爆款模板 " + std::to_string(index + 1));
    EXPECT_EQ(cover_file_bytes(world.cover() / relative), png);
    EXPECT_EQ(asset["aspectRatio"], "3:4");
    EXPECT_EQ(asset["quality"], "hd");
    EXPECT_EQ(asset["provider"], nullptr);  // only what the request named is stored
    EXPECT_EQ(asset["exists"], true);
    EXPECT_TRUE(asset["previewUrl"].get<std::string>().starts_with("file:///")) << asset["previewUrl"];
    // Pins the size of the record, so a field added or dropped fails here even if it has no check
    // above.
    EXPECT_EQ(asset.size(), 14u);
  }
  EXPECT_NE(assets[0]["id"], assets[1]["id"]);

  const auto bodies = provider.bodies();
  // Two covers mean two requests with n = 1, not one request with n = 2, so a failure can stop the
  // covers after it.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["n"], 1);
  EXPECT_EQ(bodies[0]["model"], "cover-model");
  EXPECT_EQ(bodies[0]["prompt"], assets[0]["prompt"]);
  EXPECT_EQ(provider.authorizations()[0], "Bearer " + std::string(kCoverApiKey));

  const store::AppStore store = world.store_copy();
  ASSERT_EQ(store.cover_assets.size(), 2u);
  EXPECT_EQ(store.cover_assets[1].id, assets[1]["id"]);
  // Two covers share one work item, and the cover records keep the order of the answer.
  ASSERT_EQ(store.work_items.size(), 1u);
  EXPECT_EQ(store.work_items[0].type, "cover-generation");
  EXPECT_EQ(store.work_items[0].title, "爆款模板");
  EXPECT_EQ(store.work_items[0].summary, "Vantor 已通过已配置图片 endpoint 生成封面。");
  EXPECT_EQ(store.work_items[0].priority, 2);
  const Json catalogue = knowledge::IngestAppWorld::read_json(world.cover() / "catalog.json");
  ASSERT_EQ(catalogue["assets"].size(), 2u);
  EXPECT_EQ(catalogue["assets"][0]["id"], assets[0]["id"]);

  EXPECT_NE(world.debug_logs().find("[cover-gen] request:ok path="), std::string::npos) << world.debug_logs();
  EXPECT_EQ(world.debug_logs().find(kCoverApiKey), std::string::npos);
  EXPECT_EQ(trace.all().find(kCoverApiKey), std::string::npos);
}

TEST(CoverGeneration, WithoutProviderPlaceholderOrRefusal) {
  CoverWorld world(std::nullopt);
  auto refused = generate_covers(*world.app, *world.state, cover_request(Json{{"templateName", "T"}, {"allowPlaceholderFallback", false}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "封面生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。");
  EXPECT_NE(world.debug_logs().find("[cover-gen] missing provider config title=T"), std::string::npos) << world.debug_logs();
  EXPECT_EQ(cover_files_in(world.cover() / "generated"), 0u);
  EXPECT_TRUE(world.store_copy().work_items.empty());

  // A count of 0 is raised to 1, so one placeholder comes back.
  auto answer = generate_covers(*world.app, *world.state, cover_request(Json{{"allowPlaceholderFallback", true}, {"count", 0}}));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["assets"].size(), 1u);
  const Json& asset = (*answer)["assets"][0];
  EXPECT_EQ(asset["title"], "Cover");
  EXPECT_EQ(asset["exists"], true);
  EXPECT_EQ(asset["templateName"], nullptr);
  const std::string svg = cover_file_bytes(world.cover() / asset["relativePath"].get<std::string>());
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("#F2B544"), std::string::npos);
  // A second request right after the first never writes over its cover.
  auto again = generate_covers(*world.app, *world.state, cover_request(Json{{"allowPlaceholderFallback", true}}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE((*again)["assets"][0]["relativePath"], asset["relativePath"]);
  EXPECT_EQ(cover_files_in(world.cover() / "generated"), 2u);

  const store::AppStore store = world.store_copy();
  // Two answered requests give two items; the refused one added none. Without a template name the
  // title falls back to a fixed text.
  ASSERT_EQ(store.work_items.size(), 2u);
  EXPECT_EQ(store.work_items[0].title, "封面生成");
  EXPECT_EQ(store.work_items[0].summary,
            "Vantor 已保存封面生成请求；当前缺少图片 endpoint 配置，仅生成了本地占位方案。");
}

TEST(CoverGeneration, AFailedCoverEndsTheRequestUnlessPlaceholdersAreAllowed) {
  CoverProviderStub provider({200, 500});
  CoverWorld world(provider.endpoint());
  testing::TransportTraceCapture trace;

  // Leaving out allowPlaceholderFallback means no fallback: cover 1 gets 200, cover 2 gets 500 and
  // the request ends. The file of cover 1 is already written, but records, work item and catalogue
  // are absent, since a request that fails midway does not reach the point of saving them.
  auto failed = generate_covers(*world.app, *world.state, cover_request(Json{{"count", 3}}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("封面生成请求失败：Image generation failed: HTTP 500")) << failed.error();
  EXPECT_EQ(provider.bodies().size(), 2u);  // cover 3 is never tried
  EXPECT_EQ(cover_files_in(world.cover() / "generated"), 1u);  // cover 1 stays on disk
  EXPECT_TRUE(world.store_copy().cover_assets.empty());
  EXPECT_TRUE(world.store_copy().work_items.empty());
  EXPECT_FALSE(fs::exists(world.cover() / "catalog.json"));
  EXPECT_NE(world.debug_logs().find("[cover-gen] request:error"), std::string::npos);

  // This is the stub's third request, answered with the repeated 500. The same failure now ends in
  // an SVG, and the answer succeeds.
  auto answer = generate_covers(*world.app, *world.state, cover_request(Json{{"allowPlaceholderFallback", true}}));
  ASSERT_TRUE(answer) << answer.error();
  const std::string svg = cover_file_bytes(world.cover() / (*answer)["assets"][0]["relativePath"].get<std::string>());
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // The summary follows the settings, not whether a cover fell back.
  EXPECT_EQ(world.store_copy().work_items.at(0).summary, "Vantor 已通过已配置图片 endpoint 生成封面。");

  EXPECT_EQ(world.debug_logs().find(kCoverApiKey), std::string::npos);
  EXPECT_EQ(trace.all().find(kCoverApiKey), std::string::npos);
}

TEST(CoverGenerationPrompt, LinesFollowImagesTitlesAndSwitches) {
  const std::string head =
      "你要生成一张适合中文内容平台信息流点击的封面图。\n画面比例固定为 3:4，标题区域必须清晰、可读、适合直接作为封面文案。\n"
      "不要出现提示词原文、排版说明、水印、AI 字样或调试文字。\n";
  const std::string no_images =
      "当前没有参考图，请直接根据标题、标题方向和风格要求生成一张完整中文封面。\n画面需要有明确主体、清晰视觉焦点和适合信息流点击的封面构图。";
  const std::string learn_both = "额外生成约束：尽量学习模板图的标题字体、字重、描边、阴影和排版节奏；尽量学习模板图的主辅色与整体色彩氛围。";

  // No images, a title group with skipped elements and an element without type.
  const Json titles = Json::parse(R"([{"text":"  "},{"type":"sub"},{"text":" 主标题 "},{"text":"副","type":" sub "}])");
  // The first two elements are dropped, one for blank text and one for no text. " 主标题 " is trimmed
  // and, lacking a type, counts as main; " sub " is trimmed too, and the pairs are joined with " /
  // ". An entry in referenceImages does not change the no-image wording; templateImage and
  // baseImage do, as below.
  EXPECT_EQ(build_cover_generation_prompt(cover_request(Json{{"referenceImages", {"https://r.example/a.png"}}, {"titles", titles}})),
            head + no_images + "\n标题生成方式：优先使用并忠实体现以下标题组，不要随意偏离核心信息。main：主标题 / sub：副");

  // Prompt mode ignores the titles; without a title prompt only the mode line remains.
  const std::string prompt_mode = build_cover_generation_prompt(cover_request(Json{{"titleMode", " prompt "}, {"titles", titles}}));
  EXPECT_EQ(prompt_mode,
            head + no_images +
                "\n标题生成方式：用户不直接给标题，你需要先判断最适合写在封面上的主标题、副标题、角标或标签词，再把它们自然排进画面。");

  // A template image: both learning constraints unless switched off by a boolean.
  const std::string with_template = build_cover_generation_prompt(cover_request(
      Json{{"templateImage", "/t.png"}, {"templateName", "M"}, {"titleGuide", "短"}, {"styleHint", "暖色"},
           {"promptSwitches", {{"learnColorMood", nullptr}}}}));
  EXPECT_NE(with_template.find("当前只提供了 1 张参考图：图1是封面风格参考"), std::string::npos);
  // A null switch is not a boolean, so learnColorMood stays on. The single search string also
  // fixes the order: template name, title guide, style hint, then constraints.
  EXPECT_NE(with_template.find("\n当前使用模板：M。\n标题风格参考：短\n模板风格参考：暖色\n" + learn_both), std::string::npos)
      << with_template;
  // With both images the template is figure 1 and the base figure 2. Both learning switches are
  // off, so the constraint line must start directly with the two clauses that were turned on.
  const std::string switched = build_cover_generation_prompt(cover_request(
      Json{{"templateImage", "/t.png"}, {"baseImage", "/b.png"},
           {"promptSwitches", {{"learnTypography", false}, {"learnColorMood", false}, {"beautifyFace", true}, {"replaceBackground", true}}}}));
  EXPECT_NE(switched.find("图1是我想学习的封面图风格，图2是需要被改造成封面的底图。"), std::string::npos);
  EXPECT_TRUE(switched.ends_with("额外生成约束：人物允许轻度自然美颜，但不能失真；允许在不破坏主体的前提下重绘或替换背景。"))
      << switched;
  // An empty request ends after the no-image text: no title line, and no learning constraints
  // without a template image.
  EXPECT_EQ(build_cover_generation_prompt(cover_request(Json::object())), head + no_images);
  EXPECT_NE(build_cover_generation_prompt(cover_request(Json{{"baseImage", "/b.png"}})).find("图1是需要被改造成封面的底图"),
            std::string::npos);
}

TEST(CoverGenerationPrompt, RequestCarriesCollapsedReferences) {
  const Json plain = build_cover_generation_request_payload(cover_request(Json::object()), "P");
  // Whole-object equality also shows that generationMode and referenceImages are left out without
  // images, while quality is present as null.
  EXPECT_EQ(plain, (Json{{"aspectRatio", "3:4"}, {"count", 1}, {"prompt", "P"}, {"quality", nullptr}}));

  const Json twins = build_cover_generation_request_payload(
      cover_request(Json{{"templateImage", " /a.png "}, {"baseImage", "/a.png"}, {"quality", "hd"},
                         {"referenceImages", {"/b.png", "/a.png", " ", "/c.png", "/d.png", "/e.png"}}}),
      "P");
  EXPECT_EQ(twins["generationMode"], "reference-guided");
  // Trimmed, the template equals the base image, and the two collapse into one leading /a.png. The
  // list then adds /b.png, its own /a.png and /c.png, skipping the blank entry. The result stops
  // at four, so /d.png and /e.png are left out. The second /a.png stays: duplicates are not
  // removed across the whole list.
  EXPECT_EQ(twins["referenceImages"], (Json{"/a.png", "/b.png", "/a.png", "/c.png"}));
  EXPECT_EQ(twins["quality"], "hd");
}

// The request is read once: a key it does not take, or a value of the wrong kind, is
// refused naming the field; the route's keys and the count follow their own rules.
TEST(CoverGenerationRequest, ReadsKeysAsThePayloadAccessorsDoAndReadsTheRoute) {
  struct Refused {
    Json payload;
    std::string error;
  };
  // The message names the exact place: an index for a list element, a dot for a nested key. A text
  // switch is refused, unlike the null switch in the prompt test.
  const Refused refused[] = {
      {Json{{"titles", {"plain"}}}, "请求参数 `titles[0]` 应为对象"},
      {Json{{"promptSwitches", {{"learnColorMood", "no"}}}}, "请求参数 `promptSwitches.learnColorMood` 应为布尔值"},
  };
  for (const Refused& c : refused) {
    auto request = read_cover_generation_request(c.payload);
    ASSERT_FALSE(request) << c.payload.dump();
    EXPECT_EQ(request.error().message(), c.error);
  }
  // The count is held between 1 and 4: 9 becomes 4 and -2 becomes 1. A null payload reads like an
  // empty object.
  EXPECT_EQ(cover_request(Json{{"count", 9}}).count, 4);
  EXPECT_EQ(cover_request(Json{{"count", -2}}).count, 1);
  EXPECT_EQ(cover_request(Json(nullptr)).count, 1);
  // A key of another kind is missing; a list of texts keeps its texts.
  EXPECT_EQ(cover_request(Json{{"count", "3"}}).count, 1);
  // A fraction is not rounded: 2.5 counts as a missing count and gives 1, just as the text "3"
  // does.
  EXPECT_EQ(cover_request(Json{{"count", 2.5}}).count, 1);
  // A text in place of this boolean reads as missing, and so as false, whereas a prompt switch of
  // the wrong kind is refused.
  EXPECT_FALSE(cover_request(Json{{"allowPlaceholderFallback", "yes"}}).allow_placeholder_fallback);
  EXPECT_EQ(cover_request(Json{{"referenceImages", {"/a.png", 7}}}).reference_images, std::vector<std::string>{"/a.png"});
  EXPECT_EQ(cover_request(Json{{"baseURL", 1}}).overrides.base_url, std::nullopt);
  EXPECT_EQ(cover_request(Json("cover")).count, 1);
  // Camel case and snake case route keys are read side by side, and the address is trimmed. The
  // prompt key passes without an error. model fills both the override and the stored field,
  // whereas provider_template reaches the override alone.
  const CoverGenerationRequest routed = cover_request(Json{{"baseUrl", " https://img.example/v1 "},
                                                          {"api_key", "k"},
                                                          {"model", "m"},
                                                          {"provider_template", "openai-images"},
                                                          {"prompt", "older callers send it"}});
  EXPECT_EQ(routed.overrides.base_url, "https://img.example/v1");
  EXPECT_EQ(routed.overrides.api_key, "k");
  EXPECT_EQ(routed.overrides.model, "m");
  EXPECT_EQ(routed.overrides.provider_template, "openai-images");
  EXPECT_EQ(routed.model, "m");
  EXPECT_EQ(routed.provider_template, std::nullopt);  // stored with the covers only under its own key
}

}  // namespace
}  // namespace vantor::library
