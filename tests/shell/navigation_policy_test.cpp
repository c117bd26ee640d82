#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::shell {
namespace {

TEST(NavigationPolicy, OnlyTheAppsOwnPagesStayAndOnlyAUsersClickOpensTheBrowser) {
  using V = NavigationVerdict;
  struct Case {
    std::string uri;
    bool user_gesture;
    V verdict;
  };
  const Case cases[] = {
      {"vantor://app/index.html", false, V::stay},
      {"vantor://app/index.html#/settings?group=listener", false, V::stay},
      {"vantor://app", false, V::stay},
      {"vantor-asset://asset/%2Fhome%2Fu%2F.vantor%2Fa.png", false, V::stay},
      {"about:blank", false, V::stay},
      // Look-alike origins are other places.
      {"vantor://app.example/index.html", false, V::refuse},
      {"vantor://apps/index.html", true, V::refuse},
      {"vantor-asset://assets/x", false, V::refuse},
      // A page's own redirect to the web sends nothing and opens nothing.
      {"http://127.0.0.1:8080/collect?d=secret", false, V::refuse},
      {"https://attacker.example/", false, V::refuse},
      // A link the user clicked opens in the browser, never in the window.
      {"https://example.org/article", true, V::open_in_browser},
      {"HTTP://example.org/", true, V::open_in_browser},
      // Nothing else opens, clicked or not.
      {"file:///home/u/.config/Vantor/vantor-state.json", true, V::refuse},
      {"javascript:alert(1)", true, V::refuse},
      {"data:text/html,<script>1</script>", true, V::refuse},
      {"blob:vantor://app/1234", false, V::refuse},
      {"about:srcdoc", false, V::refuse},
      {"", false, V::refuse},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(judge_navigation(row.uri, row.user_gesture), row.verdict) << row.uri << " gesture " << row.user_gesture;
  }
}

}  // namespace
}  // namespace vantor::shell
