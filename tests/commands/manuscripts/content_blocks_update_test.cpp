#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/content_blocks.h"

namespace vantor::commands::manuscripts {
namespace {

// Lines that stress the block parse: paragraphs, blank and white-space lines, headings,
// rules, CRLF ends, Chinese text.
const char* const kLines[] = {"A plain paragraph line.",
                              "Second line of the same words.",
                              "清晨的山路被薄雾轻轻笼罩，",
                              "",
                              "",
                              "",
                              "   ",
                              "\t",
                              "# Title",
                              "## Part two",
                              "###### Deep",
                              "####### not a heading",
                              "#",
                              "---",
                              " *** ",
                              "___",
                              "- a list item",
                              "word",
                              "A plain paragraph line.\r",
                              "\u3000",
                              "repeated",
                              "repeated"};

std::string random_lines(std::mt19937& random, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kLines[random() % std::size(kLines)];
    text += '\n';
  }
  return text;
}

std::string random_edit(std::mt19937& random, const std::string& text) {
  const std::size_t from = text.empty() ? 0 : random() % (text.size() + 1);
  const std::size_t length = text.empty() ? 0 : random() % std::min<std::size_t>(text.size() - from + 1, 40);
  std::string piece;
  switch (random() % 6) {
    case 0: break;  // a cut
    case 1: piece = std::to_string(random() % 1000); break;
    case 2: piece = random_lines(random, 1 + random() % 4); break;
    case 3: piece = "\n\n\n"; break;
    case 4: piece = "\n"; break;
    default: {
      // A stretch of the text written again elsewhere, as a moved paragraph.
      const std::size_t at = text.empty() ? 0 : random() % text.size();
      piece = text.substr(at, random() % 80);
    }
  }
  std::string edited = text;
  edited.replace(from, length, piece);
  return edited;
}

void expect_same_blocks(const std::vector<PackageContentBlock>& got, const std::vector<PackageContentBlock>& want,
                        const std::string& context) {
  ASSERT_EQ(got.size(), want.size()) << context;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(context + " block " + std::to_string(i));
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].slot, want[i].slot);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].order, want[i].order);
    EXPECT_EQ(got[i].char_count, want[i].char_count);
    EXPECT_EQ(got[i].level, want[i].level);
  }
}

// The build in place, from what the last build left, gives the very list the whole
// build gives against the same previous blocks, edit after edit: ids, texts, counts,
// orders, and what stands as it stood.
TEST(PackageBlocksUpdate, EveryEditGivesTheWholeBuildsList) {
  for (const bool front_matter : {false, true}) {
    std::mt19937 random(front_matter ? 7 : 11);
    std::string markdown = (front_matter ? "---\ntitle: x\n---\n" : "") + random_lines(random, 60);
    std::vector<PackageContentBlock> want;
    std::vector<PackageContentBlock> got;
    PackageBlocksSource source;
    for (int step = 0; step < 3000; ++step) {
      const std::string context = "step " + std::to_string(step) + " of:\n" + markdown;
      PackageBlocksKept want_kept;
      want = build_package_content_blocks_after(want, markdown, &want_kept);
      PackageBlocksKept got_kept;
      update_package_content_blocks(got, source, markdown, &got_kept);
      expect_same_blocks(got, want, context);
      EXPECT_EQ(got_kept.head, want_kept.head) << context;
      EXPECT_EQ(got_kept.tail, want_kept.tail) << context;
      if (::testing::Test::HasFailure()) return;
      // Now and then the text is rebuilt on a fresh start, or grows long again.
      if (step % 500 == 499) source = PackageBlocksSource{};
      markdown = markdown.size() > 6000 ? random_lines(random, 60) : random_edit(random, markdown);
      if (front_matter && step % 97 == 0) markdown = "---\ntitle: " + std::to_string(step) + "\n---\n" + markdown;
    }
  }
}

}  // namespace
}  // namespace vantor::commands::manuscripts
