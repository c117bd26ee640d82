#include "knowledge_index/hybrid.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "knowledge_index/stored_vectors.h"
#include "media_generation/embeddings.h"

namespace vantor::knowledge_index::hybrid {
namespace {

using Terms = std::vector<std::string>;

TEST(ExpandQuery, AddsGlossaryTermsForKeysFoundInTheQuery) {
  struct Case {
    std::string query;
    Terms terms;
    Terms expanded;
  };
  const Case cases[] = {
      // Byte order puts 协议 (E5 8D) before 合同 (E5 90) and 违约 (E8).
      {"Breach of CONTRACT", {"breach", "contract"}, {"breach", "contract", "协议", "合同", "违约"}},
      // The key is not added itself; appended terms are not expanded again.
      {"劳动争议", {}, {"employment", "labor"}},
      {"contract contract", {"合同"}, {"协议", "合同"}},
      // Keys are sought in the query only, never in the terms.
      {"nothing here", {"remedy", "b", "a", "b"}, {"a", "b", "remedy"}},
      // "remedies" does not hold the key "remedy".
      {"Remedies after TERMINATION and confidentiality", {}, {"保密", "终止", "解除"}},
      {"救济 解除 违约 employment", {}, {"breach", "remedy", "termination", "劳动", "雇佣"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    ExpandedQuery expanded = expand_query(c.query, c.terms);
    EXPECT_EQ(expanded.query, c.query);
    EXPECT_EQ(expanded.terms, c.terms) << c.query;
    EXPECT_EQ(expanded.expanded_terms, c.expanded) << c.query;
  }
  // The query is kept exactly, spaces and case included.
  EXPECT_EQ(expand_query("  Mixed Case  ", {}).query, "  Mixed Case  ");
}

TEST(QueryEmbedding, EmbedsTheQueryAndTheTermsOnTheirOwnLine) {
  EXPECT_EQ(query_embedding("labour law", {}), media_generation::compute_local_embedding("labour law"));
  EXPECT_EQ(query_embedding("q", {"a", "b"}), media_generation::compute_local_embedding("q\na b"));
}

TEST(SemanticSimilarity, CosineOfTheCommonLeadingComponents) {
  const std::vector<double> query = media_generation::compute_local_embedding("breach of contract");
  const std::string stored = semantic_vector_json("breach of contract");
  EXPECT_NEAR(semantic_similarity(query, stored), 1.0, 1e-12);

  std::vector<double> negated = query;
  for (double& value : negated) value = -value;
  EXPECT_NEAR(semantic_similarity(negated, stored), -1.0, 1e-12);
  EXPECT_EQ(semantic_similarity(std::vector<double>(64, 0.0), stored), 0.0);

  // Only the first three components count, in the dot product and in both norms.
  std::vector<double> long_query(64, 5.0);
  long_query[0] = 1.0;
  long_query[1] = 0.0;
  long_query[2] = 0.0;
  EXPECT_NEAR(semantic_similarity(long_query, " [ 3 , 4e0 , 0 ] \n"), 3.0 / 5.0, 1e-12);
  EXPECT_NEAR(semantic_similarity(std::vector<double>{0.0, 1.0}, "[1,1,7,7]"), 1 / std::sqrt(2.0), 1e-12);
}

TEST(SemanticSimilarity, AnythingButAnArrayOfNumbersIsZero) {
  const std::vector<double> query = media_generation::compute_local_embedding("x");
  for (std::string_view stored : {"[]", "", "   ", "{}", R"({"a": 1})", R"([1, "2"])", "[1, null]", "[1,]", "[1 2]",
                                  "[1] x", "[1]]", "[[1]]", "[1", "1", "[01]", "[.5]", "[true]", "null"}) {
    EXPECT_EQ(semantic_similarity(query, stored), 0.0) << stored;
  }
  for (std::string_view stored : {"[-]", "[1.]", "[1e]", "[1e+]", "[-01]", "[+1]", "[0x1]", "[1,,2]", "[1e999]",
                                  "[inf]", "[nan]", "[1]x]"}) {
    EXPECT_EQ(semantic_similarity(query, stored), 0.0) << stored;
  }
  EXPECT_EQ(semantic_similarity(std::vector<double>{}, "[1]"), 0.0);
}

TEST(SemanticSimilarity, CompactVectorsReadToTheSameBitsAsSpacedOnes) {
  // A compact vector is read on a quick path and a spaced one by the whole parse; both
  // must give the very same similarity, to the last bit.
  std::vector<double> query(64);
  for (std::size_t i = 0; i < query.size(); ++i) query[i] = 0.3 + 0.01 * static_cast<double>(i);
  std::vector<std::string> compact = {semantic_vector_json("违约 责任"), semantic_vector_json("notice"),
                                      "[1,-0,0.5,-2.25e-3,1E5,-7e+2,123456789012345678901,-9223372036854775809]",
                                      "[0.1000000000000000055511151231257827,4.9e-324,1.5e150]",
                                      "[18446744073709551615,-9007199254740993,9007199254740993]"};
  for (const auto& text : compact) {
    std::string spaced;
    for (char c : text) {
      spaced += c;
      if (c == ',' || c == '[') spaced += ' ';
    }
    EXPECT_EQ(semantic_similarity(query, text), semantic_similarity(query, spaced)) << text;
    EXPECT_NE(semantic_similarity(query, text), 0.0) << text;
  }
}

// The number as from_chars reads it, which is what every stored vector was always read
// to; nothing where it reads no number, leaves text over or gives an infinity.
std::optional<double> from_chars_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || std::isinf(value)) return std::nullopt;
  return value;
}

std::uint64_t bits_of(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Numbers of every form a stored vector may hold: the shortest forms the program writes,
// long and short digit runs with and without exponents, and decimals within a hair of the
// point halfway between two doubles, where a reading that rounds twice goes wrong.
std::vector<std::string> vector_number_samples() {
  std::mt19937_64 random(4711);
  std::vector<std::string> samples = {
      "0", "-0", "0.0", "-0.0", "1", "9007199254740992", "9007199254740993", "-9007199254740993",
      "9007199254740995", "9999999999999999999", "18446744073709551615", "18446744073709551616",
      "123456789012345678901", "0.1000000000000000055511151231257827", "4.9e-324", "2.2250738585072014e-308",
      "2.2250738585072011e-308", "1.7976931348623157e308", "1.7976931348623159e308", "1e-400", "1e400",
      "1E5", "1e+5", "-7e+2", "2.5e-3", "0.30000000000000004", "1e22", "1e23", "1.0e-22", "1e-23",
      "123456789012345678e-45", "0.000000000000000000000000000001", "5e-324", "1e-320"};
  char buffer[80];
  for (int i = 0; i < 40000; ++i) {
    // The shortest form of a double the way the vectors are written.
    const double unit = std::ldexp(static_cast<double>(random() >> 11), -53) * 2.0 - 1.0;
    samples.push_back(nlohmann::json(unit).dump());
    const double wide = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 150);
    samples.push_back(nlohmann::json(wide).dump());

    // Digit runs of 1 to 24 digits, a point anywhere, an exponent or not.
    std::string digits;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int d = 0; d < length; ++d) digits += static_cast<char>('0' + random() % 10);
    if (digits.size() > 1 && digits[0] == '0') digits[0] = '1' + static_cast<char>(random() % 9);
    std::string number = random() % 2 ? "-" : "";
    const std::size_t point = random() % (digits.size() + 1);
    if (point == 0) {
      number += "0." + digits;
    } else if (point == digits.size()) {
      number += digits;
    } else {
      number += digits.substr(0, point) + "." + digits.substr(point);
    }
    if (random() % 3 == 0) number += "e" + std::to_string(static_cast<int>(random() % 70) - 40);
    samples.push_back(number);

    // Halfway between a double and the next one up: the exact midpoint, then 17 to 19
    // digits of it rounded either way, one unit of the last digit off.
    const double low = std::ldexp(static_cast<double>((random() >> 11) | (std::uint64_t{1} << 52)), -53 - static_cast<int>(random() % 30));
    const long double middle = (static_cast<long double>(low) + std::nextafter(low, 2.0)) / 2;
    std::snprintf(buffer, sizeof buffer, "%.40Le", middle);
    samples.emplace_back(buffer);
    for (int precision : {16, 17, 18}) {
      std::snprintf(buffer, sizeof buffer, "%.*Le", precision, middle);
      std::string rounded = buffer;
      samples.push_back(rounded);
      const std::size_t last = rounded.find('e') - 1;
      for (int step : {-1, 1}) {
        std::string nudged = rounded;
        const int digit = nudged[last] - '0' + step;
        if (digit < 0 || digit > 9) continue;
        nudged[last] = static_cast<char>('0' + digit);
        samples.push_back(nudged);
      }
    }

    // Such points below 10 in the form most stored numbers take: one digit, a point and
    // 17 to 19 fraction digits, the last one nudged either way.
    const double small = std::ldexp(static_cast<double>((random() >> 11) | (std::uint64_t{1} << 52)),
                                    -50 - static_cast<int>(random() % 12));
    const long double small_middle = (static_cast<long double>(small) + std::nextafter(small, 20.0)) / 2;
    for (int precision : {17, 18, 19}) {
      std::snprintf(buffer, sizeof buffer, "%.*Lf", precision, small_middle);
      std::string fixed = buffer;
      for (int step : {-1, 0, 1}) {
        std::string nudged = fixed;
        const int digit = nudged.back() - '0' + step;
        if (digit < 0 || digit > 9) continue;
        nudged.back() = static_cast<char>('0' + digit);
        samples.push_back(random() % 2 ? "-" + nudged : nudged);
      }
    }
  }
  return samples;
}

TEST(SemanticSimilarity, VectorNumbersReadToTheSameDoubleAsFromChars) {
  std::size_t compared = 0;
  for (const std::string& sample : vector_number_samples()) {
    const auto expected = from_chars_number(sample);
    if (!expected) continue;
    const auto read = stored_vectors::parse("[" + sample + "]");
    ASSERT_TRUE(read.has_value()) << sample;
    ASSERT_EQ(read->size(), 1u) << sample;
    ASSERT_EQ(bits_of(read->front()), bits_of(*expected)) << sample;
    ++compared;
  }
  EXPECT_GT(compared, 200000u);
  // Texts that are not one JSON number, some of which from_chars would take (white space
  // around a number is the array's, which the whole parse allows).
  for (std::string_view text : {"-", "+1", "01", "-01", "1.", ".5", "1e", "1e+", "1e-", "0x1", "1,",
                                "inf", "nan", "1.5.5", "--1", "1e5e5", "0.1a"}) {
    EXPECT_FALSE(stored_vectors::parse("[" + std::string(text) + "]").has_value()) << text;
  }
}

TEST(SemanticSimilarity, CompactVectorsOfAnyLengthMatchTheWholeParse) {
  // Stored vectors shorter and longer than the query, and of hard numbers, compared on
  // the quick path and spaced out for the whole parse: the very same bits.
  const std::vector<double> query = media_generation::compute_local_embedding("违约 breach 合同");
  const std::vector<std::string> numbers = vector_number_samples();
  std::mt19937 random(99);
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int round = 0; round < 20; ++round) {
      std::string compact = "[";
      std::string spaced = "[ ";
      for (std::size_t i = 0; i < length; ++i) {
        const std::string& number = numbers[random() % numbers.size()];
        if (!from_chars_number(number)) continue;
        if (compact.size() > 1) {
          compact += ',';
          spaced += " , ";
        }
        compact += number;
        spaced += number;
      }
      compact += ']';
      spaced += " ]";
      const double quick = semantic_similarity(query, compact);
      const double whole = semantic_similarity(query, spaced);
      ASSERT_EQ(bits_of(quick), bits_of(whole)) << compact;
    }
  }
}

// A pass gives every row the similarity `semantic_similarity` gives its text, whether the
// row's numbers were kept from an earlier pass or read now: a row whose text changed at
// the same rowid, another catalog's row under the same rowid and a catalog change all
// read the text again.
TEST(VectorPass, GivesTheTextsSimilarityWhetherKeptOrReadAgain) {
  using stored_vectors::VectorPass;
  stored_vectors::catalog_changed();
  const std::vector<double> query = media_generation::compute_local_embedding("breach of contract");
  std::vector<std::string> texts;
  for (int i = 0; i < 1200; ++i) texts.push_back(semantic_vector_json("block text " + std::to_string(i)));
  texts[5] = "[ 0.5 , -0.25 ]";
  texts[40] = "{}";
  texts[77] = "[]";
  auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  auto check = [&](const std::string& catalog, const std::vector<std::string>& rows) {
    VectorPass pass(catalog);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double want = semantic_similarity(query, rows[i]);
      ASSERT_TRUE(same_bits(pass.similarity(query, static_cast<std::int64_t>(i), rows[i]), want))
          << catalog << " row " << i;
    }
  };
  check("/a.sqlite", texts);
  EXPECT_EQ(stored_vectors::kept_rows(), texts.size());
  check("/a.sqlite", texts);  // from the kept rows

  std::vector<std::string> changed = texts;
  for (std::size_t i = 0; i < changed.size(); i += 3) changed[i] = semantic_vector_json("changed " + std::to_string(i));
  check("/a.sqlite", changed);
  check("/a.sqlite", changed);
  check("/b.sqlite", texts);  // the other catalog's rows are not taken for these
  check("/a.sqlite", changed);

  stored_vectors::catalog_changed();
  EXPECT_EQ(stored_vectors::kept_rows(), 0u);
  // A pass begun before a change keeps nothing of what it read.
  {
    VectorPass before("/a.sqlite");
    (void)before.similarity(query, 1, texts[1]);
    stored_vectors::catalog_changed();
  }
  EXPECT_EQ(stored_vectors::kept_rows(), 0u);
}

TEST(VectorPass, KeepsAtMostItsBoundAndIsSafeBesideOtherPassesAndChanges) {
  using stored_vectors::VectorPass;
  stored_vectors::catalog_changed();
  const std::vector<double> query = media_generation::compute_local_embedding("q");
  const std::string text = semantic_vector_json("q");
  const double want = semantic_similarity(query, text);
  {
    VectorPass many("/big.sqlite");
    for (std::size_t i = 0; i < stored_vectors::kMostKeptRows + 50; ++i) {
      (void)many.similarity(query, static_cast<std::int64_t>(i), text);
    }
  }
  EXPECT_EQ(stored_vectors::kept_rows(), stored_vectors::kMostKeptRows);

  // Passes on four threads while a fifth keeps changing the catalog.
  std::atomic<bool> wrong{false};
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop) {
      stored_vectors::catalog_changed();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> searches;
  for (int t = 0; t < 4; ++t) {
    searches.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        VectorPass pass(t % 2 ? "/big.sqlite" : "/other.sqlite");
        for (std::int64_t row = 0; row < 64; ++row) {
          if (pass.similarity(query, row, text) != want) wrong = true;
        }
      }
    });
  }
  for (auto& search : searches) search.join();
  stop = true;
  changer.join();
  EXPECT_FALSE(wrong);
  stored_vectors::catalog_changed();
}

TEST(SemanticVectorJson, WritesTheLocalEmbeddingCompactlyAndExactly) {
  const std::string text = semantic_vector_json("合同解除 notice");
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  Json parsed = Json::parse(text);
  EXPECT_EQ(parsed.get<std::vector<double>>(), media_generation::compute_local_embedding("合同解除 notice"));

  // The same bytes as the JSON library's own compact text of the vector, for texts
  // whose numbers take every form (zero, small ones in exponent form, long fractions).
  for (std::string sample : {"", "a", "合同解除 notice", "\x01\x02\x03", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
    for (int length = 0; length < 200; length += 7) {
      const std::string probe = sample + std::string(static_cast<std::size_t>(length), static_cast<char>('A' + length % 50));
      EXPECT_EQ(semantic_vector_json(probe), Json(media_generation::compute_local_embedding(probe)).dump()) << probe;
    }
  }

  Json zeros = Json::parse(semantic_vector_json(""));
  ASSERT_EQ(zeros.size(), 64u);
  for (const Json& value : zeros) EXPECT_EQ(value.get<double>(), 0.0);
}

TEST(StoredVectors, TheCompactTextOfTheLocalEmbeddingReadsAsExactlyItsNumbers) {
  // Texts whose counts are zero, small, large (a long run of one byte) and of both signs.
  std::vector<std::string> samples = {"", "a", "合同解除 notice", "\x01\x02\x03\xff", std::string(100000, 'q'),
                                      std::string(70000, '\x10') + "tail"};
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  samples.push_back(every_byte);
  for (const std::string& sample : samples) {
    const std::string stored = stored_vectors::local_vector_text(sample);
    const auto exact = media_generation::compute_local_embedding(sample);
    auto read = stored_vectors::parse(stored);
    ASSERT_TRUE(read) << stored;
    EXPECT_EQ(*read, exact) << stored;
    // The same numbers as the JSON text the catalog stored before, so the same similarity.
    EXPECT_EQ(*read, *stored_vectors::parse(semantic_vector_json(sample)));
    EXPECT_EQ(semantic_similarity(exact, stored), semantic_similarity(exact, semantic_vector_json(sample)));
  }
  EXPECT_LT(stored_vectors::local_vector_text("Paragraph 3 of a note about gardens, rivers and old bridges.").size(),
            200u);
  // Not a compact vector: a stray character, a number left open, the mark alone is no number.
  for (const char* broken : {"~A*A", "~g", "~AA~", " ~AA"}) EXPECT_FALSE(stored_vectors::parse(broken)) << broken;
  EXPECT_EQ(stored_vectors::parse("~")->size(), 0u);
}

TEST(CitationRerankBonus, AddsUpPageTypeVisualAndOcrParts) {
  struct Case {
    std::optional<std::int64_t> page;
    std::string_view block_type, origin;
    std::optional<double> confidence;
    double bonus;
  };
  const Case cases[] = {
      {1, "pdf-page", "native", std::nullopt, 2.5},
      {0, "ocr-page", "visual_llm", std::nullopt, 3.3},
      {std::nullopt, "plain-text", "native", std::nullopt, 1.0},
      {std::nullopt, "docx-body", "native", std::nullopt, 1.0},
      {std::nullopt, "Plain-Text", "native", std::nullopt, 0.0},
      // One visual bonus at most.
      {std::nullopt, "image.chart", "visual_llm", std::nullopt, 0.8},
      {std::nullopt, "image.", "native", std::nullopt, 0.8},
      {std::nullopt, "IMAGE.X", "Visual_LLM", std::nullopt, 0.0},
      {std::nullopt, "paragraph", "ocr", std::nullopt, -1.0},
      {std::nullopt, "paragraph", "ocr", 0.9, 0.6},
      {std::nullopt, "paragraph", "ocr", 0.75, 0.2},
      {std::nullopt, "paragraph", "ocr", 0.6, -0.6},
      {std::nullopt, "paragraph", "ocr", 0.59, -1.5},
      // A confidence only counts for OCR text.
      {std::nullopt, "paragraph", "native", 0.1, 0.0},
      {7, "ocr-page", "ocr", 0.95, 3.1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(citation_rerank_bonus(c.page, c.block_type, c.origin, c.confidence), c.bonus, 1e-12)
        << c.block_type << " / " << c.origin << " / " << c.confidence.value_or(-1);
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::hybrid
