/*
 * Sends glob, grep, read and attach requests to knowledge folders on disk and checks which files
 * they reach, in what order, and how limits, patterns and links are treated. Payloads pass through
 * read_knowledge_search_request, so reading the JSON is tested along with the walk. GlobWorld
 * gives each test that uses it five known files, to which the test may add its own. An advisor
 * request is answered from indexed blocks instead, and the text helpers are tested on plain
 * strings.
 */
#include "knowledge_index/query/file_walk.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/glob.h"
#include "knowledge_world.h"
#include "knowledge_index/query/knowledge_search.h"

namespace vantor::knowledge_index::query {
namespace {

using testing_world::KnowledgeWorld;
using testing_world::write_file;

// Keeps the order of the answer, so comparisons check sorting as well as membership.
std::vector<std::string> listed_paths(const Json& result) {
  std::vector<std::string> paths;
  for (const auto& file : result["files"]) paths.push_back(file["path"]);
  return paths;
}

// A workspace knowledge folder with files in several folders, one hidden.
struct GlobWorld : KnowledgeWorld {
  // Initialised after the KnowledgeWorld base, which workspace() needs, and before the constructor
  // body, which writes below this folder.
  std::filesystem::path knowledge = workspace() / "knowledge";
  GlobWorld() {
    // Written out of order, so a sorted listing cannot be a by-product of the order of creation.
    write_file(knowledge / "b" / "a.md", "# b/a\n");
    write_file(knowledge / "a" / "z.md", "z\n");
    write_file(knowledge / "NOTE.MD", "upper\n");
    write_file(knowledge / ".env", "SECRET=1\n");
    write_file(knowledge / "data.csv", "1,2\n");
  }
  Result<Json> glob(Json payload) { return execute_glob(state, std::nullopt, read_knowledge_search_request(payload)); }
};

TEST(KnowledgeGlob, WalksTheWorkspaceFolderInByteOrder) {
  GlobWorld world;
  // Naming the knowledge folder itself leaves an empty pattern, which lists everything below it.
  auto all = world.glob({{"pattern", "knowledge"}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)["searchMode"], "filesystem-fallback");
  EXPECT_EQ((*all)["pattern"], "");
  EXPECT_EQ((*all)["scopeKind"], "workspace");
  // Whole relative paths are compared byte by byte: "." sorts before "N", and capitals before
  // small letters, so NOTE.MD precedes a/z.md. The hidden file is listed too.
  EXPECT_EQ(listed_paths(*all), (std::vector<std::string>{".env", "NOTE.MD", "a/z.md", "b/a.md", "data.csv"}));
  EXPECT_EQ((*all)["totalMatches"], 5);
  const Json& env = (*all)["files"][0];
  // A name that only starts with a dot has no extension.
  EXPECT_EQ(env["extension"], nullptr);
  EXPECT_EQ(env["name"], ".env");
  EXPECT_EQ(env["sizeBytes"], 9);
  EXPECT_GT(env["updatedAt"].get<std::int64_t>(), 0);

  // The pattern ignores letter case and also matches inside folders.
  auto markdown = world.glob({{"pattern", "*.md"}});
  ASSERT_TRUE(markdown) << markdown.error();
  EXPECT_EQ(listed_paths(*markdown), (std::vector<std::string>{"NOTE.MD", "a/z.md", "b/a.md"}));

  // "path" wins over "pattern"; a folder lists below it, a file lists itself.
  auto folder = world.glob({{"path", "knowledge/b/"}, {"pattern", "*.csv"}});
  ASSERT_TRUE(folder) << folder.error();
  // The leading knowledge/ and the closing slash are dropped, and the folder is turned into a
  // pattern for everything below it.
  EXPECT_EQ((*folder)["pattern"], "b/**/*");
  EXPECT_EQ(listed_paths(*folder), std::vector<std::string>{"b/a.md"});
  auto file = world.glob({{"path", "data.csv"}});
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(listed_paths(*file), std::vector<std::string>{"data.csv"});

  // A path that is not there is an error, whereas a pattern without matches gives an empty list.
  auto missing = world.glob({{"path", "x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "knowledge path does not exist: x");
  auto invalid = world.glob({{"pattern", "["}});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().message().starts_with("invalid glob pattern: ")) << invalid.error();
}

TEST(KnowledgeGlob, NameThatIsNotUtf8IsListedAsText) {
  GlobWorld world;
  // The byte 0xff never occurs in valid UTF-8. The escape ends at the dot because that is no hex
  // digit.
  write_file(world.knowledge / "bad\xff.md", "contract\n");
  auto listed = world.glob({{"pattern", "bad*"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["files"].size(), 1u);
  EXPECT_EQ((*listed)["files"][0]["name"], "");
  // The path keeps its readable part with U+FFFD in place of the bad byte, while the name is
  // emptied. By default nlohmann's dump throws on invalid UTF-8, hence the check that follows.
  EXPECT_EQ((*listed)["files"][0]["path"], "bad\uFFFD.md");
  EXPECT_NO_THROW((void)listed->dump());
}

TEST(KnowledgeGlob, LimitCutsTheListButNotTheCount) {
  GlobWorld world;
  struct Case {
    Json limit;
    std::size_t listed;
  };
  // Whole numbers are accepted as strings too, with spaces or a plus sign. Zero lists nothing,
  // while negative and fractional limits fall back to a default large enough for all five files.
  for (const auto& c : {Case{"2", 2}, Case{0, 0}, Case{-1, 5}, Case{2.5, 5}, Case{" +3 ", 3}, Case{"-1", 5}}) {
    auto listed = world.glob({{"path", "knowledge"}, {"limit", c.limit}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["files"].size(), c.listed) << c.limit.dump();
    EXPECT_EQ((*listed)["totalMatches"], 5) << c.limit.dump();
  }
}

TEST(KnowledgeGlob, IndexedSourceListsItsDocuments) {
  KnowledgeWorld world;
  world.add_advisor("adv-1", "Ada");
  {
    // The inner scope destroys the database handle before the glob runs.
    auto db = world.db();
    db.exec(knowledge_index::catalog_testing::block_sql("advisor:adv-1", "b1", "hello"));
  }
  auto listed = execute_glob(world.state, std::nullopt, read_knowledge_search_request(Json{{"advisorId", "adv-1"}}));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["searchMode"], "indexed-documents");
  EXPECT_EQ(listed_paths(*listed), std::vector<std::string>{"b1.md"});
  // Indexed entries have seven fields and a textual time; walked files have five and a number.
  EXPECT_EQ((*listed)["files"][0].size(), 7u);
  EXPECT_TRUE((*listed)["files"][0]["updatedAt"].is_string());
}

// Links that lead out of the root are not followed, and a link back to a folder above
// does not make the walk go round for ever.
TEST(KnowledgeGlob, LinksOutOfTheRootAndLinkCyclesAreNotFollowed) {
  GlobWorld world;
  const auto outside = world.home.root() / "outside";
  write_file(outside / "secret.md", "secret line\n");
  std::filesystem::create_directory_symlink(outside, world.knowledge / "escape");
  std::filesystem::create_symlink(outside / "secret.md", world.knowledge / "leak.md");
  std::filesystem::create_directory_symlink(world.knowledge, world.knowledge / "a" / "loop");
  // This link stays inside the root, so it is listed and readable: what counts is where a link
  // leads, not that it is one.
  std::filesystem::create_symlink(world.knowledge / "b" / "a.md", world.knowledge / "alias.md");

  auto listed = world.glob({{"path", "knowledge"}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed_paths(*listed),
            (std::vector<std::string>{".env", "NOTE.MD", "a/z.md", "alias.md", "b/a.md", "data.csv"}));

  // If case is ignored, as matching_lines does, "SECRET=1" in .env would match as well, so the
  // empty result also depends on that file being left out.
  auto grep = execute_grep(world.state, std::nullopt,
      read_knowledge_search_request(Json{{"path", "knowledge"}, {"query", "secret"}}));
  ASSERT_TRUE(grep) << grep.error();
  EXPECT_EQ((*grep)["hits"], Json::array());

  // Taking both addresses in one list works only while the two functions share a signature.
  for (auto* operation : {&execute_read, &execute_attach}) {
    auto read = operation(world.state, std::nullopt, read_knowledge_search_request(Json{{"path", "leak.md"}}));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "path is outside the knowledge scope: leak.md");
  }
  auto inside = execute_read(world.state, std::nullopt, read_knowledge_search_request(Json{{"path", "alias.md"}}));
  ASSERT_TRUE(inside) << inside.error();
  // The file's closing newline is not part of the content.
  EXPECT_EQ((*inside)["content"], "# b/a");
}

TEST(KnowledgeFileHelpers, NumbersTextFilesAndCuts) {
  struct Count {
    Json value;
    std::size_t expected;
  };
  // The arguments after the value are the default and the maximum: 500 is cut to 200, while
  // negative, fractional, malformed, overflowing and boolean values give 50.
  for (const auto& c : {Count{5, 5}, Count{"5", 5}, Count{500, 200}, Count{-1, 50}, Count{2.5, 50}, Count{"", 50},
                        Count{"+", 50}, Count{"12a", 50}, Count{"99999999999999999999", 50}, Count{true, 50}}) {
    EXPECT_EQ(parse_usize(read_knowledge_search_request(Json{{"limit", c.value}}).limit, 50, 200), c.expected)
        << c.value.dump();
  }
  // The maximum applies to given values only; a default of 500 is returned uncut. A payload that
  // is not an object counts as having no limit.
  EXPECT_EQ(parse_usize(read_knowledge_search_request(Json::array()).limit, 500, 200), 500u);
  EXPECT_EQ(parse_usize(read_knowledge_search_request(Json{{"offset", 5}}).limit, 500, 200), 500u);

  for (const char* yes : {"notes.MD", "data.Json", "a/b.markdown", "x.vtt"}) EXPECT_TRUE(is_text_file(yes)) << yes;
  // Only the last extension decides, so archive.tar.gz is judged by gz, and ".md" is a bare name.
  for (const char* no : {"archive.tar.gz", "README", "doc.pdf", ".md", "a.docx"}) EXPECT_FALSE(is_text_file(no)) << no;

  EXPECT_EQ(truncate_chars("abc", 5), "abc");
  // Counts characters, not bytes: these two take six bytes in UTF-8, and a cut by bytes could
  // split one.
  EXPECT_EQ(truncate_chars("法律条文", 2), "法律");

  // The lines are views, so the text passed in must outlive them; a literal does.
  auto lines = split_text_lines("a\r\nb\n\nc");
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_TRUE(split_text_lines("").empty());
  EXPECT_EQ(split_text_lines("x\n").size(), 1u);
}

TEST(KnowledgeFileHelpers, MatchingLinesLowerCaseAndNumberFromOne) {
  const std::string text = "Intro\r\n  the CONTRACT ends, contract\nÄRGER Über\nno\nlast contract";
  auto hits = matching_lines(text, "contract", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].line_number, 2u);
  EXPECT_EQ(hits[0].line, "  the CONTRACT ends, contract");
  EXPECT_EQ(hits[1].line_number, 5u);
  EXPECT_EQ(matching_lines(text, "contract", 1).size(), 1u);
  // Lower-casing reaches beyond ASCII, so "über" finds "Über".
  auto unicode = matching_lines(text, "über", 10);
  ASSERT_EQ(unicode.size(), 1u);
  EXPECT_EQ(unicode[0].line_number, 3u);
  // Lines are matched one at a time, so a query containing a line break finds nothing.
  EXPECT_TRUE(matching_lines(text, "intro\nthe", 10).empty());
}

TEST(KnowledgeFileHelpers, IndexStalenessIsCurrentForAReadyCatalog) {
  KnowledgeWorld world;
  // Called for its effect on the catalog; the returned handle is dropped.
  world.db();
  EXPECT_EQ(index_staleness_label(world.state), "current");
}

}  // namespace
}  // namespace vantor::knowledge_index::query
