#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "http_utils/text.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/document_blocks.h"

namespace vantor::knowledge_index::document_blocks::lexical_points_test {
namespace {

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The points as the rules state them, every text normalised or lowered whole, with no
// shortcut: what the scorer must give for every block.
double plain_points(const std::string& query, const std::string& text, const std::optional<std::string>& title,
                    const std::string& path, const std::optional<std::string>& language) {
  const std::string normalized_query = normalize_text(query);
  const auto terms = query_terms(normalized_query);
  const std::string normalized_text = normalize_text(text);
  const std::string normalized_title = normalize_text(title.value_or(""));
  const std::string normalized_path = normalize_text(path);
  double points = 0;
  if (holds(normalized_text, normalized_query)) points += 18;
  if (holds(lower_text(text), http_utils::text::unicode_lower(query))) points += 6;
  if (holds(normalized_title, normalized_query)) points += 9;
  if (holds(normalized_path, normalized_query)) points += 4;
  bool all = true;
  bool ideograph = false;
  bool letter = false;
  for (const auto& term : terms) {
    if (holds(normalized_text, term)) {
      points += 5;
    } else if (holds(normalized_title, term)) {
      points += 3.5;
    } else if (holds(normalized_path, term)) {
      points += 2;
    } else {
      all = false;
    }
    for (char c : term) letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    for (std::size_t i = 0; i + 2 < term.size(); ++i) {
      const auto lead = static_cast<unsigned char>(term[i]);
      if ((lead & 0xF0) != 0xE0) continue;
      const char32_t code = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(term[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(term[i + 2]) & 0x3Fu);
      ideograph = ideograph || (code >= 0x4E00 && code <= 0x9FFF);
    }
  }
  if (all) points += 6;
  if (ideograph && letter && language == "multilingual") points += 1.5;
  return points;
}

struct Case {
  const char* query;
  const char* text;
  std::optional<std::string> title;
  const char* path;
  std::optional<std::string> language;
};

// Texts that stress the shortcuts: ideograph runs, mixed case, punctuation inside the
// query, one- and two-byte terms, repeated terms, characters whose lower case has another
// length, marks, full-width letters, stray bytes, and titles and paths that hold what the
// text lacks.
const std::vector<Case> kCases = {
    {"违约责任", "本合同约定的违约责任条款", std::nullopt, "a.md", std::nullopt},
    {"违约责任", "违约 责任 分开写", std::nullopt, "a.md", std::nullopt},
    {"breach of contract 违约责任", "A BREACH of Contract 违约责任 here", "Title", "docs/x.md", "multilingual"},
    {"breach of contract 违约责任", "breach of contract 违约", std::nullopt, "breach.md", "multilingual"},
    {"Breach, Of Contract", "the Breach, of contract was clear", std::nullopt, "b.md", std::nullopt},
    {"Breach, Of Contract", "the breach of contract was clear", std::nullopt, "b.md", std::nullopt},
    {"of a", "often a proof", std::nullopt, "c.md", std::nullopt},
    {"a", "nothing here but b", "A title", "d.md", std::nullopt},
    {"x y", "y then x", std::nullopt, "x/y.md", std::nullopt},
    {"合同 合同 contract contract", "合同 contract 合同", std::nullopt, "e.md", "multilingual"},
    {"ab合同", "xab合同法", std::nullopt, "f.md", "multilingual"},
    {"ab合同", "ab 合同", std::nullopt, "f.md", std::nullopt},
    {"İstanbul", "İSTANBUL and istanbul", std::nullopt, "g.md", std::nullopt},
    {"5k kelvin", "5\u212A KELVIN", std::nullopt, "h.md", std::nullopt},
    {"café", "CAFE\u0301 au lait", std::nullopt, "i.md", std::nullopt},
    {"cafe\u0301", "Café", std::nullopt, "i.md", std::nullopt},
    {"οδος", "ΟΔΟΣ και οδος", std::nullopt, "j.md", std::nullopt},
    {"ＡＢＣ", "ａｂｃ and ＡＢＣ", std::nullopt, "k.md", std::nullopt},
    {"contract", "\xff contract \xfe", std::nullopt, "l.md", std::nullopt},
    {"contract law", "nothing of it", "Contract Law", "law/contract.md", std::nullopt},
    {"合同法", "不同法域的规定", "合同", "合同法.md", std::nullopt},
    {"2024 年报", "２０２４年报 summary", std::nullopt, "m.md", std::nullopt},
    {"e\u0301e\u0301", "ÉÉ", std::nullopt, "n.md", std::nullopt},
};

TEST(LexicalPoints, ScorerGivesThePlainPointsOverATableOfTexts) {
  for (const auto& c : kCases) {
    const std::string normalized_query = normalize_text(c.query);
    LexicalScorer scorer(c.query, normalized_query, query_terms(normalized_query));
    const double expected = plain_points(c.query, c.text, c.title, c.path, c.language);

    SearchCandidate whole;
    whole.text = c.text;
    whole.title = c.title;
    whole.relative_path = c.path;
    whole.language = c.language;
    EXPECT_EQ(scorer.points(whole), expected) << c.query << " | " << c.text;

    // As a search reads a row: the stored normalised text, and the text only when the
    // normalised text leaves the lowered query possible.
    const std::string normalized_text = normalize_text(c.text);
    const auto matches = scorer.text_matches(normalized_text);
    const bool possible = scorer.lowered_query_possible(matches);
    if (holds(lower_text(c.text), http_utils::text::unicode_lower(c.query))) {
      EXPECT_TRUE(possible) << c.query << " | " << c.text;
    }
    std::optional<std::string_view> title;
    if (c.title) title = *c.title;
    std::optional<std::string_view> language;
    if (c.language) language = *c.language;
    EXPECT_EQ(scorer.points(matches, possible ? std::string_view(c.text) : std::string_view(), normalized_text, title,
                            c.path, language),
              expected)
        << c.query << " | " << c.text;
    // A hit's snippet, which skips lowering a text without the query's ideographs.
    for (const std::size_t chars : {std::size_t{0}, std::size_t{3}, std::size_t{220}}) {
      EXPECT_EQ(scorer.snippet(c.text, c.query, chars), hit_snippet(c.text, c.query, chars))
          << c.query << " | " << c.text;
    }
  }
}

// One scorer scores every block of a search, one after another: blocks of one document
// share their title and path, the next document's differ, and an absent title follows a
// present one. Each block gets its own points whatever was scored before it.
TEST(LexicalPoints, OneScorerGivesEveryBlockInTurnItsOwnPoints) {
  const std::string query = "contract law 合同";
  const std::string normalized_query = normalize_text(query);
  LexicalScorer scorer(query, normalized_query, query_terms(normalized_query));
  const std::vector<Case> blocks = {
      {"", "nothing here", "Contract Law", "law/contract.md", std::nullopt},
      {"", "still nothing", "Contract Law", "law/contract.md", std::nullopt},
      {"", "still nothing", "Other", "law/contract.md", std::nullopt},
      {"", "still nothing", std::nullopt, "law/contract.md", std::nullopt},
      {"", "still nothing", std::nullopt, "notes/plain.md", std::nullopt},
      {"", "still nothing", "", "notes/plain.md", std::nullopt},
      {"", "still nothing", "合同", "notes/plain.md", std::nullopt},
      {"", "still nothing", "合同", "合同/law.md", std::nullopt},
      {"", "still nothing", "Contract Law", "law/contract.md", std::nullopt},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& b : blocks) {
      const double expected = plain_points(query, b.text, b.title, b.path, b.language);
      const std::string normalized_text = normalize_text(b.text);
      std::optional<std::string_view> title;
      if (b.title) title = *b.title;
      EXPECT_EQ(scorer.points(scorer.text_matches(normalized_text), b.text, normalized_text, title, b.path,
                              std::nullopt),
                expected)
          << (b.title ? *b.title : "(no title)") << " | " << b.path;
    }
  }
}

// Long texts are scanned many bytes at a time: each of the query's texts placed at every
// place of a long text, from its first byte to its last, is found wherever it lies against
// the scan's steps, and a text holding only its first two bytes is not taken for it.
TEST(LexicalPoints, TermsAtEveryPlaceOfALongTextAreFound) {
  const std::string query = "breach of contract 违约责任";
  const std::string normalized_query = normalize_text(query);
  LexicalScorer scorer(query, normalized_query, query_terms(normalized_query));
  const std::vector<std::string> placed = {"breach", "of", "contract", "违约", "约责", "责任",
                                           "breach of contract 违约责任", "br", "违"};
  for (const auto& part : placed) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{33}}) {
        const std::string text = std::string(before, 'z') + part + std::string(after, 'z');
        const std::string normalized_text = normalize_text(text);
        EXPECT_EQ(scorer.points(scorer.text_matches(normalized_text), text, normalized_text, std::nullopt, "x.md",
                                std::nullopt),
                  plain_points(query, text, std::nullopt, "x.md", std::nullopt))
            << part << " after " << before << " bytes, " << after << " bytes after it";
      }
    }
  }
}

// More terms than the one-pass search tracks at once are each sought on their own.
TEST(LexicalPoints, ManyTermsGiveThePlainPoints) {
  std::string query;
  std::string text;
  for (int i = 0; i < 80; ++i) {
    query += "w" + std::to_string(i) + " ";
    if (i % 3 == 0) text += "w" + std::to_string(i) + " ";
  }
  const std::string normalized_query = normalize_text(query);
  LexicalScorer scorer(query, normalized_query, query_terms(normalized_query));
  SearchCandidate whole;
  whole.text = text;
  whole.relative_path = "w70.md";
  EXPECT_EQ(scorer.points(whole), plain_points(query, text, std::nullopt, "w70.md", std::nullopt));
}

std::string utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The scorer skips a block's text when its normalised text lacks the lowered query's
// longest word. That holds only while lowering keeps every character a word character,
// or a mark, exactly when it was one: checked for every character.
TEST(LexicalPoints, LoweringKeepsEveryCharacterAWordCharacterOrMarkAsItWas) {
  auto word = [](const std::string& s) { return !normalize_text(s).empty(); };
  auto mark = [](const std::string& s) { return normalize_text(s).empty() && normalize_text("a" + s) != "a"; };
  std::size_t differing = 0;
  for (char32_t code = 0x80; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string character = utf8(code);
    const std::string lowered = lower_text(character);
    if (lowered == character) continue;
    if (word(character) != word(lowered) || mark(character) != mark(lowered)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(code);
      if (++differing > 10) break;
    }
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks::lexical_points_test
