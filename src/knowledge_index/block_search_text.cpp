#include "knowledge_index/block_search_detail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/async.h"
#include "base/clock.h"
#include "base/glob.h"
#include "base/json.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "http_utils/text.h"
#include "knowledge_index/block_rerank.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/engine_time.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/hybrid.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/row_statement.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks {

namespace block_search_detail {

bool holds_ideograph(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    if (code >= 0x4E00 && code <= 0x9FFF) return true;
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
  }
  return false;
}

bool holds_ascii_letter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The UTF-8 characters of a text (a normalised text is valid UTF-8).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    out.push_back(text.substr(pos, step));
    pos += step;
  }
  return out;
}

// Containment of one byte string in another. The C library's search skips ahead on pairs
// of bytes; a first-byte scan stops at nearly every place of a text whose characters share
// their lead byte, as ideographs and common letters do.
bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

double document_type_weight(const std::optional<std::string>& type) {
  if (!type) return 0;
  if (*type == "law") return 16;
  if (*type == "regulation") return 13;
  if (*type == "judicial-interpretation") return 12;
  if (*type == "case") return 9;
  if (*type == "contract") return 5;
  if (*type == "internal-policy") return 3;
  if (*type == "commentary") return 1;
  return 0;
}

std::vector<std::string> section_path_of(const std::string& stored) {
  // Most blocks have none, stored as the column's default.
  if (stored == "[]") return {};
  auto parsed = Json::parse(stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& entry : parsed) {
    if (!entry.is_string()) return {};
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// The snippet of `hit_snippet` that starts at the text's character `start`.
std::string snippet_from(std::string_view text, std::size_t start, std::size_t snippet_chars) {
  const std::size_t skip = take_chars(text, start).size();
  return std::string(trim_text(take_chars(text.substr(skip), snippet_chars)));
}

// Today's date in UTC as year-month-day, for comparing stored legal dates.
std::string today_utc() {
  auto stamp = format_timestamp_rfc3339_from_ms(now_ms());
  return stamp ? stamp->substr(0, 10) : std::string();
}

// The longest run of ideographs in a lowered query (the first of equal ones). Lowering
// leaves an ideograph as it is and makes one of no other character, so a text whose
// lowered form holds the query holds this run as it is: a text without it is not lowered
// to find that out.
std::string ideograph_run(std::string_view lowered_query) {
  std::string_view best;
  std::size_t run_start = 0;
  std::size_t pos = 0;
  bool in_run = false;
  auto close_run = [&](std::size_t end) {
    if (in_run && end - run_start > best.size()) best = lowered_query.substr(run_start, end - run_start);
    in_run = false;
  };
  while (pos < lowered_query.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(lowered_query.data() + pos),
                                   static_cast<utf8proc_ssize_t>(lowered_query.size() - pos), &code);
    const std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    if (length > 0 && code >= 0x4E00 && code <= 0x9FFF) {
      if (!in_run) run_start = pos;
      in_run = true;
    } else {
      close_run(pos);
    }
    pos += step;
  }
  close_run(pos);
  return std::string(best);
}

// The words of the lowered query's normalised form that the lowered query holds as they
// are, longest first (the first of equal ones before the others), each once. Lowering
// keeps a character a word character, or a mark, exactly when it was one, and the
// normalised text writes each word character and each mark after one lowered, with
// nothing between them. So a text whose lowered form holds the lowered query has a
// normalised form that holds every one of these words: a block whose normalised text
// lacks one needs neither its text read nor lowered for that.
std::vector<std::string> normalized_words_held(std::string_view lowered_query) {
  const std::string normalized = normalize_text(lowered_query);
  std::vector<std::string> words;
  for (auto word : split_unicode_white_space(normalized)) {
    if (!contains(lowered_query, word)) continue;
    if (std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
  }
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return words;
}

}  // namespace block_search_detail

using namespace block_search_detail;

Needle::Needle(std::string text) : text_(std::move(text)) {
  const std::size_t n = text_.size();
  if (n < 3) return;
  const auto longest = static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF));
  shift_.fill(longest);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    shift_[static_cast<unsigned char>(text_[i])] = static_cast<std::uint16_t>(std::min<std::size_t>(n - 1 - i, 0xFFFF));
  }
}

bool Needle::found_in(std::string_view haystack) const {
  const std::size_t n = text_.size();
  if (n == 0) return true;
  if (n > haystack.size()) return false;
  // The C library is quickest for one or two bytes.
  if (n < 3) return ::memmem(haystack.data(), haystack.size(), text_.data(), n) != nullptr;
  const auto last = static_cast<unsigned char>(text_[n - 1]);
  const char* const data = haystack.data();
  for (std::size_t at = 0; at + n <= haystack.size();) {
    const auto c = static_cast<unsigned char>(data[at + n - 1]);
    if (c == last && std::memcmp(data + at, text_.data(), n - 1) == 0) return true;
    at += shift_[c];
  }
  return false;
}

LexicalScorer::LexicalScorer(std::string_view query, std::string normalized_query, std::vector<std::string> terms)
    : normalized_query_(std::move(normalized_query)) {
  const std::string lowered = http_utils::text::unicode_lower(query);
  needed_for_lowered_ = Needle(ideograph_run(lowered));
  std::vector<std::string> words_held = normalized_words_held(lowered);
  if (!words_held.empty()) needed_in_normalized_ = Needle(words_held.front());
  lowered_query_ = Needle(lowered);
  bool term_with_ideograph = false;
  bool term_with_letter = false;
  terms_.reserve(terms.size());
  for (auto& term : terms) {
    term_with_ideograph = term_with_ideograph || holds_ideograph(term);
    term_with_letter = term_with_letter || holds_ascii_letter(term);
    terms_.emplace_back(std::move(term));
  }
  mixed_script_terms_ = term_with_ideograph && term_with_letter;

  sought_.push_back(normalized_query_.text());
  sought_.push_back(needed_in_normalized_.text());
  for (const auto& term : terms_) sought_.push_back(term.text());
  one_pass_ = sought_.size() <= 64;
  if (!one_pass_) return;
  // The lowered query's other words are sought in the same pass while there are bits for
  // them: a block must hold them all before its text is lowered. A word that is sought
  // already (a term, most often) takes that text's bit.
  needed_for_lowering_ = 2;
  for (std::size_t i = 1; i < words_held.size(); ++i) {
    const auto sought = std::find(sought_.begin(), sought_.end(), words_held[i]);
    if (sought != sought_.end()) {
      needed_for_lowering_ |= std::uint64_t{1} << (sought - sought_.begin());
    } else if (sought_.size() < 64) {
      needed_for_lowering_ |= std::uint64_t{1} << sought_.size();
      sought_.push_back(std::move(words_held[i]));
    }
  }
  first_pairs_.assign(65536 / 64, 0);
  for (std::size_t i = 0; i < sought_.size(); ++i) {
    const std::string& text = sought_[i];
    const auto bit = static_cast<std::uint8_t>(i);
    if (text.empty()) continue;  // an empty text is held by every text
    all_sought_ |= std::uint64_t{1} << i;
    if (text.size() == 1) {
      one_byte_.emplace_back(text[0], bit);
      continue;
    }
    const auto pair = static_cast<std::uint16_t>((static_cast<unsigned char>(text[0]) << 8) |
                                                 static_cast<unsigned char>(text[1]));
    const std::array<unsigned char, 4> prefix = {
        static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]),
        static_cast<unsigned char>(text.size() > 2 ? text[2] : 0), static_cast<unsigned char>(text.size() > 2 ? 3 : 2)};
    if (std::find(distinct_prefixes_.begin(), distinct_prefixes_.end(), prefix) == distinct_prefixes_.end()) {
      distinct_prefixes_.push_back(prefix);
    }
    first_pairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    by_first_pair_.emplace_back(pair, bit);
  }
}

namespace {

#ifdef __x86_64__
// More prefixes than this cost the wide scan more than the byte loop's table look-up.
constexpr std::size_t kWideScanPrefixes = 12;

// The wide scan of `text_matches` 32 positions at a time, for a processor with AVX2:
// `hit` is given each position where one of the prefixes begins, in order, until `done`.
// Returns the first position it did not look at. A position is looked at only when the
// bytes there begin one of the texts, by their first three bytes (two for a text of two);
// each prefix stands as its three bytes in every lane, then the lanes where the third
// byte does not count (all set for a text of two bytes).
template <class Hit, class Done>
__attribute__((target("avx2"))) std::size_t scan_32(const unsigned char* data, std::size_t size,
                                                    const std::vector<std::array<unsigned char, 4>>& prefixes,
                                                    Hit&& hit, Done&& done) {
  __m256i wanted[4 * kWideScanPrefixes];
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    for (std::size_t b = 0; b < 3; ++b) wanted[4 * i + b] = _mm256_set1_epi8(static_cast<char>(prefixes[i][b]));
    wanted[4 * i + 3] = _mm256_set1_epi8(static_cast<char>(prefixes[i][3] == 2 ? 0xFF : 0));
  }
  std::size_t at = 0;
  for (; at + 34 <= size && !done(); at += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
    const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 2));
    __m256i hits = _mm256_setzero_si256();
    for (const __m256i* w = wanted; w != wanted + 4 * prefixes.size(); w += 4) {
      const __m256i third_matches = _mm256_or_si256(_mm256_cmpeq_epi8(third, w[2]), w[3]);
      hits = _mm256_or_si256(hits, _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(first, w[0]),
                                                                     _mm256_cmpeq_epi8(second, w[1])),
                                                    third_matches));
    }
    for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hits)); bits != 0; bits &= bits - 1) {
      hit(at + static_cast<std::size_t>(__builtin_ctz(bits)));
    }
  }
  return at;
}

bool processor_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

std::uint64_t LexicalScorer::text_matches(std::string_view normalized_text) const {
  std::uint64_t found = 0;
  if (!one_pass_) {
    // The terms are sought by `points` itself.
    if (contains(normalized_text, sought_[0])) found |= 1;
    if (contains(normalized_text, sought_[1])) found |= 2;
    return found;
  }
  for (std::size_t i = 0; i < sought_.size(); ++i) {
    if (sought_[i].empty()) found |= std::uint64_t{1} << i;
  }
  for (const auto& [byte, bit] : one_byte_) {
    if (normalized_text.find(byte) != std::string_view::npos) found |= std::uint64_t{1} << bit;
  }
  const std::uint64_t every = all_sought_ | found;
  const auto* data = reinterpret_cast<const unsigned char*>(normalized_text.data());
  const std::size_t size = normalized_text.size();
  // The texts that begin at `at`, whose first pair is known to be one of them.
  auto match_at = [&](std::size_t at) {
    const auto pair = static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
    for (const auto& [first, bit] : by_first_pair_) {
      const std::uint64_t mask = std::uint64_t{1} << bit;
      if (first != pair || (found & mask) != 0) continue;
      const std::string& text = sought_[bit];
      if (text.size() <= size - at && std::memcmp(data + at, text.data(), text.size()) == 0) found |= mask;
    }
  };
  std::size_t at = 0;
#ifdef __x86_64__
  if (distinct_prefixes_.size() <= kWideScanPrefixes && processor_has_avx2()) {
    at = scan_32(data, size, distinct_prefixes_, match_at, [&] { return found == every; });
  }
#endif
  for (; at + 1 < size && found != every; ++at) {
    const auto pair = static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
    if (((first_pairs_[pair >> 6] >> (pair & 63)) & 1) == 0) continue;
    match_at(at);
  }
  return found;
}

bool LexicalScorer::lowered_query_possible(std::uint64_t text_matches) const {
  return (text_matches & needed_for_lowering_) == needed_for_lowering_;
}

std::string LexicalScorer::snippet(std::string_view text, std::string_view query, std::size_t snippet_chars) const {
  if (!needed_for_lowered_.empty() && !needed_for_lowered_.found_in(text)) {
    return block_search_detail::snippet_from(text, 0, snippet_chars);
  }
  return hit_snippet(text, query, snippet_chars);
}

double LexicalScorer::points(std::uint64_t text_matches, std::string_view text, std::string_view normalized_text,
                             std::optional<std::string_view> title, std::string_view relative_path,
                             std::optional<std::string_view> language) {
  const std::string_view title_text = title.value_or(std::string_view());
  // The normalised query, then each term, as `title_holds_` and `path_holds_` list them.
  auto holds = [this](std::vector<unsigned char>& out, const std::string& text) {
    out.resize(terms_.size() + 1);
    out[0] = normalized_query_.found_in(text);
    for (std::size_t i = 0; i < terms_.size(); ++i) out[i + 1] = terms_[i].found_in(text);
  };
  if (!title_known_ || title_text != title_from_) {
    normalize_text_into(title_text, title_);
    title_from_.assign(title_text);
    title_known_ = true;
    holds(title_holds_, title_);
  }
  if (!path_known_ || relative_path != path_from_) {
    normalize_text_into(relative_path, path_);
    path_from_.assign(relative_path);
    path_known_ = true;
    holds(path_holds_, path_);
  }
  double points = 0;
  if ((text_matches & 1) != 0) points += 18;
  if (lowered_query_possible(text_matches) && needed_for_lowered_.found_in(text) &&
      lowered_query_.found_in(lower_text(text))) {
    points += 6;
  }
  if (title_holds_[0]) points += 9;
  if (path_holds_[0]) points += 4;
  bool all_matched = true;
  for (std::size_t i = 0; i < terms_.size(); ++i) {
    const bool in_text = one_pass_ ? ((text_matches >> (i + 2)) & 1) != 0 : terms_[i].found_in(normalized_text);
    if (in_text) {
      points += 5;
    } else if (title_holds_[i + 1]) {
      points += 3.5;
    } else if (path_holds_[i + 1]) {
      points += 2;
    } else {
      all_matched = false;
    }
  }
  if (all_matched) points += 6;
  if (mixed_script_terms_ && language && *language == "multilingual") points += 1.5;
  return points;
}

double LexicalScorer::points(const SearchCandidate& c) {
  normalize_text_into(c.text, text_);
  std::optional<std::string_view> title;
  if (c.title) title = *c.title;
  std::optional<std::string_view> language;
  if (c.language) language = *c.language;
  return points(text_matches(text_), c.text, text_, title, c.relative_path, language);
}

std::vector<std::string> query_terms(std::string_view normalized_query) {
  std::vector<std::string> terms;
  for (auto word : split_unicode_white_space(normalized_query)) {
    terms.emplace_back(word);
    auto chars = characters(word);
    if (chars.size() < 2 || !holds_ideograph(word)) continue;
    for (std::size_t i = 0; i + 1 < chars.size(); ++i) terms.push_back(std::string(chars[i]) + std::string(chars[i + 1]));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::string fts_match_expression(const std::vector<std::string>& terms) {
  std::vector<std::string> quoted;
  for (const auto& term : terms) {
    auto trimmed = trim_text(term);
    if (trimmed.empty()) continue;
    std::string q = "\"";
    for (char ch : trimmed) {
      if (ch == '"') q += '"';
      q += ch;
    }
    q += '"';
    quoted.push_back(std::move(q));
  }
  std::sort(quoted.begin(), quoted.end());
  quoted.erase(std::unique(quoted.begin(), quoted.end()), quoted.end());
  std::string out;
  for (const auto& q : quoted) {
    if (!out.empty()) out += " OR ";
    out += q;
  }
  return out;
}

std::string hit_snippet(std::string_view text, std::string_view query, std::size_t snippet_chars) {
  // The block table's lowering: the same text as Unicode lowering, without asking utf8proc
  // about the characters no lowering changes.
  const std::string lowered_text = lower_text(text);
  const std::string lowered_query = lower_text(query);
  std::size_t start = 0;
  const auto at = lowered_text.find(lowered_query);
  if (at != std::string::npos) {
    const std::size_t p = char_count(std::string_view(lowered_text).substr(0, at));
    const std::size_t back = snippet_chars / 4;
    start = p > back ? p - back : 0;
  }
  return snippet_from(text, start, snippet_chars);
}

}  // namespace vantor::knowledge_index::document_blocks
