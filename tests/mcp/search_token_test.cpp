/*
 * Checks has_search_token against search_tokens: for each pair of text and term, it must say yes
 * exactly when the term is in the text's token list. The token list itself is not checked, only
 * that both agree.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "mcp/tool_search.h"

namespace vantor::mcp {
namespace {

TEST(HasSearchToken, AgreesWithTheTokenList) {
  const std::string_view texts[] = {"Memory.Search", "search", "researcher search", "SEARCH2 search",
                                    "搜索search记录", "", "a_b-c", "xsearch", "searchx", "Search"};
  const std::string_view terms[] = {"search", "memory", "b", "search2", "a", "searchx", "x"};
  for (std::string_view text : texts) {
    const auto tokens = search_tokens(text);
    for (std::string_view term : terms) {
      const bool listed = std::ranges::find(tokens, term) != tokens.end();
      EXPECT_EQ(has_search_token(text, term), listed) << text << " / " << term;
    }
  }
}

}  // namespace
}  // namespace vantor::mcp
