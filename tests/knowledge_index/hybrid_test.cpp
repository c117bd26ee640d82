#include "knowledge_index/hybrid.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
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
