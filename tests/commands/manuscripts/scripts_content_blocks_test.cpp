#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helpers/json_files.h"
#include "manuscripts/content_blocks.h"
#include "support/temp_home.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;

// A content map holding the blocks of one earlier build.
struct ScriptsBlocksMap {
  testing::TempHome home;
  fs::path path() const { return home.root() / "content-map.json"; }

  std::vector<PackageContentBlock> build(const std::string& markdown) const {
    return build_package_content_blocks(path(), markdown);
  }
  // Builds the markdown against the map, stores the result as the new map, gives the ids.
  std::vector<std::string> rebuild(const std::string& markdown) const {
    Json stored = Json::array();
    std::vector<std::string> ids;
    for (const auto& block : build(markdown)) {
      stored.push_back(package_content_block_value(block));
      ids.push_back(block.id);
    }
    EXPECT_TRUE(helpers::write_json_value(path(), Json{{"blocks", stored}}));
    return ids;
  }
};

std::vector<std::string> scripts_block_kinds(const std::vector<PackageContentBlock>& blocks) {
  std::vector<std::string> kinds;
  for (const auto& block : blocks) kinds.push_back(block.kind);
  return kinds;
}

TEST(ScriptsContentBlocks, FirstBuildNumbersEachPrefixAndSkipsFrontMatter) {
  ScriptsBlocksMap map;
  const auto blocks = map.build("---\ntitle: x\n---\n# A\r\n\r\ntext\n  indented line\n\n## B");
  ASSERT_EQ(blocks.size(), 3U);
  EXPECT_EQ(blocks[0].id, "h1_001");
  EXPECT_EQ(blocks[0].level, std::optional<std::uint8_t>(1));
  EXPECT_EQ(blocks[1].id, "p_001");
  EXPECT_EQ(blocks[1].text, "text\n  indented line");
  EXPECT_EQ(blocks[1].slot, "p_001");
  EXPECT_EQ(blocks[1].order, 1U);
  EXPECT_EQ(blocks[2].id, "h2_001");
  EXPECT_EQ(package_content_block_value(blocks[1]),
            (Json{{"charCount", 20}, {"id", "p_001"}, {"level", nullptr}, {"order", 1}, {"slot", "p_001"},
                  {"text", "text\n  indented line"}, {"type", "paragraph"}}));
  EXPECT_EQ(map.build("你好 世界")[0].char_count, 5U);
  EXPECT_TRUE(map.build("").empty());
}

TEST(ScriptsContentBlocks, BlankRunsSeparatorsAndHeadingLines) {
  ScriptsBlocksMap map;
  struct Case {
    std::string markdown;
    std::vector<std::string> kinds;
  };
  for (const auto& [markdown, kinds] : std::vector<Case>{
           {"a\n\n\nb", {"paragraph", "paragraph"}},
           {"a\n\n\n\nb", {"paragraph", "page-break", "paragraph"}},
           {"a\n\n\n\n\n\n\nb", {"paragraph", "page-break", "paragraph"}},
           {"\n\n\na", {"page-break", "paragraph"}},
           {"a\n----\n- - -", {"paragraph"}},
           {"a\n***\nb", {"paragraph", "paragraph"}},
           {"a\n___\n\n\n\nb", {"paragraph", "page-break", "paragraph"}},
           {"a\n# \n####### x", {"paragraph"}},
           {"text\n#Title\nmore", {"paragraph", "heading", "paragraph"}},
           // Lines led or made of white space beyond ASCII.
           {"a\n\u3000\u3000\n\n\nb", {"paragraph", "page-break", "paragraph"}},
           {"\u3000# 标题\n正文", {"heading", "paragraph"}},
           {"正文\n\u00a0---\u3000\n后文", {"paragraph", "paragraph"}},
           {"\u3000正文\n\xff# x", {"paragraph"}},
       }) {
    EXPECT_EQ(scripts_block_kinds(map.build(markdown)), kinds) << markdown;
  }

  struct HeadingCase {
    std::string line;
    std::optional<std::pair<std::uint8_t, std::string>> heading;
  };
  for (const auto& [line, heading] : std::vector<HeadingCase>{
           {"#Title", std::make_pair(std::uint8_t{1}, std::string("Title"))},
           {"  ###### deep ##  ", std::make_pair(std::uint8_t{6}, std::string("deep ##"))},
           {"# ", std::nullopt},
           {"####### x", std::nullopt},
           {"x # y", std::nullopt},
       }) {
    EXPECT_EQ(parse_markdown_heading(line), heading) << line;
  }
}

TEST(ScriptsContentBlocks, IdsSurviveEditsThroughTheThreeMatchingPasses) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    std::vector<std::string> ids;
  };
  for (const auto& [name, before, after, ids] : std::vector<Case>{
           {"insert first", "one\n\ntwo", "zero\n\none\n\ntwo", {"p_003", "p_001", "p_002"}},
           {"re-wrap", "a b\nc\n\nd", "a\nb   c\n\nd", {"p_001", "p_002"}},
           {"heading to paragraph", "## Trip plan\n\nbody", "Trip plan\n\nbody", {"h2_001", "p_001"}},
           {"level change", "## Trip\n\nbody", "### Trip\n\nbody", {"h2_001", "p_001"}},
           {"edited words", "# T\n\nold words\n\nend", "# T\n\nnew words\n\nend", {"h1_001", "p_001", "p_002"}},
           {"delete and add", "a\n\nb\n\nc", "a\n\nc\n\nd", {"p_001", "p_003", "p_002"}},
       }) {
    ScriptsBlocksMap map;
    map.rebuild(before);
    EXPECT_EQ(map.rebuild(after), ids) << name;
  }
}

TEST(ScriptsContentBlocks, StoredBlocksAreReadLeniently) {
  ScriptsBlocksMap map;
  // Unreadable maps count as no previous build.
  for (const std::string bad : {"not json", "[]", "{\"blocks\": {}}"}) {
    std::ofstream(map.path()) << bad;
    EXPECT_EQ(map.build("x")[0].id, "p_001") << bad;
  }
  ASSERT_TRUE(helpers::write_json_value(
      map.path(), Json{{"blocks",
                        {Json{{"id", 3}, {"text", "skipped"}},
                         Json{{"id", " p_abc "}, {"text", "kept"}},
                         Json{{"id", "p_+7"}, {"type", "  "}, {"text", "other"}},
                         Json{{"id", "x_900"}, {"type", "heading"}, {"level", 258}, {"text", "title"}}}}}));
  // "kept" keeps its trimmed id; the next paragraph number passes 7; "x_900" counts for
  // the h2 prefix of its kind and level, not for its id text.
  const auto blocks = map.build("kept\n\nfresh\n\n## title\n\n## another");
  ASSERT_EQ(blocks.size(), 4U);
  EXPECT_EQ(blocks[0].id, "p_abc");
  EXPECT_EQ(blocks[1].id, "p_+7");  // the nearest unused paragraph
  EXPECT_EQ(blocks[2].id, "x_900");
  EXPECT_EQ(blocks[3].id, "h2_901");

  const auto read = read_package_content_block(Json{{"id", "a"}, {"order", 1.5}, {"text", "xy"}, {"charCount", 9}}, 4);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->slot, "a");
  EXPECT_EQ(read->kind, "paragraph");
  EXPECT_EQ(read->order, 4U);
  EXPECT_EQ(read->char_count, 2U);
  EXPECT_FALSE(read->level);
}

}  // namespace
}  // namespace vantor::manuscripts
