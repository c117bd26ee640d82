/*
 * Runs a table of theme variables and CSS values through `richpost_css_value_allowed` and compares
 * each verdict with the expected one. The rows cover colours, font lists, sizes, backgrounds,
 * shadows and images, with values that must pass next to ones that must not.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "manuscript_package/theme/layout_tokens.h"

namespace vantor::manuscript_package::theme {
namespace {

struct CssCase {
  std::string_view name;
  std::string_view value;
  bool allowed;
};

// The verdict depends on the variable as well as the value: a `url(...)` passes for
// `--vn-background-image` but not for `--vn-text`. Even there, a relative path inside the package
// and PNG data pass, while a path climbing out with `..`, a `file:` address and HTML data do not.
TEST(RichpostCssValues, EachVariableTakesOnlyWhatItsKindHolds) {
  const CssCase cases[] = {
      {"--vn-accent", "#c00", true},
      {"--vn-text", "rgba(0, 0, 0, .5)", true},
      {"--vn-muted", "transparent", true},
      {"--vn-accent", "red;}</style><script>alert(6)</script><style>", false},
      {"--vn-text", "rgb(0,0,0) url(x.png)", false},
      {"--vn-text", "1px solid red", false},
      {"--vn-body-font", "\"PingFang SC\",\"Microsoft YaHei\",sans-serif", true},
      {"--vn-heading-font", "思源宋体, serif", true},
      {"--vn-body-font", "x\"</style><script>", false},
      {"--vn-body-font", "a; color: red", false},
      {"--vn-surface-radius", "calc(clamp(17px, 3.2vw, 34px) * var(--vn-font-scale))", true},
      {"--vn-surface-radius", "4px!important", false},
      {"--vn-zone-gap", "\"14px\"", false},
      {"--vn-shell-bg", "linear-gradient(180deg,#fff8ef 0%,#f5ede1 100%)", true},
      {"--vn-preview-card-shadow", "0 18px 48px rgba(88,59,36,.08)", true},
      {"--vn-shell-bg", "url(https://tracker.example/x.png)", false},
      {"--vn-shell-bg", "red /* hidden */", false},
      {"--vn-shell-bg", "expression(alert(1))", false},
      {"--vn-shell-bg", "red) ; x", false},
      {"--vn-shell-bg", "image-set(\"a.png\" 1x)", false},
      {"--vn-shell-bg", "@import x", false},
      {"--vn-shell-bg", "\\3c/style", false},
      {"--vn-background-image", "url(\"data:image/png;base64,AAAA\")", true},
      {"--vn-background-image", "url(assets/bg.png)", true},
      {"--vn-background-image", "url(../../outside.png)", false},
      {"--vn-background-image", "url(\"file:///etc/passwd\")", false},
      {"--vn-background-image", "url(\"data:text/html,<script>\")", false},
  };
  for (const CssCase& c : cases) {
    // All rows share this line, so the message names the variable and value that failed.
    EXPECT_EQ(richpost_css_value_allowed(c.name, c.value), c.allowed) << c.name << ": " << c.value;
  }
}

}  // namespace
}  // namespace vantor::manuscript_package::theme
