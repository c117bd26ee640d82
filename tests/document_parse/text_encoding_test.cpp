#include <string>

#include <gtest/gtest.h>

#include "document_parse/encoded_text.h"
#include "document_parse/text_encoding.h"

namespace vantor::document_parse {
namespace {

using testing::encoded;

// Each text, saved the way an editor of its day saves it, reads back as it was written.
TEST(DecodeTextBytes, ReadsEachEncodingBackAsWritten) {
  struct Case {
    const char* encoding;
    std::string mark;
    std::string text;
    const char* named;
  };
  const std::string le("\xFF\xFE", 2), be("\xFE\xFF", 2), le32("\xFF\xFE\0\0", 4);
  for (const auto& c : {
           Case{"UTF-8", "", "plain ascii\n", "UTF-8"},
           Case{"UTF-8", "\xEF\xBB\xBF", "带标记的笔记\n", "UTF-8"},
           // Short lines of Chinese that the detector alone takes for Greek, Arabic or Latin.
           Case{"GBK", "", "你好世界\n", "GB18030"},
           Case{"GBK", "", "会议纪要\n", "GB18030"},
           Case{"GBK", "", "涨粉技巧\n", "GB18030"},
           Case{"GBK", "", "蘑菇\n", "GB18030"},
           Case{"GB18030", "", "罕见字𠀀与表情😀\n", "GB18030"},
           Case{"UTF-16LE", le, "视频脚本 v2\n", "UTF-16LE"},
           Case{"UTF-16BE", be, "拍摄计划\n", "UTF-16BE"},
           Case{"UTF-32LE", le32, "三十二位\n", "UTF-32LE"},
           Case{"UTF-16LE", "", "粉丝留言回复模板\n第二段\n", "UTF-16LE"},
           Case{"UTF-16BE", "", "标题：如何学会剪辑\n", "UTF-16BE"},
           Case{"UTF-16LE", "", "Notes in English only\n", "UTF-16LE"},
           Case{"BIG5", "",
                "繁體中文筆記：今天在臺北的咖啡廳整理了下一集影片的腳本，準備介紹夜市的小吃。\n", "BIG5"},
           Case{"SHIFT_JIS", "", "こんにちは、今日は良い天気です。明日も撮影の予定があります。\n", "SHIFT_JIS"},
           Case{"CP1251", "", "Привет, как дела? Это заметка о съёмке.\n", "WINDOWS-1251"},
       }) {
    const std::string bytes = c.mark + encoded(c.text, c.encoding);
    auto decoded = decode_text_bytes(bytes);
    ASSERT_TRUE(decoded) << c.encoding << " " << c.text << ": " << decoded.error();
    EXPECT_EQ(decoded->text, c.text) << c.encoding;
    EXPECT_EQ(decoded->encoding, c.named) << c.text;
  }
  // A Latin text in a single-byte encoding reads as itself, whichever one is named.
  auto latin = decode_text_bytes(encoded("Crème brûlée et café au lait, déjà vu à Noël.\n", "CP1252"));
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_EQ(latin->text, "Crème brûlée et café au lait, déjà vu à Noël.\n");
}

// Bytes that are no text in any encoding, and a mark whose body is not of its encoding,
// are refused with a reason, not read as some other encoding.
TEST(DecodeTextBytes, RefusesBinaryBytesAndBodiesThatBelieTheirMark) {
  std::string binary("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 2048; ++i) binary += static_cast<char>((i * 37) % 256);
  const std::string le("\xFF\xFE", 2);
  for (const std::string& bytes : {binary, std::string("\x00\x01\x02\x03\xff\xfe\xfd", 7),
                                   le + std::string("\x00\xD8\x41\x00", 4),  // a lone surrogate
                                   std::string("\xEF\xBB\xBF") + "ok\xC3"}) {
    auto decoded = decode_text_bytes(bytes);
    ASSERT_FALSE(decoded) << decoded->encoding << ": " << decoded->text;
    EXPECT_TRUE(decoded.error().is(ErrorKind::unsupported)) << decoded.error();
    EXPECT_NE(decoded.error().message().find("编码"), std::string::npos) << decoded.error();
  }
}

// The start of a longer file, cut inside a character, reads up to that character.
TEST(DecodeTextBytes, StartOfAFileCutInsideACharacterDropsIt) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string gbk = encoded("今天去了西湖，湖边的柳树很美。", "GBK");
  const std::string utf16 = std::string("\xFF\xFE", 2) + encoded("西湖", "UTF-16LE");
  for (const auto& c : {Case{gbk.substr(0, gbk.size() - 1), "今天去了西湖，湖边的柳树很美"},
                        Case{utf16.substr(0, utf16.size() - 1), "西"},
                        Case{"abc\xE8\xA5", "abc"}}) {
    auto decoded = decode_text_bytes(c.bytes, /*cut_short=*/true);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(decoded->text, c.text);
  }
}

}  // namespace
}  // namespace vantor::document_parse
