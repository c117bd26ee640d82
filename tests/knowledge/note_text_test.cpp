/*
 * Pins the text rules behind a knowledge note, from cutting and tag handling to the fallbacks for
 * author and type, with plain inputs and no setup. Two further tests work on disk inside a
 * TempHome: one writes a note's metadata and inspects the raw file, the other checks when a
 * workspace path falls back to an older folder name. That last test depends on its order, since
 * each step creates the file that changes the next answer.
 */
#include "knowledge/note_text.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge/meta_file_lock.h"
#include "knowledge/note_folder.h"
#include "migration/legacy_import.h"
#include "support/temp_home.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;

// The limit counts characters, not bytes: one "字" takes three bytes in UTF-8, so a byte limit of
// 48 would keep just 16 of them. The dots come on top of the limit, and a text of exactly 48 stays
// whole.
TEST(TruncatedPlainText, FoldsWhiteSpaceAndCutsByCharacters) {
  std::string fifty_han;
  for (int i = 0; i < 50; ++i) fifty_han += "字";
  std::string forty_eight_han;
  for (int i = 0; i < 48; ++i) forty_eight_han += "字";
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  for (const Case& c : {Case{"  a\n\tb  ", 10, "a b"}, Case{std::string(48, 'x'), 48, std::string(48, 'x')},
                        Case{std::string(49, 'x'), 48, std::string(48, 'x') + "..."},
                        Case{fifty_han, 48, forty_eight_han + "..."}, Case{" \n\t ", 48, ""}}) {
    EXPECT_EQ(truncated_plain_text(c.text, c.limit), c.expected) << c.text;
  }
}

TEST(HashTags, ExtractedOnceInOrderWithEdgeMarksTrimmed) {
  struct Case {
    std::string_view text;
    std::vector<std::string> tags;
  };
  // Blanks after a mark are skipped but a line break is not, so "# spaced" gives "spaced" while
  // "#\r\nnext" gives nothing. Punctuation goes from the end and stays inside: "#a,b!" becomes
  // "a,b", and "#?!" leaves no tag. Case matters, so "Tag" and "tag" are two tags.
  for (const Case& c : {
           Case{"no tags here", {}},
           Case{"#food and #city, then #city again", {"food", "city"}},
           Case{"## twice #a,b! #\u65c5\u884c\u3002 #\r\nnext", {"twice", "a,b", "\u65c5\u884c"}},
           Case{"# spaced word\n#line\r\nrest #?!", {"spaced", "line"}},
           Case{"#Tag #tag", {"Tag", "tag"}},
       }) {
    EXPECT_EQ(migration::extract_tags_from_text(c.text), c.tags) << c.text;
  }
}

// Given tags are trimmed and blank ones dropped, but their repeats stay. A tag from the text is
// added once, and just when it isn't in the list yet: {"a", "a"} with "#a" stays as it is.
TEST(MergeTags, GivenTagsKeepTheirRepeatsExtractedOnesAreNew) {
  EXPECT_EQ(merge_tags_with_text({" travel ", "", "food"}, "#food #city #city"),
            (std::vector<std::string>{"travel", "food", "city"}));
  EXPECT_EQ(merge_tags_with_text({"a", "a"}, "#a"), (std::vector<std::string>{"a", "a"}));
}

TEST(NoteAuthorAndType, PlaceholdersByKindAndLink) {
  KnowledgeEntryIngestRequest request;
  request.content.author = "   ";
  EXPECT_EQ(derive_note_author(request, "text-note"), "文本摘录");
  // A blank source_link doesn't count as a link, so the placeholder for linked notes is owed to
  // source_url alone; once that is reset, the manual-import one follows.
  request.source.source_link = "  ";
  request.source.source_url = "https://a.example";
  EXPECT_EQ(derive_note_author(request, "xhs-note"), "原文链接");
  request.source.source_url.reset();
  EXPECT_EQ(derive_note_author(request, "xhs-note"), "手动导入");
  request.content.author = " Alice ";
  EXPECT_EQ(derive_note_author(request, "text-note"), "Alice");
  EXPECT_EQ(note_meta_type("text-note"), "text");
  EXPECT_EQ(note_meta_type("xhs-note"), "xhs-note");
  // The mapping to "text" is case-sensitive; any other spelling passes through unchanged.
  EXPECT_EQ(note_meta_type("Text-Note"), "Text-Note");
}

TEST(NoteFolderMeta, AllKeysPresentNullForBlankTextsAndWrittenInByteOrder) {
  testing::TempHome home;
  NoteFolderMeta meta;
  meta.author = "手动导入";
  meta.capture_kind = "xhs-note";
  meta.created_at = "1";
  meta.id = "knowledge-a";
  meta.title = "T";
  meta.type = "xhs-note";
  meta.updated_at = "2";
  meta.excerpt = "   ";
  const Json value = note_meta_json(meta);
  // The key count is fixed, so unset fields appear as null or an empty array instead of being left
  // out. A new metadata field changes this number here and in the writer's test.
  ASSERT_EQ(value.size(), 32u);
  EXPECT_TRUE(value["excerpt"].is_null());
  EXPECT_TRUE(value["metadata"].is_null());
  EXPECT_TRUE(value["transcriptionError"].is_null());
  EXPECT_EQ(value["images"], Json::array());
  EXPECT_EQ(value["tags"], Json::array());
  EXPECT_EQ(value["stats"], Json::parse(R"({"collects": null, "likes": 0})"));

  const fs::path file = home.root() / "knowledge" / "redbook" / "knowledge-a" / "meta.json";
  // The test creates no note folder beforehand, so the write has to make the missing parents
  // itself.
  ASSERT_TRUE(write_json_file_atomically(file, value));
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> keys;
  // Finds top-level keys in the raw text, which shows the order as written. A newline, two spaces
  // and a quote mark such a key; nested ones are indented deeper and don't match. Those four
  // characters are skipped to reach the name, which runs to the next quote.
  for (std::size_t at = text.find("\n  \""); at != std::string::npos; at = text.find("\n  \"", at + 1)) {
    const std::size_t start = at + 4;
    keys.push_back(text.substr(start, text.find('"', start) - start));
  }
  ASSERT_EQ(keys.size(), 32u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "author");
  EXPECT_EQ(keys.back(), "videoUrl");
  EXPECT_EQ(parse_json(text).value(), value);
  // Nothing of the temporary sibling stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vantor::knowledge

namespace vantor::migration {
namespace {

TEST(LegacyWorkspacePath, FallsBackToThePreviousFolderNameOnlyWhenThatExists) {
  testing::TempHome home;
  const std::filesystem::path current = home.root() / ".vantor" / "media" / "a.png";
  const std::filesystem::path legacy = home.root() / ".quellmarch" / "media" / "a.png";
  // Neither file exists yet, so the path comes back unchanged.
  EXPECT_EQ(normalize_legacy_workspace_path(current), current);
  std::filesystem::create_directories(legacy.parent_path());
  std::ofstream(legacy) << "x";
  EXPECT_EQ(normalize_legacy_workspace_path(current), legacy);
  // The workspace folder itself is swapped too, with nothing after its name; at this point just
  // the older folder exists.
  EXPECT_EQ(normalize_legacy_workspace_path(home.root() / ".vantor"), home.root() / ".quellmarch");
  std::filesystem::create_directories(current.parent_path());
  std::ofstream(current) << "y";
  // Once the current file exists it wins, although the older one is still there.
  EXPECT_EQ(normalize_legacy_workspace_path(current), current);
  // Only "/.vantor" as a folder of its own or a name prefix is swapped.
  const std::filesystem::path other = home.root() / "x.vantor" / "b.png";
  EXPECT_EQ(normalize_legacy_workspace_path(other), other);
}

}  // namespace
}  // namespace vantor::migration
