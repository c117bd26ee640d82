/*
 * Pins the built-in application context to literal values, so a changed window size, identifier or
 * asset folder fails here until the expectation is changed too. It then checks the version parser
 * by itself, and finally what happens when a built-in text is bad: creating the context ends the
 * process with status 101. The parser and the last test share a case, since "2.2" is rejected by
 * both.
 */
#include "app/shell_context.h"

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/main_context.h"

namespace vantor::app {
namespace {

TEST(ShellContext, HoldsTheFixedIdentityWindowAndAssetScope) {
  const auto context = build_shell_context();
  EXPECT_EQ(context.package.product_name, "Vantor");
  EXPECT_EQ(context.package.version_text, "2.2.0");
  // The version is kept both as text and parsed; "2.2.0" gives 2, 2, 0 with empty pre-release and
  // build parts.
  EXPECT_EQ(context.package.version, (SemanticVersion{2, 2, 0, "", ""}));
  EXPECT_EQ(context.package.identifier, "com.quellmarch.vantor");
  EXPECT_EQ(context.package.package_name, "vantor");

  ASSERT_EQ(context.windows.size(), 1u);
  const auto& window = context.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Vantor");
  EXPECT_EQ(window.start_page, "index.html");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1280.0, 820.0));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(900.0, 600.0));
  EXPECT_FALSE(window.max_width);
  EXPECT_FALSE(window.max_height);
  EXPECT_FALSE(window.x);
  EXPECT_FALSE(window.centered);
  EXPECT_TRUE(window.maximizable);
  EXPECT_TRUE(window.hidden_title);
  EXPECT_EQ(window.title_bar_style, "overlay");
  EXPECT_EQ(std::pair(window.traffic_light_x, window.traffic_light_y), std::pair(28.0, 18.0));
  EXPECT_TRUE(window.drag_drop_enabled);
  EXPECT_FALSE(window.theme);
  EXPECT_TRUE(window.allow_link_preview);
  EXPECT_FALSE(window.zoom_hotkeys_enabled);

  EXPECT_FALSE(context.app.tray_icon);
  EXPECT_FALSE(context.app.global_script_interface);
  EXPECT_TRUE(context.app.plugin_settings.empty());

  EXPECT_FALSE(context.security.content_security_policy);
  EXPECT_FALSE(context.security.dev_content_security_policy);
  EXPECT_TRUE(context.security.capabilities.empty());
  const std::vector<std::string> expected_scope = {"$HOME/.vantor/**",
                                                   "$HOME/.quellmarch/**",
                                                   "$HOME/.quellmarch.migrated-*/**",
                                                   "$APPDATA/Vantor/**",
                                                   "$LOCALDATA/Vantor/**",
                                                   "$DOCUMENT/Vantor/**",
                                                   "$DOCUMENT/Quellmarch/**",
                                                   "$DOCUMENT/**/Vantor/**",
                                                   "$DOCUMENT/**/Quellmarch/**",
                                                   "$DOWNLOAD/Vantor/**",
                                                   "$DOWNLOAD/Quellmarch/**",
                                                   "$PICTURE/Vantor/**",
                                                   "$PICTURE/Quellmarch/**",
                                                   "$DESKTOP/Vantor/**",
                                                   "$DESKTOP/Quellmarch/**"};
  // Vector equality covers order and count as well as content, so a folder added, dropped or moved
  // in the scope fails the test.
  EXPECT_EQ(context.security.asset_protocol_scope, expected_scope);

  EXPECT_EQ(context.build.dev_url, "http://localhost:1420");
  EXPECT_EQ(context.build.frontend_dist, "../dist");
  EXPECT_EQ(context.bundle.external_binaries, (std::vector<std::string>{"binaries/ffmpeg", "binaries/ffprobe"}));
  EXPECT_EQ(context.bundle.icons.size(), 3u);
  EXPECT_EQ(context.bundle.minimum_macos_version, "10.13");
}

TEST(ShellContext, SemanticVersionsParseStrictly) {
  // The separators are not kept: the text after "-" becomes "beta.1" and the text after "+"
  // becomes "build5".
  EXPECT_EQ(parse_semantic_version("1.20.3-beta.1+build5"),
            (SemanticVersion{1, 20, 3, "beta.1", "build5"}));
  // In turn: nothing at all, a missing third number, a letter for a number, a leading zero, an
  // empty pre-release, an empty build part, an empty middle number and a minus sign.
  for (const char* bad : {"", "2.2", "2.2.x", "02.2.0", "2.2.0-", "2.2.0+", "2..0", "-1.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(ShellContextDeathTest, ABuiltInTextThatDoesNotParseEndsStartUpWithStatus101) {
  // In this style the child process runs the test binary afresh up to the death statement instead
  // of carrying on from a bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    ContextTexts texts;
    // Matched as a regular expression against what the child writes to standard error.
    const char* message;
  };
  // Each case spoils one text and keeps the other valid, so the message shows which check ended
  // the process.
  for (const auto& [texts, message] : {Case{{"2.2", "http://localhost:1420"}, "invalid application version 2.2"},
                                       Case{{"2.2.0", "not a url"}, "invalid development server address"}}) {
    // The statement runs in a child process, so the exit does not end the test run. Both the
    // status and the message must match; a normal return from the call counts as a failure.
    EXPECT_EXIT((void)app::create_shell_context(frontend_asset_table(),
                                                 [texts](EmbeddedAssetTable assets) {
                                                   return build_context(assets, texts);
                                                 }),
                ::testing::ExitedWithCode(101), message);
  }
}

}  // namespace
}  // namespace vantor::app
