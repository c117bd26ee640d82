/*
 * Checks how the visual index and the document parsers get their settings from the store's
 * settings JSON. Tables of hand-written settings go straight into `visual_index_config_from` and
 * `parser_provider_config_from`, which take the JSON and, for the visual index, an optional model
 * route. The tests built on `SettingsWorld` instead go through the two `resolve_*` functions,
 * which read the store of a real `AppState` and can fail. A value that cannot be read gives its
 * default, while a readable number outside its range is moved to the nearest bound.
 */
#include "knowledge_index/index_config.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::document_blocks {
namespace {

using ai_model_manager::AiResolvedRoute;

// Dereferences the parse result unchecked, so the texts passed here must be valid JSON.
Json parsed(const std::string& text) { return *parse_json(text); }

// An application state in a temporary home whose settings the test chooses.
struct SettingsWorld {
  // Declared before `state`, so it is built first, when the state's path needs its root, and
  // destroyed last, after the state that saves into it.
  vantor::testing::TempHome home;
  AppState state;

  // `AppState` takes its store at construction, so a lambda called on the spot fills in the
  // settings first.
  explicit SettingsWorld(Json settings)
      : state(home.root() / "Vantor" / "vantor-state.json", [&] {
          store::AppStore store;
          store.settings = std::move(settings);
          return store;
        }()) {}

  ~SettingsWorld() {
    // A change schedules a background save into the home; let it land before the home goes.
    for (int i = 0; i < 2000 && state.store_save_pending->load(); ++i) {
      // 2000 rounds of 5 ms bound the wait at roughly ten seconds; a save that never lands cannot
      // hang the test run.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Edits the live settings in place: keys the callback does not touch keep their values.
  void change_settings(const std::function<void(Json&)>& change) {
    // A failed ASSERT returns from this helper alone. The test is marked as failed, but its body
    // goes on after the call.
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { change(store.settings); }));
  }
};

TEST(IndexConfig, EmptySettingsGiveTheDefaults) {
  SettingsWorld world(Json::object());
  auto visual = resolve_visual_index_config(world.state);
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(visual) << visual.error();
  EXPECT_EQ(visual->timeout_seconds, 90u);
  EXPECT_EQ(visual->max_image_edge, 1536u);
  EXPECT_EQ(visual->pdf_max_pages, 12u);
  EXPECT_EQ(visual->pdf_render_dpi, 144u);
  EXPECT_EQ(visual->concurrency, 1u);
  EXPECT_TRUE(visual->skip_small_images);
  EXPECT_EQ(visual->prompt_version, "visual-manifest-v2-zh");
  // `std::nullopt` means the value is absent, which differs from a present but empty text; the
  // route test below relies on that difference for the key.
  EXPECT_EQ(visual->endpoint, std::nullopt);
  EXPECT_EQ(visual->api_key, std::nullopt);
  EXPECT_EQ(visual->model, std::nullopt);
  // Enabled even though no endpoint, key or model is known, so callers cannot take this flag as
  // proof that a model is configured.
  EXPECT_TRUE(visual->enabled);

  auto parser = resolve_parser_provider_config(world.state);
  ASSERT_TRUE(parser) << parser.error();
  EXPECT_EQ(parser->timeout_seconds, 90u);
  EXPECT_EQ(parser->docling_endpoint, std::nullopt);
  EXPECT_EQ(parser->tika_endpoint, std::nullopt);
  EXPECT_EQ(parser->unstructured_endpoint, std::nullopt);
  EXPECT_EQ(parser->api_key, std::nullopt);

  // Settings that are not an object read as empty.
  auto from_array = visual_index_config_from(Json::array({1, 2}), std::nullopt);
  // The array is no object, yet it gives the default of 90 instead of an exception; the same holds
  // for the plain text on the next line.
  EXPECT_EQ(from_array.timeout_seconds, 90u);
  EXPECT_EQ(parser_provider_config_from(Json("x")).timeout_seconds, 90u);
}

// Both timeouts follow one rule: default 90, range 10 to 300. Unreadable and out of range are
// different outcomes: 5 is a valid number and is raised to 10, while -5 is not accepted at all and
// gives 90.
TEST(IndexConfig, NumberSettingsAcceptIntegersAndDigitTextsAndClampThem) {
  struct Case {
    // Raw JSON, so quotes inside the literal matter: `9` is a number and `"9"` is a text.
    std::string value;  // JSON text of the setting
    std::uint64_t seconds;
  };
  for (const Case& c : {Case{"45", 45}, Case{R"(" +45 ")", 45}, Case{R"("\u3000 60\n")", 60},
                        Case{R"("45a")", 90}, Case{"-5", 90}, Case{"45.5", 90}, Case{"45.0", 90},
                        Case{"1e2", 90}, Case{R"("1e2")", 90}, Case{"true", 90}, Case{"null", 90},
                        Case{"[45]", 90}, Case{R"({"v":45})", 90}, Case{R"("")", 90}, Case{R"("+")", 90},
                        Case{R"("-")", 90}, Case{R"("-5")", 90}, Case{R"("-0")", 90}, Case{R"("4 5")", 90},
                        Case{R"("4.5")", 90}, Case{R"("99999999999999999999")", 90}, Case{"5", 10},
                        Case{"0", 10}, Case{R"("9")", 10}, Case{"1000", 300},
                        Case{R"("18446744073709551615")", 300}, Case{"10", 10}, Case{"300", 300}}) {
    // Splicing the text in unquoted keeps its JSON type, which is what the cases differ in.
    Json settings = parsed(R"({"visual_index_timeout_seconds":)" + c.value + "}");
    EXPECT_EQ(visual_index_config_from(settings, std::nullopt).timeout_seconds, c.seconds) << c.value;
    // The parser timeout has a key of its own, but the same table must hold for it.
    Json parser_settings = parsed(R"({"parser_timeout_seconds":)" + c.value + "}");
    EXPECT_EQ(parser_provider_config_from(parser_settings).timeout_seconds, c.seconds) << c.value;
  }
}

// The first row lies below the ranges, the second above and the third inside. Together they fix
// pages to 1..200, concurrency to 1..4, dpi to 72..300 and the image edge to 512..4096.
TEST(IndexConfig, EachVisualNumberHasItsOwnRange) {
  struct Case {
    std::string settings;
    // The cases fill these by position, in the same order as the keys in their settings text.
    std::uint64_t pages, concurrency, dpi, edge;
  };
  for (const Case& c : {
           Case{R"({"visual_index_pdf_max_pages":0,"visual_index_concurrency":0,
                    "visual_index_pdf_render_dpi":50,"visual_index_max_image_edge":100})",
                1, 1, 72, 512},
           Case{R"({"visual_index_pdf_max_pages":250,"visual_index_concurrency":8,
                    "visual_index_pdf_render_dpi":1000,"visual_index_max_image_edge":9000})",
                200, 4, 300, 4096},
           Case{R"({"visual_index_pdf_max_pages":"30","visual_index_concurrency":"2",
                    "visual_index_pdf_render_dpi":100,"visual_index_max_image_edge":2048})",
                30, 2, 100, 2048},
       }) {
    // Four settings share one text, so a bound applied to the wrong key shows up: 1000 dpi must
    // become 300, not the 200 that caps the pages.
    auto config = visual_index_config_from(parsed(c.settings), std::nullopt);
    EXPECT_EQ(config.pdf_max_pages, c.pages) << c.settings;
    EXPECT_EQ(config.concurrency, c.concurrency) << c.settings;
    EXPECT_EQ(config.pdf_render_dpi, c.dpi) << c.settings;
    EXPECT_EQ(config.max_image_edge, c.edge) << c.settings;
  }
}

// Skipping is on by default and stays on for anything that is not a JSON boolean. The text "false"
// and the number 0 do not count as false here.
TEST(IndexConfig, OnlyABooleanTurnsSmallImageSkippingOff) {
  struct Case {
    std::string value;
    bool skip;
  };
  for (const Case& c : {Case{"false", false}, Case{"true", true}, Case{R"("false")", true},
                        Case{"0", true}, Case{"null", true}}) {
    Json settings = parsed(R"({"visual_index_skip_small_images":)" + c.value + "}");
    EXPECT_EQ(visual_index_config_from(settings, std::nullopt).skip_small_images, c.skip) << c.value;
  }
}

// The retired name is matched as a whole: `visual-manifest-v1` is replaced, but
// `visual-manifest-v1-en`, which starts the same way, is kept. Other names are trimmed and passed
// through without a check against a list.
TEST(IndexConfig, RetiredOrBlankPromptVersionsGiveTheCurrentOne) {
  struct Case {
    // Held as JSON rather than as text so that the case with 7 reaches the reader as a number,
    // which gives the current version.
    Json value;
    std::string version;
  };
  for (const Case& c : {Case{"visual-manifest-v1", "visual-manifest-v2-zh"},
                        Case{"  ", "visual-manifest-v2-zh"}, Case{7, "visual-manifest-v2-zh"},
                        Case{" visual-manifest-v3 ", "visual-manifest-v3"},
                        Case{"visual-manifest-v1-en", "visual-manifest-v1-en"}}) {
    // The inner pair starts with a string, so nlohmann builds an object with one key from these
    // braces, not an array.
    Json settings = {{"visual_index_prompt_version", c.value}};
    EXPECT_EQ(visual_index_config_from(settings, std::nullopt).prompt_version, c.version) << c.value;
  }
}

// A short key such as `tika_endpoint` wins over its `parser_` form, but only when it holds more
// than blanks.
TEST(IndexConfig, ParserEndpointsPreferTheShortKeys) {
  // One endpoint for each situation: docling has a blank short key and takes the long one, tika
  // has both and takes the short one, and unstructured has just the long one. The values come out
  // trimmed.
  auto config = parser_provider_config_from(parsed(R"({
      "docling_endpoint": "  ", "parser_docling_endpoint": " http://docling:5001 ",
      "tika_endpoint": "http://tika:9998", "parser_tika_endpoint": "http://other-tika",
      "parser_unstructured_endpoint": "http://unstructured:8000",
      "parser_api_key": " pk ", "parser_timeout_seconds": "120"})"));
  EXPECT_EQ(config.docling_endpoint, "http://docling:5001");
  EXPECT_EQ(config.tika_endpoint, "http://tika:9998");
  EXPECT_EQ(config.unstructured_endpoint, "http://unstructured:8000");
  EXPECT_EQ(config.api_key, "pk");
  EXPECT_EQ(config.timeout_seconds, 120u);
}

TEST(IndexConfig, TheVisualRouteWinsOverTheVisualSettings) {
  // The endpoint is padded with blanks that the expected values lack, so falling back to the
  // settings also has to trim.
  const Json settings = {{"visual_index_endpoint", " http://settings-vision "},
                         {"visual_index_api_key", "settings-key"},
                         {"visual_index_model", "settings-model"}};
  // Wraps the route in an optional, the type that `visual_index_config_from` takes, so a case can
  // pass either this or `std::nullopt`.
  auto route = [](std::string base_url, std::optional<std::string> key, std::string model) {
    AiResolvedRoute resolved;
    resolved.scope = "visualIndex";
    resolved.base_url = std::move(base_url);
    resolved.api_key = std::move(key);
    resolved.model = std::move(model);
    return std::optional<AiResolvedRoute>(std::move(resolved));
  };
  struct Case {
    std::string name;
    std::optional<AiResolvedRoute> route;
    std::string endpoint, key, model;
  };
  // Endpoint, key and model are chosen one by one, so a result may mix both origins: the last row
  // takes the route's endpoint and model with the key from the settings. Its model " vl " keeps
  // its blanks, because the blank check decides whether the route's model is used but does not
  // trim it.
  for (const Case& c : {
           Case{"no route", std::nullopt, "http://settings-vision", "settings-key", "settings-model"},
           Case{"full route", route("http://route-vision/v1", "route-key", "qwen-vl"),
                "http://route-vision/v1", "route-key", "qwen-vl"},
           // Blank base URL and model fall back; a present key is used even when empty.
           Case{"blank route", route(" ", "", "  "), "http://settings-vision", "", "settings-model"},
           Case{"route without key", route("http://r", std::nullopt, " vl "), "http://r", "settings-key", " vl "},
       }) {
    auto config = visual_index_config_from(settings, c.route);
    EXPECT_EQ(config.endpoint, c.endpoint) << c.name;
    // A key of "" in the blank-route row must come back as "", not as "settings-key"; for the key,
    // presence decides and not content.
    EXPECT_EQ(config.api_key, c.key) << c.name;
    EXPECT_EQ(config.model, c.model) << c.name;
    EXPECT_TRUE(config.enabled) << c.name;
  }
}

TEST(IndexConfig, ASettingsChangeTakesEffectAtTheNextResolve) {
  // `ai_sources_json` and `ai_model_routes_json` hold JSON as text inside the JSON settings, hence
  // the escaped quotes. The route names its source through `sourceId`, which has to equal the
  // source's `id`, here "vision".
  SettingsWorld world(parsed(R"({
      "ai_sources_json": "[{\"id\":\"vision\",\"name\":\"Vision\",\"baseURL\":\"http://127.0.0.1:9/v1\",\"apiKey\":\"source-key\"}]",
      "ai_model_routes_json": "{\"visualIndex\":{\"sourceId\":\"vision\",\"model\":\"vl-max\"}}",
      "visual_index_endpoint": "http://settings-vision",
      "visual_index_model": "settings-model",
      "visual_index_pdf_max_pages": 20})"));
  auto first = resolve_visual_index_config(world.state);
  ASSERT_TRUE(first) << first.error();
  // Endpoint and key come from the source the route points at and the model from the route itself,
  // although the settings name an endpoint and a model too.
  EXPECT_EQ(first->endpoint, "http://127.0.0.1:9/v1");
  EXPECT_EQ(first->api_key, "source-key");
  EXPECT_EQ(first->model, "vl-max");
  EXPECT_EQ(first->pdf_max_pages, 20u);

  // Switching the route off leaves the visual settings in force.
  world.change_settings([](Json& settings) {
    settings["ai_model_routes_json"] = R"({"visualIndex":{"mode":"disabled"}})";
    // Was the number 20 and is now a text, so this also passes through the digit-text reading.
    settings["visual_index_pdf_max_pages"] = "3";
    settings["docling_endpoint"] = "http://docling";
  });
  auto second = resolve_visual_index_config(world.state);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->endpoint, "http://settings-vision");
  // The settings hold no key of their own, and the source's key must not linger once its route is
  // off.
  EXPECT_EQ(second->api_key, std::nullopt);
  EXPECT_EQ(second->model, "settings-model");
  EXPECT_EQ(second->pdf_max_pages, 3u);
  EXPECT_EQ(resolve_parser_provider_config(world.state)->docling_endpoint, "http://docling");
}

// An exception thrown while the store is held leaves its lock marked as damaged for good. Both
// resolvers then have to report that as an error instead of falling back to defaults.
TEST(IndexConfig, ADamagedStoreLockFailsBothResolvers) {
  SettingsWorld world(Json::object());
  // The exception itself still reaches the caller, which is why this line expects a throw. The "p"
  // passed here is not the message the resolvers give below.
  EXPECT_THROW((void)world.state.store->with([](store::AppStore&) -> int { throw std::runtime_error("x"); }, "p"),
               std::runtime_error);
  EXPECT_EQ(resolve_visual_index_config(world.state).error().message(), "状态锁已损坏");
  EXPECT_EQ(resolve_parser_provider_config(world.state).error().message(), "状态锁已损坏");
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks
