/*
 * Builds the text of the built-in theme's layout tokens, HTML masters and SVG backgrounds purely
 * in memory. For masters and backgrounds the role picks a table of string pieces, which the
 * builder splices into markup that the roles share. Pieces go in verbatim, with no escaping, so
 * each must already be valid CSS or SVG for its place, with the indentation and line ends it
 * needs. The same role gives the same bytes each time, which lets the installer leave unchanged
 * files alone. The builders return fresh strings and can be called in any order.
 */
#include "manuscript_package/theme/builtin_theme_files.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/json.h"

namespace vantor::manuscript_package::theme::builtin_files {

namespace {

// Both font stacks are also spelled out in `builtin_richpost_theme_spec`; change the two places
// together.
constexpr std::string_view kBodyFont = R"("PingFang SC","Hiragino Sans GB","Microsoft YaHei",sans-serif)";
constexpr std::string_view kHeadingFont = R"("Songti SC","STSong","Source Han Serif SC",serif)";

// What sets the three masters apart; everything else they share.
struct MasterLook {
  // The looks are filled by position and nearly all fields have the same type, so swapping two
  // fields here would compile and silently put values into the wrong CSS property. The views point
  // at string literals, which live as long as the program.
  std::string_view role;
  // Background layers joined by commas, the topmost first; `master_text` adds the closing
  // semicolon.
  std::string_view stage_background;
  std::string_view overlay;
  // Top, right, bottom and left distances from the stage's edges. On a stage 896px wide the body's
  // 6.7% sides come to about 60px, which is the x of the sheet in the body's SVG.
  std::string_view paper_inset;
  std::string_view paper_radius;
  std::string_view paper_gradient;
  std::string_view paper_border;
  std::string_view paper_shadow;
  std::string_view glow;  // the glow's position, size, fill and blur; empty: no glow
  // Left, top, width and height, in that order, used when the page does not set the matching
  // --vn-frame variable. Left plus width should stay within 100%: the cover's 15% + 70% ends at
  // 85%.
  std::string_view frame_fallbacks[4];
  // Whole rules rather than declarations, so each selector carries the .vn-page-host prefix
  // itself. Empty adds nothing.
  std::string_view role_rules;
};

// Returns a reference to a function-local static, built on first use and valid for the rest of the
// program.
const MasterLook& master_look(std::string_view role) {
  static const MasterLook kCover{
      "cover",
      "radial-gradient(48% 38% at 26% 72%, rgba(236,252,249,0.56), transparent),\n"
      "    radial-gradient(28% 20% at 78% 18%, rgba(240,255,252,0.42), transparent),\n"
      "    linear-gradient(135deg, #4fa8ea 0%, #4fc9dc 46%, #5dd6be 100%)",
      "linear-gradient(180deg, rgba(255,255,255,0.08) 0%, rgba(255,255,255,0) 26%, rgba(255,255,255,0.06) 100%)",
      "6.8% 8.2% 6.2% 8.2%",
      "38px",
      "linear-gradient(180deg, rgba(235,247,248,0.98), rgba(219,237,244,0.95))",
      "rgba(248,254,254,0.76)",
      "0 20px 52px rgba(18,86,126,0.18)",
      "  left: 18%;\n  top: 18%;\n  width: 52%;\n  height: 12%;\n  background: rgba(249,255,254,0.28);\n"
      "  filter: blur(8px);\n",
      {"15%", "17%", "70%", "58%"},
      ".vn-page-host .vn-zone-title h1,\n.vn-page-host .vn-zone-title h2,\n.vn-page-host .vn-zone-title h3 {\n"
      "  letter-spacing: 0.01em;\n}\n"};
  static const MasterLook kBody{
      "body",
      "radial-gradient(56% 44% at 32% 54%, rgba(239,253,252,0.52), transparent),\n"
      "    radial-gradient(24% 18% at 82% 14%, rgba(226,255,246,0.36), transparent),\n"
      "    linear-gradient(135deg, #57ace7 0%, #52c6d9 48%, #63d5bd 100%)",
      "linear-gradient(180deg, rgba(255,255,255,0.06) 0%, rgba(255,255,255,0) 25%, rgba(255,255,255,0.04) 100%)",
      "6.4% 6.7% 6.1% 6.7%",
      "40px",
      "linear-gradient(180deg, rgba(236,248,249,0.98), rgba(219,237,244,0.95))",
      "rgba(248,254,254,0.76)",
      "0 22px 56px rgba(18,86,126,0.19)",
      "  left: 21%;\n  top: 22%;\n  width: 58%;\n  height: 12%;\n  background: rgba(248,255,254,0.24);\n"
      "  filter: blur(10px);\n",
      {"14%", "11%", "74%", "79%"},
      ".vn-page-host .vn-zone-body p {\n  margin-top: 0;\n}\n"};
  // The empty glow drops both the glow's rule and its element from the ending master.
  static const MasterLook kEnding{
      "ending",
      "radial-gradient(44% 34% at 50% 72%, rgba(240,253,252,0.44), transparent),\n"
      "    linear-gradient(135deg, #5aace4 0%, #50c6d8 48%, #68d6ba 100%)",
      "linear-gradient(180deg, rgba(255,255,255,0.06) 0%, rgba(255,255,255,0.02) 100%)",
      "8.6% 8.4% 9% 8.4%",
      "40px",
      "linear-gradient(180deg, rgba(237,248,249,0.98), rgba(219,237,243,0.95))",
      "rgba(248,254,254,0.74)",
      "0 22px 56px rgba(18,86,126,0.18)",
      "",
      {"16%", "28%", "68%", "42%"},
      ""};
  // Any other role, including an empty or misspelled one, gets the body's look; the master's
  // heading comment then also says "body", because it prints the look's role and not the argument.
  if (role == "cover") return kCover;
  if (role == "ending") return kEnding;
  return kBody;
}

// The SVG background's own shapes; the layout of the drawing is shared.
struct BackgroundLook {
  // Colors of the page gradient at its start, at `middle_offset` and at its end.
  std::string_view stops[3];
  std::string_view middle_offset;
  std::vector<std::string_view> soft_gradients;  // gradientTransform of each soft glow
  std::string_view paper_geometry;               // x, y, width, height, rx attributes
  // The next three place the sheet's vertical gradient and must be kept in step with
  // `paper_geometry` by hand: center is x + width / 2, top is y, bottom is y + height. For the
  // cover that is 74 + 748 / 2 = 448, 82 and 82 + 1006 = 1088.
  std::string_view paper_center_x;
  std::string_view paper_top;
  std::string_view paper_bottom;
  std::string_view shadow_dy;
  std::string_view shadow_blur;
  // Complete SVG elements, each line with its own indentation and line end, painted over
  // everything else.
  std::string_view accent;
};

// Follows the same role choice as `master_look`, with the body as fallback, so a master and its
// background agree for any role text.
const BackgroundLook& background_look(std::string_view role) {
  static const BackgroundLook kCover{
      {"#56ABE9", "#52C8DA", "#66D7BE"},
      "0.52",
      {"translate(236 866) rotate(90) scale(456 430)", "translate(699 216) rotate(90) scale(240 250)"},
      R"(x="74" y="82" width="748" height="1006" rx="40")",
      "448",
      "82",
      "1088",
      "16",
      "22",
      R"(  <rect x="150" y="206" width="12" height="86" rx="6" fill="#2F965C"/>
  <rect x="176" y="270" width="176" height="16" rx="8" fill="#F3E79A"/>
)"};
  static const BackgroundLook kBody{
      {"#59ACE6", "#52C6D9", "#63D5BD"},
      "0.55",
      {"translate(287 648) rotate(90) scale(528 502)", "translate(735 168) rotate(90) scale(216 215)"},
      R"(x="60" y="78" width="776" height="1048" rx="42")",
      "448",
      "78",
      "1126",
      "18",
      "24",
      R"(  <path d="M132 968C212 936 292 1000 372 968C452 936 532 1000 612 968C692 936 732 984 764 968" stroke="#1D2530" stroke-opacity="0.24" stroke-width="4" stroke-linecap="round"/>
)"};
  // A single soft glow here, where the cover and body have two; the drawing loops follow the
  // vector's size.
  static const BackgroundLook kEnding{
      {"#5AACE4", "#50C6D8", "#68D6BA"},
      "0.54",
      {"translate(448 864) rotate(90) scale(408 394)"},
      R"(x="78" y="104" width="740" height="988" rx="42")",
      "448",
      "104",
      "1092",
      "18",
      "24",
      R"(  <rect x="156" y="250" width="12" height="88" rx="6" fill="#2A925C"/>
  <rect x="182" y="318" width="228" height="18" rx="9" fill="#F0E794"/>
)"};
  if (role == "cover") return kCover;
  if (role == "ending") return kEnding;
  return kBody;
}

std::string str(std::string_view text) { return std::string(text); }

}  // namespace

std::string layout_tokens_text() {
  // A vector keeps the variables in the order listed when they are put into the JSON. The font
  // sizes clamp first and scale afterwards: in a 1000px wide viewport 3.2vw is 32px, within 18px
  // to 34px, and a --vn-font-scale of 1.25 makes it 40px, so the scaled size may exceed the upper
  // limit.
  const std::vector<std::pair<const char*, std::string_view>> css_vars{
      {"--vn-page-bg", "#f4f0ea"},
      {"--vn-shell-bg", "linear-gradient(135deg,#4fa8ea 0%,#4fc9dc 46%,#5dd6be 100%)"},
      {"--vn-preview-card-bg", "rgba(241,250,250,.88)"},
      {"--vn-preview-card-border", "rgba(23,62,67,.10)"},
      {"--vn-preview-card-shadow", "0 22px 56px rgba(34,100,122,.14)"},
      {"--vn-surface-bg", "rgba(240,249,249,.96)"},
      {"--vn-surface-border", "rgba(23,62,67,.08)"},
      {"--vn-surface-shadow", "0 24px 54px rgba(18,86,126,.16)"},
      {"--vn-surface-radius", "38px"},
      {"--vn-image-radius", "24px"},
      {"--vn-heading-text", "#091015"},
      {"--vn-body-text", "#121a1d"},
      {"--vn-text", "#121a1d"},
      {"--vn-muted", "#4d6267"},
      {"--vn-accent", "#1f7d58"},
      {"--vn-heading-font", kHeadingFont},
      {"--vn-body-font", kBodyFont},
      {"--vn-page-padding", "clamp(22px, 4vw, 36px)"},
      {"--vn-zone-gap", "18px"},
      {"--vn-body-font-size", "calc(clamp(18px, 3.2vw, 34px) * var(--vn-font-scale))"},
      {"--vn-body-line-height", "1.95"},
      {"--vn-heading-h1-size", "calc(clamp(34px, 5.9vw, 64px) * var(--vn-font-scale))"},
      {"--vn-heading-h2-size", "calc(clamp(26px, 4.6vw, 50px) * var(--vn-font-scale))"},
      {"--vn-heading-h3-size", "calc(clamp(22px, 4vw, 40px) * var(--vn-font-scale))"},
      {"--vn-content-max-width", "100%"},
      {"--vn-title-max-width", "100%"},
      {"--vn-strong-weight", "800"},
      {"--vn-link-decoration", "underline"},
  };
  OrderedJson vars = OrderedJson::object();
  for (const auto& [name, value] : css_vars) vars[name] = str(value);
  OrderedJson roles = OrderedJson::object();
  // The pairs deduce to two `const char*` whatever the length of the literals, which lets them
  // share one initializer list. The gaps narrow from cover to ending; the body repeats the general
  // 18px.
  for (const auto& [role, gap] : {std::pair{"cover", "20px"}, std::pair{"body", "18px"}, std::pair{"ending", "16px"}}) {
    // The doubled braces matter: a list whose one element is a pair starting with a string becomes
    // an object with that key, not an array.
    roles[role] = OrderedJson{{"--vn-zone-gap", gap}};
  }
  OrderedJson tokens = OrderedJson::object();
  tokens["version"] = 1;
  // The same text as `kBuiltinRichpostThemeId`, written out here; the two must change together.
  tokens["themeId"] = "crossroads-mint";
  tokens["cssVars"] = std::move(vars);
  tokens["roleCssVars"] = std::move(roles);
  return dump_pretty(tokens) + "\n";
}

std::string master_text(std::string_view role) {
  const MasterLook& look = master_look(role);
  // Scopes the rules to the page host so they do not style the document around it. A prefix covers
  // just one selector, so it is repeated after each comma in a selector list.
  const std::string p = ".vn-page-host ";
  std::string html = "<!-- Vizeduvuve Vadi " + str(look.role) + " master -->\n<style>\n";
  // The relative position makes the stage the reference for the absolutely placed layers inside
  // it, and the hidden overflow cuts them at its edge.
  html += p + ".vn-stage {\n  position: relative;\n  width: 100%;\n  height: 100%;\n  min-height: 100%;\n"
              "  overflow: hidden;\n  background:\n    " + str(look.stage_background) + ";\n}\n";
  html += p + ".vn-zone-background,\n" + p + ".vn-zone-overlay,\n" + p +
          ".vn-zone-decoration {\n  position: absolute;\n  inset: 0;\n}\n";
  // With no --vn-background-image set this layer paints no image, and the stage's own gradient
  // shows through.
  html += p + ".vn-zone-background {\n  z-index: 0;\n  background-image: var(--vn-background-image, none);\n"
              "  background-position: center;\n  background-repeat: no-repeat;\n  background-size: cover;\n}\n";
  html += p + ".vn-zone-background .page-asset,\n" + p + ".vn-zone-background img {\n  width: 100%;\n  height: 100%;\n}\n";
  html += p + ".vn-zone-background img {\n  object-fit: cover;\n}\n";
  html += p + ".vn-zone-overlay {\n  z-index: 1;\n  background: " + str(look.overlay) + ";\n}\n";
  // The sheet has no width or height: the four inset distances alone give its size. Its z-index
  // puts it over the overlay (1) and under the glow (3) and the content frame (5).
  html += p + ".vn-paper {\n  position: absolute;\n  z-index: 2;\n  inset: " + str(look.paper_inset) +
          ";\n  border-radius: " + str(look.paper_radius) + ";\n  background: " + str(look.paper_gradient) +
          ";\n  border: 1px solid " + str(look.paper_border) + ";\n  box-shadow: " + str(look.paper_shadow) + ";\n}\n";
  // The same test guards the element further down; the rule and its element must come and go
  // together.
  if (!look.glow.empty()) {
    html += p + ".vn-paper-glow {\n  position: absolute;\n  z-index: 3;\n" + str(look.glow) +
            "  border-radius: 999px;\n}\n";
  }
  // Content taller than the frame is cut off, not scrolled. The gap has no fallback value, so
  // without --vn-zone-gap from the tokens the zones would sit directly against each other.
  html += p + ".vn-stage-frame {\n  position: absolute;\n  left: var(--vn-frame-left, " + str(look.frame_fallbacks[0]) +
          ");\n  top: var(--vn-frame-top, " + str(look.frame_fallbacks[1]) + ");\n  width: var(--vn-frame-width, " +
          str(look.frame_fallbacks[2]) + ");\n  height: var(--vn-frame-height, " + str(look.frame_fallbacks[3]) +
          ");\n  z-index: 5;\n  display: flex;\n  flex-direction: column;\n  gap: var(--vn-zone-gap);\n"
          "  align-items: flex-start;\n  overflow: hidden;\n}\n";
  html += p + ".vn-zone-title,\n" + p + ".vn-zone-body,\n" + p + ".vn-zone-media,\n" + p +
          ".vn-zone-footer {\n  width: 100%;\n  max-width: 100%;\n}\n";
  // The shared heading rules follow and have equal specificity, so they win for h1: a
  // letter-spacing that a role sets on the title's h1 is overridden, while one on h2 or h3 holds.
  html += str(look.role_rules);
  // The inline-block makes the decorations as wide as the heading and not the whole line; the left
  // padding leaves room for the bar. Position with z-index 0 opens a stacking context, which keeps
  // the ::after highlight, at z-index -1, behind the letters but in front of the paper.
  html += p + ".vn-zone-title h1,\n" + p +
          ".vn-zone-body h1 {\n  position: relative;\n  display: inline-block;\n  margin: 0.08em 0 0.34em;\n"
          "  padding: 0.04em 0.12em 0.12em 1.02em;\n  color: #0d1014;\n  font-weight: 900;\n"
          "  letter-spacing: 0.01em;\n  line-height: 1.18;\n  z-index: 0;\n}\n";
  html += p + ".vn-zone-title h1::before,\n" + p +
          ".vn-zone-body h1::before {\n  content: \"\";\n  position: absolute;\n  left: 0;\n  top: 0.12em;\n"
          "  width: 0.24em;\n  height: 1.18em;\n  border-radius: 999px;\n"
          "  background: linear-gradient(180deg, rgba(34,138,73,1), rgba(49,155,98,0.96));\n}\n";
  // The left offset equals the heading's left padding, so the highlight starts where the text
  // does, to the right of the bar.
  html += p + ".vn-zone-title h1::after,\n" + p +
          ".vn-zone-body h1::after {\n  content: \"\";\n  position: absolute;\n  left: 1.02em;\n  right: 0;\n"
          "  bottom: 0.12em;\n  height: 0.34em;\n  border-radius: 999px;\n  background: rgba(240,231,148,0.56);\n"
          "  z-index: -1;\n}\n";
  html += "</style>\n<div class=\"vn-stage\">\n";
  // The {{zone:...}} markers are left in the text as they are; nothing here fills them.
  html += "  <div class=\"vn-zone vn-zone-background\">{{zone:background}}</div>\n";
  html += "  <div class=\"vn-zone vn-zone-overlay\">{{zone:overlay}}</div>\n";
  html += "  <div class=\"vn-paper\"></div>\n";
  if (!look.glow.empty()) html += "  <div class=\"vn-paper-glow\"></div>\n";
  html += "  <div class=\"vn-zone vn-zone-decoration\">{{zone:decoration}}</div>\n";
  html += "  <div class=\"vn-stage-frame\" data-zone-frame=\"content\">\n";
  html += "    <header class=\"vn-zone vn-zone-title\">{{zone:title}}</header>\n";
  html += "    <main class=\"vn-zone vn-zone-body\">{{zone:body}}</main>\n";
  html += "    <div class=\"vn-zone vn-zone-media\">{{zone:media}}</div>\n";
  html += "    <footer class=\"vn-zone vn-zone-footer\">{{zone:footer}}</footer>\n";
  html += "  </div>\n</div>\n";
  return html;
}

std::string background_svg_text(std::string_view role) {
  const BackgroundLook& look = background_look(role);
  // The 896 by 1200 canvas is repeated in the page gradient's end point and in the full-size
  // rectangles below, so a new size has to be changed in each of them.
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"896\" height=\"1200\" viewBox=\"0 0 896 1200\" "
      "fill=\"none\">\n  <defs>\n";
  svg += "    <linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"896\" y2=\"1200\" gradientUnits=\"userSpaceOnUse\">\n";
  // A stop without an offset counts as 0, the start of the gradient.
  svg += "      <stop stop-color=\"" + str(look.stops[0]) + "\"/>\n";
  svg += "      <stop offset=\"" + str(look.middle_offset) + "\" stop-color=\"" + str(look.stops[1]) + "\"/>\n";
  svg += "      <stop offset=\"1\" stop-color=\"" + str(look.stops[2]) + "\"/>\n    </linearGradient>\n";
  // Each glow is a circle of radius 1 at the origin, shaped by its transform, which applies from
  // right to left. The cover's first is scaled to 456 by 430, turned by 90 degrees so that 456
  // becomes its vertical radius, then moved to (236, 866). Ids count from 1: soft1, soft2.
  for (std::size_t index = 0; index < look.soft_gradients.size(); ++index) {
    svg += "    <radialGradient id=\"soft" + std::to_string(index + 1) +
           "\" cx=\"0\" cy=\"0\" r=\"1\" gradientUnits=\"userSpaceOnUse\" gradientTransform=\"" +
           str(look.soft_gradients[index]) + "\">\n";
    svg += "      <stop stop-color=\"#EEFDFA\" stop-opacity=\"0.5\"/>\n";
    svg += "      <stop offset=\"1\" stop-color=\"#EEFDFA\" stop-opacity=\"0\"/>\n    </radialGradient>\n";
  }
  svg += "    <linearGradient id=\"paper\" x1=\"" + str(look.paper_center_x) + "\" y1=\"" + str(look.paper_top) +
         "\" x2=\"" + str(look.paper_center_x) + "\" y2=\"" + str(look.paper_bottom) +
         "\" gradientUnits=\"userSpaceOnUse\">\n";
  svg += "      <stop stop-color=\"#EBF7F8\" stop-opacity=\"0.98\"/>\n";
  svg += "      <stop offset=\"1\" stop-color=\"#DBEDF4\" stop-opacity=\"0.95\"/>\n    </linearGradient>\n";
  // The enlarged filter region keeps the shadow from being cut off. The body's sheet is 776 wide,
  // so 20% leaves about 155 units at each side, while a blur of 24 fades out after roughly 72.
  svg += "    <filter id=\"shadow\" x=\"-20%\" y=\"-20%\" width=\"140%\" height=\"140%\" "
         "color-interpolation-filters=\"sRGB\">\n";
  svg += "      <feDropShadow dx=\"0\" dy=\"" + str(look.shadow_dy) + "\" stdDeviation=\"" + str(look.shadow_blur) +
         "\" flood-color=\"#12567E\" flood-opacity=\"0.22\"/>\n    </filter>\n  </defs>\n";
  // SVG paints in document order, so the order from here on is the stacking order: page, glows,
  // circles, sheet, ellipses, accent.
  svg += "  <rect width=\"896\" height=\"1200\" fill=\"url(#bg)\"/>\n";
  // Runs over the same vector as the definitions above, so each fill refers to a gradient id that
  // exists.
  for (std::size_t index = 0; index < look.soft_gradients.size(); ++index) {
    svg += "  <rect width=\"896\" height=\"1200\" fill=\"url(#soft" + std::to_string(index + 1) + ")\"/>\n";
  }
  svg += "  <circle cx=\"92\" cy=\"1118\" r=\"128\" fill=\"#FFFFFF\" fill-opacity=\"0.08\"/>\n";
  svg += "  <circle cx=\"818\" cy=\"1132\" r=\"156\" fill=\"#FFFFFF\" fill-opacity=\"0.06\"/>\n";
  // The circles before this are partly covered by the sheet, while the ellipses after it lie on
  // its surface.
  svg += "  <g filter=\"url(#shadow)\">\n    <rect " + str(look.paper_geometry) +
         " fill=\"url(#paper)\" stroke=\"#F8FEFE\" stroke-opacity=\"0.8\" stroke-width=\"1.5\"/>\n  </g>\n";
  svg += "  <ellipse cx=\"430\" cy=\"286\" rx=\"248\" ry=\"58\" fill=\"#F9FFFE\" fill-opacity=\"0.22\"/>\n";
  svg += "  <ellipse cx=\"468\" cy=\"904\" rx=\"276\" ry=\"84\" fill=\"#D4EAF6\" fill-opacity=\"0.26\"/>\n";
  svg += str(look.accent);
  svg += "</svg>\n";
  return svg;
}

}  // namespace vantor::manuscript_package::theme::builtin_files
