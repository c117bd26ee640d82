#include "base/glob.h"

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
    auto glob = GlobPattern::compile(pattern);
    EXPECT_FALSE(glob) << pattern;
  }
}

}  // namespace
}  // namespace vantor
