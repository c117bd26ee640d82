/*
 * Checks how advisor templates are read from several library roots and merged into one list. A
 * small fixture writes template files below two temporary roots, and each test compares the whole
 * listing or the error it ends with.
 */
#include "commands/advisor_ops/advisor_ops.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace vantor::commands::advisor_ops {
namespace {

namespace fs = std::filesystem;

// home must stay the first member, as the two paths after it are initialised from it.
struct Library {
  testing::TempHome home;
  fs::path first = home.root() / "lib1";
  fs::path second = home.root() / "lib2";

  void put(const fs::path& root, const std::string& name, std::string_view text) {
    auto folder = root / "runtime" / "advisors" / "templates";
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  // The last root is never created, so each listing also shows that an absent library is no error.
  Result<Json> list() { return list_templates_in_roots({first, second, home.root() / "missing"}); }
};

TEST(AdvisorTemplates, NormalisesMergesByIdAndSortsByName) {
  Library lib;
  // There is no "id", so the file name without its extension serves: "zeta". Tags are trimmed and
  // blank ones dropped, but the repeated "a" stays; a blank language becomes null.
  lib.put(lib.first, "zeta.json",
          R"({"name":" Zed ","tags":[" a ","  ","b","a"],"knowledgeLanguage":"  "})");
  lib.put(lib.first, "dup.json", R"({"id":"same","name":"Old"})");
  lib.put(lib.second, "other.json", R"({"id":" same ","name":"New","avatar":"🎯","knowledgeLanguage":" zh "})");
  // Broken on purpose: reading it would fail the listing, so success shows that the upper-case
  // extension is not matched.
  lib.put(lib.first, "skip.JSON", R"({"broken")");
  lib.put(lib.first, "notes.txt", "ignored");
  fs::create_directories(lib.first / "runtime/advisors/templates/nested.json");

  auto list = lib.list();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // "New" sorts before "Zed", so the merged entry comes first.
  const Json& renewed = (*list)[0];
  EXPECT_EQ(renewed["id"], "same");
  EXPECT_EQ(renewed["name"], "New");  // the later library folder wins
  EXPECT_EQ(renewed["avatar"], "🎯");
  EXPECT_EQ(renewed["knowledgeLanguage"], "zh");
  const Json& zeta = (*list)[1];
  EXPECT_EQ(zeta, (Json{{"avatar", "🧠"}, {"category", ""}, {"description", ""}, {"id", "zeta"},
                        {"knowledgeLanguage", nullptr}, {"name", "Zed"}, {"personality", ""},
                        {"systemPrompt", ""}, {"tags", {"a", "b", "a"}}}));
}

// The bad texts are a missing name, a null name, a repeated key, a tag that is no string and text
// that is not JSON. Each fails the whole listing although good.json is valid.
TEST(AdvisorTemplates, OneInvalidFileFailsTheListing) {
  for (std::string_view text : {R"({"id":"x"})", R"({"name":null})", R"({"name":"a","name":"b"})",
                                R"({"name":"a","tags":[1]})", "not json"}) {
    Library lib;
    lib.put(lib.first, "good.json", R"({"name":"Fine"})");
    lib.put(lib.first, "bad.json", text);
    auto list = lib.list();
    ASSERT_FALSE(list) << text;
    // Only the start, with the full path of the bad file, is compared; the detail after it differs
    // by case.
    const std::string prefix =
        "模板格式无效 " + (lib.first / "runtime/advisors/templates/bad.json").string() + ": ";
    EXPECT_TRUE(list.error().message().starts_with(prefix)) << list.error();
  }
}

}  // namespace
}  // namespace vantor::commands::advisor_ops
