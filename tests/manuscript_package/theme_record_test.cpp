#include "manuscript_package/theme/theme_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantor::manuscript_package::theme {
namespace {

// A record whose every text differs, with blanks around some, so a swapped or trimmed
// field shows.
RichpostThemeSpec theme_spec_test_sample() {
  RichpostThemeSpec theme_record = default_richpost_theme_spec();
  theme_record.id = " mine ";
  theme_record.label = "Mine";
  theme_record.description = "";
  theme_record.text = "#010101";
  theme_record.muted = "#020202";
  theme_record.accent = "#030303";
  theme_record.surface_bg = " #040404 ";
  theme_record.cover_frame = {1.0, 0.2, 0.8, 0.6};
  theme_record.cover_background_path = "themes/mine/assets/cover.png";
  theme_record.source = "builtin";
  return theme_record;
}

std::vector<std::string> theme_spec_test_keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(RichpostThemeSpec, StorageFormRoundTripsInKeyOrder) {
  for (const RichpostThemeSpec& theme_record : {theme_spec_test_sample(), default_richpost_theme_spec()}) {
    const Json stored = richpost_theme_spec_storage_value(theme_record);
    ASSERT_EQ(stored.size(), 27u);
    auto read = read_richpost_theme_spec(Json::parse(stored.dump()));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, theme_record);
  }
  const std::vector<std::string> order{
      "accent",       "bodyBackgroundPath", "bodyColor",     "bodyFont",          "bodyFrame",
      "coverBackgroundPath", "coverFrame",  "description",   "endingBackgroundPath", "endingFrame",
      "headingColor", "headingFont",        "id",            "imageRadius",       "label",
      "muted",        "pageBg",             "previewCardBg", "previewCardBorder", "previewCardShadow",
      "shellBg",      "source",             "surfaceBg",     "surfaceBorder",     "surfaceRadius",
      "surfaceShadow", "text"};
  const Json stored = richpost_theme_spec_storage_value(theme_spec_test_sample());
  EXPECT_EQ(theme_spec_test_keys(stored), order);
  EXPECT_EQ(stored["id"], " mine ");
  // Whole coordinates come out as floating-point numbers.
  EXPECT_EQ(stored["coverFrame"].dump(), R"({"h":0.6,"w":0.8,"x":1.0,"y":0.2})");
}

TEST(RichpostThemeSpec, DefaultThemeValues) {
  const RichpostThemeSpec theme_record = default_richpost_theme_spec();
  EXPECT_EQ(theme_record.id, "default");
  EXPECT_EQ(theme_record.label, "默认主题");
  EXPECT_EQ(theme_record.source, "default");
  EXPECT_EQ(theme_record.heading_font.size(), 61u);
  EXPECT_EQ(theme_record.heading_font, R"("PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif)");
  EXPECT_EQ(theme_record.body_font, theme_record.heading_font);
  EXPECT_EQ(richpost_zone_frame_value(theme_record.body_frame).dump(), R"({"h":0.78,"w":0.84,"x":0.08,"y":0.1})");
  EXPECT_TRUE(theme_record.description.empty() && theme_record.cover_background_path.empty() && theme_record.body_background_path.empty() &&
              theme_record.ending_background_path.empty());
}

TEST(RichpostThemeSpec, ObjectFormIgnoresOtherKeysAndNeedsEveryField) {
  const Json stored = richpost_theme_spec_storage_value(theme_spec_test_sample());
  Json extra = stored;
  extra["unknown"] = Json{{"deep", {1, 2}}};
  extra["coverFrame"]["z"] = "ignored";
  auto read = read_richpost_theme_spec(extra);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(richpost_theme_spec_storage_value(*read).contains("unknown"));
  EXPECT_EQ(richpost_theme_spec_storage_value(*read)["coverFrame"].size(), 4u);

  struct Case {
    std::string key;
    Json value;  // null with `remove` set: the key is taken out
    bool remove;
  };
  for (const auto& [key, value, remove] : std::vector<Case>{{"source", nullptr, true},
                                                            {"bodyFrame", nullptr, true},
                                                            {"text", nullptr, false},
                                                            {"accent", 5, false},
                                                            {"label", Json::array(), false},
                                                            {"coverFrame", "0,0,1,1", false},
                                                            {"coverFrame", Json{{"x", 0}, {"y", 0}, {"w", 1}}, false},
                                                            {"coverFrame", Json{{"x", "0"}, {"y", 0}, {"w", 1}, {"h", 1}}, false}}) {
    Json broken = stored;
    if (remove) {
      broken.erase(key);
    } else {
      broken[key] = value;
    }
    EXPECT_FALSE(read_richpost_theme_spec(broken).has_value()) << key << " " << value.dump();
  }
  for (const Json& other : {Json(nullptr), Json("theme"), Json(3), Json(true)}) {
    EXPECT_FALSE(read_richpost_theme_spec(other).has_value()) << other.dump();
  }
}

TEST(RichpostThemeSpec, CatalogEntryRenamesColoursAndCannotBeReadBack) {
  const RichpostThemeSpec theme_record = theme_spec_test_sample();
  const Json entry = richpost_theme_catalog_entry_value(theme_record);
  EXPECT_EQ(entry.size(), 28u);
  EXPECT_EQ(entry["textColor"], "#010101");
  EXPECT_EQ(entry["mutedColor"], "#020202");
  EXPECT_EQ(entry["accentColor"], "#030303");
  EXPECT_EQ(entry["surfaceColor"], " #040404 ");
  EXPECT_EQ(entry["surfaceBg"], " #040404 ");
  EXPECT_FALSE(entry.contains("text") || entry.contains("muted") || entry.contains("accent"));
  EXPECT_FALSE(read_richpost_theme_spec(entry).has_value());
}

TEST(RichpostZoneFrame, ArrayAndObjectFormsReadAlike) {
  auto from_array = read_richpost_zone_frame(Json::parse("[0.1, 0.2, 0.8, 0.6]"));
  auto from_object = read_richpost_zone_frame(Json::parse(R"({"x": 0.1, "y": 0.2, "w": 0.8, "h": 0.6})"));
  ASSERT_TRUE(from_array.has_value() && from_object.has_value());
  EXPECT_EQ(from_array->x, from_object->x);
  EXPECT_EQ(from_array->y, from_object->y);
  EXPECT_EQ(from_array->w, from_object->w);
  EXPECT_EQ(from_array->h, from_object->h);
  EXPECT_EQ(from_object->h, 0.6);

  auto whole = read_richpost_zone_frame(Json::parse(R"({"x": 1, "y": -2, "w": 3, "h": 0})"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(richpost_zone_frame_value(*whole).dump(), R"({"h":0.0,"w":3.0,"x":1.0,"y":-2.0})");

  for (const char* bad : {"[0.1, 0.2, 0.8]", "[0.1, 0.2, 0.8, 0.6, 1]", "[0.1, 0.2, 0.8, null]", "\"frame\"", "null"}) {
    EXPECT_FALSE(read_richpost_zone_frame(Json::parse(bad)).has_value()) << bad;
  }
}

TEST(RichpostThemeSpec, ArrayFormNeedsExactly27ValuesInDeclarationOrder) {
  const RichpostThemeSpec theme_record = theme_spec_test_sample();
  const Json stored = richpost_theme_spec_storage_value(theme_record);
  const std::vector<std::string> declaration{
      "id",          "label",        "description",   "shellBg",    "previewCardBg",  "previewCardBorder",
      "previewCardShadow", "pageBg", "surfaceBg",     "surfaceBorder", "surfaceShadow", "surfaceRadius",
      "imageRadius", "headingColor", "bodyColor",     "text",       "muted",          "accent",
      "headingFont", "bodyFont",     "coverFrame",    "bodyFrame",  "endingFrame",    "coverBackgroundPath",
      "bodyBackgroundPath", "endingBackgroundPath", "source"};
  Json array = Json::array();
  for (const std::string& key : declaration) array.push_back(stored[key]);
  array[20] = Json::array({1.0, 0.2, 0.8, 0.6});  // a frame may itself be in array form
  auto read = read_richpost_theme_spec(array);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, theme_record);

  Json shorter = array;
  shorter.erase(shorter.size() - 1);
  Json longer = array;
  longer.push_back("extra");
  EXPECT_FALSE(read_richpost_theme_spec(shorter).has_value());
  EXPECT_FALSE(read_richpost_theme_spec(longer).has_value());
  Json swapped = array;
  std::swap(swapped[0], swapped[20]);
  EXPECT_FALSE(read_richpost_theme_spec(swapped).has_value());
}

TEST(SanitizeRichpostMasterName, CleansToFileNameOrNothing) {
  struct Case {
    std::string input;
    std::optional<std::string> cleaned;
  };
  for (const auto& [input, cleaned] : std::vector<Case>{{" Cover Page ", "cover-page"},
                                                        {"封面", std::nullopt},
                                                        {"_-x-_", "-x-"},
                                                        {"My  Théme!!", "my-th-me"},
                                                        {"-_body_-", "body"},
                                                        {"a/../b", "a-b"},
                                                        {"x_y-1", "x_y-1"},
                                                        {"\u3000ending\u3000", "ending"},
                                                        {"", std::nullopt},
                                                        {"---", std::nullopt}}) {
    EXPECT_EQ(sanitize_richpost_master_name(input), cleaned) << input;
  }
}

}  // namespace
}  // namespace vantor::manuscript_package::theme
