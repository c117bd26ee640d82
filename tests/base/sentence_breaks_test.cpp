#include "base/sentence_breaks.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vantor {
namespace {

std::vector<std::string> sentences(std::string_view text, std::string_view language = "") {
  std::vector<std::size_t> ends;
  sentence_ends(text, language, ends);
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end : ends) {
    out.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

TEST(SentenceEnds, FollowTheSentencesOfChineseEnglishAndMixedText) {
  using List = std::vector<std::string>;
  struct Case {
    std::string_view text, language;
    List expected;
  };
  for (const auto& [text, language, expected] : {
           Case{"售价 3.5 万元。另付运费。", "zh-CN", List{"售价 3.5 万元。", "另付运费。"}},
           Case{"见 http://127.0.0.1/a.b 。下一句", "", List{"见 http://127.0.0.1/a.b 。", "下一句"}},
           Case{"e.g. this one. Mr. Smith left. Done", "en", List{"e.g. this one. ", "Mr. Smith left. ", "Done"}},
           Case{"Mr. Wang 来了！Then?", "zh", List{"Mr. Wang 来了！", "Then?"}},
           Case{"line one\nline two", "en", List{"line one\n", "line two"}},
           Case{"", "en", List{}},
           // The marks and separators of other scripts end sentences too, and a text
           // with none of them is one sentence whatever else it holds.
           Case{"one\u2029two", "", List{"one\u2029", "two"}},
           Case{"one\u0085two", "en", List{"one\u0085", "two"}},
           Case{"एक। दो", "hi", List{"एक। ", "दो"}},
           Case{"واحد؟ اثنان", "ar", List{"واحد؟ ", "اثنان"}},
           Case{"合同 违约责任 breach, liability; 3,5 x_y (a) \"q\" — end", "zh",
                List{"合同 违约责任 breach, liability; 3,5 x_y (a) \"q\" — end"}},
       }) {
    EXPECT_EQ(sentences(text, language), expected) << text;
  }
  // Whatever the bytes, the ends cover the text and end at its size.
  std::vector<std::size_t> ends;
  sentence_ends("\xff\xfe. ok", "en", ends);
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends.back(), 6u);
  sentence_ends("ab\xff\xfe cd", "en", ends);
  EXPECT_EQ(ends, std::vector<std::size_t>{7});
}

}  // namespace
}  // namespace vantor
