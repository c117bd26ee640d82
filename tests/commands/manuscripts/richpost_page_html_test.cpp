#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manuscript_package/theme/layout_scaffold.h"
#include "manuscripts/richpost_page_html.h"
#include "support/temp_home.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;

// A package inside a workspace's manuscripts folder, so theme masters lie in
// <root>/themes/<id>/masters and the package's own in <package>/masters.
struct PageHtmlPackage {
  testing::TempHome home;
  fs::path package = home.root() / "manuscripts" / "trip.pkg";
  std::map<std::string, PackageContentBlock> blocks;
  std::map<std::string, PackageBoundAsset> assets;
  Json tokens = Json::object();

  PageHtmlPackage() { fs::create_directories(package); }

  static void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  void write_theme_master(std::string_view theme_id, std::string_view name, std::string_view text) const {
    write(home.root() / "themes" / theme_id / "masters" / (std::string(name) + ".master.html"), text);
  }
  void write_package_master(std::string_view name, std::string_view text) const {
    write(package / "masters" / (std::string(name) + ".master.html"), text);
  }
  void add_block(std::string id, std::string kind, std::string text, std::optional<std::uint8_t> level = {}) {
    PackageContentBlock block;
    block.id = id;
    block.slot = id;
    block.kind = std::move(kind);
    block.text = std::move(text);
    block.level = level;
    blocks[id] = std::move(block);
  }
  std::string render(const Json& page, std::size_t index = 0, std::string_view theme_id = "mint",
                     double font_scale = 1.0, double line_height_scale = 1.0) const {
    return render_richpost_page_html(package, theme_id, "My trip", font_scale, line_height_scale, page, index, blocks,
                                     assets, tokens);
  }
};

// The opening tag of the page host, up to and including ">".
std::string page_html_host_tag(const std::string& html) {
  const auto start = html.find("<section class=\"vn-page-host\"");
  if (start == std::string::npos) return {};
  return html.substr(start, html.find('>', start) + 1 - start);
}

// What the master became inside the page host.
std::string page_html_master(const std::string& html) {
  const std::string tag = page_html_host_tag(html);
  constexpr std::string_view tail = "\n  </section>\n</body>\n</html>";
  const auto start = html.find(tag) + tag.size() + std::string_view("\n    ").size();
  if (tag.empty() || !html.ends_with(tail) || start > html.size() - tail.size()) return "<no master>";
  return html.substr(start, html.size() - tail.size() - start);
}

// The built-in scaffold with the placeholders of the seven standard zones left empty.
std::string page_html_empty_scaffold() {
  std::string scaffold(manuscript_package::theme::richpost_master_scaffold_text());
  for (std::string_view zone : {"background", "overlay", "decoration", "title", "body", "media", "footer"}) {
    const std::string placeholder = "{{zone:" + std::string(zone) + "}}";
    for (auto at = scaffold.find(placeholder); at != std::string::npos; at = scaffold.find(placeholder)) {
      scaffold.erase(at, placeholder.size());
    }
  }
  return scaffold;
}

std::string page_html_title(const std::string& html) {
  const auto start = html.find("<title>") + 7;
  return html.substr(start, html.find("</title>") - start);
}

TEST(RichpostPageHtml, AnEmptyPageIsTheScaffoldWithEmptyZonesInTheFixedDocument) {
  PageHtmlPackage pkg;
  pkg.tokens = Json{{"cssVars", {{"--vn-accent", "#ff0000"}}},
                    {"roleCssVars", {{"body", {{"--vn-frame-left", "10%"}}}, {"cover", {{"--vn-frame-top", "9%"}}}}}};
  const std::string html = pkg.render(Json::object(), 0, "mint", 1.0, 0.85);

  EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n  <meta charset=\"utf-8\" />\n"));
  EXPECT_TRUE(html.ends_with("</body>\n</html>"));
  EXPECT_EQ(page_html_title(html), "My trip - 第 1 页");
  EXPECT_NE(html.find("      const defaultFontScale = 1;\n      const defaultLineHeightScale = 0.85;\n"),
            std::string::npos);
  EXPECT_NE(html.find("    :root { --vn-font-scale: 1; --vn-line-height-scale: 1; }\n"), std::string::npos);
  EXPECT_EQ(page_html_host_tag(html),
            "<section class=\"vn-page-host\" data-page-id=\"page-001\" data-master=\"body\" "
            "data-template=\"text-stack\" style=\"--vn-accent:#ff0000;--vn-frame-left:10%;\">");

  ASSERT_NE(manuscript_package::theme::richpost_master_scaffold_text().find("{{zone:body}}"), std::string::npos);
  EXPECT_EQ(page_html_master(html), page_html_empty_scaffold());
  EXPECT_EQ(html.find("{{zone:"), std::string::npos);
}

TEST(RichpostPageHtml, PageIdAndTitleFallBackWhenBlankAndAreEscaped) {
  PageHtmlPackage pkg;
  struct Case {
    Json page;
    std::size_t index;
    std::string_view id;
    std::string_view title;
  };
  for (const auto& c : {
           Case{Json::object(), 999, "page-1000", "My trip - 第 1000 页"},
           Case{Json{{"id", "  p-7 "}, {"title", " Hi "}}, 0, "  p-7 ", " Hi "},
           Case{Json{{"id", " \t "}, {"title", "\n"}}, 1, "page-002", "My trip - 第 2 页"},
           Case{Json{{"id", 5}, {"title", Json::array()}}, 41, "page-042", "My trip - 第 42 页"},
           Case{Json{{"id", "a\"b<c>"}, {"title", "A&B<C>\"D'E"}}, 0, "a&quot;b&lt;c&gt;",
                "A&amp;B&lt;C&gt;&quot;D&#39;E"},
       }) {
    const std::string html = pkg.render(c.page, c.index);
    EXPECT_NE(page_html_host_tag(html).find("data-page-id=\"" + std::string(c.id) + "\""), std::string::npos)
        << c.page.dump() << " -> " << page_html_host_tag(html);
    EXPECT_EQ(page_html_title(html), c.title) << c.page.dump();
  }
}

TEST(RichpostPageHtml, MasterComesFromTheThemeThenThePackageThenTheScaffold) {
  const std::string scaffold = page_html_empty_scaffold();
  struct Case {
    std::string_view label;
    std::optional<std::string_view> theme_master;
    std::optional<std::string_view> package_master;
    std::string_view master;  // empty: the scaffold
  };
  for (const auto& c : {
           Case{"theme wins", "  <main>theme {{zone:body}}</main>\n", "<div>package</div>", "<main>theme </main>"},
           Case{"blank theme", " \n\t ", "\n<div>package</div>\n", "<div>package</div>"},
           Case{"broken theme text", "\xff\xfe<main>theme</main>", "<div>package</div>", "<div>package</div>"},
           Case{"only package", std::nullopt, "<div>package</div>", "<div>package</div>"},
           Case{"both blank", "  ", "\n\n", ""},
           Case{"none", std::nullopt, std::nullopt, ""},
       }) {
    PageHtmlPackage pkg;
    if (c.theme_master) pkg.write_theme_master("mint", "body", *c.theme_master);
    if (c.package_master) pkg.write_package_master("body", *c.package_master);
    EXPECT_EQ(page_html_master(pkg.render(Json::object())), c.master.empty() ? scaffold : std::string(c.master))
        << c.label;
  }
}

TEST(RichpostPageHtml, TheMasterNameAndRoleFollowThePageMasterOrItsTemplate) {
  PageHtmlPackage pkg;
  pkg.write_theme_master("mint", "cover-page", "<i>cover page</i>");
  pkg.write_theme_master("mint", "ending", "<i>ending</i>");
  pkg.write_theme_master("mint", "cover", "<i>cover</i>");
  pkg.write_theme_master("mint", "body", "<i>body</i>");
  struct Case {
    Json page;
    std::string_view master;
    std::string_view role;
    std::string_view template_name;
  };
  for (const auto& c : {
           Case{Json{{"master", " Cover Page "}}, "<i>cover page</i>", "body", "text-stack"},
           Case{Json{{"master", " Cover Page "}, {"template", "cover"}}, "<i>cover page</i>", "cover", "cover"},
           Case{Json{{"master", "Ending"}, {"template", "image-focus"}}, "<i>ending</i>", "ending", "image-focus"},
           Case{Json{{"master", "封面"}, {"template", " cover "}}, "<i>cover</i>", "cover", "cover"},
           Case{Json{{"master", 3}, {"template", "Quote"}}, "<i>body</i>", "body", "text-stack"},
           Case{Json{{"template", "ending"}}, "<i>ending</i>", "ending", "ending"},
       }) {
    const std::string html = pkg.render(c.page);
    EXPECT_EQ(page_html_master(html), c.master) << c.page.dump();
    EXPECT_NE(page_html_host_tag(html).find("data-master=\"" + std::string(c.role) + "\" data-template=\"" +
                                            std::string(c.template_name) + "\""),
              std::string::npos)
        << c.page.dump() << " -> " << page_html_host_tag(html);
  }
}

TEST(RichpostPageHtml, StyleMergesTokensRoleTokensAndOverridesInNameOrder) {
  PageHtmlPackage pkg;
  pkg.tokens = Json{{"cssVars",
                     {{"--vn-b", "shared"},
                      {"--vn-a", 1.5},
                      {"--vn-keep", "kept"},
                      {"color", "red"},
                      {"--vn-font", "\"Serif\", serif"},
                      // Not a font list: dropped rather than copied into the attribute.
                      {"--vn-bad-font", "\"Serif\" & <x>"}}},
                    {"roleCssVars",
                     {{"body", {{"--vn-b", "role"}, {"--vn-role-only", true}}}, {"cover", {{"--vn-b", "cover"}}}}}};
  struct Case {
    Json page;
    std::string_view style;
  };
  for (const auto& c : {
           Case{Json::object(),
                "--vn-a:1.5;--vn-b:role;--vn-font:&quot;Serif&quot;, serif;--vn-keep:kept;--vn-role-only:true;"},
           Case{Json{{"template", "cover"}},
                "--vn-a:1.5;--vn-b:cover;--vn-font:&quot;Serif&quot;, serif;--vn-keep:kept;"},
           Case{Json{{"styleOverrides",
                      {{"--vn-b", " page "}, {"--vn-keep", "  "}, {"--vn-x", nullptr}, {"--vn_y", "1"}, {"--vn-0", 2}}}},
                "--vn-0:2;--vn-a:1.5;--vn-b:page;--vn-font:&quot;Serif&quot;, serif;--vn-keep:kept;"
                "--vn-role-only:true;"},
           Case{Json{{"styleOverrides", Json::array({"--vn-b"})}},
                "--vn-a:1.5;--vn-b:role;--vn-font:&quot;Serif&quot;, serif;--vn-keep:kept;--vn-role-only:true;"},
       }) {
    EXPECT_NE(page_html_host_tag(pkg.render(c.page)).find(" style=\"" + std::string(c.style) + "\">"),
              std::string::npos)
        << c.page.dump() << " -> " << page_html_host_tag(pkg.render(c.page));
  }
  pkg.tokens = Json{{"cssVars", "not an object"}, {"roleCssVars", {{"body", Json::array()}}}};
  EXPECT_NE(page_html_host_tag(pkg.render(Json::object())).find(" style=\"\">"), std::string::npos);
}

TEST(RichpostPageHtml, ZonesFillWithImagesThenBlocksAndFragmentsInTheirOrder) {
  PageHtmlPackage pkg;
  pkg.write_package_master(
      "body", "<t>{{zone:title}}</t><b>{{zone:body}}</b><c>{{zone:body}}</c><q>{{zone:quote}}</q><n>{{zone:nope}}</n>"
              "<f>{{zone:footer}}</f>");
  pkg.add_block("h1_001", "heading", "Trip", 1);
  pkg.add_block("p_001", "paragraph", "Alpha");
  pkg.add_block("p_002", "paragraph", "Beta");
  pkg.assets["a1"] = PackageBoundAsset{"a1", "A \"pic\" & more", "file:///x/a%20b.png?x=1&y=2", "cover"};
  pkg.assets["a2"] = PackageBoundAsset{"a2", "", "file:///x/c.png", "image"};

  const std::string title_html = R"(<section class="vn-block vn-heading vn-heading-level-1"><h1>Trip</h1></section>)";
  const std::string alpha = R"(<section class="vn-block vn-paragraph"><p>Alpha</p></section>)";
  const std::string gamma = R"(<section class="vn-block vn-paragraph"><p>Gam</p></section>)";
  const std::string sub = R"(<section class="vn-block vn-heading vn-heading-level-6"><h6>Sub</h6></section>)";
  const std::string images =
      R"(<figure class="page-asset" data-asset-id="a1"><img src="file:///x/a%20b.png?x=1&amp;y=2" alt="A &quot;pic&quot; &amp; more" loading="lazy" /></figure>)"
      R"(<figure class="page-asset" data-asset-id="a2"><img src="file:///x/c.png" alt="" loading="lazy" /></figure>)";

  Json page = Json{{"zones",
                    {{"title", {{"blockIds", {"h1_001"}}}},
                     {"body",
                      {{"assetIds", {"a1", 5, "missing", "a2"}},
                       {"blockIds", {"p_001", "zz", 3}},
                       {"fragments",
                        {Json{{"text", "Gam"}, {"continuedFromPrevious", false}},
                         Json{{"kind", "heading"}, {"level", 9}, {"text", "Sub"}},
                         Json{{"text", 4}},
                         "loose"}}}},
                     {"quote", {{"blockIds", {"p_002"}}}},
                     {"footer", "not an object"}}}};
  const std::string body = images + alpha + gamma + sub;
  EXPECT_EQ(page_html_master(pkg.render(page)),
            "<t>" + title_html + "</t><b>" + body + "</b><c>" + body +
                R"(</c><q><section class="vn-block vn-paragraph"><p>Beta</p></section></q><n>{{zone:nope}}</n><f></f>)");

  // A fragment carried over from the previous page stands before the whole blocks.
  page["zones"]["body"]["fragments"][1]["continuedFromPrevious"] = true;
  const std::string carried = images + gamma + sub + alpha;
  EXPECT_NE(page_html_master(pkg.render(page)).find("<b>" + carried + "</b><c>" + carried + "</c>"),
            std::string::npos);
}

TEST(RichpostPageHtml, FragmentLevelsPassOnlyWholeNumbersBelow256) {
  PageHtmlPackage pkg;
  pkg.write_package_master("body", "{{zone:body}}");
  struct Case {
    Json level;
    int shown;
  };
  for (const auto& c : {Case{3, 3}, Case{9, 6}, Case{0, 1}, Case{-1, 2}, Case{2.5, 2}, Case{300, 2}, Case{"3", 2},
                        Case{nullptr, 2}}) {
    const Json page = {{"zones", {{"body", {{"fragments", {Json{{"kind", "heading"}, {"level", c.level}, {"text", "S"}}}}}}}}};
    const std::string digit = std::to_string(c.shown);
    EXPECT_EQ(page_html_master(pkg.render(page)), "<section class=\"vn-block vn-heading vn-heading-level-" + digit +
                                                      "\"><h" + digit + ">S</h" + digit + "></section>")
        << c.level.dump();
  }
}

}  // namespace
}  // namespace vantor::manuscripts
