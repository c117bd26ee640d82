#include "commands/manuscripts/content_blocks.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "workspace/markdown.h"

namespace vantor::commands::manuscripts {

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

// Gives each new block the index of the previous block whose id it keeps (none: a new
// id), in three passes that each use a previous block at most once.
std::vector<std::optional<std::size_t>> match_previous_package_blocks(const std::vector<PackageContentBlock>& previous,
                                                                      const std::vector<ParsedPackageBlock>& parsed) {
  const std::size_t previous_count = previous.size();
  const std::size_t new_count = parsed.size();
  std::vector<std::optional<std::size_t>> matches(new_count);
  std::vector<bool> used(previous_count, false);

  // Pass 1: the longest common subsequence of equal signatures, walked from the start.
  // Equal leading and trailing runs are found by comparing blocks directly, and the
  // table is filled only between them: at a place inside the trailing run (or past the
  // middle of either list) the table's value is known without filling it, so the walk
  // takes the very steps a table over both whole lists would give.
  const auto same_signature = [](const PackageContentBlock& before, const ParsedPackageBlock& now) {
    if (before.kind != now.kind || before.level.value_or(0) != now.level.value_or(0)) return false;
    return before.text == now.text || normalize_package_block_text(before.text) == normalize_package_block_text(now.text);
  };
  std::size_t head = 0;
  while (head < previous_count && head < new_count && same_signature(previous[head], parsed[head])) ++head;
  std::size_t tail = 0;
  while (tail < previous_count - head && tail < new_count - head &&
         same_signature(previous[previous_count - 1 - tail], parsed[new_count - 1 - tail])) {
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
    new_signatures.push_back(signature_number(block_signature(parsed[k].kind, parsed[k].level, parsed[k].text)));
  }

  if (previous_count > 0 && new_count > 0) {
    const std::size_t rows = previous_end - head;
    const std::size_t columns = new_end - head;
    const std::size_t width = columns + 1;
    std::vector<std::uint32_t> table((rows + 1) * width, 0);
    auto middle = [&](std::size_t i, std::size_t k) -> std::uint32_t& { return table[i * width + k]; };
    for (std::size_t i = rows; i-- > 0;) {
      for (std::size_t k = columns; k-- > 0;) {
        middle(i, k) = previous_signatures[i] == new_signatures[k] ? middle(i + 1, k + 1) + 1
                                                                   : std::max(middle(i + 1, k), middle(i, k + 1));
      }
    }
    // The common-subsequence length of the previous blocks from i and the new ones from k.
    const auto at = [&](std::size_t i, std::size_t k) -> std::uint64_t {
      if (i < previous_end && k < new_end) return middle(i - head, k - head) + tail;
      return std::min(previous_count - i, new_count - k);
    };
    const auto equal_at = [&](std::size_t i, std::size_t k) {
      if (i >= head && i < previous_end && k >= head && k < new_end) {
        return previous_signatures[i - head] == new_signatures[k - head];
      }
      return same_signature(previous[i], parsed[k]);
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
    const std::string words = normalize_package_block_text(parsed[k].text);
    if (words.empty()) continue;
    std::optional<std::size_t> best;
    auto rank = [&](std::size_t i) {
      return std::make_tuple(previous[i].kind != parsed[k].kind, previous[i].level != parsed[k].level,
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
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < previous_count; ++i) {
      if (used[i] || previous[i].kind != parsed[k].kind || previous[i].level != parsed[k].level) continue;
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

std::string next_package_block_id(std::string_view prefix, std::map<std::string, std::uint64_t>& counters,
                                  std::set<std::string>& used) {
  std::uint64_t& counter = counters[std::string(prefix)];
  std::string id;
  do {
    ++counter;
    id = fmt::format("{}_{:03}", prefix, counter);
  } while (used.contains(id));
  used.insert(id);
  return id;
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

std::vector<ParsedPackageBlock> parse_package_markdown_blocks(std::string_view markdown) {
  const std::string body = helpers::strip_markdown_frontmatter(markdown);
  std::vector<ParsedPackageBlock> blocks;
  std::vector<std::string_view> pending;
  std::size_t blank_run = 0;
  for (std::string_view line : helpers::split_markdown_lines(body)) {
    // Only a line that opens with a rule's or a heading's mark is trimmed whole.
    const std::size_t visible = first_visible_char(line);
    const char lead = visible == std::string_view::npos ? '\0' : line[visible];
    const bool marked = lead == '-' || lead == '*' || lead == '_' || lead == '#';
    const std::string_view trimmed = marked ? trim_text(line) : std::string_view();
    if (trimmed == "---" || trimmed == "***" || trimmed == "___") {
      push_package_paragraph_block(blocks, pending);
      blank_run = 0;
    } else if (visible == std::string_view::npos) {
      push_package_paragraph_block(blocks, pending);
      ++blank_run;
      if (blank_run >= 3 && (blocks.empty() || blocks.back().kind != "page-break")) {
        blocks.push_back(ParsedPackageBlock{"page-break", "", std::nullopt});
      }
    } else if (auto heading = lead == '#' ? parse_markdown_heading(trimmed) : std::nullopt) {
      push_package_paragraph_block(blocks, pending);
      blocks.push_back(ParsedPackageBlock{"heading", std::move(heading->second), heading->first});
      blank_run = 0;
    } else {
      pending.push_back(line);
      blank_run = 0;
    }
  }
  push_package_paragraph_block(blocks, pending);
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
  const auto matches = match_previous_package_blocks(previous, parsed);

  // Fresh ids continue past the highest number each prefix used before, counted by the
  // kind of the previous block rather than by its id text.
  // Counted only once a block needs a fresh id: mostly every block keeps its own.
  std::map<std::string, std::uint64_t> counters;
  std::set<std::string> used;
  bool counted = false;
  const auto count_previous = [&] {
    if (counted) return;
    counted = true;
    for (const auto& block : previous) {
      std::uint64_t& counter = counters[package_block_id_prefix(block.kind, block.level)];
      counter = std::max(counter, block_id_counter(block.id));
      used.insert(block.id);
    }
  };

  std::vector<PackageContentBlock> blocks;
  blocks.reserve(parsed.size());
  // Whether each block is the previous block it matched, field for field but its order.
  std::vector<bool> unchanged(parsed.size(), false);
  for (std::size_t index = 0; index < parsed.size(); ++index) {
    ParsedPackageBlock& source = parsed[index];
    std::string id;
    if (matches[index]) {
      id = previous[*matches[index]].id;
    } else {
      count_previous();
      id = next_package_block_id(package_block_id_prefix(source.kind, source.level), counters, used);
    }
    PackageContentBlock block;
    block.slot = id;
    block.id = std::move(id);
    block.kind = std::move(source.kind);
    // A block that kept its text keeps its count: counting decodes every character.
    const PackageContentBlock* same = matches[index] ? &previous[*matches[index]] : nullptr;
    const bool same_text = same != nullptr && same->text == source.text;
    block.char_count = same_text ? same->char_count : char_count(source.text);
    unchanged[index] = same_text && same->slot == block.slot && same->kind == block.kind && same->level == source.level;
    block.text = std::move(source.text);
    block.order = index;
    block.level = source.level;
    blocks.push_back(std::move(block));
  }
  if (kept != nullptr) {
    const std::size_t count = blocks.size();
    const std::size_t previous_count = previous.size();
    std::size_t head = 0;
    while (head < count && head < previous_count && unchanged[head] && matches[head] == head) ++head;
    std::size_t tail = 0;
    while (tail < count - head && tail < previous_count - head && unchanged[count - 1 - tail] &&
           matches[count - 1 - tail] == previous_count - 1 - tail) {
      ++tail;
    }
    *kept = PackageBlocksKept{head, tail};
  }
  return blocks;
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

}  // namespace vantor::commands::manuscripts
