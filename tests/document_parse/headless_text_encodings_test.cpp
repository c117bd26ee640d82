#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/encoded_text.h"
#include "document_parse/zip_fixture.h"
#include "knowledge_index/built_source.h"
#include "support/headless_child.h"

namespace vantor::document_parse {
namespace {

namespace fs = std::filesystem;
using knowledge_index::testing::BuiltSource;
using testing::encoded;
using testing::write_text;

// Notes that Chinese (and other) editors saved in the encodings of their day are indexed
// and found by their own words; a text file that is no text in any encoding is named on
// the dashboard with its reason, and a binary file of no known type is passed over.
TEST(KnowledgeBuildHeadless, TextFilesInOtherEncodingsAreIndexedAndAnUnreadableOneIsNamed) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  struct Note {
    const char* name;
    const char* encoding;
    std::string prefix;  // a byte order mark
    std::string text;
    const char* word;
  };
  const std::string le_mark("\xFF\xFE", 2), be_mark("\xFE\xFF", 2);
  const Note notes[] = {
      {"travel-gbk.md", "GBK", "", "# 旅行笔记\n\n今天去了西湖，湖边的柳树很美。\n", "西湖"},
      // Two words: too short for the detector, which takes them for Greek or Arabic.
      {"minutes-gbk.txt", "GBK", "", "会议纪要\n", "会议纪要"},
      {"ideas-gb18030.txt", "GB18030", "", "灵感：𠀀字与蘑菇汤 😀\n第二行 内容\n", "蘑菇汤"},
      {"script-le-bom.md", "UTF-16LE", le_mark, "视频脚本：开场介绍城市夜景。\n", "城市夜景"},
      {"script-be-bom.txt", "UTF-16BE", be_mark, "拍摄计划：周末去爬山。\n", "爬山"},
      {"plan-le.md", "UTF-16LE", "", "粉丝留言回复模板\n第二段\n", "留言回复"},
      {"plan-be.md", "UTF-16BE", "", "标题：如何学会剪辑\n", "学会剪辑"},
      {"utf8-bom.md", "UTF-8", "\xEF\xBB\xBF", "抖音小红书同步发布\n", "同步发布"},
      {"taipei-big5.txt", "BIG5", "",
       "繁體中文筆記：今天在臺北的咖啡廳整理了下一集影片的腳本，準備介紹夜市的小吃。\n", "夜市"},
      {"dessert-1252.txt", "CP1252", "", "Crème brûlée et café au lait, déjà vu à Noël.\n", "brûlée"},
  };
  for (const auto& note : notes) write_text(docs / note.name, note.prefix + encoded(note.text, note.encoding));
  std::string binary("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 2048; ++i) binary += static_cast<char>((i * 37) % 256);
  write_text(docs / "broken.md", binary);
  write_text(docs / "picture.gif", "GIF89a" + binary);
  write_text(docs / "plain.md", "# Plain\n\nencodingneighbour text\n");

  BuiltSource source(docs);
  Json status = source.wait_for_build("encodingneighbour", std::chrono::seconds(90));
  for (const auto& note : notes) {
    Json hits = source.grep(note.word);
    ASSERT_EQ(hits.size(), 1u) << note.name << " " << note.word << hits;
    EXPECT_EQ(hits[0].value("path", ""), note.name) << hits;
  }
  // The mark is the file's, not its text's: the title line starts with the words.
  Json marked = source.grep("同步发布");
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_TRUE(marked[0].value("snippet", "").starts_with("抖音")) << marked;

  ASSERT_TRUE(status["failedFiles"].is_array()) << status;
  ASSERT_EQ(status["failedFiles"].size(), 1u) << status;
  EXPECT_EQ(status["failedFiles"][0].value("path", ""), (docs / "broken.md").string()) << status;
  EXPECT_NE(status["failedFiles"][0].value("reason", "").find("编码"), std::string::npos) << status;

  Json board = source.child->request(source.next_id++, "knowledge_get_file_index_dashboard");
  ASSERT_TRUE(board.contains("ok")) << board;
  const Json& overall = board["ok"]["overall"];
  EXPECT_EQ(overall["indexedFiles"], std::size(notes) + 1) << overall;
  EXPECT_EQ(overall["failedFiles"], 1) << overall;
  EXPECT_EQ(source.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::document_parse
