#include "app/shell_context.h"

#include <gtest/gtest.h>

namespace vantor::shell {
namespace {

TEST(ShellContext, HoldsTheFixedIdentityWindowAndAssetScope) {
  const auto context = build_shell_context();
  EXPECT_EQ(context.package.product_name, "Vantor");
  EXPECT_EQ(context.package.version_text, "2.2.0");
  EXPECT_EQ(context.package.version, (SemanticVersion{2, 2, 0, "", ""}));
  EXPECT_EQ(context.package.identifier, "com.quellmarch.vantor");

  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Vantor");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1280.0, 820.0));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(1180.0, 760.0));
  EXPECT_FALSE(window.max_width);
  EXPECT_TRUE(window.maximizable);
  EXPECT_TRUE(window.hidden_title);
  EXPECT_EQ(std::pair(window.traffic_light_x, window.traffic_light_y), std::pair(28.0, 18.0));

  EXPECT_FALSE(context.security.content_security_policy);
  EXPECT_FALSE(context.security.dev_content_security_policy);
  const auto& scope = context.security.asset_protocol_scope;
  ASSERT_EQ(scope.size(), 16u);
  EXPECT_EQ(scope.front(), "$HOME/.vantor/**");
  EXPECT_EQ(scope[7], "$DOCUMENT/**/Vantor/**");
  EXPECT_EQ(scope.back(), "$HOME/Library/Application Support/Vantor/**");
}

TEST(ShellContext, SemanticVersionsParseStrictly) {
  EXPECT_EQ(parse_semantic_version("1.20.3-beta.1+build5"),
            (SemanticVersion{1, 20, 3, "beta.1", "build5"}));
  for (const char* bad : {"", "2.2", "2.2.x", "02.2.0", "2.2.0-", "2.2.0+", "2..0", "-1.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantor::shell
