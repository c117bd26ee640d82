/*
 * Feeds queries to build_query_profile and checks the derived intent, language, citation need,
 * retrieval mode and ranking preferences. A profile comes from the query text alone, so no
 * database or fixture is needed. The later tests turn profiles into JSON in two ways, as an object
 * and as directly appended text, and require both to agree byte for byte.
 */
#include "knowledge_index/query_profile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::knowledge_index::query_profile {
namespace {

using Hints = std::vector<std::string>;
// These hints accompany the general_research intent in the table below.
const Hints kGeneralHints{"statute", "case", "contract", "commentary"};

struct Case {
  std::string query;
  std::string intent;
  std::string language;
  std::string citation;
  std::string mode;
  Hints hints;
};

TEST(QueryProfile, ClassifiesQueriesByKeywordSubstrings) {
  // When a query fits several intents, the order of the checks decides. The labour law query also
  // contains the word for contract, yet it is a statute lookup. The mode is not a function of the
  // citation need alone: "quote the email" is exact and lexical, while "Please Quote the holding"
  // is exact and hybrid. Language depends on which letters occur, so a plain "t" between two
  // accented letters is enough for "en", while digits count for nothing.
  const std::vector<Case> cases = {
      {"", "general_research", "other", "flexible", "lexical", kGeneralHints},
      {"   ", "general_research", "other", "flexible", "lexical", kGeneralHints},
      {"劳动合同法第39条", "statute_lookup", "zh", "exact_anchor", "lexical", {"statute", "regulation"}},
      // "第" alone is a statute word but no law word: not a statute query, yet an anchor word.
      {"第三章", "general_research", "zh", "exact_anchor", "lexical", kGeneralHints},
      // Tests are case-sensitive: "Statute" does not contain "statute".
      {"Statute of limitations", "general_research", "en", "flexible", "lexical", kGeneralHints},
      // Keywords also count inside longer words.
      {"showcase results", "case_search", "en", "flexible", "hybrid", {"case", "judgment"}},
      {"decode the notice", "statute_lookup", "en", "prefer_exact_anchor", "lexical",
       {"statute", "regulation"}},
      // Synthesis is decided before contract words.
      {"compare indemnity terms across suppliers", "cross_file_synthesis", "en", "flexible", "hybrid",
       {"statute", "case", "commentary"}},
      {"Summarize Multiple Documents", "cross_file_synthesis", "en", "flexible", "hybrid",
       {"statute", "case", "commentary"}},
      // The lower-case copy lifts case and synthesis queries to exact anchors.
      {"Please Quote the holding", "case_search", "en", "exact_anchor", "hybrid", {"case", "judgment"}},
      {"案例 citation please", "case_search", "mixed", "exact_anchor", "hybrid", {"case", "judgment"}},
      {"show the email thread", "evidence_fact", "en", "prefer_exact_anchor", "hybrid",
       {"evidence", "email", "attachment"}},
      {"quote the email", "evidence_fact", "en", "exact_anchor", "lexical",
       {"evidence", "email", "attachment"}},
      {"邮件原文", "evidence_fact", "zh", "exact_anchor", "lexical", {"evidence", "email", "attachment"}},
      {"合同 review", "contract_clause", "mixed", "prefer_exact_anchor", "lexical", {"contract", "policy"}},
      {"\u3000 违约责任  review\n", "contract_clause", "mixed", "prefer_exact_anchor", "lexical",
       {"contract", "policy"}},
      {"天气 forecast", "general_research", "mixed", "flexible", "hybrid", kGeneralHints},
      // Quotation marks, ASCII and curly, ask for exact anchors.
      {"\u201C不可抗力\u201D", "general_research", "zh", "exact_anchor", "lexical", kGeneralHints},
      {"\"force majeure\"", "general_research", "en", "exact_anchor", "lexical", kGeneralHints},
      // Extension A and compatibility ideographs are CJK; full-width and accented
      // letters are not Latin.
      {"\u3400\uF900", "general_research", "zh", "flexible", "lexical", kGeneralHints},
      {"\uFF21\uFF22\uFF23", "general_research", "other", "flexible", "lexical", kGeneralHints},
      {"\u00E9t\u00E9", "general_research", "en", "flexible", "lexical", kGeneralHints},
      {"\u00E9\u00E8 2024", "general_research", "other", "flexible", "lexical", kGeneralHints},
  };
  for (const Case& c : cases) {
    QueryProfile profile = build_query_profile(c.query);
    EXPECT_EQ(as_str(profile.intent), c.intent) << c.query;
    EXPECT_EQ(as_str(profile.language), c.language) << c.query;
    // The block search asks for the language alone.
    EXPECT_EQ(as_str(query_language(c.query)), c.language) << c.query;
    EXPECT_EQ(as_str(profile.citation_requirement), c.citation) << c.query;
    EXPECT_EQ(as_str(profile.recommended_retrieval_mode), c.mode) << c.query;
    EXPECT_EQ(profile.document_type_hints, c.hints) << c.query;
    // The flag carries no information of its own: it is true exactly when the language is "mixed".
    EXPECT_EQ(profile.is_bilingual, c.language == "mixed") << c.query;
    // Both exact_anchor and prefer_exact_anchor narrow the granularity to a citation span; only
    // flexible keeps the whole section block.
    EXPECT_EQ(as_str(profile.granularity), c.citation == "flexible" ? "section_block" : "citation_span")
        << c.query;
    // The rerankers and their order are the same for every row, whatever the intent.
    EXPECT_EQ(profile.rerankers, (Hints{"legal-aware", "citation-aware", "confidence-aware"})) << c.query;
  }
}

TEST(QueryProfile, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  EXPECT_EQ(build_query_profile("").normalized_query, "");
  EXPECT_EQ(build_query_profile(" \t\n ").normalized_query, "");
  // The ideographic space and the no-break space are removed at the ends, but the two spaces
  // between the words stay, so inner text is not collapsed.
  EXPECT_EQ(build_query_profile("\u3000 Case  Law \u00A0\n").normalized_query, "Case  Law");
}

TEST(QueryProfile, LegalBiasesFollowTheIntent) {
  struct Bias {
    std::string query;
    bool current, primary, evidence;
  };
  // Each flag has its own exception: the case query alone does not prefer current authority, the
  // comparison alone does not prefer primary sources, and the email query alone prefers evidence
  // artifacts. Bias is named in each element because a range-for cannot deduce a type from nested
  // bare braces.
  for (const Bias& b : {Bias{"劳动合同法第39条", true, true, false}, Bias{"showcase results", false, true, false},
                        Bias{"合同 review", true, true, false}, Bias{"show the email thread", true, true, true},
                        Bias{"compare suppliers", true, false, false}, Bias{"", true, true, false}}) {
    QueryProfile profile = build_query_profile(b.query);
    EXPECT_EQ(profile.prefer_current_authority, b.current) << b.query;
    EXPECT_EQ(profile.prefer_primary_sources, b.primary) << b.query;
    EXPECT_EQ(profile.prefer_evidence_artifacts, b.evidence) << b.query;
  }
}

TEST(QueryProfileJson, CarriesTenKeysInAscendingOrder) {
  Json value = query_profile_to_json(build_query_profile("  quote the email "));
  // Json objects keep their keys sorted, so this text fixes names, values and nesting at once. The
  // outer blanks of the query are gone from normalizedQuery.
  EXPECT_EQ(value.dump(),
            R"({"citationRequirement":"exact_anchor",)"
            R"("documentTypeHints":["evidence","email","attachment"],)"
            R"("granularity":"citation_span","intent":"evidence_fact","isBilingual":false,"language":"en",)"
            R"("legalBiases":{"preferCurrentAuthority":true,"preferEvidenceArtifacts":true,"preferPrimarySources":true},)"
            R"("normalizedQuery":"quote the email","recommendedRetrievalMode":"lexical",)"
            R"("rerankers":["legal-aware","citation-aware","confidence-aware"]})");

  // An empty query yields the full set of keys, with an empty string instead of null for the
  // normalised text.
  Json empty = query_profile_to_json(build_query_profile(""));
  EXPECT_EQ(empty.size(), 10u);
  EXPECT_EQ(empty["legalBiases"].size(), 3u);
  EXPECT_EQ(empty["normalizedQuery"], "");
  EXPECT_EQ(empty["isBilingual"], false);
}

// The text is written by hand, straight from the profile: it must be what the library
// writes for the same object, escapes included, for every kind of query.
TEST(QueryProfileJson, TextIsTheCompactTextOfTheObject) {
  // The inputs cover the characters that JSON must escape: quotes, backslash, tab, newline and the
  // control character 01. The character 7F is the opposite case, since the library writes it
  // unescaped, and the Chinese text also has to stay as plain UTF-8.
  for (const char* query : {"", "  quote the email ", "合同 review", "天气 forecast", "say \"hi\"\\ \t tab\nline",
                            "\x01 control \x7f", "Please Quote the holding", "第三章"}) {
    std::string text;
    append_query_profile_json(text, build_query_profile(query));
    const Json value = Json::parse(text);
    // Parsing sorts the keys and merges duplicates, so a key written out of order or twice makes
    // the texts differ.
    EXPECT_EQ(value.dump(), text) << query;
    EXPECT_EQ(value.size(), 10u) << query;
    EXPECT_EQ(value["normalizedQuery"], build_query_profile(query).normalized_query) << query;
    std::string biases;
    // The biases can also be written on their own, and must then equal the object nested in the
    // full text.
    append_legal_biases_json(biases, build_query_profile(query));
    EXPECT_EQ(value["legalBiases"].dump(), biases) << query;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::query_profile
