#include "helpers/relative_paths.h"

#include <gtest/gtest.h>

namespace vantor::helpers {
namespace {

TEST(NormalizeRelativePath, DropsEmptyAndDotSegmentsKeepsParentSegments) {
  struct Case {
    std::string_view input, normal;
  };
  for (auto [input, normal] : {
           Case{"\\a\\\\b/./c/", "a/b/c"},
           Case{"../x", "../x"},
           Case{"", ""},
           Case{"/", ""},
           Case{"./", ""},
           Case{"   ", "   "},
           Case{"a/../b", "a/../b"},
       }) {
    EXPECT_EQ(normalize_relative_path(input), normal) << input;
  }
  EXPECT_EQ(join_relative("a/", "/b"), "a/b");
  EXPECT_EQ(join_relative("", "b"), "b");
  EXPECT_EQ(join_relative("a", "./"), "a");
}

TEST(SlugFromRelativePath, JoinsSegmentsAndDotsWithHyphens) {
  EXPECT_EQ(slug_from_relative_path("notes/2024.06/a.md"), "notes-2024-06-a-md");
  EXPECT_EQ(slug_from_relative_path("./"), "root");
  EXPECT_EQ(slug_from_relative_path(""), "root");
}

TEST(StorageSafeFileStem, FoldsUnsafeRunsAndGuardsReservedNames) {
  struct Case {
    std::string input, stem;
  };
  for (const auto& [input, stem] : {
           Case{"a--:b", "a-b"},
           Case{"CON", "item-CON"},
           Case{"nul", "item-nul"},
           Case{"com1", "item-com1"},
           Case{"COM10", "COM10"},
           Case{" a b ", "a b"},
           Case{"...", "root"},
           Case{"-", "root"},
           Case{"", "root"},
           Case{"a/b.md", "a-b-md"},
           Case{"x\x01\x02y", "x-y"},
           Case{"x\u0085y", "x-y"},  // C1 control
           Case{"会话:一", "会话-一"},
           Case{"context-session:advisor:abc", "context-session-advisor-abc"},
       }) {
    EXPECT_EQ(storage_safe_file_stem(input), stem) << input;
  }
  std::string long_text;
  for (int i = 0; i < 130; ++i) long_text += "字";
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "字";
  EXPECT_EQ(storage_safe_file_stem(long_text), expected);
}

TEST(TitleFromRelativePath, StemOfLastSegmentOrUntitled) {
  struct Case {
    std::string input, title;
  };
  for (const auto& [input, title] : {
           Case{"a/b.tar.gz", "b.tar"},
           Case{".hidden", ".hidden"},
           Case{"notes/Plan.md", "Plan"},
           Case{"notes/dir/", "dir"},
           Case{"", "Untitled"},
           Case{"..", "Untitled"},
           Case{"bad\xFF.md", "Untitled"},
           Case{" spaced .md", " spaced "},
       }) {
    EXPECT_EQ(title_from_relative_path(input), title) << input;
  }
}

TEST(EnsureMarkdownExtension, AppendsOnlyWhenMissing) {
  EXPECT_EQ(ensure_markdown_extension(""), "Untitled.md");
  EXPECT_EQ(ensure_markdown_extension("x.md"), "x.md");
  EXPECT_EQ(ensure_markdown_extension("notes/x"), "notes/x.md");
  EXPECT_EQ(ensure_markdown_extension("a.MD"), "a.MD.md");
  EXPECT_EQ(ensure_markdown_extension("\\a\\b"), "a/b.md");
}

}  // namespace
}  // namespace vantor::helpers
