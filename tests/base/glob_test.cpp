#include "base/glob.h"

#include <string>

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(GlobPattern, MatchesPathsIgnoringCaseAcrossFoldersAndLeadingDots) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"**/*", "a.md", true},
      {"**/*", "docs/deep/a.md", true},
      {"**/*", "", true},
      {"*.md", "docs/a.md", true},  // wildcards cross "/"
      {"*.md", "a.txt", false},
      {"docs/**/*.PDF", "Docs/x/y/report.pdf", true},
      {"docs/**/*.pdf", "docs/report.pdf", true},
      {"docs/**", "docs/a/b", true},
      {"*", ".hidden", true},
      {"docs/*", "docs/.env", true},
      {"?.md", "a.md", true},
      {"?.md", "ab.md", false},
      {"?", "/", true},
      {"合同?.docx", "合同法.docx", true},
      {"[abc].md", "B.md", true},
      {"[a-c].md", "d.md", false},
      {"[!a-c].md", "d.md", true},
      {"[^a].md", "a.md", false},
      {"[]].md", "].md", true},
      {"a+b(1).md", "a+b(1).md", true},
      {"a.md", "aXmd", false},
      {"back\\slash", "back\\slash", true},
      // Stars alone: any path, and a byte that is no UTF-8 character still matches nothing.
      {"**", "docs/Deep/a.md", true},
      {"*", "", true},
      {"***", "line\nbreak", true},
      {"**", "合同/法.md", true},
      {"**", "bad\xff.md", false},
      {"*", "a\xc3", false},
      // Any folders then stars alone: any path, with the same rule for such a byte.
      {"**/*", "docs/Deep/a.md", true},
      {"***/**/*", "x/y", true},
      {"**/*", "合同/法.md", true},
      {"**/*", "bad\xff.md", false},
      // Not every path: one star before "/", or no name after it.
      {"*/*", "a.md", false},
      {"**/", "a.md", false},
      {"**/", "docs/", true},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(GlobPattern, RejectsUnclosedClassesAndReversedRanges) {
  for (const char* pattern : {"[abc", "a[!", "[z-a]"}) {
    // Asked twice: a failed pattern is not kept as a compiled one.
    for (int round = 0; round < 2; ++round) {
      auto glob = GlobPattern::compile(pattern);
      ASSERT_FALSE(glob) << pattern;
      EXPECT_NE(glob.error().message().find(pattern), std::string::npos) << glob.error();
    }
  }
}

// Patterns compiled lately are kept: each asked again, after more patterns than are kept
// came between, still matches as its own text says.
TEST(GlobPattern, PatternsAskedAgainMatchAsTheirOwnText) {
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 40; ++n) {
      const std::string name = "f" + std::to_string(n);
      auto glob = GlobPattern::compile("**/" + name + ".md");
      ASSERT_TRUE(glob) << glob.error();
      EXPECT_EQ(glob->pattern(), "**/" + name + ".md");
      EXPECT_TRUE(glob->matches("a/" + name + ".md")) << name;
      EXPECT_FALSE(glob->matches("a/f" + std::to_string(n + 1) + ".md")) << name;
    }
    // Texts that differ only in letter case are different patterns, matching alike.
    for (const char* pattern : {"*.MD", "*.md"}) {
      auto glob = GlobPattern::compile(pattern);
      ASSERT_TRUE(glob);
      EXPECT_EQ(glob->pattern(), pattern);
      EXPECT_TRUE(glob->matches("Note.md"));
    }
  }
}

}  // namespace
}  // namespace vantor
