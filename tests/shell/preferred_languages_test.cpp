#include "shell/preferred_languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::shell {
namespace {

TEST(PreferredLanguages, LocaleNamesBecomeLanguageTagsInTheUsersOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    Names names;
    Names tags;
  };
  const Case cases[] = {
      // As GLib lists LANG=zh_CN.UTF-8: every variant down to "C".
      {{"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}, {"zh-CN", "zh"}},
      {{"en_US.UTF-8", "en_US", "en", "C"}, {"en-US", "en"}},
      // LANGUAGE's list keeps its order.
      {{"de_DE", "de", "zh_CN", "zh", "C"}, {"de-DE", "de", "zh-CN", "zh"}},
      {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr", "C"}, {"sr-RS", "sr"}},
      // Nothing that names a language: WebKit keeps its own default.
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{}, {}},
      // A name that is no locale is passed over.
      {{"", "..", "en US", "zh_CN"}, {"zh-CN"}},
  };
  for (const auto& item : cases) EXPECT_EQ(language_tags(item.names), item.tags) << ::testing::PrintToString(item.names);
}

}  // namespace
}  // namespace vantor::shell
