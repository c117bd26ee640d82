// Manuscript saves and editor history driven through the headless program with real
// files: nothing the user wrote is lost or overwritten by another package's history.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::saves_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json invoke(HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
}

// A saved text loses the white space around it, Unicode white space included, and
// nothing else, whatever character it ends in.
TEST(ManuscriptSavesHeadless, SavedTextIsTrimmedOfWhiteSpaceOnly) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  struct Case {
    std::string content;
    std::string saved;
  };
  const std::vector<Case> cases{
      {"  # 山城\n\n清晨的山路。\n\n", "# 山城\n\n清晨的山路。"},
      {"\u3000正文\u3000\n", "正文"},
      {"正文\u00a0", "正文"},
      {"\u3000\u2028 ", ""},
      {"\n\u4e2d", "\u4e2d"},
      {" 中\u3000文 ", "中\u3000文"},
      {"\t\xf0\x9f\x98\x80\r\n", "\xf0\x9f\x98\x80"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"plain text  ", "plain text"},
      {" # 正文\u3000\n", "# 正文"},
      {"x\u00a0", "x"},
      {"x\u2029\u3000 \n", "x"},
  };
  int id = 0;
  for (const auto& [content, saved] : cases) {
    SCOPED_TRACE(content);
    const std::string name = "t" + std::to_string(++id) + ".md";
    std::ofstream(manuscripts / name) << "old";
    EXPECT_TRUE(invoke(child, id, "manuscripts:save", Json{{"path", name}, {"content", content}}).contains("ok"));
    EXPECT_EQ(read_all(manuscripts / name), saved);
  }
  EXPECT_EQ(child.finish(), 0);
}

// Twelve placeholder files saved at once under the same first heading each end up under
// a name of their own, with their own text.
TEST(ManuscriptSavesHeadless, ConcurrentSavesUnderOneHeadingKeepEveryText) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  constexpr int kSaves = 12;
  HeadlessChild child(home);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string folder = "round" + std::to_string(round);
    fs::create_directories(manuscripts / folder);
    for (int n = 1; n <= kSaves; ++n) {
      std::ofstream(manuscripts / folder / ("untitled-" + std::to_string(n) + ".md")) << "old";
    }
    for (int n = 1; n <= kSaves; ++n) {
      const Json payload{{"path", folder + "/untitled-" + std::to_string(n) + ".md"},
                         {"content", "# Same\n\ntext " + std::to_string(n)}};
      child.send_line(Json{{"id", round * 100 + n},
                           {"command", "ipc_invoke"},
                           {"args", {{"channel", "manuscripts:save"}, {"payload", payload}}}}
                          .dump());
    }
    std::set<std::string> new_paths;
    int answered = 0;
    while (answered < kSaves) {
      auto message = child.read_message(30s);
      ASSERT_TRUE(message.has_value()) << "only " << answered << " answers";
      if (!message->contains("id")) continue;
      ++answered;
      ASSERT_TRUE(message->contains("ok")) << *message;
      new_paths.insert((*message)["ok"]["newPath"].get<std::string>());
    }
    EXPECT_EQ(new_paths.size(), static_cast<std::size_t>(kSaves));

    std::set<std::string> texts;
    for (const auto& entry : fs::directory_iterator(manuscripts / folder)) texts.insert(read_all(entry.path()));
    for (int n = 1; n <= kSaves; ++n) {
      EXPECT_EQ(texts.count("# Same\n\ntext " + std::to_string(n)), 1u) << "text " << n << " lost";
    }
  }
  EXPECT_EQ(child.finish(), 0);
}

// A heading longer than a file name may be still names the file, cut on a character
// boundary, and the text is saved; a second one gets the next free name.
TEST(ManuscriptSavesHeadless, AVeryLongHeadingStillSavesTheText) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  std::string heading;
  for (int i = 0; i < 100; ++i) heading += "长";  // 300 bytes
  HeadlessChild child(home);
  std::set<std::string> names;
  for (int n = 1; n <= 2; ++n) {
    const std::string content = "# " + heading + "\n\nbody " + std::to_string(n);
    const Json saved = invoke(child, n, "manuscripts:save",
                              Json{{"path", "untitled-" + std::to_string(n) + ".md"}, {"content", content}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    const std::string new_path = saved["ok"]["newPath"].get<std::string>();
    EXPECT_LE(fs::path(new_path).filename().string().size(), 255u) << new_path;
    EXPECT_TRUE(new_path.starts_with("长长长")) << new_path;
    EXPECT_EQ(read_all(manuscripts / new_path), content) << new_path;
    names.insert(new_path);
  }
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(child.finish(), 0);
}

// The paths the tree lists, folders included.
void listed_paths(const Json& nodes, std::set<std::string>& paths) {
  for (const Json& node : nodes) {
    paths.insert(node.value("path", ""));
    if (node.contains("children")) listed_paths(node["children"], paths);
  }
}

// A draft renamed after its heading, or by the user, stays in the tree the user finds it
// in, whatever dots the new name holds: the tree lists manuscripts by their ".md" and
// leaves out names that begin with a dot.
TEST(ManuscriptSavesHeadless, ARenamedDraftStaysInTheTree) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  fs::create_directories(manuscripts / "v1.0");
  std::ofstream(manuscripts / "chapter.md") << "# 章节";
  HeadlessChild child(home);
  int id = 0;
  struct Save {
    std::string path, content, new_path;
  };
  for (const auto& [path, content, new_path] : std::vector<Save>{
           {"untitled-1.md", "# Version 2.0 launch plan\n\n上线计划。", "Version 2.0 launch plan.md"},
           {"Untitled.md", "# .NET 8 notes\n\n笔记。", "NET 8 notes.md"},
           {"v1.0/untitled.md", "# 发布说明\n\n正文。", "v1.0/发布说明.md"},
       }) {
    const Json saved = invoke(child, ++id, "manuscripts:save", Json{{"path", path}, {"content", content}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    EXPECT_EQ(saved["ok"]["newPath"], new_path) << path;
    EXPECT_EQ(read_all(manuscripts / new_path), content) << new_path;
  }
  const Json renamed = invoke(child, ++id, "manuscripts:rename", Json{{"oldPath", "chapter.md"}, {"newName", "Chapter 1.5"}});
  ASSERT_TRUE(renamed.contains("ok")) << renamed;
  EXPECT_EQ(renamed["ok"]["newPath"], "Chapter 1.5.md");
  // A name the tree would leave out is refused, and nothing is made or moved.
  const Json hidden = invoke(child, ++id, "manuscripts:rename", Json{{"oldPath", "Chapter 1.5.md"}, {"newName", ".draft"}});
  EXPECT_EQ(hidden["ok"]["error"], "名称不能以“.”开头") << hidden;
  const Json made = invoke(child, ++id, "manuscripts:create-file", Json{{"name", ".hidden"}});
  EXPECT_EQ(made["ok"]["error"], "名称不能以“.”开头") << made;

  const Json listed = invoke(child, ++id, "manuscripts:list", Json::object());
  ASSERT_TRUE(listed["ok"].is_array()) << listed;
  std::set<std::string> paths;
  listed_paths(listed["ok"], paths);
  for (const std::string path : {"Version 2.0 launch plan.md", "NET 8 notes.md", "v1.0/发布说明.md", "Chapter 1.5.md"}) {
    EXPECT_TRUE(paths.contains(path)) << path << " missing from " << listed;
  }
  EXPECT_FALSE(fs::exists(manuscripts / ".draft.md"));
  EXPECT_FALSE(fs::exists(manuscripts / ".hidden.md"));
  EXPECT_EQ(child.finish(), 0);
}

// A post's text for each platform is kept apart by the platform's name, Chinese names
// included: two platforms never share one file.
TEST(ManuscriptSavesHeadless, EachPlatformKeepsItsOwnVersionOfAPost) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  int id = 0;
  ASSERT_TRUE(invoke(child, ++id, "manuscripts:create-file", Json{{"kind", "post"}, {"name", "p"}}).contains("ok"));
  const std::vector<std::pair<std::string, std::string>> versions{
      {"小红书", "小红书的版本"}, {"小红书 v2", "小红书第二版"}, {"抖音 v2", "抖音第二版"}};
  for (const auto& [platform, text] : versions) {
    const Json saved = invoke(child, ++id, "manuscripts:save-post-variant",
                              Json{{"filePath", "p"}, {"platform", platform}, {"content", text}});
    ASSERT_TRUE(saved.contains("ok") && saved["ok"].value("success", false)) << platform << ": " << saved;
  }
  for (const auto& [platform, text] : versions) {
    const Json read = invoke(child, ++id, "manuscripts:read-post-variant", Json{{"filePath", "p"}, {"platform", platform}});
    EXPECT_EQ(read["ok"].value("content", ""), text) << platform << ": " << read;
  }
  EXPECT_EQ(child.finish(), 0);
}

// Undo history belongs to the package it was made in: a package deleted and created
// again under its name starts without history, and a moved package takes its history
// along instead of leaving it to whatever is created at the old place.
TEST(ManuscriptSavesHeadless, EditorHistoryFollowsThePackageNotItsOldPath) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  int id = 0;
  const auto call = [&](const std::string& channel, const Json& payload) {
    return invoke(child, ++id, channel, payload);
  };
  const auto edit = [&](const std::string& path, const std::string& marker) {
    const Json current = call("manuscripts:get-editor-project", Json{{"filePath", path}});
    Json project = current["ok"]["project"];
    project["marker"] = marker;
    const Json saved = call("manuscripts:save-editor-project", Json{{"filePath", path}, {"project", project}});
    EXPECT_TRUE(saved.contains("ok")) << saved;
  };

  ASSERT_TRUE(call("manuscripts:create-file", Json{{"name", "p1"}, {"kind", "video"}}).contains("ok"));
  edit("p1", "old package edit 1");
  edit("p1", "old package edit 2");
  ASSERT_TRUE(call("manuscripts:delete", Json("p1")).contains("ok"));
  ASSERT_TRUE(call("manuscripts:create-file", Json{{"name", "p1"}, {"kind", "video"}}).contains("ok"));
  edit("p1", "new package");
  call("manuscripts:undo-editor-project", Json{{"filePath", "p1"}});
  call("manuscripts:undo-editor-project", Json{{"filePath", "p1"}});
  EXPECT_EQ(read_all(manuscripts / "p1" / "editor.project.json").find("old package"), std::string::npos);
  const Json nothing = call("manuscripts:undo-editor-project", Json{{"filePath", "p1"}});
  EXPECT_EQ(nothing["ok"]["error"], "Nothing to undo") << nothing;

  ASSERT_TRUE(call("manuscripts:create-folder", Json{{"name", "a"}}).contains("ok"));
  ASSERT_TRUE(call("manuscripts:create-file", Json{{"parentPath", "a"}, {"name", "p2"}, {"kind", "video"}}).contains("ok"));
  edit("a/p2", "moved edit 1");
  edit("a/p2", "moved edit 2");
  ASSERT_TRUE(call("manuscripts:move", Json{{"sourcePath", "a/p2"}, {"targetDir", ""}}).contains("ok"));
  ASSERT_TRUE(call("manuscripts:create-file", Json{{"parentPath", "a"}, {"name", "p2"}, {"kind", "video"}}).contains("ok"));
  const Json fresh = call("manuscripts:undo-editor-project", Json{{"filePath", "a/p2"}});
  EXPECT_EQ(fresh["ok"]["error"], "Nothing to undo") << fresh;
  EXPECT_EQ(read_all(manuscripts / "a" / "p2" / "editor.project.json").find("moved edit"), std::string::npos);

  const Json undone = call("manuscripts:undo-editor-project", Json{{"filePath", "p2"}});
  EXPECT_EQ(undone["ok"]["success"], true) << undone;
  const std::string restored = read_all(manuscripts / "p2" / "editor.project.json");
  EXPECT_NE(restored.find("moved edit 1"), std::string::npos) << restored;

  // A renamed folder takes the history of the packages inside it along too.
  ASSERT_TRUE(call("manuscripts:rename", Json{{"oldPath", "a"}, {"newName", "b"}}).contains("ok"));
  edit("b/p2", "renamed edit");
  ASSERT_TRUE(call("manuscripts:rename", Json{{"oldPath", "b"}, {"newName", "c"}}).contains("ok"));
  const Json after_rename = call("manuscripts:undo-editor-project", Json{{"filePath", "c/p2"}});
  EXPECT_EQ(after_rename["ok"]["success"], true) << after_rename;
  EXPECT_EQ(child.finish(), 0);
}

// The editor saves a manuscript that another program removed after it was opened. A
// Markdown file is written again where it was; a package is not turned into a plain file
// under its folder's name, which the tree would never list: the save is refused in the
// user's words and nothing is written. A save that asks for a package still makes one.
TEST(ManuscriptSavesHeadless, ASaveOfARemovedPackageIsRefusedInsteadOfHidingTheText) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  int id = 0;
  struct Case {
    std::string kind;  // "" for a Markdown file
    std::string path;
    bool recreated;
  };
  for (const Case& item : {Case{"", "notes.md", true}, Case{"article", "Essay", false},
                           Case{"post", "Version 2.0", false}, Case{"video", "clip", false}}) {
    SCOPED_TRACE(item.path);
    Json create{{"name", item.path}, {"content", "原稿"}};
    if (!item.kind.empty()) create["kind"] = item.kind;
    ASSERT_TRUE(invoke(child, ++id, "manuscripts:create-file", create).contains("ok"));
    const std::string version = invoke(child, ++id, "manuscripts:read", item.path)["ok"].value("version", "");
    fs::remove_all(manuscripts / item.path);

    const Json saved = invoke(child, ++id, "manuscripts:save",
                              {{"path", item.path}, {"content", "一小时的新文字"}, {"baseVersion", version}});
    if (item.recreated) {
      EXPECT_TRUE(saved.contains("ok")) << saved;
      EXPECT_EQ(read_all(manuscripts / item.path), "一小时的新文字");
      continue;
    }
    ASSERT_TRUE(saved.contains("error")) << saved;
    EXPECT_NE(saved["error"].dump().find("这篇稿件已在别处删除或移走，本次保存没有写入"), std::string::npos) << saved;
    EXPECT_FALSE(fs::exists(fs::symlink_status(manuscripts / item.path))) << "a file was left under the package's name";
  }
  std::set<std::string> listed;
  listed_paths(invoke(child, ++id, "manuscripts:list", Json())["ok"], listed);
  EXPECT_EQ(listed, std::set<std::string>{"notes.md"});

  // Asking for a package where none is makes one, as before.
  const Json made = invoke(child, ++id, "manuscripts:save",
                           {{"path", "Essay"}, {"content", "新的随笔"}, {"metadata", {{"kind", "article"}}},
                            {"baseVersion", "0000"}});
  EXPECT_TRUE(made.contains("ok")) << made;
  EXPECT_EQ(read_all(manuscripts / "Essay" / "content.md"), "新的随笔");
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::manuscripts::saves_headless
