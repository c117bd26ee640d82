#include "knowledge_index/document_blocks.h"

#include <gtest/gtest.h>

namespace vantor::knowledge_index::document_blocks {
namespace {

TEST(NormalizeText, KeepsAsciiWordsAndIdeographRunsAndBreaksOnEverythingElse) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Hello, World!", "hello world"},
      {"abc中文def", "abc中文def"},
      {"  合同法 第3条\u3001\u00e9t\u00e9  ", "合同法 第3条 t"},
      {"\uff21\uff22 \u3042 \ud55c \U0001F600", ""},
      {"a\xff" "b", "a b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks
