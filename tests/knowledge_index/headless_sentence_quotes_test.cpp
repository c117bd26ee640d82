// A hit's citation, through the program as the library page reads it: the hit's first
// anchor read back by id. It quotes the whole sentence the query was found in, whatever
// full stops lie inside it (a price, an address, an abbreviation) and in Chinese as in
// English; a sentence too long for one quote is cut, and says so.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

TEST(KnowledgeSentenceQuotesHeadless, AHitsCitationQuotesItsWholeSentence) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  std::string long_sentence = "长句开头";
  for (int i = 0; i < 300; ++i) long_sentence += "字";
  long_sentence += "。";
  std::ofstream(docs / "prices.md", std::ios::binary)
      << "# 价格\n\n售价 3.5 万元。另付运费。\n\n详情见 http://127.0.0.1/a.b 。下一句。\n\n"
         "Some tools, e.g. this one. Others differ.\n\n潮水退去；礁石露出来了。海风很大。\n\n"
      << long_sentence << "\n\nOwn word: markquote.\n";
  BuiltSource source(docs);
  ASSERT_FALSE(source.source_id.empty());
  source.wait_for_build("markquote", std::chrono::seconds(120));

  // The citation the page quotes for the first hit of the query.
  auto quoted = [&](const std::string& query) -> std::string {
    Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id}, {"query", query}, {"limit", 5}});
    EXPECT_TRUE(found.contains("ok")) << found;
    const Json& hits = found["ok"]["hits"];
    if (hits.empty() || hits[0]["anchorIds"].empty()) return "no hit for " + query + ": " + found.dump();
    const std::string anchor = hits[0]["anchorIds"][0];
    Json read = source.invoke("knowledge:read", Json{{"sourceId", source.source_id}, {"anchorId", anchor}});
    EXPECT_TRUE(read.contains("ok")) << read;
    return read["ok"].value("content", "");
  };

  struct Case {
    const char* query;
    std::string quote;
  };
  for (const auto& [query, quote] : {Case{"售价", "售价 3.5 万元。"}, Case{"http", "详情见 http://127.0.0.1/a.b 。"},
                                     Case{"tools", "Some tools, e.g. this one."}, Case{"礁石", "潮水退去；礁石露出来了。"}}) {
    EXPECT_EQ(quoted(query), quote) << query;
  }
  const std::string cut = quoted("长句开头");
  EXPECT_TRUE(cut.starts_with("长句开头字")) << cut;
  EXPECT_TRUE(cut.ends_with("字\u2026")) << cut;

  // An id handed out before, when the price was cut at its full stop, still reads.
  Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id}, {"query", "售价"}, {"limit", 1}});
  const std::string block = found["ok"]["hits"][0]["blockId"];
  Json earlier = source.invoke("knowledge:read", Json{{"sourceId", source.source_id}, {"anchorId", block + "@0-5-0"}});
  ASSERT_TRUE(earlier.contains("ok")) << earlier;
  EXPECT_EQ(earlier["ok"]["content"], "售价 3.");
  EXPECT_EQ(source.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
