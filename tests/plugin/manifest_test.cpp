/*
 * Checks how a plugin folder's manifest is found, read, parsed and validated, by writing small
 * JSON texts into temporary folders and comparing the results and error texts. The loading tests
 * go through `ManifestFolder::load`, which writes a file and then reads the whole folder, so
 * lookup, parsing and validation run in one go and the wording of the error tells which stage
 * refused. The path, name and home checks further down call their functions directly, without a
 * manifest on disk. In the tables with an error column, an empty text means that the input must be
 * accepted.
 */
#include "plugin/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/home_checks.h"
#include "plugin/plugin_test_support.h"
#include "support/temp_home.h"

namespace vantor::plugin {
namespace {

namespace fs = std::filesystem;
using plugin_testing::write_file;

// The folder is called `notes` because that is the name a manifest without one must end up with.
// `home` has to stay declared before `root`: members are initialised in declaration order, and
// `root` is built from `home.root()`.
struct ManifestFolder {
  testing::TempHome home;
  fs::path root = home.root() / "notes";

  // Writes the text to `location` but then loads the folder, not that file, so the loader's own
  // lookup order decides which manifest is read. Files from earlier calls on the same object stay
  // in place, and a second call with the same location replaces the text.
  Result<RawOrveltPluginManifest> load(std::string_view text, std::string_view location = "plugin.json") {
    write_file(root / location, text);
    return load_orvelt_plugin_manifest(root);
  }
};

TEST(PluginManifestLoad, EmptyObjectTakesTheFolderNameAndDefaults) {
  ManifestFolder folder;
  auto manifest = folder.load("{}");
  // A failure has to end the test here, because the lines below dereference the result.
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->name, "notes");
  EXPECT_FALSE(manifest->version);
  EXPECT_TRUE(manifest->ui.empty());
  EXPECT_FALSE(manifest->interface);
  EXPECT_EQ(manifest->home, RawOrveltPluginHome{});

  // A blank name is replaced; a name with spaces is kept as written and then refused.
  EXPECT_EQ(folder.load(R"({"name": "   "})")->name, "notes");
  EXPECT_EQ(folder.load(R"({"name": " notes "})").error().message(),
            "plugin name only allows ASCII letters, digits, `-`, and `_`");
  // This calls the loader directly, since `load` would write a file into the folder first. A
  // folder that does not exist is reported like a folder without a manifest.
  EXPECT_EQ(load_orvelt_plugin_manifest(folder.home.root() / "none").error().message(), "missing .vantor-plugin/plugin.json");
  // The byte 0xff cannot occur in UTF-8, so the text is refused while reading, before any JSON
  // parsing. The literal is not a raw string because a raw one would hold the characters of the
  // escape instead of the byte.
  EXPECT_EQ(folder.load("{\"name\": \"\xff\"}").error().message(),
            "failed to read plugin manifest: stream did not contain valid UTF-8");
}

TEST(PluginManifestLoad, FirstLocationWinsEvenWhenBroken) {
  ManifestFolder folder;
  // The folder collects manifests in rising rank: `plugin.json` loses to
  // `.codex-plugin/plugin.json`, and both lose to `.vantor-plugin/plugin.json`.
  write_file(folder.root / "plugin.json", R"({"name": "fallback"})");
  write_file(folder.root / ".codex-plugin/plugin.json", R"({"name": "codex"})");
  EXPECT_EQ(folder.load(R"({"name": "codex"})", ".codex-plugin/plugin.json")->name, "codex");
  // A lone `{` is not valid JSON. If the loader went on to the next location after a parse
  // failure, this call would succeed with the name `codex`.
  auto broken = folder.load("{", ".vantor-plugin/plugin.json");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("failed to parse plugin manifest: ")) << broken.error();
  // A folder named like the manifest is no manifest.
  fs::create_directories(folder.home.root() / "dir" / "plugin.json");
  EXPECT_FALSE(find_orvelt_plugin_manifest_path(folder.home.root() / "dir"));
}

TEST(PluginManifestLoad, ReadingRulesForKeysTypesAndNull) {
  struct Case {
    std::string text;
    std::string error_part;  // empty: loads
  };
  // A repeated key is refused for `name`, `network` and `logo`, even when both values are null,
  // but a repeated `author` loads. Null is accepted for `interface`, `version` and
  // `defaultPrompt`, while `platforms` and `ui` refuse it. A negative `limit` fails on the
  // unsigned type that the message names.
  const std::vector<Case> cases = {
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {R"({"permissions": {"network": [], "network": []}})", "duplicate field `network`"},
      {R"({"interface": {"logo": null, "logo": null}})", "duplicate field `logo`"},
      {R"({"author": 1, "author": 2})", ""},
      {R"({"interface": null, "version": null})", ""},
      {R"({"interface": {"defaultPrompt": null}})", ""},
      {R"({"platforms": null})", "invalid type: null"},
      {R"({"ui": null})", "invalid type: null"},
      {R"({"ui": {"home": 5}})", "invalid type: integer `5`"},
      {R"({"home": {"widgets": [{"limit": -1}]}})", "u64"},
  };
  for (const Case& c : cases) {
    ManifestFolder folder;
    auto manifest = folder.load(c.text);
    if (c.error_part.empty()) {
      EXPECT_TRUE(manifest) << c.text << ": " << manifest.error();
    } else {
      ASSERT_FALSE(manifest) << c.text;
      EXPECT_TRUE(manifest.error().message().starts_with("failed to parse plugin manifest: ")) << manifest.error();
      EXPECT_NE(manifest.error().message().find(c.error_part), std::string::npos) << c.text << ": " << manifest.error();
      // Each text is a single line, so the reported line is 1; the column differs from case to
      // case and is left open.
      EXPECT_NE(manifest.error().message().find(" at line 1 column "), std::string::npos) << manifest.error();
    }
  }
  ManifestFolder folder;
  // Slots inside `ui` are not held to the duplicate rule of the named fields above: the later
  // value replaces the earlier one.
  auto later_slot = folder.load(R"({"ui": {"home": "./a.html", "home": "./b.html"}})");
  ASSERT_TRUE(later_slot) << later_slot.error();
  EXPECT_EQ(later_slot->ui.at("home"), "./b.html");
}

TEST(PluginManifestValidation, FirstFailingRuleIsReported) {
  struct Case {
    std::string text;
    std::string error;
  };
  // What follows the leading `./` matters too. In `.//etc` the rest is `/etc`, an absolute path,
  // and in `././x` it is `./x`; both are refused, yet `./a/./b` with its dot in the middle loads.
  // A network host is trimmed before it is judged, so the message shows `*.example.com` without
  // the spaces. A blank `apps` path is accepted.
  const std::vector<Case> cases = {
      {R"({"name": "a.b"})", "plugin name only allows ASCII letters, digits, `-`, and `_`"},
      {R"({"version": ""})", "version must not be empty"},
      {R"({"version": ".."})", "version must not be `.` or `..`"},
      {R"({"version": "1 0"})", "version only allows ASCII letters, digits, `.`, `+`, `-`, and `_`"},
      {R"({"version": "1.0.0-beta+2"})", ""},
      {R"({"permissions": {"capabilities": ["UI.home"]}})", "unknown plugin capability `UI.home`"},
      {R"({"permissions": {"capabilities": ["ui.home"], "approvalRequired": ["ui"]}})",
       "unknown approval-required plugin capability `ui`"},
      {R"({"permissions": {"network": ["  "]}})", "network host must not be empty"},
      {R"({"permissions": {"network": ["https://api.example.com"]}})",
       "invalid network host `https://api.example.com`"},
      {R"({"permissions": {"network": [" *.example.com "]}})", "invalid network host `*.example.com`"},
      {R"({"permissions": {"network": ["api-2.example.com"]}})", ""},
      {R"({"ui": {"sidebar": "./a"}})", "unknown plugin UI slot `sidebar`"},
      {R"({"ui": {"home": "../a"}})", "ui.home path must start with `./`"},
      {R"({"skills": "skills"})", "skills path must start with `./`"},
      {R"({"skills": "./"})", "skills path must not be `./`"},
      {R"({"skills": "./a/../b"})", "skills path must not contain `..`"},
      {R"({"mcpServers": ".//etc"})", "mcpServers path must stay inside the plugin root"},
      {R"({"media": "././x"})", "media path must stay inside the plugin root"},
      {R"({"skills": "./a/./b", "apps": "   "})", ""},
      {R"({"interface": {"logo": "logo.png"}})", "interface.logo path must start with `./`"},
      {R"({"interface": {"defaultPrompt": ["a", 1]}})", "interface.defaultPrompt entries must be strings"},
      {R"({"home": {"quickActions": [{"id": "open", "label": "Open"}]}})",
       "home extensions require `ui.home` capability"},
  };
  for (const Case& c : cases) {
    ManifestFolder folder;
    auto manifest = folder.load(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(manifest) << c.text << ": " << manifest.error();
    } else {
      // An unexpected success becomes the word `loaded`, so it shows up as a text mismatch and no
      // error is read from a result that has none.
      EXPECT_EQ(manifest ? std::string("loaded") : manifest.error().message(), c.error) << c.text;
    }
  }
}

TEST(PluginManifestValidation, RelativePathResolvesInsideTheRoot) {
  auto resolved = validate_manifest_relative_path("/p", "skills", std::string(" ./a/./b "));
  // There are two layers here: the outer result says whether the path was acceptable, the inner
  // optional whether one was given. Both must hold before the double dereference.
  ASSERT_TRUE(resolved && *resolved);
  // The outer spaces, the leading `./` and the inner dot are all gone. Paths compare component by
  // component, so a leftover `/p/a/./b` would not be equal.
  EXPECT_EQ(**resolved, fs::path("/p/a/b"));
  // An absent path is a success without a value, not an error.
  EXPECT_FALSE(*validate_manifest_relative_path("/p", "skills", std::nullopt));
}

TEST(PluginManifestNames, CapabilitiesAndSkillNames) {
  EXPECT_TRUE(is_known_plugin_capability("ui.home"));
  EXPECT_TRUE(is_known_plugin_capability("manuscripts.write.current"));
  // Names must match exactly: a capital letter, a trailing space or a mere prefix such as `ui`
  // makes a capability unknown.
  for (const char* name : {"UI.home", "ui.home ", "ui", ""}) EXPECT_FALSE(is_known_plugin_capability(name)) << name;

  struct Case {
    std::string skill, stored;
  };
  // The prefix is left out only when the skill already starts with the exact text `notes:`.
  // `notesdaily` lacks the colon and `Notes:daily` differs in case, so both get it added.
  for (const Case& c : {Case{"notes:daily", "notes:daily"}, Case{"daily", "notes:daily"},
                        Case{"notesdaily", "notes:notesdaily"}, Case{"Notes:daily", "notes:Notes:daily"}}) {
    EXPECT_EQ(normalize_plugin_skill_name("notes", c.skill), c.stored) << c.skill;
  }
}

TEST(PluginRuntimePath, JoinsInsideTheFolderAndRefusesEscapes) {
  struct Case {
    std::string value;
    std::string answer;  // empty with refused set: refused
    // The flag is needed because an empty answer is also a proper result, namely for the empty
    // value.
    bool refused = false;
  };
  // Values starting with `./` are joined to the folder, bare words and options pass unchanged, and
  // absolute or `../` values are refused. Inner `..` steps are fine while the depth stays at zero
  // or above: `./bin/../tool` goes 1, 0, 1 and is joined as written, whereas `./bin/../../x` goes
  // 1, 0, -1 and is refused.
  const std::vector<Case> cases = {
      {"./server.js", "/p/server.js"},
      {"./", "/p/"},
      {"./bin/../tool", "/p/bin/../tool"},
      {".", "."},
      {"", ""},
      {"node", "node"},
      {"--port", "--port"},
      {".//usr/bin/tool", "", true},
      {"./../outside.js", "", true},
      {"./bin/../../x", "", true},
      {"/usr/bin/tool", "", true},
      {"../x", "", true},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_plugin_runtime_path("/p", c.value);
    if (c.refused) {
      ASSERT_FALSE(resolved) << c.value;
      EXPECT_EQ(resolved.error().message(), "plugin runtime path must stay inside the plugin folder: " + c.value);
    } else {
      EXPECT_EQ(resolved.value_or("refused"), c.answer) << c.value;
    }
  }
}

TEST(PluginHomeChecks, ListsKindsTargetsAndTexts) {
  // Grants `ui.home`, because home extensions without it are refused for that reason alone.
  // Parsing by itself lets bad home values through, which leaves them for `validate_plugin_home`
  // to judge. The lambda returns a value, so it cannot use an ASSERT macro and falls back to an
  // empty manifest.
  auto manifest_with = [](std::string_view home) {
    auto manifest = parse_orvelt_plugin_manifest(
        std::string(R"({"permissions": {"capabilities": ["ui.home"]}, "home": )") + std::string(home) + "}");
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest.value_or(RawOrveltPluginManifest{});
  };
  struct Case {
    std::string home, error;
  };
  // Builds one widget more than the limit of 12. The ids run from `w0` to `w12` and each entry is
  // otherwise complete, so the count is the only rule broken.
  std::string thirteen = "[";
  for (int i = 0; i < 13; ++i) thirteen += std::string(i ? "," : "") + R"({"id": "w)" + std::to_string(i) +
                                          R"(", "kind": "list", "title": "T"})";
  thirteen += "]";
  // Kinds, sources and targets are trimmed before lookup: the row with ` list ` gets past the kind
  // and fails on its source, and ` kestrix ` is accepted. Case still counts, so `Kestrix` is
  // unknown. The title of 81 and the label of 41 characters are each one over their limit.
  const std::vector<Case> cases = {
      {R"({"widgets": )" + thirteen + "}", "home.widgets supports at most 12 entries"},
      {R"({"widgets": [{"kind": "list", "title": "T"}]})", "home.widgets.id must not be empty"},
      {R"({"sidebarSections": [{"id": "s", "kind": "chart", "title": "T"}]})",
       "home.sidebarSections.s uses unknown kind `chart`"},
      {R"({"widgets": [{"id": "w", "kind": " list ", "source": " media.nope ", "title": "T"}]})",
       "home.widgets.w uses unknown data source `media.nope`"},
      {R"({"widgets": [{"id": "stats", "kind": "metric"}]})", "home.widgets.stats.title must not be empty"},
      {R"({"widgets": [{"id": "stats", "kind": "metric", "title": ")" + std::string(81, 'x') + R"("}]})",
       "home.widgets.stats.title must be at most 80 chars"},
      {R"({"widgets": [{"id": "stats", "kind": "metric", "source": "manuscripts.count", "title": "a    b"}]})", ""},
      {R"({"quickActions": [{"id": "open", "label": "Go", "target": "Kestrix"}]})",
       "home.quickActions.open uses unknown target `Kestrix`"},
      {R"({"quickActions": [{"id": "open", "label": "Go", "target": " kestrix "}]})", ""},
      {R"({"quickActions": [{"id": "open", "label": ")" + std::string(41, 'x') + R"("}]})",
       "home.quickActions.label must be at most 40 chars"},
  };
  for (const Case& c : cases) {
    auto checked = validate_plugin_home(manifest_with(c.home));
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error) << c.home;
  }
  // A prompt may be one string or an array of strings. An empty array is accepted although a blank
  // string is not. Four prompts and 129 characters are each one past the limit.
  for (const auto& [prompt, error] : std::vector<std::pair<Json, std::string>>{
           {Json("   "), "interface.defaultPrompt entries must not be empty"},
           {Json::array(), ""},
           {Json{"a", "b", "c", "d"}, "interface.defaultPrompt supports at most 3 prompts"},
           {Json(5), "interface.defaultPrompt must be a string or string array"},
           {Json(std::string(129, 'x')), "interface.defaultPrompt entries must be at most 128 chars"}}) {
    auto checked = validate_default_prompts(prompt);
    EXPECT_EQ(checked ? std::string() : checked.error().message(), error) << prompt.dump();
  }
}

}  // namespace
}  // namespace vantor::plugin
