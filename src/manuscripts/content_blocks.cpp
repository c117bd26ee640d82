#include "manuscripts/content_blocks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/suffix_lcs.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts {

namespace {

std::optional<std::string> stored_block_text(const Json& object, std::string_view key) {
  const Json* member = json_member(&object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The number after the last "_" of an id: plain decimal digits with at most one leading
// "+", within 64 bits; 0 otherwise.
std::uint64_t block_id_counter(std::string_view id) {
  const auto underscore = id.rfind('_');
  if (underscore == std::string_view::npos) return 0;
  std::string_view digits = id.substr(underscore + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return number;
}

std::string block_signature(std::string_view kind, std::optional<std::uint8_t> level, std::string_view text) {
  return fmt::format("{}|{}|{}", kind, level ? static_cast<unsigned>(*level) : 0U, normalize_package_block_text(text));
}

std::uint64_t position_distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::vector<PackageContentBlock> read_previous_package_blocks(const std::filesystem::path& path) {
  const Json stored = helpers::read_json_value_or(path, Json{{"blocks", Json::array()}});
  std::vector<PackageContentBlock> blocks;
  const Json* entries = json_member(&stored, "blocks");
  if (entries == nullptr || !entries->is_array()) return blocks;
  std::uint64_t position = 0;
  for (const Json& entry : *entries) {
    if (auto block = read_package_content_block(entry, position)) blocks.push_back(std::move(*block));
    ++position;
  }
  return blocks;
}

namespace {

// One block of a build's new list, wherever it is kept.
struct ParsedBlockRef {
  std::string_view kind;
  std::optional<std::uint8_t> level;
  std::string_view text;
};

// The new list of a build: the first `head` blocks and the last ones from `tail_from` on
// stand in `previous` as they were parsed (an edit left their text alone), the rest were
// parsed afresh into `middle`. A build of a whole text has all of them in `middle`.
struct ParsedSequence {
  const std::vector<PackageContentBlock>& previous;
  std::vector<ParsedPackageBlock>& middle;
  std::size_t head = 0;
  std::size_t tail_from = 0;  // in `previous`; its size when no tail

  std::size_t tail() const { return previous.size() - tail_from; }
  std::size_t size() const { return head + middle.size() + tail(); }
  ParsedBlockRef at(std::size_t k) const {
    if (k >= head && k - head < middle.size()) {
      const ParsedPackageBlock& block = middle[k - head];
      return {block.kind, block.level, block.text};
    }
    const PackageContentBlock& block = k < head ? previous[k] : previous[k - head - middle.size() + tail_from];
    return {block.kind, block.level, block.text};
  }
};

// Gives each new block the index of the previous block whose id it keeps (none: a new
// id), in three passes that each use a previous block at most once.
std::vector<std::optional<std::size_t>> match_previous_package_blocks(const std::vector<PackageContentBlock>& previous,
                                                                      const ParsedSequence& parsed) {
  const std::size_t previous_count = previous.size();
  const std::size_t new_count = parsed.size();
  std::vector<std::optional<std::size_t>> matches(new_count);
  std::vector<bool> used(previous_count, false);

  // Pass 1: the longest common subsequence of equal signatures, walked from the start.
  // Equal leading and trailing runs are found by comparing blocks directly, and the
  // common lengths are worked out only between them: at a place inside the trailing run
  // (or past the middle of either list) the length is known without working it out, so
  // the walk takes the very steps a table over both whole lists would give. The blocks the parse
  // took over as they stood are known equal without comparing.
  const auto same_signature = [](const PackageContentBlock& before, const ParsedBlockRef& now) {
    if (before.kind != now.kind || before.level.value_or(0) != now.level.value_or(0)) return false;
    return before.text == now.text || normalize_package_block_text(before.text) == normalize_package_block_text(now.text);
  };
  std::size_t head = parsed.head;
  while (head < previous_count && head < new_count && same_signature(previous[head], parsed.at(head))) ++head;
  std::size_t tail = std::min(parsed.tail(), std::min(previous_count, new_count) - head);
  while (tail < previous_count - head && tail < new_count - head &&
         same_signature(previous[previous_count - 1 - tail], parsed.at(new_count - 1 - tail))) {
    ++tail;
  }
  const std::size_t previous_end = previous_count - tail;
  const std::size_t new_end = new_count - tail;

  // Signatures of the middle as small numbers, so the table compares integers.
  std::unordered_map<std::string, std::size_t> signature_numbers;
  auto signature_number = [&](std::string signature) {
    return signature_numbers.emplace(std::move(signature), signature_numbers.size()).first->second;
  };
  std::vector<std::size_t> previous_signatures;
  for (std::size_t i = head; i < previous_end; ++i) {
    previous_signatures.push_back(signature_number(block_signature(previous[i].kind, previous[i].level, previous[i].text)));
  }
  std::vector<std::size_t> new_signatures;
  for (std::size_t k = head; k < new_end; ++k) {
    const ParsedBlockRef block = parsed.at(k);
    new_signatures.push_back(signature_number(block_signature(block.kind, block.level, block.text)));
  }

  if (previous_count > 0 && new_count > 0) {
    // The table of every pair is never made: with two edits far apart, its middle holds
    // every block between them both ways.
    SuffixLcsLengths middle(previous_signatures, new_signatures, signature_numbers.size());
    // The common-subsequence length of the previous blocks from i and the new ones from k.
    const auto at = [&](std::size_t i, std::size_t k) -> std::uint64_t {
      if (i < previous_end && k < new_end) return middle.at(i - head, k - head) + tail;
      return std::min(previous_count - i, new_count - k);
    };
    const auto equal_at = [&](std::size_t i, std::size_t k) {
      if (i >= head && i < previous_end && k >= head && k < new_end) {
        return previous_signatures[i - head] == new_signatures[k - head];
      }
      if (i == k && i < head) return true;
      if (i >= previous_end && k >= new_end && previous_count - i == new_count - k) return true;
      return same_signature(previous[i], parsed.at(k));
    };
    std::size_t i = 0;
    std::size_t k = 0;
    while (i < previous_count && k < new_count) {
      if (equal_at(i, k)) {
        matches[k] = i;
        used[i] = true;
        ++i;
        ++k;
      } else if (at(i + 1, k) < at(i, k + 1)) {
        ++k;
      } else {
        ++i;
      }
    }
  }
  if (std::all_of(matches.begin(), matches.end(), [](const auto& match) { return match.has_value(); })) return matches;

  // Pass 2: the same words, preferring the same kind, then the same level, then the
  // nearest place. Claims are given out only after every block has looked.
  // Only blocks left over from pass 1 are compared, so only their words are made.
  std::vector<std::optional<std::string>> previous_words(previous_count);
  const auto words_of = [&](std::size_t i) -> const std::string& {
    if (!previous_words[i]) previous_words[i] = normalize_package_block_text(previous[i].text);
    return *previous_words[i];
  };
  std::vector<bool> claimed(previous_count, false);
  std::vector<std::pair<std::size_t, std::size_t>> claims;
  for (std::size_t k = 0; k < new_count; ++k) {
    if (matches[k]) continue;
    const ParsedBlockRef block = parsed.at(k);
    const std::string words = normalize_package_block_text(block.text);
    if (words.empty()) continue;
    std::optional<std::size_t> best;
    auto rank = [&](std::size_t i) {
      return std::make_tuple(previous[i].kind != block.kind, previous[i].level != block.level,
                             position_distance(i, k), i);
    };
    for (std::size_t i = 0; i < previous_count; ++i) {
      if (used[i] || claimed[i] || words_of(i) != words) continue;
      if (!best || rank(i) < rank(*best)) best = i;
    }
    if (best) {
      claimed[*best] = true;
      claims.emplace_back(k, *best);
    }
  }
  for (const auto& [k, i] : claims) {
    matches[k] = i;
    used[i] = true;
  }

  // Pass 3: the nearest unused block of the same kind and level.
  for (std::size_t k = 0; k < new_count; ++k) {
    if (matches[k]) continue;
    const ParsedBlockRef block = parsed.at(k);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < previous_count; ++i) {
      if (used[i] || previous[i].kind != block.kind || previous[i].level != block.level) continue;
      if (!best || position_distance(i, k) < position_distance(*best, k)) best = i;
    }
    if (best) {
      matches[k] = *best;
      used[*best] = true;
    }
  }
  return matches;
}

}  // namespace

std::string normalize_package_block_text(std::string_view text) {
  std::string words;
  for (std::string_view word : split_unicode_white_space(text)) {
    if (!words.empty()) words += ' ';
    words += word;
  }
  return words;
}

namespace {

// Where the first character that is not white space starts, as `trim_text` finds it
// (a byte that starts no valid character counts as one); npos for a blank text. Only
// the characters up to it are decoded: a long Chinese line ends in a character that
// `trim_text` must walk the whole line to find the end of.
std::size_t first_visible_char(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (!is_unicode_white_space(byte)) return at;
      ++at;
      continue;
    }
    const std::size_t length = utf8_char_length(text, at);
    if (!trim_text(text.substr(at, length)).empty()) return at;
    at += length;
  }
  return std::string_view::npos;
}

}  // namespace

void push_package_paragraph_block(std::vector<ParsedPackageBlock>& blocks, std::vector<std::string_view>& pending) {
  if (pending.empty()) return;
  std::size_t size = pending.size() - 1;
  bool blank = true;
  for (const std::string_view line : pending) {
    size += line.size();
    if (blank) blank = first_visible_char(line) == std::string_view::npos;
  }
  if (blank) {
    pending.clear();
    return;
  }
  std::string text;
  text.reserve(size);
  for (std::size_t index = 0; index < pending.size(); ++index) {
    if (index > 0) text += '\n';
    text += pending[index];
  }
  pending.clear();
  blocks.push_back(ParsedPackageBlock{"paragraph", std::move(text), std::nullopt});
}

std::string package_block_id_prefix(std::string_view kind, std::optional<std::uint8_t> level) {
  if (kind == "page-break") return "pb";
  if (kind == "heading") return fmt::format("h{}", level ? static_cast<unsigned>(*level) : 2U);
  return "p";
}

std::optional<std::pair<std::uint8_t, std::string>> parse_markdown_heading(std::string_view line) {
  const std::string_view trimmed = trim_text(line);
  const std::size_t marks = trimmed.find_first_not_of('#');
  const std::size_t count = marks == std::string_view::npos ? trimmed.size() : marks;
  if (count < 1 || count > 6) return std::nullopt;
  const std::string_view text = trim_text(trimmed.substr(count));
  if (text.empty()) return std::nullopt;
  return std::make_pair(static_cast<std::uint8_t>(count), std::string(text));
}

namespace {

// The lines of `body` parsed from the checkpoint `from` on, their blocks appended to
// `blocks` and, with `checkpoints`, the checkpoint of every line start with no
// paragraph pending recorded there. Stops before the line of the first checkpoint
// `stop` accepts, and answers that checkpoint; runs to the end otherwise.
template <class Stop>
std::optional<PackageBlocksCheckpoint> parse_body_from(std::string_view body, const PackageBlocksCheckpoint& from,
                                                       std::vector<ParsedPackageBlock>& blocks,
                                                       std::vector<PackageBlocksCheckpoint>* checkpoints,
                                                       const Stop& stop) {
  const std::size_t first = blocks.size();
  std::vector<std::string_view> pending;
  std::size_t blank_run = from.blank_run;
  bool after_page_break = from.after_page_break;
  const auto push_paragraph = [&] {
    const std::size_t before = blocks.size();
    push_package_paragraph_block(blocks, pending);
    if (blocks.size() > before) after_page_break = false;
  };
  std::size_t at = from.offset;
  while (at < body.size()) {
    if (pending.empty()) {
      const PackageBlocksCheckpoint here{at, from.blocks + (blocks.size() - first),
                                         static_cast<std::uint8_t>(std::min<std::size_t>(blank_run, 3)),
                                         after_page_break};
      if (stop(here)) return here;
      if (checkpoints != nullptr) checkpoints->push_back(here);
    }
    // Lines end at LF, a CR right before it dropped, as the Markdown helpers split them.
    const std::size_t lf = body.find('\n', at);
    std::string_view line = body.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    at = lf == std::string_view::npos ? body.size() : lf + 1;

    // Only a line that opens with a rule's or a heading's mark is trimmed whole.
    const std::size_t visible = first_visible_char(line);
    const char lead = visible == std::string_view::npos ? '\0' : line[visible];
    const bool marked = lead == '-' || lead == '*' || lead == '_' || lead == '#';
    const std::string_view trimmed = marked ? trim_text(line) : std::string_view();
    if (trimmed == "---" || trimmed == "***" || trimmed == "___") {
      push_paragraph();
      blank_run = 0;
    } else if (visible == std::string_view::npos) {
      push_paragraph();
      ++blank_run;
      if (blank_run >= 3 && !after_page_break) {
        blocks.push_back(ParsedPackageBlock{"page-break", "", std::nullopt});
        after_page_break = true;
      }
    } else if (auto heading = lead == '#' ? parse_markdown_heading(trimmed) : std::nullopt) {
      push_paragraph();
      blocks.push_back(ParsedPackageBlock{"heading", std::move(heading->second), heading->first});
      after_page_break = false;
      blank_run = 0;
    } else {
      pending.push_back(line);
      blank_run = 0;
    }
  }
  push_paragraph();
  return std::nullopt;
}

constexpr auto kNeverStop = [](const PackageBlocksCheckpoint&) { return false; };

// Fresh ids, numbered past the highest number each prefix used before, counted by the
// kind of the previous block rather than by its id text, and never an id a previous
// block has. The previous blocks are counted only once a block needs a fresh id: mostly
// every block keeps its own.
class FreshBlockIds {
 public:
  explicit FreshBlockIds(const std::vector<PackageContentBlock>& previous) : previous_(previous) {}

  std::string next(std::string_view kind, std::optional<std::uint8_t> level) {
    if (!counted_) count();
    std::uint64_t& counter = counters_[counter_index(kind, level)];
    const std::string prefix = package_block_id_prefix(kind, level);
    std::string id;
    do {
      ++counter;
      id = fmt::format("{}_{:03}", prefix, counter);
    } while (taken_.contains(id));
    taken_.insert(id);
    return id;
  }

 private:
  // "pb", "p", then "h0" to "h255".
  static std::size_t counter_index(std::string_view kind, std::optional<std::uint8_t> level) {
    if (kind == "page-break") return 0;
    if (kind == "heading") return 2 + (level ? *level : 2U);
    return 1;
  }

  // A fresh id is its prefix, "_" and a number past the highest of its prefix's
  // counter, written with no sign and no extra zero. A previous id that starts with its
  // own kind's prefix and "_" counts towards that counter, so it can never be one; only
  // the others are kept to be looked up.
  void count() {
    counted_ = true;
    for (const auto& block : previous_) {
      const std::uint64_t number = block_id_counter(block.id);
      std::uint64_t& counter = counters_[counter_index(block.kind, block.level)];
      counter = std::max(counter, number);
      const std::string_view id = block.id;
      const std::size_t underscore = id.rfind('_');
      if (underscore == std::string_view::npos || id.substr(0, underscore) != package_block_id_prefix(block.kind, block.level)) {
        taken_.insert(block.id);
      }
    }
  }

  const std::vector<PackageContentBlock>& previous_;
  bool counted_ = false;
  std::array<std::uint64_t, 2 + 256> counters_{};
  std::unordered_set<std::string> taken_;
};

// The block at `index` of a build: the id of the previous block it matched, else a fresh
// one. `unchanged` tells whether it is that previous block field for field but its order.
PackageContentBlock built_block(const std::vector<PackageContentBlock>& previous, const std::optional<std::size_t>& match,
                                std::string kind, std::optional<std::uint8_t> level, std::string text,
                                std::size_t index, FreshBlockIds& fresh, bool& unchanged) {
  std::string id = match ? previous[*match].id : fresh.next(kind, level);
  PackageContentBlock block;
  block.slot = id;
  block.id = std::move(id);
  block.kind = std::move(kind);
  // A block that kept its text keeps its count: counting decodes every character.
  const PackageContentBlock* same = match ? &previous[*match] : nullptr;
  const bool same_text = same != nullptr && same->text == text;
  block.char_count = same_text ? same->char_count : char_count(text);
  unchanged = same_text && same->slot == block.slot && same->kind == block.kind && same->level == level;
  block.text = std::move(text);
  block.order = index;
  block.level = level;
  return block;
}

// Every block of `parsed`, the middle's texts moved out, the others copied.
std::vector<PackageContentBlock> built_blocks(const std::vector<PackageContentBlock>& previous,
                                              const ParsedSequence& parsed,
                                              const std::vector<std::optional<std::size_t>>& matches,
                                              std::vector<bool>& unchanged) {
  FreshBlockIds fresh(previous);
  const std::size_t count = parsed.size();
  std::vector<PackageContentBlock> blocks;
  blocks.reserve(count);
  unchanged.assign(count, false);
  for (std::size_t index = 0; index < count; ++index) {
    bool same = false;
    if (index >= parsed.head && index - parsed.head < parsed.middle.size()) {
      ParsedPackageBlock& source = parsed.middle[index - parsed.head];
      blocks.push_back(built_block(previous, matches[index], std::move(source.kind), source.level,
                                   std::move(source.text), index, fresh, same));
    } else {
      const ParsedBlockRef source = parsed.at(index);
      blocks.push_back(built_block(previous, matches[index], std::string(source.kind), source.level,
                                   std::string(source.text), index, fresh, same));
    }
    unchanged[index] = same;
  }
  return blocks;
}

PackageBlocksKept kept_runs(const std::vector<bool>& unchanged, const std::vector<std::optional<std::size_t>>& matches,
                            std::size_t previous_count) {
  const std::size_t count = unchanged.size();
  std::size_t head = 0;
  while (head < count && head < previous_count && unchanged[head] && matches[head] == head) ++head;
  std::size_t tail = 0;
  while (tail < count - head && tail < previous_count - head && unchanged[count - 1 - tail] &&
         matches[count - 1 - tail] == previous_count - 1 - tail) {
    ++tail;
  }
  return PackageBlocksKept{head, tail};
}

// Every block of `parsed` built against `previous`, and with `kept` what of them stands
// as it stood.
std::vector<PackageContentBlock> whole_build(const std::vector<PackageContentBlock>& previous,
                                             const ParsedSequence& parsed, PackageBlocksKept* kept) {
  const auto matches = match_previous_package_blocks(previous, parsed);
  std::vector<bool> unchanged;
  std::vector<PackageContentBlock> blocks = built_blocks(previous, parsed, matches, unchanged);
  if (kept != nullptr) *kept = kept_runs(unchanged, matches, previous.size());
  return blocks;
}

std::size_t common_prefix_size(std::string_view a, std::string_view b) {
  const std::size_t size = std::min(a.size(), b.size());
  constexpr std::size_t kStride = 256;
  std::size_t at = 0;
  while (at + kStride <= size && std::memcmp(a.data() + at, b.data() + at, kStride) == 0) at += kStride;
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

std::size_t common_suffix_size(std::string_view a, std::string_view b) {
  const std::size_t size = std::min(a.size(), b.size());
  constexpr std::size_t kStride = 256;
  std::size_t run = 0;
  while (run + kStride <= size &&
         std::memcmp(a.data() + a.size() - run - kStride, b.data() + b.size() - run - kStride, kStride) == 0) {
    run += kStride;
  }
  while (run < size && a[a.size() - 1 - run] == b[b.size() - 1 - run]) ++run;
  return run;
}

}  // namespace

std::vector<ParsedPackageBlock> parse_package_markdown_blocks(std::string_view markdown) {
  const std::string body = workspace::strip_markdown_frontmatter(markdown);
  std::vector<ParsedPackageBlock> blocks;
  parse_body_from(body, PackageBlocksCheckpoint{}, blocks, nullptr, kNeverStop);
  return blocks;
}

std::vector<PackageContentBlock> build_package_content_blocks(const std::filesystem::path& previous_blocks_path,
                                                              std::string_view markdown) {
  return build_package_content_blocks_after(read_previous_package_blocks(previous_blocks_path), markdown);
}

std::vector<PackageContentBlock> build_package_content_blocks_after(const std::vector<PackageContentBlock>& previous,
                                                                    std::string_view markdown,
                                                                    PackageBlocksKept* kept) {
  std::vector<ParsedPackageBlock> parsed = parse_package_markdown_blocks(markdown);
  return whole_build(previous, ParsedSequence{previous, parsed, 0, previous.size()}, kept);
}

void update_package_content_blocks(std::vector<PackageContentBlock>& blocks, PackageBlocksSource& source,
                                   std::string_view markdown, PackageBlocksKept* kept) {
  std::string body = workspace::strip_markdown_frontmatter(markdown);
  std::vector<ParsedPackageBlock> middle;
  std::vector<PackageBlocksCheckpoint> checkpoints;
  if (!source.known) {
    parse_body_from(body, PackageBlocksCheckpoint{}, middle, &checkpoints, kNeverStop);
    blocks = whole_build(blocks, ParsedSequence{blocks, middle, 0, blocks.size()}, kept);
    source = PackageBlocksSource{true, std::move(body), std::move(checkpoints)};
    return;
  }

  // The parse starts again at the last checkpoint before the first changed byte: every
  // line before it is as it was, so are the blocks before it and the state there.
  const std::string_view before = source.body;
  const std::vector<PackageBlocksCheckpoint>& before_points = source.checkpoints;
  const std::size_t prefix = common_prefix_size(before, body);
  const std::size_t suffix = common_suffix_size(before, body);
  auto from_point = std::upper_bound(before_points.begin(), before_points.end(), prefix,
                                     [](std::size_t offset, const PackageBlocksCheckpoint& point) {
                                       return offset < point.offset;
                                     });
  const std::size_t head_index = from_point == before_points.begin() ? 0 : (from_point - before_points.begin()) - 1;
  const PackageBlocksCheckpoint from = before_points.empty() ? PackageBlocksCheckpoint{} : before_points[head_index];
  // It stops at a checkpoint within the text both share at their ends, where the
  // previous parse stood in the same state at the same place counted from the end:
  // from there on both find the same blocks.
  const std::size_t body_size = body.size();
  const std::size_t shared_from = body_size - suffix;
  std::size_t tail_index = head_index;
  const auto stop = [&](const PackageBlocksCheckpoint& here) {
    if (here.offset < shared_from) return false;
    const std::size_t offset_before = here.offset - body_size + before.size();
    if (offset_before < from.offset) return false;
    while (tail_index < before_points.size() && before_points[tail_index].offset < offset_before) ++tail_index;
    if (tail_index >= before_points.size()) return false;
    const PackageBlocksCheckpoint& point = before_points[tail_index];
    return point.offset == offset_before && point.blank_run == here.blank_run &&
           point.after_page_break == here.after_page_break;
  };
  const std::optional<PackageBlocksCheckpoint> stopped =
      parse_body_from(body, from, middle, &checkpoints, stop);
  if (!stopped) tail_index = before_points.size();
  const std::size_t tail_from = stopped ? before_points[tail_index].blocks : blocks.size();

  const std::size_t previous_count = blocks.size();
  const ParsedSequence sequence{blocks, middle, from.blocks, tail_from};
  const std::size_t count = sequence.size();
  const auto matches = match_previous_package_blocks(blocks, sequence);
  const std::size_t middle_end = from.blocks + middle.size();
  bool tail_in_place = true;
  for (std::size_t index = middle_end; index < count && tail_in_place; ++index) {
    tail_in_place = matches[index] == index - count + previous_count;
  }

  if (!tail_in_place) {
    // The blocks behind the edit took other ids: every block is built again.
    blocks = whole_build(blocks, sequence, kept);
  } else {
    // The blocks before and behind the stretch stay where they are, behind it only
    // renumbered; the stretch's blocks are built against the previous list and put in.
    FreshBlockIds fresh(blocks);
    std::vector<PackageContentBlock> made;
    made.reserve(middle.size());
    std::vector<bool> unchanged(count, true);
    for (std::size_t at = 0; at < middle.size(); ++at) {
      const std::size_t index = from.blocks + at;
      bool same = false;
      made.push_back(built_block(blocks, matches[index], std::move(middle[at].kind), middle[at].level,
                                 std::move(middle[at].text), index, fresh, same));
      unchanged[index] = same;
    }
    if (kept != nullptr) *kept = kept_runs(unchanged, matches, previous_count);
    const std::size_t replaced = tail_from - from.blocks;
    const std::size_t assigned = std::min(replaced, made.size());
    std::move(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(assigned),
              blocks.begin() + static_cast<std::ptrdiff_t>(from.blocks));
    const auto rest = blocks.begin() + static_cast<std::ptrdiff_t>(from.blocks + assigned);
    if (made.size() < replaced) {
      blocks.erase(rest, rest + static_cast<std::ptrdiff_t>(replaced - made.size()));
    } else if (made.size() > replaced) {
      blocks.insert(rest, std::make_move_iterator(made.begin() + static_cast<std::ptrdiff_t>(assigned)),
                    std::make_move_iterator(made.end()));
    }
    if (made.size() != replaced) {
      for (std::size_t index = middle_end; index < count; ++index) blocks[index].order = index;
    }
  }

  // The checkpoints: those before the parse's start as they were, the parse's own, and
  // those from where it stopped on moved by the change in length and in blocks.
  std::vector<PackageBlocksCheckpoint>& points = source.checkpoints;
  const std::size_t kept_before = head_index;
  const std::size_t dropped = tail_index - head_index;
  const auto first_dropped = points.begin() + static_cast<std::ptrdiff_t>(kept_before);
  if (checkpoints.size() <= dropped) {
    std::copy(checkpoints.begin(), checkpoints.end(), first_dropped);
    points.erase(first_dropped + static_cast<std::ptrdiff_t>(checkpoints.size()),
                 first_dropped + static_cast<std::ptrdiff_t>(dropped));
  } else {
    std::copy(checkpoints.begin(), checkpoints.begin() + static_cast<std::ptrdiff_t>(dropped), first_dropped);
    points.insert(first_dropped + static_cast<std::ptrdiff_t>(dropped),
                  checkpoints.begin() + static_cast<std::ptrdiff_t>(dropped), checkpoints.end());
  }
  if (before.size() != body_size || tail_from != middle_end) {
    for (std::size_t index = kept_before + checkpoints.size(); index < points.size(); ++index) {
      points[index].offset = points[index].offset - before.size() + body_size;
      points[index].blocks = points[index].blocks - tail_from + middle_end;
    }
  }
  source.body = std::move(body);
}

Json package_content_block_value(const PackageContentBlock& block) {
  return Json{{"charCount", block.char_count},
              {"id", block.id},
              {"level", block.level ? Json(static_cast<unsigned>(*block.level)) : Json(nullptr)},
              {"order", block.order},
              {"slot", block.slot},
              {"text", block.text},
              {"type", block.kind}};
}

std::optional<PackageContentBlock> read_package_content_block(const Json& value, std::uint64_t position) {
  const auto id = stored_block_text(value, "id");
  if (!id) return std::nullopt;
  PackageContentBlock block;
  block.id = std::string(trim_text(*id));
  const auto slot = stored_block_text(value, "slot");
  block.slot = slot && !is_blank(*slot) ? std::string(trim_text(*slot)) : block.id;
  const auto kind = stored_block_text(value, "type");
  block.kind = kind && !is_blank(*kind) ? std::string(trim_text(*kind)) : "paragraph";
  block.text = stored_block_text(value, "text").value_or("");
  if (auto level = payload_count(value, "level")) {
    block.level = static_cast<std::uint8_t>(*level & 0xFFU);
  }
  block.order = payload_count(value, "order").value_or(position);
  block.char_count = char_count(block.text);
  return block;
}

}  // namespace vantor::manuscripts
