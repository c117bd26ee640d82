// src/document_parse/legal_extract.cpp
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text_helpers.h"
#include "document_parse/legal_metadata.h"
#include "http_utils/text.h"

namespace vantor::document_parse {

namespace {

// The patterns are constants: one that does not compile is a programming error.
const RE2& checked(const RE2& regex) {
  // Runs on each call through the accessors below, so a bad pattern ends the program at its first
  // use instead of quietly matching nothing.
  if (!regex.ok()) std::abort();
  return regex;
}

// RE2 reads `\d` as ASCII only; `\p{Nd}` keeps every decimal digit, so a date written
// in other digits still matches here and is then refused by `capture_to_date`.
const RE2& date_regex() {
  // Function-local static: compiled on the first call and shared afterwards. Years run from 1900
  // to 2099, and the two separators are matched separately, so both 2024-1-5 and 2024年1月5日 give
  // the captures 2024, 1 and 5.
  static const RE2 regex(
      R"((19\p{Nd}{2}|20\p{Nd}{2})[\-/.年](\p{Nd}{1,2})[\-/.月](\p{Nd}{1,2})日?)");
  return checked(regex);
}
const RE2& chinese_region_regex() {
  // The suffix is inside the capture; `authority_score` later looks for 省 or 市 in it.
  static const RE2 regex(R"(([\p{Han}]{2,16}(?:省|市|自治区|特别行政区)))");
  return checked(regex);
}
const RE2& english_region_regex() {
  // Lower-case letters only, so it must be run on lower-cased text. The prefix stays outside the
  // capture: "state of texas," yields "texas", which `jurisdiction_of` turns into "US-Texas".
  static const RE2 regex(R"((?:state of |commonwealth of )([a-z][a-z ]{2,24}))");
  return checked(regex);
}
const RE2& chinese_authority_regex() {
  static const RE2 regex(
      R"(([\p{Han}]{2,24}(?:人民政府|人民法院|人民检察院|委员会|常务委员会|人民代表大会|部)))");
  return checked(regex);
}
const RE2& english_authority_regex() {
  // Here the leading word belongs to the capture, since it is part of the body's name: "ministry
  // of justice" is kept whole.
  static const RE2 regex(R"(((?:supreme|district|appellate|ministry|department|court) [a-z ]{2,28}))");
  return checked(regex);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  for (auto needle : needles) {
    if (contains(haystack, needle)) return true;
  }
  return false;
}

std::optional<std::string> first_group(const RE2& regex, std::string_view text) {
  // `group` only points into `text`, so the result is copied into a string before it is returned.
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex, &group)) {
    return std::nullopt;
  }
  return std::string(group.data(), group.size());
}

// Views into the text given to `find_date`; they must not outlive it.
struct DateMatch {
  std::string_view year, month, day;
};

// Successive non-overlapping matches of the date pattern, first or last.
std::optional<DateMatch> find_date(std::string_view text, bool last) {
  std::optional<DateMatch> found;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // Slot 0 takes the whole match, slots 1 to 3 the year, month and day.
    std::array<re2::StringPiece, 4> groups;
    if (!date_regex().Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, groups.data(),
                            static_cast<int>(groups.size()))) {
      break;
    }
    auto view = [](re2::StringPiece piece) { return std::string_view(piece.data(), piece.size()); };
    // Overwritten by each further match, so with `last` set the final one remains when the loop
    // ends.
    found = DateMatch{view(groups[1]), view(groups[2]), view(groups[3])};
    if (!last) break;
    // Continues right after the whole match. A match is at least eight bytes long (2024-1-5), so
    // `pos` grows on every round and the loop ends.
    pos = static_cast<std::size_t>(groups[0].data() + groups[0].size() - text.data());
  }
  return found;
}

std::optional<std::string> date_of(std::string_view text, bool last) {
  auto match = find_date(text, last);
  if (!match) return std::nullopt;
  // Validation comes after the choice: if the chosen match is 2024-13-01, the result is absent
  // even when another date in the text is valid.
  return capture_to_date(match->year, match->month, match->day);
}

template <class Number>
std::optional<Number> ascii_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // Refuses a minus sign, which `from_chars` would accept for a signed type, and the bytes of
    // non-ASCII digits that `\p{Nd}` lets through.
    if (c < '0' || c > '9') return std::nullopt;
  }
  Number value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value too large for `Number` is refused, not wrapped: "300" read as `std::uint8_t` gives
  // nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos == text.size();
  // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character.
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Byte offset of the start of the character `count` characters before `pos`.
std::size_t chars_back(std::string_view text, std::size_t pos, std::size_t count) {
  // Stops at the start of the text when fewer than `count` characters precede `pos`. In "施行",
  // three bytes a character, one step back from 6 passes 5 and 4 and ends at 3.
  while (count > 0 && pos > 0) {
    --pos;
    while (pos > 0 && !is_char_boundary(text, pos)) --pos;
    --count;
  }
  return pos;
}

std::optional<std::string> document_type_of(std::string_view name, std::string_view lower,
                                             std::string_view combined,
                                             std::string_view extension) {
  using Keywords = std::vector<std::string_view>;
  struct Row {
    bool name_haystack;
    Keywords keywords;
    std::string_view type;
  };
  // The first row with a hit wins, so order carries meaning. 办法 and 司法解释 both contain 法, so their
  // rows must stay ahead of the law row, and commentary leads so that 民法典解读 is not taken for the
  // code itself. Rows marked true search only title and path, and come before those that search
  // the full lower-cased text, where padded words such as " act " avoid hits inside longer words
  // like "practice".
  static const std::vector<Row> rows = {
      {true,
       {"解读", "评析", "评论", "释义", "指引", "问答", "指南", "commentary", "analysis", "overview",
        "faq", "guide"},
       "commentary"},
      {true, {"司法解释", "法释", "judicial interpretation", "supreme court interpretation"},
       "judicial-interpretation"},
      {true,
       {"条例", "办法", "规定", "细则", "规则", "regulation", "ordinance", "measure", "directive"},
       "regulation"},
      {true,
       {"法", "act", "code", "law", "statute", "民法典", "刑法", "civil code", "criminal law"},
       "law"},
      {true, {"判决书", "裁定书", "案例", "guiding case", "judgment", "opinion", "v."}, "case"},
      {true, {"合同", "协议", "agreement", "contract", "nda", "msa"}, "contract"},
      {false,
       {"判决书", "裁定书", "案例", "指导案例", "judgment", "opinion", "v.", "case no.", "case "},
       "case"},
      {false, {"合同", "协议", "agreement", "contract", "nda", "msa"}, "contract"},
      {false, {"司法解释", "法释", "judicial interpretation", "supreme court interpretation"},
       "judicial-interpretation"},
      {false,
       {"条例", "办法", "规定", "细则", "规则", "regulation", "ordinance", "rule ", "rules ",
        "measure", "directive"},
       "regulation"},
      {false,
       {"民法典", "刑法", "civil code", "criminal law", " act ", " code ", " law ", " statute "},
       "law"},
  };
  for (const Row& row : rows) {
    std::string_view haystack = row.name_haystack ? name : lower;
    for (auto keyword : row.keywords) {
      if (contains(haystack, keyword)) return std::string(row.type);
    }
  }
  // Reached only when no keyword row matched, so a mail that mentions a contract is still typed as
  // a contract.
  if (extension == "eml") return "internal-policy";
  if (contains_any(lower, std::array<std::string_view, 7>{"制度", "手册", "规范", "政策", "policy",
                                                          "manual", "playbook"})) {
    return "internal-policy";
  }
  if (!is_blank(combined)) return "general";
  return std::nullopt;
}

std::optional<std::string> authority_of(std::string_view combined, std::string_view lower) {
  static constexpr std::array<std::string_view, 9> kBodies = {
      "全国人民代表大会常务委员会", "全国人民代表大会",       "国务院",
      "最高人民法院",               "最高人民检察院",         "司法部",
      "财政部",                     "中国证券监督管理委员会", "国家市场监督管理总局"};
  // The list order decides, not the position in the text: a document naming both 财政部 and 国务院
  // yields 国务院. The standing committee must precede 全国人民代表大会, which is a prefix of its name and
  // would otherwise always match first.
  for (auto body : kBodies) {
    if (contains(combined, body)) return std::string(body);
  }
  if (auto found = first_group(chinese_authority_regex(), combined)) return found;
  // Tested before the English pattern, which would capture "supreme court" together with the words
  // that follow it.
  if (contains(lower, "supreme court") || contains(lower, "court of appeals")) return "Court";
  if (auto found = first_group(english_authority_regex(), lower)) return title_case(*found);
  return std::nullopt;
}

std::optional<std::string> jurisdiction_of(std::string_view combined, std::string_view lower) {
  // National markers outrank regions: a text with both 国务院 and 广东省 is CN-national.
  if (contains_any(combined, std::array<std::string_view, 5>{"中华人民共和国", "全国人民代表大会",
                                                             "国务院", "最高人民法院",
                                                             "最高人民检察院"})) {
    return "CN-national";
  }
  if (auto found = first_group(chinese_region_regex(), combined)) return found;
  if (contains_any(lower, std::array<std::string_view, 4>{"united states", "u.s.",
                                                          "federal register", "federal"})) {
    return "US-federal";
  }
  if (auto found = first_group(english_region_regex(), lower)) return "US-" + title_case(*found);
  return std::nullopt;
}

std::int64_t authority_score(const LegalMetadata& metadata) {
  // The base for "general" and for an absent type. A listed type replaces it, while authority and
  // jurisdiction add to it: a law of 全国人民代表大会 with CN-national scores 120 + 24 + 10 = 154.
  std::int64_t score = 20;
  const std::string type = metadata.document_type.value_or("");
  if (type == "law") score = 120;
  else if (type == "regulation") score = 100;
  else if (type == "judicial-interpretation") score = 98;
  else if (type == "case") score = 85;
  else if (type == "contract") score = 60;
  else if (type == "internal-policy") score = 45;
  else if (type == "commentary") score = 30;

  if (const auto& authority = metadata.authority) {
    // Exact names go before the substring tests, because 全国人民代表大会常务委员会 also contains 委员会 and would
    // earn 10 instead of 24.
    if (*authority == "全国人民代表大会" || *authority == "全国人民代表大会常务委员会") score += 24;
    else if (*authority == "国务院") score += 20;
    else if (*authority == "最高人民法院" || *authority == "最高人民检察院") score += 18;
    else if (contains(*authority, "人民政府") || contains(*authority, "委员会")) score += 10;
    else if (contains(*authority, "法院")) score += 8;
  }
  if (const auto& jurisdiction = metadata.jurisdiction) {
    if (*jurisdiction == "CN-national" || *jurisdiction == "US-federal") score += 10;
    else if (contains(*jurisdiction, "省") || contains(*jurisdiction, "市") ||
             jurisdiction->starts_with("US-")) {
      score += 5;
    }
  }
  return score;
}

}  // namespace

std::optional<std::string> capture_to_date(std::string_view year, std::string_view month,
                                           std::string_view day) {
  auto year_number = ascii_number<std::int32_t>(year);
  auto month_number = ascii_number<std::uint8_t>(month);
  auto day_number = ascii_number<std::uint8_t>(day);
  if (!year_number || !month_number || !day_number) return std::nullopt;
  if (*month_number < 1 || *month_number > 12 || *day_number < 1 || *day_number > 31) {
    return std::nullopt;
  }
  // Zero padding makes the strings sort in date order: 2024, 3 and 5 become 2024-03-05.
  return fmt::format("{:04}-{:02}-{:02}", *year_number, *month_number, *day_number);
}

std::optional<std::string> extract_first_date(std::string_view text) { return date_of(text, false); }
std::optional<std::string> extract_last_date(std::string_view text) { return date_of(text, true); }

std::optional<std::string> extract_date_with_keywords(std::string_view text,
                                                      std::string_view lower_text,
                                                      const std::vector<std::string>& keywords,
                                                      bool last) {
  for (const std::string& keyword : keywords) {
    std::string lowered = http_utils::text::unicode_lower(keyword);
    std::size_t pos = lower_text.find(lowered);
    // `pos` was found in `lower_text`, but lower-casing can change the byte length of some
    // characters. The offset is used on `text` only if it lies inside it and starts a character.
    if (pos == std::string_view::npos || pos >= text.size() || !is_char_boundary(text, pos)) {
      continue;
    }
    // The window spans 24 characters before the keyword and 48 from its start, because the date
    // may stand on either side: 2021年1月1日起施行 or "effective 2021-01-01".
    std::size_t begin = chars_back(text, pos, 24);
    std::size_t end = pos + take_chars(text.substr(pos), 48).size();
    // A window with no date, or whose chosen date is invalid, passes the search on to the next
    // keyword.
    if (auto date = date_of(text.substr(begin, end - begin), last)) return date;
  }
  return date_of(text, last);
}

std::string title_case(std::string_view text) {
  std::string out;
  for (auto word : split_unicode_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    std::size_t start = out.size();
    out.append(word);
    // Only an ASCII first letter changes; the lead byte of a multi-byte character falls outside a
    // to z.
    if (out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<char>(out[start] - 'a' + 'A');
  }
  return out;
}

LegalMetadata extract_legal_metadata(const std::optional<std::string>& title,
                                     std::string_view relative_path, std::string_view extension,
                                     std::string_view text) {
  using http_utils::text::unicode_lower;
  std::string combined = title.value_or("");
  // The line breaks keep the patterns and keywords from matching across the end of one field and
  // the start of the next.
  combined += '\n';
  combined += relative_path;
  combined += '\n';
  combined += extension;
  combined += '\n';
  // Keywords and dates beyond the first 4000 characters of the text have no effect on the result.
  combined += take_chars(text, 4000);
  const std::string lower = unicode_lower(combined);
  const std::string name = unicode_lower(title.value_or("")) + "\n" + unicode_lower(relative_path);

  LegalMetadata metadata;
  metadata.document_type = document_type_of(name, lower, combined, extension);
  metadata.authority = authority_of(combined, lower);
  metadata.jurisdiction = jurisdiction_of(combined, lower);
  // 自 is a single character that also occurs in words such as 自治区, so the more specific 施行 and 生效
  // are tried first.
  static const std::vector<std::string> kEffective = {"施行", "生效", "自", "effective",
                                                      "effective date"};
  static const std::vector<std::string> kExpiry = {"废止", "失效",  "截至",   "有效期至",
                                                   "until", "expires", "expired"};
  // The first date is taken for the start and the last for the end: 自2020-01-01起有效期至2025-12-31
  // gives 2020-01-01 and 2025-12-31. Both searches fall back to the whole of `combined`, so a lone
  // date can be reported as both.
  metadata.effective_date = extract_date_with_keywords(combined, lower, kEffective, false);
  metadata.expiry_date = extract_date_with_keywords(combined, lower, kExpiry, true);
  // Rests on wording alone; `expiry_date` is not compared with today, which keeps the result
  // independent of the clock.
  metadata.is_superseded =
      contains_any(combined, std::array<std::string_view, 6>{"已废止", "废止", "失效", "作废", "旧版",
                                                             "历史版本"}) ||
      contains_any(lower, std::array<std::string_view, 5>{"superseded", "repealed", "rescinded",
                                                          "expired", "obsolete"});
  // Must come last: the score reads the type, authority and jurisdiction set above.
  metadata.authority_level = authority_score(metadata);
  return metadata;
}

}  // namespace vantor::document_parse
