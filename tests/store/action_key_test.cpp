#include "store/action_key.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(AsciiAlnumLower, KeepsOnlyAsciiLettersAndDigitsInLowerCase) {
  struct Case {
    std::string_view input, key;
  };
  for (auto [input, key] : {Case{"", ""}, Case{" -_./ ", ""}, Case{"Web-Fetch", "webfetch"},
                            Case{"web_fetch", "webfetch"}, Case{"webFetch", "webfetch"},
                            Case{"WEB FETCH", "webfetch"}, Case{"web.fetch", "webfetch"},
                            Case{"Mp3-Export", "mp3export"}, Case{"2nd_Pass", "2ndpass"},
                            Case{"Café", "caf"}, Case{"Straße", "strae"}, Case{"写作", ""},
                            Case{"ＡＢ１", ""}}) {
    EXPECT_EQ(store::ascii_alnum_lower(input), key) << input;
    EXPECT_EQ(store::ascii_alnum_lower(store::ascii_alnum_lower(input)), key) << input;
  }
}

}  // namespace
}  // namespace vantor
