/*
 * Checks how a caller's model overrides are read from JSON, in two ways with different strictness.
 * The direct reader is lenient: it skips values it cannot use and accepts several spellings per
 * field. The request reader goes through a record schema, declared here for a small test type, and
 * refuses wrong types with a message that names the field.
 */
#include "ai_model_manager/model_overrides.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/request.h"

namespace vantor::ai_model_manager {
namespace {

// Gives the request reader a record with a single optional member, so that errors carry the path
// "modelConfig".
struct Holder {
  std::optional<ModelOverrides> model_config;
};

}  // namespace
}  // namespace vantor::ai_model_manager

// The specialisation has to stand outside the unnamed namespace and before the first
// read_request<Holder>, which would otherwise use the primary template.
template <>
struct vantor::record_io::Schema<vantor::ai_model_manager::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields =
      std::make_tuple(optional("modelConfig", &vantor::ai_model_manager::Holder::model_config));
};

namespace vantor::ai_model_manager {
namespace {

TEST(ModelOverrides, EachPartTakesItsFirstSpellingWithAText) {
  // The blank "modelName" is passed over for "model", whose value is trimmed to "m". The number
  // under "baseURL" does not hide the text under "baseUrl", and "temperature" is ignored.
  const Json given{{"modelName", "  "},   {"model", " m "},       {"baseUrl", "http://b"}, {"baseURL", 7},
                   {"api_key", "k"},      {"runtimeMode", " "},   {"runtime_mode", "wander"},
                   {"provider", "p"},     {"temperature", 1}};
  const ModelOverrides read = model_overrides_from_json(&given);
  EXPECT_EQ(read, (ModelOverrides{.runtime_mode = " ",  // "runtimeMode" is there: "runtime_mode" does not count
                                  .base_url = "http://b",
                                  .api_key = "k",
                                  .model = "m",
                                  .provider = "p"}));
  EXPECT_TRUE(read.names_endpoint_or_key());
  EXPECT_TRUE(read.names_route());
  // A runtime mode and a provider alone do not name a route.
  EXPECT_FALSE((ModelOverrides{.runtime_mode = " ", .provider = "p"}).names_route());
  // A JSON value that is not an object reads as no overrides at all, without an error.
  EXPECT_EQ(model_overrides_from_json(std::optional<Json>(Json("m"))), ModelOverrides{});
}

TEST(ModelOverrides, ARequestsModelConfigMayHoldOnlyTextsUnderKnownSpellings) {
  struct Case {
    Json model_config;
    std::optional<std::string> error;
  };
  // Null counts as not given and passes, as does an empty object. A number is refused with the
  // full path of the field, a bare string with the path of the whole object.
  for (const auto& c : std::vector<Case>{
           {Json{{"sourceId", "s"}, {"model", "m"}}, std::nullopt},
           {Json{{"baseURL", nullptr}, {"runtime_mode", "chat"}}, std::nullopt},
           {Json::object(), std::nullopt},
           {Json{{"model", 5}}, "请求参数 `modelConfig.model` 应为文本"},
           {Json("gpt"), "请求参数 `modelConfig` 应为对象"},
       }) {
    auto read = record_io::read_request<Holder>(Json{{"modelConfig", c.model_config}});
    // Success is mapped to nullopt so that both outcomes can be compared with the expected error
    // in one check.
    EXPECT_EQ(read ? std::nullopt : std::optional<std::string>(read.error().message()), c.error) << c.model_config;
  }
  auto read = record_io::read_request<Holder>(Json{{"modelConfig", {{"source_id", " s "}, {"model", "m"}}}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->model_config, (ModelOverrides{.source_id = "s", .model = "m"}));
}

}  // namespace
}  // namespace vantor::ai_model_manager
