/*
 * Checks how timestamp texts are compared and sorted, how a text is shortened to a one-line
 * snippet, and how a session id becomes a file path inside a folder. The first two work on values
 * alone. The path tests use real files in the fixture's temporary home, because resolving a path
 * may also rename a file that lies there under an older name.
 */
#include "session_runtime/storage_names.h"

#include <gtest/gtest.h>

#include "session_runtime_fixture.h"

namespace vantor::session_runtime {
namespace {

namespace fs = std::filesystem;
using testing::SessionRuntimeTest;

// Two texts that both parse as integers compare by value, so "9" < "10" and "+5" equals "5". If
// either fails to parse, both compare as bytes: "10" < "9a" because '1' < '9'. An empty text and
// one with a leading space count as unparsable. The twenty-digit number must come out greater and
// not wrap round.
TEST(SessionTimestampOrder, NumbersWhenBothParseElseBytes) {
  struct Case {
    std::string_view a, b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"9", "10", std::strong_ordering::less},    {"+5", "5", std::strong_ordering::equal},
      {"-1", "0", std::strong_ordering::less},    {"10", "9a", std::strong_ordering::less},
      {"", "5", std::strong_ordering::less},      {" 5", "5", std::strong_ordering::less},
      {"abc", "10", std::strong_ordering::greater}, {"-5", "3", std::strong_ordering::less},
      {"ab", "abc", std::strong_ordering::less},  {"99999999999999999999", "1", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_created_at(c.a, c.b), c.expected) << "'" << c.a << "' vs '" << c.b << "'";
  }
}

// The number in each pair is its place in the input, so the expected lists show what happens to
// equal keys as well as the order.
TEST(SessionTimestampOrder, StableSortKeepsTiesAndFinishesOnMixedInput) {
  std::vector<std::pair<std::string, int>> items = {{"10", 0}, {"9", 1}, {"10", 2}, {"abc", 3}, {"9", 4}};
  stable_sort_by_timestamp(items, [](const auto& item) -> std::string_view { return item.first; });
  std::vector<int> order;
  for (const auto& item : items) order.push_back(item.second);
  EXPECT_EQ(order, (std::vector<int>{1, 4, 0, 2, 3}));

  // Descending order still keeps ties in input order: 0 stays before 2 and 1 before 4. Simply
  // reversing the ascending result would give 3, 2, 0, 4, 1.
  stable_sort_by_timestamp(items, [](const auto& item) -> std::string_view { return item.first; }, true);
  order.clear();
  for (const auto& item : items) order.push_back(item.second);
  EXPECT_EQ(order, (std::vector<int>{3, 0, 2, 1, 4}));

  // Not a consistent order (2 < 10 by number, 10 < 1a and 1a < 2 by bytes): must finish.
  std::vector<std::string> mixed = {"2", "10", "1a", "2", "1a", "10"};
  stable_sort_by_timestamp(mixed, [](const std::string& text) -> std::string_view { return text; });
  // The three keys form a circle, so no arrangement is the right one; what counts is that the sort
  // returns with all elements present.
  EXPECT_EQ(mixed.size(), 6u);

  // Each neighbour in order, but the keys mixed: still merged, not taken as sorted.
  std::vector<std::string> neighbours = {"2", "10", "1a"};
  // The expected list comes from merging "1a" into the run "2", "10", where it meets "2" first and
  // goes in front. Merging "2" with the run "10", "1a" would change nothing, so the order of
  // merging is pinned too.
  stable_sort_by_timestamp(neighbours, [](const std::string& text) -> std::string_view { return text; });
  EXPECT_EQ(neighbours, (std::vector<std::string>{"1a", "2", "10"}));
  // Numbers already in order, ties included, stay as they are.
  std::vector<std::pair<std::string, int>> sorted = {{"9", 0}, {"10", 1}, {"10", 2}, {"+11", 3}};
  stable_sort_by_timestamp(sorted, [](const auto& item) -> std::string_view { return item.first; });
  order.clear();
  for (const auto& item : sorted) order.push_back(item.second);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// The limit counts characters, not bytes, and includes the ellipsis: six letters cut to 4 give
// three letters and "…", while a limit of 6 leaves them whole. The ideographic space U+3000
// collapses like an ASCII one.
TEST(SessionSnippet, CollapsesWhiteSpaceAndCutsWithEllipsis) {
  EXPECT_EQ(snippet("  a\n\tb  c ", 20), "a b c");
  EXPECT_EQ(snippet("abcdef", 4), "abc…");
  EXPECT_EQ(snippet("abcdef", 6), "abcdef");
  EXPECT_EQ(snippet("左\u3000右", 10), "左 右");
  EXPECT_EQ(snippet("   ", 5), "");
  EXPECT_EQ(snippet("一二三四五六", 3), "一二…");
}

class SessionStorageNames : public SessionRuntimeTest {};

TEST_F(SessionStorageNames, OrdinaryIdsNeedNoMoveAndOlderNamesMoveOnce) {
  const fs::path folder = bundle_dir();
  fs::create_directories(folder);
  auto plain = resolve_storage_file_path(folder, "session-17", "json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, folder / "session-17.json");
  // For an ordinary id the old and the new name coincide, so there is nothing to rename.
  EXPECT_EQ(legacy_storage_file_path(folder, "session-17", "json"), *plain);
  EXPECT_FALSE(fs::exists(*plain));  // nothing is created

  // "a:b" has the slug "a:b" but the stem "a-b".
  write_file(folder / "a:b.jsonl", "old");
  // Resolving does the renaming itself, so the content is found under the new name straight after
  // the call.
  auto moved = resolve_storage_file_path(folder, "a:b", "jsonl");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, folder / "a-b.jsonl");
  EXPECT_EQ(read_file(*moved), "old");
  EXPECT_FALSE(fs::exists(folder / "a:b.jsonl"));

  // Both present: nothing moves.
  write_file(folder / "a:b.jsonl", "older");
  ASSERT_TRUE(resolve_storage_file_path(folder, "a:b", "jsonl"));
  EXPECT_EQ(read_file(folder / "a-b.jsonl"), "old");
  EXPECT_EQ(read_file(folder / "a:b.jsonl"), "older");
}

// Separators and dots at the front vanish, inner separators become "-", and an id with nothing
// left becomes "root". The NUL case passes its length, since the literal would otherwise end after
// "a".
TEST_F(SessionStorageNames, IdsNeverLeaveTheFolderOrTakeTheIndexName) {
  const fs::path folder = bundle_dir();
  fs::create_directories(folder);
  struct Case {
    std::string id, file;
  };
  const Case cases[] = {
      {"../x", "x.json"},         {"../../etc/passwd", "etc-passwd.json"},
      {"", "root.json"},          {"/abs/path", "abs-path.json"},
      {"..", "root.json"},        {"index", "item-index.json"},
      {std::string("a\0b", 3), "a-b.json"},
  };
  for (const auto& c : cases) {
    auto path = resolve_storage_file_path(folder, c.id, "json");
    ASSERT_TRUE(path) << c.id;
    EXPECT_EQ(*path, folder / c.file) << c.id;
  }
  // The index is never taken for an older-named session file.
  write_file(folder / "index.json", "{\"sessions\":[]}");
  // The older name for the id "index" is index.json, the index itself. Renaming it to
  // item-index.json would lose the list of sessions.
  ASSERT_TRUE(resolve_storage_file_path(folder, "index", "json"));
  EXPECT_TRUE(fs::exists(folder / "index.json"));
  EXPECT_FALSE(is_usable_legacy_path(legacy_storage_file_path(folder, "index", "json")));
  EXPECT_FALSE(is_usable_legacy_path(legacy_storage_file_path(folder, std::string("\0", 1), "json")));
}

}  // namespace
}  // namespace vantor::session_runtime
