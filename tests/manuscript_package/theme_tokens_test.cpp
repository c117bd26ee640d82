/*
 * Exercises the CSS-variable side of richpost themes, from single names and values up to a whole
 * layout token document. The first tests pin which variable names are accepted and how a JSON
 * scalar becomes CSS text; the merge test combines both rules, and the normalisation tests show
 * them at work when a stored document is laid over the theme's defaults. Tests that need a theme
 * start from a fresh copy of one record. Those passing "/nowhere" set no background path, while
 * the file-based tests build a temporary workspace because background images are read from disk.
 */
#include "manuscript_package/theme/layout_tokens.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/temp_home.h"

namespace vantor::manuscript_package::theme {
namespace {

namespace fs = std::filesystem;

// Several values are picked to tell verbatim copying from cleaning: the accent is empty and the
// body font has outer spaces, both of which the merge rules would drop or trim. Heading, body and
// plain text colours differ, so a mix-up between them shows. No background path is set; tests that
// want one add it to their copy.
RichpostThemeSpec tokens_test_spec() {
  RichpostThemeSpec theme_record;
  theme_record.id = "mint";
  theme_record.label = "Mint";
  theme_record.shell_bg = "#eef";
  theme_record.preview_card_bg = "#fff";
  theme_record.preview_card_border = "#ddd";
  theme_record.preview_card_shadow = "none";
  theme_record.page_bg = "#fafafa";
  theme_record.surface_bg = "#f0f0f0";
  theme_record.surface_border = "#ccc";
  theme_record.surface_shadow = "0 1px 2px #000";
  theme_record.surface_radius = "8px";
  theme_record.image_radius = "4px";
  theme_record.heading_color = "#111";
  theme_record.body_color = "#222";
  theme_record.text = "#333";
  theme_record.muted = "#777";
  theme_record.accent = "";
  theme_record.heading_font = "serif";
  theme_record.body_font = " sans-serif ";
  theme_record.cover_frame = {0.12, 0.18, 0.76, 0.58};
  theme_record.body_frame = {0.08, 0.1, 0.84, 0.78};
  theme_record.ending_frame = {1, 0, 0.5, 0.25};
  theme_record.source = "custom";
  return theme_record;
}

// Creates the parent folders first, since an ofstream does not. Binary mode stops newline
// translation, and streaming a string_view writes by length, so embedded NUL bytes reach the file.
// The temporary stream closes at the end of the statement, so the file is complete on return.
void tokens_test_write_bytes(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(RichpostCssVarName, AcceptsOnlyPrefixedAsciiNames) {
  struct Case {
    std::string_view input;
    std::optional<std::string> accepted;
  };
  // Outer whitespace, including the three-byte ideographic space, is trimmed before the check,
  // while a space inside the name rejects it. The prefix is case-sensitive but the rest may hold
  // capitals, and the bare prefix "--vn-" passes with nothing after it.
  for (const auto& [input, accepted] : {
           Case{"--vn-accent", "--vn-accent"},
           Case{"  --vn-Accent-2\t", "--vn-Accent-2"},
           Case{"\xE3\x80\x80--vn-gap", "--vn-gap"},  // ideographic space trimmed
           Case{"--vn-", "--vn-"},
           Case{"--vn", std::nullopt},
           Case{"--VN-accent", std::nullopt},
           Case{"--vn-zone_gap", std::nullopt},
           Case{"--vn-a.b", std::nullopt},
           Case{"--vn-a b", std::nullopt},
           Case{"--vn-caf\xC3\xA9", std::nullopt},
           Case{"color", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(sanitize_richpost_css_var_name(input), accepted) << input;
  }
}

TEST(RichpostCssVarString, TurnsScalarsIntoCssText) {
  struct Case {
    Json value;
    std::optional<std::string> text;
  };
  // Integers and floats stay distinct: 12 gives "12", but 2.0 keeps its decimal and gives "2.0".
  // Text that is empty after trimming counts as no value, just like null, arrays and objects.
  for (const auto& [value, text] : {
           Case{true, "true"},
           Case{false, "false"},
           Case{12, "12"},
           Case{-3, "-3"},
           Case{1.5, "1.5"},
           Case{2.0, "2.0"},
           Case{" #ff0000 ", "#ff0000"},
           Case{"", std::nullopt},
           Case{" \n ", std::nullopt},
           Case{nullptr, std::nullopt},
           Case{Json::array({"a"}), std::nullopt},
           Case{Json::object({{"a", "b"}}), std::nullopt},
       }) {
    EXPECT_EQ(richpost_css_var_string(value), text) << value.dump();
  }
}

TEST(RichpostCssVarMerge, TakesAcceptedEntriesAndKeepsTheRest) {
  Json vars = {{"--vn-accent", "red"}, {"--vn-zone-gap", "14px"}, {"--vn-muted", "#777"}};
  // Each entry needs both an accepted name and a usable value. " blue " is trimmed and replaces
  // "red", and 12 becomes "12"; the empty "--vn-muted" has no text, so the old "#777" survives
  // instead of being erased. "--vn-a_b" and "color" fail on the name, the last three on the value.
  const Json source = {{"--vn-accent", " blue "}, {"--vn-zone-gap", 12},  {"--vn-muted", ""},
                       {"--vn-bold", true},        {"--vn-a_b", "x"},      {"color", "x"},
                       {"--vn-null", nullptr},      {"--vn-list", {1, 2}}, {"--vn-obj", Json::object()}};
  merge_richpost_css_var_object(vars, &source);
  EXPECT_EQ(vars, (Json{{"--vn-accent", "blue"}, {"--vn-zone-gap", "12"}, {"--vn-muted", "#777"},
                        {"--vn-bold", "true"}}));

  const Json before = vars;
  merge_richpost_css_var_object(vars, nullptr);
  // Json::array is spelled out because a plain braced list holding a string-led pair would be read
  // as an object, and the case would no longer test a wrong-shaped source.
  const Json not_an_object = Json::array({{"--vn-accent", "x"}});
  merge_richpost_css_var_object(vars, &not_an_object);
  EXPECT_EQ(vars, before);

  // A target that is not an object is replaced by one, so the string "text" is lost and only the
  // merged entry remains.
  Json not_a_map = "text";
  const Json one = {{"--vn-x", "1"}};
  merge_richpost_css_var_object(not_a_map, &one);
  EXPECT_EQ(not_a_map, one);
}

TEST(RichpostRoleCssVars, PlacesTheRoleFrameInPercent) {
  RichpostThemeSpec theme_record = tokens_test_spec();
  // Fractions become percentages with three decimals, rounded and not clamped: 0.123454 gives
  // 12.345, 0.1234567 gives 12.346, 0.999999 rounds up to 100.000, and 2.5 passes through as
  // 250.000.
  theme_record.body_frame = {0.123454, 0.1234567, 0.999999, 2.5};
  struct Case {
    std::string_view role;
    Json vars;
  };
  for (const auto& [role, vars] : {
           Case{"cover",
                {{"--vn-frame-left", "12.000%"},
                 {"--vn-frame-top", "18.000%"},
                 {"--vn-frame-width", "76.000%"},
                 {"--vn-frame-height", "58.000%"}}},
           Case{"ending",
                {{"--vn-frame-left", "100.000%"},
                 {"--vn-frame-top", "0.000%"},
                 {"--vn-frame-width", "50.000%"},
                 {"--vn-frame-height", "25.000%"}}},
           Case{"body",
                {{"--vn-frame-left", "12.345%"},
                 {"--vn-frame-top", "12.346%"},
                 {"--vn-frame-width", "100.000%"},
                 {"--vn-frame-height", "250.000%"}}},
       }) {
    // The whole object is compared, so a role without a background must yield exactly these four
    // frame variables and no empty image entry.
    EXPECT_EQ(canonical_richpost_role_css_vars("/nowhere", theme_record, role), vars) << role;
  }
  // Roles are compared exactly: any other role lays out like a body page.
  for (const char* role : {"Cover", "quote", ""}) {
    EXPECT_EQ(canonical_richpost_role_css_vars("/nowhere", theme_record, role),
              canonical_richpost_role_css_vars("/nowhere", theme_record, "body"))
        << role;
  }
}

TEST(RichpostLayoutTokens, DefaultsCopyTheThemeVerbatim) {
  const RichpostThemeSpec theme_record = tokens_test_spec();
  Json tokens = default_richpost_layout_tokens("/nowhere", theme_record);

  // The size is checked before the reads below, because operator[] on a mutable Json inserts a
  // null for an absent key and would change the count.
  EXPECT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens["version"], 1);
  EXPECT_EQ(tokens["themeId"], "mint");
  Json& vars = tokens["cssVars"];
  // Pins the number of default variables. Adding or removing one means updating this figure and
  // the 32 expected after a stored variable is added in a later test.
  EXPECT_EQ(vars.size(), 31u);
  for (const auto& [name, value] : vars.items()) {
    EXPECT_TRUE(value.is_string()) << name;
    EXPECT_TRUE(name.starts_with("--vn-")) << name;
  }
  // The defaults bypass the merge rules: an empty accent stays as an empty string and the font
  // keeps its outer spaces, though the same values from a stored document would be skipped or
  // trimmed.
  EXPECT_EQ(vars["--vn-accent"], "");
  EXPECT_EQ(vars["--vn-body-font"], " sans-serif ");
  EXPECT_EQ(vars["--vn-heading-text"], "#111");
  EXPECT_EQ(vars["--vn-body-text"], "#222");
  EXPECT_EQ(vars["--vn-body-line-height"], "1.92");
  EXPECT_EQ(vars["--vn-strong-weight"], "700");
  // The size refers to a scale variable that the defaults leave undefined, as the next check pins.
  // A CSS var() without a fallback needs that variable set elsewhere for the declaration to hold.
  EXPECT_EQ(vars["--vn-heading-h1-size"], "calc(clamp(28px, 5.4vw, 58px) * var(--vn-font-scale))");
  EXPECT_FALSE(vars.contains("--vn-font-scale"));

  ASSERT_EQ(tokens["roleCssVars"].size(), 3u);
  for (const char* role : {"cover", "body", "ending"}) {
    EXPECT_EQ(tokens["roleCssVars"][role], canonical_richpost_role_css_vars("/nowhere", theme_record, role)) << role;
  }
}

TEST(RichpostLayoutTokens, StoredDocumentOfWrongShapeGivesTheDefaults) {
  const RichpostThemeSpec theme_record = tokens_test_spec();
  const Json defaults = default_richpost_layout_tokens("/nowhere", theme_record);
  // The last case is an object whose two members have the wrong type, a string and an array, so
  // shape has to be checked for each member as well as for the document.
  for (const Json& stored : {Json(nullptr), Json::array({1, 2}), Json("tokens"), Json::object(),
                             Json{{"cssVars", "x"}, {"roleCssVars", {1}}}}) {
    // The package path comes last here but first in the role function, so arguments cannot simply
    // be carried over from one call to the other.
    EXPECT_EQ(normalize_richpost_layout_tokens_value(stored, theme_record, "/nowhere"), defaults) << stored.dump();
  }
}

TEST(RichpostLayoutTokens, StoredVariablesWinButTheThemeKeepsIdentity) {
  const RichpostThemeSpec theme_record = tokens_test_spec();
  const Json stored = {
      {"version", 7},
      {"themeId", "other"},
      {"extra", true},
      {"cssVars", {{"--vn-accent", "  #ff0000 "}, {"--vn-zone-gap", 12}, {"--vn-page-bg", ""}, {"--vn-new", "x"}}},
  };
  Json tokens = normalize_richpost_layout_tokens_value(stored, theme_record, "/nowhere");

  EXPECT_EQ(tokens["version"], 1);
  EXPECT_EQ(tokens["themeId"], "mint");
  EXPECT_FALSE(tokens.contains("extra"));
  EXPECT_EQ(tokens["cssVars"]["--vn-accent"], "#ff0000");
  EXPECT_EQ(tokens["cssVars"]["--vn-zone-gap"], "12");
  // An empty stored value does not blank out a default; the theme's page background shows through.
  EXPECT_EQ(tokens["cssVars"]["--vn-page-bg"], "#fafafa");
  EXPECT_EQ(tokens["cssVars"]["--vn-body-font"], " sans-serif ");  // defaults are not re-read
  EXPECT_EQ(tokens["cssVars"]["--vn-new"], "x");
  // Of the four stored variables only "--vn-new" is not already a default, so 31 grows to 32.
  EXPECT_EQ(tokens["cssVars"].size(), 32u);
}

TEST(RichpostLayoutTokens, StoredRolesMergeUnderCleanedNamesButFramesStayTheThemes) {
  const RichpostThemeSpec theme_record = tokens_test_spec();
  // Role names are lower-cased and stripped of unusable characters: "Cover " joins the cover role,
  // "quote!" becomes "quote", and "!!!" has nothing left and is dropped along with its variables.
  const Json stored = {
      {"roleCssVars",
       {{"body",
         {{"--vn-frame-left", "1%"},
          {"--vn-frame-extra", "2%"},
          {"--vn-background-image", "url(kept.png)"},
          {"--vn-body-pad", "3px"}}},
        {"Cover ", {{"--vn-frame-top", "5%"}, {"--vn-cover-tint", " red "}}},
        {"quote!", {{"--vn-quote-size", "2em"}, {"bad_name", "x"}}},
        {"!!!", {{"--vn-lost", "x"}}},
        {"Aside", nullptr}}},
  };
  Json tokens = normalize_richpost_layout_tokens_value(stored, theme_record, "/nowhere");
  Json& roles = tokens["roleCssVars"];

  // The theme's 0.08 overrides the stored "1%". Protection covers the four frame variables by
  // name, not the prefix, so "--vn-frame-extra" keeps its stored value.
  EXPECT_EQ(roles["body"]["--vn-frame-left"], "8.000%");
  EXPECT_EQ(roles["body"]["--vn-frame-extra"], "2%");
  EXPECT_EQ(roles["body"]["--vn-body-pad"], "3px");
  // Without a readable background of its own, the theme leaves the stored one alone.
  EXPECT_EQ(roles["body"]["--vn-background-image"], "url(kept.png)");
  EXPECT_EQ(roles["cover"]["--vn-frame-top"], "18.000%");
  EXPECT_EQ(roles["cover"]["--vn-cover-tint"], "red");
  EXPECT_EQ(roles["quote"], (Json{{"--vn-quote-size", "2em"}}));
  // A role stored as null still appears, as an empty object.
  EXPECT_EQ(roles["aside"], Json::object());
  EXPECT_EQ(roles["ending"], canonical_richpost_role_css_vars("/nowhere", theme_record, "ending"));
  // Three built-in roles plus "quote" and "aside" make five; a leftover key from "!!!" would make
  // six.
  EXPECT_EQ(roles.size(), 5u) << roles.dump();
}

class RichpostLayoutTokensFiles : public ::testing::Test {
 protected:
  // Members are initialised in declaration order and each path builds on the one before, so this
  // order must stay.
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path package = workspace / "manuscripts" / "post";
};

TEST_F(RichpostLayoutTokensFiles, UnreadableBackgroundsAreLeftOut) {
  fs::create_directories(package);
  // A directory with an image extension shows that the name alone is not enough to count as a
  // readable background.
  fs::create_directories(workspace / "themes" / "mint" / "assets" / "folder.png");
  RichpostThemeSpec theme_record = tokens_test_spec();
  theme_record.cover_background_path = "   ";
  theme_record.body_background_path = "themes/mint/assets/missing.png";
  theme_record.ending_background_path = "themes/mint/assets/folder.png";
  for (const char* role : {"cover", "body", "ending"}) {
    EXPECT_FALSE(canonical_richpost_role_css_vars(package, theme_record, role).contains("--vn-background-image")) << role;
  }
}

TEST_F(RichpostLayoutTokensFiles, BackgroundsAreEmbeddedOnlyFromInsideTheWorkspace) {
  // The explicit length keeps the NUL at index 8; built from the literal alone, the string would
  // stop there after eight bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
  tokens_test_write_bytes(workspace / "themes" / "mint" / "assets" / "cover.png", png);
  tokens_test_write_bytes(package / "art" / "body.svg", "<svg/>");
  tokens_test_write_bytes(home.root() / "secret.png", "outside");

  RichpostThemeSpec theme_record = tokens_test_spec();
  theme_record.cover_background_path = "themes/mint/assets/cover.png";
  theme_record.body_background_path = "art/body.svg";  // not under the workspace root: the package folder
  theme_record.ending_background_path = "../../secret.png";

  EXPECT_EQ(canonical_richpost_role_css_vars(package, theme_record, "cover")["--vn-background-image"],
            "url(\"data:image/png;base64," + encode_base64(png) + "\")");
  EXPECT_EQ(canonical_richpost_role_css_vars(package, theme_record, "body")["--vn-background-image"],
            "url(\"data:image/svg+xml;base64," + encode_base64("<svg/>") + "\")");
  EXPECT_FALSE(canonical_richpost_role_css_vars(package, theme_record, "ending").contains("--vn-background-image"));
  // The link's own path lies inside the workspace while its target does not, so judging the path
  // text alone would let the outside file be embedded.
  fs::create_symlink(home.root() / "secret.png", workspace / "themes" / "mint" / "assets" / "link.png");
  theme_record.ending_background_path = "themes/mint/assets/link.png";
  EXPECT_FALSE(canonical_richpost_role_css_vars(package, theme_record, "ending").contains("--vn-background-image"));

  // Normalisation puts the theme's background over a stored one.
  const Json stored = {{"roleCssVars", {{"cover", {{"--vn-background-image", "url(mine.png)"}}}}}};
  Json tokens = normalize_richpost_layout_tokens_value(stored, theme_record, package);
  EXPECT_EQ(tokens["roleCssVars"]["cover"]["--vn-background-image"],
            canonical_richpost_role_css_vars(package, theme_record, "cover")["--vn-background-image"]);
}

}  // namespace
}  // namespace vantor::manuscript_package::theme
