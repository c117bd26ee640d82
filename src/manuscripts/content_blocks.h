#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

// The content blocks of a package's Markdown text, with ids that stay stable between
// builds.
namespace vantor::manuscripts {

struct PackageContentBlock {
  std::string id;
  std::string slot;
  std::string kind;  // "heading", "paragraph" or "page-break"; stored under "type"
  std::string text;
  std::uint64_t order = 0;
  std::uint64_t char_count = 0;
  std::optional<std::uint8_t> level;
};

// A block found in the Markdown before it has an id.
struct ParsedPackageBlock {
  std::string kind;
  std::string text;
  std::optional<std::uint8_t> level;
};

// The blocks of the Markdown (front matter left out) in document order. A block keeps
// the id of the block of the previous build it matches: first along the longest common
// run of equal blocks, then by equal words, then by the nearest unused block of the same
// kind and level; the rest get fresh ids ("p_001", "h2_014", "pb_003") numbered past
// every id the previous build used. `previous_blocks_path` is the package's
// `content-map.json`; it is only read, and anything unreadable in it counts as no
// previous build. Never fails.
std::vector<PackageContentBlock> build_package_content_blocks(const std::filesystem::path& previous_blocks_path,
                                                              std::string_view markdown);

// The blocks a content map file holds, read as a build reads its previous blocks
// (nothing for a missing or unreadable file).
std::vector<PackageContentBlock> read_previous_package_blocks(const std::filesystem::path& path);

// How many blocks of a build stand as they stood in the previous blocks, at the same
// place counted from the start (`head`) and from the end (`tail`): the same id, slot,
// kind, level, text and character count. The two runs do not overlap in either list.
struct PackageBlocksKept {
  std::size_t head = 0;
  std::size_t tail = 0;
};

// The same build against previous blocks already in hand (as the content map's
// "blocks" read back), so a caller that kept them need not read the file again. With
// `kept`, also what of the previous blocks the build kept as it was.
std::vector<PackageContentBlock> build_package_content_blocks_after(const std::vector<PackageContentBlock>& previous,
                                                                    std::string_view markdown,
                                                                    PackageBlocksKept* kept = nullptr);

// Where a parse of a Markdown body stood at the start of a line with no paragraph
// pending: the line's offset, how many blocks came before it, the blank lines just
// before it (counted up to three) and whether the last block was a page break. What the
// parse finds from there on follows from these and the text after them alone.
struct PackageBlocksCheckpoint {
  std::size_t offset = 0;
  std::size_t blocks = 0;
  std::uint8_t blank_run = 0;
  bool after_page_break = false;
  bool operator==(const PackageBlocksCheckpoint&) const = default;
};

// What a build leaves for the next build of the same blocks to start from: the body it
// parsed (front matter left out) and every checkpoint of that parse, in order. Empty
// (`known` false) when the blocks did not come from a build of this process.
struct PackageBlocksSource {
  bool known = false;
  std::string body;
  std::vector<PackageBlocksCheckpoint> checkpoints;
};

// The build of `build_package_content_blocks_after(blocks, markdown, kept)`, made in
// place: `blocks` becomes the new list and `source` what this build leaves. When
// `source` is what the build of `blocks` left, only the lines from the last checkpoint
// before the first changed byte to the first checkpoint behind the edit that the
// previous parse also stood at are parsed again, and only the blocks between are
// matched and built; the list is the same either way.
void update_package_content_blocks(std::vector<PackageContentBlock>& blocks, PackageBlocksSource& source,
                                   std::string_view markdown, PackageBlocksKept* kept = nullptr);

// The Markdown split into headings, paragraphs (consecutive non-blank lines, as written)
// and page breaks (three or more blank lines in a row, never two in a row). Lines that
// trim to "---", "***" or "___" only end a paragraph.
std::vector<ParsedPackageBlock> parse_package_markdown_blocks(std::string_view markdown);

// The words of the text joined by single spaces (any Unicode white space separates).
std::string normalize_package_block_text(std::string_view text);

// Ends the pending paragraph: its lines joined by LF become a paragraph block unless
// they hold only white space; the pending list is emptied either way.
void push_package_paragraph_block(std::vector<ParsedPackageBlock>& blocks, std::vector<std::string_view>& pending);

// "pb" for a page break, "h" and the level for a heading ("h2" without one), else "p".
std::string package_block_id_prefix(std::string_view kind, std::optional<std::uint8_t> level);

// A heading line: after trimming, one to six "#" and a non-blank rest (no space needed
// after the marks; trailing "#" stay in the text). Gives the level and the trimmed text.
std::optional<std::pair<std::uint8_t, std::string>> parse_markdown_heading(std::string_view line);

// The block as the content map stores it: {"charCount", "id", "level" (null when
// none), "order", "slot", "text", "type"}.
Json package_content_block_value(const PackageContentBlock& block);

// A stored block read back leniently; nothing when its "id" is not text. `position` is
// the entry's place in its list, the order when none is stored. The character count is
// counted again from the text.
std::optional<PackageContentBlock> read_package_content_block(const Json& value, std::uint64_t position);

}  // namespace vantor::manuscripts
