/*
 * Checks how a wander item is turned into prompt text: its root path is found in the metadata,
 * files under that root are chosen and read, and their text is cleaned, shortened and set out as
 * numbered blocks. The tests write real files into a temporary home, because the result depends on
 * what exists on disk and where links lead. The last test covers the boundary: text from outside
 * the workspace or the item's folder must not appear in a block.
 */
#include "wander/materials.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace vantor::wander {
namespace {

void write_file(const fs::path& path, std::string_view text) {
  // An output stream does not create folders, so the parents must exist first. Binary mode keeps
  // "\r\n" as written on every platform, which the line ending cases rely on.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Json folder_item(const fs::path& root, Json meta = Json::object()) {
  // folderPath is set last, so it replaces any value the caller put in meta while the other keys
  // survive.
  meta["folderPath"] = root.string();
  return Json{{"id", "i"}, {"title", "T"}, {"type", "note"}, {"meta", std::move(meta)}};
}

TEST(WanderMaterialText, NormalisesLinesAndCutsByCharacters) {
  // "\r\n", a lone "\r" and "\n" all end a line; each line is trimmed and empty ones are dropped.
  EXPECT_EQ(normalize_wander_bundle_text("a\r\n\r\n  b  \rc\n", 100), "a\nb\nc");
  // The ellipsis counts towards the limit: eight characters cut to 5 become four plus "…", while a
  // text of exactly 5 stays whole.
  EXPECT_EQ(normalize_wander_bundle_text("abcdefgh", 5), "abcd…");
  EXPECT_EQ(normalize_wander_bundle_text("abcde", 5), "abcde");
  EXPECT_TRUE(has_allowed_wander_text_extension("x/NOTE.MD"));
  EXPECT_FALSE(has_allowed_wander_text_extension("x/a.pdf"));
  EXPECT_FALSE(has_allowed_wander_text_extension("x/README"));
  // A name that is only a dot and letters has no extension under std::filesystem rules, so ".md"
  // is refused like README.
  EXPECT_FALSE(has_allowed_wander_text_extension("x/.md"));
}

TEST(WanderMaterialText, RootFallbacksAndMetaAndVisualSummaries) {
  // A materialRef without a path is passed over in favour of filePath.
  EXPECT_EQ(resolve_wander_item_root(Json{{"meta", {{"materialRef", {{"x", 1}}}, {"filePath", "/f"}}}}), "/f");
  // An empty folderPath inside materialRef still counts as the answer and ends the search, so "/d"
  // is not used. The empty string differs from nullopt, which means that no root was found.
  EXPECT_EQ(resolve_wander_item_root(Json{{"meta", {{"materialRef", {{"folderPath", ""}}}, {"folderPath", "/d"}}}}), "");
  EXPECT_EQ(resolve_wander_item_root(Json{{"meta", "x"}}), std::nullopt);

  testing::TempHome home;
  write_file(home.root() / "m1.json", R"({"stats":{"likes":3}})");
  EXPECT_EQ(summarize_wander_meta_file(home.root() / "m1.json", 900), "stats: {\"likes\":3}");
  write_file(home.root() / "m2.json", R"({"title":"  ","stats":null})");
  // A blank title and a null value leave nothing to print, which gives nullopt rather than an
  // empty summary. A file whose top level is an array does the same.
  EXPECT_EQ(summarize_wander_meta_file(home.root() / "m2.json", 900), std::nullopt);
  write_file(home.root() / "m3.json", R"([1])");
  EXPECT_EQ(summarize_wander_meta_file(home.root() / "m3.json", 900), std::nullopt);

  Json blocks = Json::array();
  // Block 1 is blank and skipped, but numbering follows the position in the list, so [3] comes
  // straight after [1]. The output ends at [6], leaving out the last two blocks. A fractional page
  // is not printed, and a block without a path is shown as "image".
  for (int i = 0; i < 8; ++i) blocks.push_back(Json{{"text", i == 1 ? " " : "t" + std::to_string(i)}, {"path", "p"}});
  blocks[0] = Json{{"text", "first"}, {"page", 2.5}, {"blockId", " b "}};
  blocks[2]["page"] = 4;
  auto lines = format_wander_visual_blocks_for_prompt(Json{{"meta", {{"wanderVisualBlocks", blocks}}}});
  EXPECT_EQ(lines, "- 图片文字摘录:\n  [1] image blockId=b: first\n  [3] p page=4: t2\n  [4] p: t3\n  [5] p: t4\n  [6] p: t5");
}

TEST(WanderMaterialBundle, LinesForMissingRootsFilesAndFolders) {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  EXPECT_EQ(wander_material_block(Json{{"title", "  T  "}}, 1, workspace),
            "素材 1 | 标题: T\n- 类型: note\n- sourceType: \n- 宿主预读: 未定位到素材根路径。");
  // The guide entry keeps the blanks around the title, while the material block above trims them.
  EXPECT_EQ(wander_guide_entry(Json{{"title", "  T  "}}, 1),
            "素材 1 | 标题:   T  \n- 仅在 bundle 不足时再补读\n- workspace 路径: ");

  std::string missing = (workspace / "gone").string();
  EXPECT_EQ(wander_material_block(folder_item(workspace / "gone"), 2, workspace),
            "素材 2 | 标题: T\n- 类型: note\n- sourceType: \n- 宿主预读: 素材路径不存在 (" + missing + ")");

  write_file(workspace / "notes.txt", "a\r\n\r\n  b  ");
  // The 300 characters are cut to 260 in the summary line: 259 plus the ellipsis.
  Json file_item{{"title", "F"}, {"content", std::string(300, 'c')}, {"meta", {{"filePath", (workspace / "notes.txt").string()}}}};
  std::string file_block = wander_material_block(file_item, 1, workspace);
  EXPECT_NE(file_block.find("- 现有摘要: " + std::string(259, 'c') + "…\n"), std::string::npos);
  EXPECT_TRUE(file_block.ends_with("- 预读正文(notes.txt):\na\nb")) << file_block;

  fs::path general = workspace / "general";
  write_file(general / "B-content.txt", "upper");
  write_file(general / "a-note.md", "lower");
  write_file(general / "meta.json", R"({"title":"Meta title"})");
  EXPECT_TRUE(wander_material_block(folder_item(general), 1, workspace)
                  .ends_with("- 预读 meta.json:\ntitle: Meta title\n- 预读正文(B-content.txt):\nupper"));

  fs::path video = workspace / "video";
  write_file(video / "transcript.txt", "plain transcript");
  // The metadata names a transcript that does not exist yet, so transcript.txt is read instead.
  // Once sub/t.srt is written below, the named file takes precedence.
  write_file(video / "meta.json", R"({"transcriptFile":"sub/t.srt"})");
  Json video_item = folder_item(video);
  video_item["type"] = "video";
  EXPECT_TRUE(wander_material_block(video_item, 1, workspace).ends_with("(transcript.txt):\nplain transcript"));
  write_file(video / "sub" / "t.srt", "from srt");
  EXPECT_TRUE(wander_material_block(video_item, 1, workspace).ends_with("(t.srt):\nfrom srt"));

  Json document{{"title", "D"},
                {"meta", {{"sourceType", "document"}, {"materialRef", {{"folderPath", "  /x  "}}}}}};
  EXPECT_TRUE(wander_guide_entry(document, 3).ends_with("- workspace 路径: /x"));
}

// Items come from the request: material outside the workspace, or files that lead out
// of the item's folder, must never be read into the prompt.
TEST(WanderMaterialBundle, ReadsNothingOutsideTheWorkspaceOrTheItemFolder) {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path secret_dir = home.root() / "private";
  write_file(secret_dir / "content.md", "SECRET");
  write_file(secret_dir / "meta.json", R"({"title":"SECRET"})");
  write_file(workspace / "keep.txt", "fine");

  // The folder exists, but since it lies outside the workspace it is reported in the same words as
  // a missing path.
  std::string outside = wander_material_block(folder_item(secret_dir), 1, workspace);
  EXPECT_EQ(outside.find("SECRET"), std::string::npos);
  EXPECT_NE(outside.find("- 宿主预读: 素材路径不存在 (" + secret_dir.string() + ")"), std::string::npos);

  fs::create_directories(workspace / "items");
  // The link's own path lies inside the workspace and only its target is outside, so comparing
  // path text alone would let it through.
  fs::create_directory_symlink(secret_dir, workspace / "items" / "linked");
  EXPECT_EQ(wander_material_block(folder_item(workspace / "items" / "linked"), 1, workspace).find("SECRET"),
            std::string::npos);
  EXPECT_EQ(wander_material_block(folder_item(workspace / ".." / "private"), 1, workspace).find("SECRET"),
            std::string::npos);

  fs::path item = workspace / "items" / "doc";
  write_file(item / "other.txt", "x");
  // From ws/items/doc the three ".." steps climb to items, then ws, then the home root, so the
  // path ends at private/content.md.
  Json escaping_doc = folder_item(item, Json{{"sourceType", "document"}, {"relativePath", "../../../private/content.md"}});
  EXPECT_EQ(wander_material_block(escaping_doc, 1, workspace).find("SECRET"), std::string::npos);

  fs::path clip = workspace / "items" / "clip";
  // The transcript path is absolute. Joining an absolute path to a folder with std::filesystem
  // discards the folder, so the joined result needs a check of its own.
  write_file(clip / "meta.json", "{\"transcriptFile\":\"" + (secret_dir / "content.md").string() + "\"}");
  Json escaping_video = folder_item(clip);
  escaping_video["type"] = "video";
  EXPECT_EQ(wander_material_block(escaping_video, 1, workspace).find("SECRET"), std::string::npos);

  fs::path linked_body = workspace / "items" / "body";
  // Here the folder is real and only the files in it are links, so checking the item root does not
  // cover this case; each file must be checked as well.
  fs::create_directories(linked_body);
  fs::create_symlink(secret_dir / "content.md", linked_body / "content.md");
  fs::create_symlink(secret_dir / "meta.json", linked_body / "meta.json");
  EXPECT_EQ(wander_material_block(folder_item(linked_body), 1, workspace).find("SECRET"), std::string::npos);

  // An item that cannot be read does not stop the bundle: the next one still appears as number 2
  // after a blank line, with "Untitled" for its missing title.
  EXPECT_NE(build_wander_material_bundle({folder_item(secret_dir), Json{{"meta", {{"filePath", (workspace / "keep.txt").string()}}}}},
                                         workspace)
                .find("\n\n素材 2 | 标题: Untitled\n- 类型: note\n- sourceType: \n- 预读正文(keep.txt):\nfine"),
            std::string::npos);
}

}  // namespace
}  // namespace vantor::wander
