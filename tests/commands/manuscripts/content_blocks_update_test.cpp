#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manuscripts/content_blocks.h"

namespace vantor::manuscripts {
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

PackageContentBlock stored_block(std::string id, std::string kind, std::optional<std::uint8_t> level, std::string text) {
  PackageContentBlock block;
  block.slot = id;
  block.id = std::move(id);
  block.kind = std::move(kind);
  block.level = level;
  block.text = std::move(text);
  return block;
}

// Fresh ids go past the highest number of each kind's prefix, counted by the blocks'
// kinds, and never repeat an id any previous block has, whatever its kind or spelling.
TEST(PackageBlocksUpdate, FreshIdsSkipEveryIdThePreviousBlocksHave) {
  const std::vector<PackageContentBlock> previous{
      stored_block("h2_001", "heading", 2, "One"),          stored_block("h2_007", "paragraph", std::nullopt, "odd"),
      stored_block("p_+009", "paragraph", std::nullopt, "a"), stored_block("p_0012", "paragraph", std::nullopt, "b"),
      stored_block("p_013", "heading", 3, "Three"),         stored_block("h3_x", "heading", 3, "Again"),
      stored_block("pb_2_5", "page-break", std::nullopt, ""), stored_block("weird", "paragraph", std::nullopt, "c"),
      stored_block("h_006", "heading", std::nullopt, "Plain")};
  const std::string markdown =
      "## One\n\nodd\n\na\n\nb\n\n### Three\n\n### Again\n\n## Plain\n\nc\n\n"
      "## New\n\nnew one\n\nnew two\n\n### New three\n\n\n\n\n#### Four\n\nnew three\n";
  const auto built = build_package_content_blocks_after(previous, markdown);
  std::vector<std::string> ids;
  for (const auto& block : built) ids.push_back(block.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"h2_001", "h2_007", "p_+009", "p_0012", "p_013", "h3_x", "h_006", "weird",
                                           "h2_008", "p_014", "p_015", "h3_014", "pb_2_5", "h4_001", "p_016"}));
}

}  // namespace
}  // namespace vantor::manuscripts
