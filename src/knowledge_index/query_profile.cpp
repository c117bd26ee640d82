/*
 * Turns a search query into a retrieval profile by substring tests and a scan of its characters,
 * and writes that profile as JSON. The steps of `build_query_profile` feed each other: intent
 * helps decide the citation requirement, which decides the granularity, and the retrieval mode can
 * depend on intent, citation requirement and language together. The JSON functions only read a
 * finished profile. Nothing is shared between calls, so equal queries give equal profiles.
 */
#include "knowledge_index/query_profile.h"

#include <initializer_list>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/json_text.h"
#include "base/object_text.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"

namespace vantor::knowledge_index::query_profile {

namespace {

using Words = std::initializer_list<std::string_view>;

// Plain substring containment: a keyword also counts inside a longer word.
bool contains_any(std::string_view text, Words words) {
  for (std::string_view word : words) {
    // The search compares bytes, so upper and lower case differ: "Statute" does not match
    // "statute". An empty word would match every text, so the lists must not hold one.
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Three inclusive ranges of ideographs. Kana, Hangul and CJK punctuation lie outside them, so a
// query in kana alone counts as `other`, not `zh`.
bool is_cjk(std::int32_t code) {
  return (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3400 && code <= 0x4DBF) ||
         (code >= 0xF900 && code <= 0xFAFF);
}

bool is_ascii_letter(std::int32_t code) {
  return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

QueryLanguage detect_query_language(std::string_view text) {
  bool has_cjk = false;
  bool has_latin = false;
  std::size_t pos = 0;
  // Stops as soon as both scripts are seen, since no later character can change the answer
  // `mixed`.
  while (pos < text.size() && !(has_cjk && has_latin)) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    has_cjk = has_cjk || is_cjk(code);
    has_latin = has_latin || is_ascii_letter(code);
    // Malformed UTF-8 gives a negative length; stepping one byte keeps the loop moving and lets
    // the scan pick up again at the next readable character. The code stays negative then and
    // falls in neither script.
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
  }
  if (has_cjk && has_latin) return QueryLanguage::mixed;
  if (has_cjk) return QueryLanguage::zh;
  if (has_latin) return QueryLanguage::en;
  return QueryLanguage::other;
}

// The order of the tests is the precedence, as the first match returns: "case summary" has words
// of two lists and becomes `case_search`, because that list is tried before the synthesis one.
// Moving a block or adding a short word to an early list changes the results of the later ones.
QueryIntent classify_intent(std::string_view text, std::string_view lowered) {
  // A statute query names a statute word and also a word of law or article; "第" alone
  // (as in a chapter heading) is not enough.
  if (contains_any(text, {"法条", "第", "条", "法规", "条例", "民法典", "劳动合同法", "article",
                          "statute", "regulation", "code"}) &&
      contains_any(text, {"法", "条", "article", "statute", "regulation", "code"})) {
    return QueryIntent::statute_lookup;
  }
  if (contains_any(text, {"案例", "判决", "裁判", "法院", "案号", "case", "judgment", "opinion",
                          "holding", "precedent"})) {
    return QueryIntent::case_search;
  }
  // Only the phrase is looked up in the lower-case copy, so "Multiple Documents" matches here
  // while "Overview" does not.
  if (contains_any(text, {"总结", "归纳", "比较", "对比", "汇总", "summary", "compare", "across",
                          "synth", "overview"}) ||
      lowered.find("multiple documents") != std::string_view::npos) {
    return QueryIntent::cross_file_synthesis;
  }
  if (contains_any(text, {"合同", "条款", "协议", "违约责任", "终止", "clause", "contract",
                          "agreement", "termination", "indemnity"})) {
    return QueryIntent::contract_clause;
  }
  if (contains_any(text, {"证据", "邮件", "聊天", "截图", "发票", "附件", "evidence", "email",
                          "invoice", "message", "exhibit"})) {
    return QueryIntent::evidence_fact;
  }
  return QueryIntent::general_research;
}

// Wording in the query outranks the intent. "termination notice" is a `contract_clause` query
// without a word of this first list and gets `prefer_exact_anchor`; "termination clause" has the
// same intent, but "clause" raises it to `exact_anchor`.
CitationRequirement classify_citation(std::string_view text, std::string_view lowered,
                                      QueryIntent intent) {
  if (contains_any(text, {"引用", "原文", "逐字", "页码", "第", "条", "\"", "\u201C", "\u201D",
                          "cite", "exact", "quote", "verbatim", "page", "section", "clause",
                          "article"})) {
    return CitationRequirement::exact_anchor;
  }
  switch (intent) {
    case QueryIntent::statute_lookup:
    case QueryIntent::contract_clause:
    case QueryIntent::evidence_fact:
      return CitationRequirement::prefer_exact_anchor;
    case QueryIntent::case_search:
    case QueryIntent::cross_file_synthesis:
      // Catches what the first list misses: "citation" does not contain "cite", and "Quote"
      // differs from "quote" in case.
      if (contains_any(lowered, {"quote", "citation"})) return CitationRequirement::exact_anchor;
      return CitationRequirement::flexible;
    case QueryIntent::general_research:
      break;
  }
  return CitationRequirement::flexible;
}

// Hints, the three legal biases and the retrieval mode that go with an intent.
void apply_intent_settings(QueryProfile& profile) {
  // Sets all five fields together, so no branch can leave one at its default. The three flags are
  // plain bools in the order current, primary, evidence; swapped arguments would still compile.
  auto set = [&profile](std::vector<std::string> hints, bool current, bool primary, bool evidence,
                        RetrievalMode mode) {
    profile.document_type_hints = std::move(hints);
    profile.prefer_current_authority = current;
    profile.prefer_primary_sources = primary;
    profile.prefer_evidence_artifacts = evidence;
    profile.recommended_retrieval_mode = mode;
  };
  using enum RetrievalMode;
  // Two branches read `citation_requirement` and `language`, so both must be final before this
  // runs. "email page 3" is `evidence_fact` with `exact_anchor` through "page" and gets `lexical`;
  // "email" alone gets `hybrid`.
  switch (profile.intent) {
    case QueryIntent::statute_lookup:
      set({"statute", "regulation"}, true, true, false, lexical);
      return;
    case QueryIntent::case_search:
      set({"case", "judgment"}, false, true, false, hybrid);
      return;
    case QueryIntent::contract_clause:
      set({"contract", "policy"}, true, true, false, lexical);
      return;
    case QueryIntent::evidence_fact:
      set({"evidence", "email", "attachment"}, true, true, true,
          profile.citation_requirement == CitationRequirement::exact_anchor ? lexical : hybrid);
      return;
    case QueryIntent::cross_file_synthesis:
      set({"statute", "case", "commentary"}, true, false, false, hybrid);
      return;
    case QueryIntent::general_research:
      set({"statute", "case", "contract", "commentary"}, true, true, false,
          profile.language == QueryLanguage::mixed ? hybrid : lexical);
      return;
  }
}

}  // namespace

// The returned views point at string literals, so they stay valid for the whole run.
std::string_view as_str(QueryIntent value) {
  switch (value) {
    case QueryIntent::statute_lookup: return "statute_lookup";
    case QueryIntent::case_search: return "case_search";
    case QueryIntent::contract_clause: return "contract_clause";
    case QueryIntent::evidence_fact: return "evidence_fact";
    case QueryIntent::cross_file_synthesis: return "cross_file_synthesis";
    case QueryIntent::general_research: return "general_research";
  }
  // Reached only by a value outside the enumerators.
  return "general_research";
}

std::string_view as_str(QueryLanguage value) {
  switch (value) {
    case QueryLanguage::zh: return "zh";
    case QueryLanguage::en: return "en";
    case QueryLanguage::mixed: return "mixed";
    case QueryLanguage::other: return "other";
  }
  return "other";
}

std::string_view as_str(CitationRequirement value) {
  switch (value) {
    case CitationRequirement::exact_anchor: return "exact_anchor";
    case CitationRequirement::prefer_exact_anchor: return "prefer_exact_anchor";
    case CitationRequirement::flexible: return "flexible";
  }
  return "flexible";
}

std::string_view as_str(RetrievalGranularity value) {
  // Every value but `citation_span` reads as "section_block", so a new enumerator would need its
  // own branch here.
  return value == RetrievalGranularity::citation_span ? "citation_span" : "section_block";
}

std::string_view as_str(RetrievalMode value) {
  return value == RetrievalMode::hybrid ? "hybrid" : "lexical";
}

// Trims as `build_query_profile` does, but skips the lower-casing and keyword tests.
QueryLanguage query_language(std::string_view query) { return detect_query_language(trim_text(query)); }

QueryProfile build_query_profile(std::string_view query) {
  QueryProfile profile;
  profile.normalized_query = std::string(trim_text(query));
  // A view of the profile's own string: `normalized_query` must not change while the classifiers
  // use it.
  const std::string_view text = profile.normalized_query;
  const std::string lowered = http_utils::text::unicode_lower(text);

  profile.language = detect_query_language(text);
  profile.is_bilingual = profile.language == QueryLanguage::mixed;
  profile.intent = classify_intent(text, lowered);
  profile.citation_requirement = classify_citation(text, lowered, profile.intent);
  // Both anchor levels, the preferred one included, ask for `citation_span`.
  profile.granularity = profile.citation_requirement == CitationRequirement::flexible
                            ? RetrievalGranularity::section_block
                            : RetrievalGranularity::citation_span;
  // Has to follow the language and citation steps, whose results it reads.
  apply_intent_settings(profile);
  profile.rerankers = {"legal-aware", "citation-aware", "confidence-aware"};
  return profile;
}

// Parses the text made by `append_query_profile_json`, so the object and the text cannot drift
// apart.
Json query_profile_to_json(const QueryProfile& profile) {
  std::string text;
  append_query_profile_json(text, profile);
  return Json::parse(text);
}

void append_query_profile_json(std::string& out, const QueryProfile& profile) {
  // The keys in ascending byte order, as a JSON object lists them.
  ObjectText object(out);
  object.text("citationRequirement", as_str(profile.citation_requirement))
      .texts("documentTypeHints", profile.document_type_hints)
      .text("granularity", as_str(profile.granularity))
      .text("intent", as_str(profile.intent))
      .boolean("isBilingual", profile.is_bilingual)
      .text("language", as_str(profile.language));
  // Written between "language" and "normalizedQuery" to keep the byte order of the keys; the
  // nested object goes straight into the same output.
  append_legal_biases_json(object.key("legalBiases"), profile);
  object.text("normalizedQuery", profile.normalized_query)
      .text("recommendedRetrievalMode", as_str(profile.recommended_retrieval_mode))
      .texts("rerankers", profile.rerankers);
}

void append_legal_biases_json(std::string& out, const QueryProfile& profile) {
  // Key order here is current, evidence, primary, unlike the argument order in
  // `apply_intent_settings`.
  ObjectText(out)
      .boolean("preferCurrentAuthority", profile.prefer_current_authority)
      .boolean("preferEvidenceArtifacts", profile.prefer_evidence_artifacts)
      .boolean("preferPrimarySources", profile.prefer_primary_sources);
}

}  // namespace vantor::knowledge_index::query_profile
