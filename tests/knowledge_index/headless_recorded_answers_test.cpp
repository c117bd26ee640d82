// A fixed folder of documents, built through the program, answers a set of queries of
// every kind the engines read (plain words, ideograph runs, quoted phrases, hyphenated
// and dotted words, operators, field names) exactly as recorded beside this file: the
// same hits in the same order, with the same citations, snippets and scores, in lexical
// and hybrid mode. How the indexes are written may change; what they answer may not.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

constexpr int kRecordedDocuments = 480;

// Beside this file. The compiler names this file relative to the build folder, which
// holds the program's folder.
fs::path recorded_file_path(const char* name) {
  fs::path here = fs::path(__FILE__).parent_path();
  if (here.is_relative()) here = fs::path(vantor::testing::vantor_binary_path()).parent_path().parent_path() / here;
  return here / name;
}

fs::path recorded_answers_path() { return recorded_file_path("recorded_answers.json"); }

Json read_recorded(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Documents of legal words in two languages; every sixth has a hyphenated and dotted
// clause, every tenth a quoted phrase, and each has one word of its own.
std::string document_text(int index) {
  static const char* const words[] = {"合同", "违约", "责任", "条款", "付款", "交付", "争议", "合同法",
                                      "contract", "breach", "party", "notice", "payment", "term",
                                      "clause", "delivery", "court", "liability", "damages", "law"};
  std::string text = fmt::format("# Agreement {} between parties\n\n", index);
  unsigned seed = static_cast<unsigned>(index) * 2654435761u + 7u;
  for (int paragraph = 0; paragraph < 4; ++paragraph) {
    text += fmt::format("Section {}.{}: ", index % 9, paragraph);
    const int length = 12 + static_cast<int>((seed >> 8) % 30);
    for (int word = 0; word < length; ++word) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % std::size(words)];
      text += (seed >> 24) % 5 == 0 ? "，" : " ";
    }
    text += "\n\n";
  }
  if (index % 6 == 0) text += "The non-compete clause 7.2 binds each party for two years.\n\n";
  if (index % 10 == 0) text += "A breach of contract gives the other party notice rights.\n\n";
  text += fmt::format("Own word: mark{:03}.\n", index);
  return text;
}

struct Query {
  const char* text;
  const char* mode;
};

const Query kQueries[] = {
    {"contract breach", "lexical"},      {"contract breach", "hybrid"},  {"违约责任", "lexical"},
    {"合同法", "hybrid"},                {"\"breach of contract\"", "lexical"},
    {"\"breach of contract\"", "hybrid"}, {"non-compete", "lexical"},     {"clause 7.2", "lexical"},
    {"payment AND court", "lexical"},    {"notice -damages", "lexical"}, {"title:Agreement", "lexical"},
    {"liability 责任 damages", "hybrid"}, {"mark042", "lexical"},         {"agreement-12.md", "lexical"},
    {"争议 解决 court", "lexical"},       {"party's notice", "hybrid"},   {"\"breach party\"", "lexical"},
    {"\"court law\"", "hybrid"},        {"\"payment term\" -notice", "lexical"}};

// The answer with what differs from run to run (the scratch folder's path, the source id
// made from the time it was added) put in words.
Json portable(const Json& hits, const std::string& root, const std::string& source_id) {
  std::string text = hits.dump();
  for (const auto& [varying, stand_in] : {std::pair{root, "<root>"}, std::pair{source_id, "<source>"}}) {
    for (std::size_t at = text.find(varying); at != std::string::npos; at = text.find(varying, at)) {
      text.replace(at, varying.size(), stand_in);
    }
  }
  return Json::parse(text);
}

TEST(KnowledgeRecordedAnswersHeadless, AFixedFolderAnswersEveryKindOfQueryAsRecorded) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  for (int index = 0; index < kRecordedDocuments; ++index) {
    std::ofstream(docs / fmt::format("agreement-{}.md", index), std::ios::binary) << document_text(index);
  }
  BuiltSource source(docs);
  ASSERT_FALSE(source.source_id.empty());
  source.wait_for_build(fmt::format("mark{:03}", kRecordedDocuments - 1), std::chrono::seconds(180));

  Json answers = Json::object();
  for (const auto& query : kQueries) {
    Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id},
                                                      {"query", query.text},
                                                      {"retrievalMode", query.mode},
                                                      {"limit", 12}});
    ASSERT_TRUE(found.contains("ok")) << query.text << found;
    answers[fmt::format("{} [{}]", query.text, query.mode)] = portable(found["ok"]["hits"], scratch.root().string(), source.source_id);
  }
  EXPECT_EQ(source.child->finish(), 0);

  const fs::path recorded_file = recorded_answers_path();
  // VANTOR_RECORD_ANSWERS=1 writes the file anew, for a change meant to alter the answers.
  if (const char* record = std::getenv("VANTOR_RECORD_ANSWERS"); record && std::string(record) == "1") {
    std::ofstream(recorded_file, std::ios::binary) << answers.dump(1) << "\n";
  }
  std::ifstream in(recorded_file, std::ios::binary);
  ASSERT_TRUE(in) << "no recorded answers at " << recorded_file;
  std::stringstream recorded_text;
  recorded_text << in.rdbuf();
  const Json recorded = Json::parse(recorded_text.str());
  ASSERT_EQ(recorded.size(), answers.size());
  for (const auto& [query, hits] : recorded.items()) {
    ASSERT_TRUE(answers.contains(query)) << query;
    EXPECT_FALSE(hits.empty()) << query << " was recorded without hits, which shows nothing";
    EXPECT_EQ(answers[query], hits) << query;
  }
}

// The whole answer, not only its hits: the evidence pack with its citation anchors, the
// query's profile and plan, the counts. Only the audit run's id is new on every call.
TEST(KnowledgeRecordedAnswersHeadless, TheWholeAnswerOfAFewQueriesIsAsRecorded) {
  constexpr int kSmallFolder = 60;
  const Query queries[] = {{"合同 违约责任 breach", "lexical"}, {"合同 违约责任 breach", "hybrid"},
                           {"contract", "lexical"},             {"\"breach of contract\"", "hybrid"},
                           {"liability damages", "hybrid"},     {"zzzzqx", "lexical"}};
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  for (int index = 0; index < kSmallFolder; ++index) {
    std::ofstream(docs / fmt::format("agreement-{}.md", index), std::ios::binary) << document_text(index);
  }
  BuiltSource source(docs);
  ASSERT_FALSE(source.source_id.empty());
  source.wait_for_build(fmt::format("mark{:03}", kSmallFolder - 1), std::chrono::seconds(120));

  Json answers = Json::object();
  for (const auto& query : queries) {
    Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id},
                                                      {"query", query.text},
                                                      {"retrievalMode", query.mode},
                                                      {"limit", 20}});
    ASSERT_TRUE(found.contains("ok")) << query.text << found;
    Json answer = found["ok"];
    EXPECT_TRUE(answer.contains("auditRunId")) << query.text;
    answer.erase("auditRunId");
    answers[fmt::format("{} [{}]", query.text, query.mode)] = portable(answer, scratch.root().string(), source.source_id);
  }
  EXPECT_EQ(source.child->finish(), 0);

  const fs::path recorded_file = recorded_file_path("recorded_whole_answers.json");
  // VANTOR_RECORD_ANSWERS=1 writes the file anew, for a change meant to alter the answers.
  if (const char* record = std::getenv("VANTOR_RECORD_ANSWERS"); record && std::string(record) == "1") {
    std::ofstream(recorded_file, std::ios::binary) << answers.dump(1) << "\n";
  }
  const Json recorded = read_recorded(recorded_file);
  ASSERT_TRUE(recorded.is_object()) << "no recorded answers at " << recorded_file;
  ASSERT_EQ(recorded.size(), answers.size());
  for (const auto& [query, answer] : recorded.items()) {
    ASSERT_TRUE(answers.contains(query)) << query;
    EXPECT_EQ(answers[query], answer) << query;
  }
  EXPECT_FALSE(recorded["合同 违约责任 breach [hybrid]"]["evidencePack"].empty());
}

}  // namespace
}  // namespace vantor::knowledge_index
