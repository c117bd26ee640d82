// Two writers on one manuscript through the headless program: a save that names the
// version it replaces is refused when the file changed since, with the other text in
// the answer, so neither writer's text is lost without a word.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::conflict_headless {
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
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

std::string version_of(const Json& answer) {
  const Json* version = answer.is_object() && answer.contains("version") ? &answer["version"] : nullptr;
  return version != nullptr && version->is_string() ? version->get<std::string>() : std::string();
}

// For a plain file and for a package's entry document: both writers load the same
// version; the first save goes through, the second (naming the old version) is refused
// with the first one's text and version and leaves the file alone; saving again over
// the version the refusal named keeps the second writer's text. A save naming no
// version replaces the file as before.
TEST(ManuscriptConflictHeadless, SecondWriterWithOldBaseIsRefusedWithTheOtherText) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  fs::create_directories(manuscripts / "notes");
  std::ofstream(manuscripts / "notes" / "shared.md") << "# 共享\n\n原文";
  HeadlessChild child(home);
  Json created = invoke(child, 1, "manuscripts:save",
                        {{"path", "essay"}, {"content", "# 长文\n\n原文"}, {"metadata", {{"kind", "article"}}}});
  ASSERT_EQ(created.value("success", false), true) << created;

  struct Case {
    std::string path;
    fs::path file;
  };
  const Case cases[] = {{"notes/shared.md", manuscripts / "notes" / "shared.md"},
                        {"essay", manuscripts / "essay" / "content.md"}};
  int id = 10;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.path);
    const Json first_load = invoke(child, ++id, "manuscripts:read", item.path);
    const Json second_load = invoke(child, ++id, "manuscripts:read", item.path);
    const std::string base = version_of(first_load);
    ASSERT_FALSE(base.empty()) << "the load names no version: " << first_load;
    EXPECT_EQ(version_of(second_load), base);

    const std::string first_text = "# 共享\n\n第一位作者的改动";
    const Json first = invoke(child, ++id, "manuscripts:save",
                              {{"path", item.path}, {"content", first_text}, {"baseVersion", base}});
    ASSERT_EQ(first.value("success", false), true) << first;
    const std::string after_first = version_of(first);
    EXPECT_FALSE(after_first.empty());
    EXPECT_NE(after_first, base);
    EXPECT_EQ(after_first, version_of(invoke(child, ++id, "manuscripts:read", item.path)));

    const std::string second_text = "# 共享\n\n第二位作者的改动";
    const Json second = invoke(child, ++id, "manuscripts:save",
                               {{"path", item.path}, {"content", second_text}, {"baseVersion", base}});
    EXPECT_EQ(second.value("success", true), false) << second;
    EXPECT_EQ(second.value("reason", ""), "conflict") << second;
    EXPECT_FALSE(second.value("error", "").empty());
    EXPECT_EQ(second.value("currentContent", ""), first_text);
    EXPECT_EQ(second.value("currentVersion", ""), after_first);
    EXPECT_EQ(read_all(item.file), first_text) << "the refused save changed the file";

    // The second writer keeps their text, now over the version they were shown.
    const Json kept = invoke(child, ++id, "manuscripts:save",
                             {{"path", item.path}, {"content", second_text}, {"baseVersion", after_first}});
    ASSERT_EQ(kept.value("success", false), true) << kept;
    EXPECT_EQ(read_all(item.file), second_text);

    // A caller that names no version replaces the file as it always did.
    const Json unversioned = invoke(child, ++id, "manuscripts:save", {{"path", item.path}, {"content", "无版本"}});
    EXPECT_EQ(unversioned.value("success", false), true) << unversioned;
    EXPECT_EQ(read_all(item.file), "无版本");
  }
  EXPECT_EQ(child.finish(30s), 0);
}

// A post's text for one platform: a save naming the version it was read as is refused
// once another writer saved that platform's text, with their text, and goes through
// over the version the refusal named.
TEST(ManuscriptConflictHeadless, PlatformTextSavedElsewhereIsNotOverwritten) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  const Json created = invoke(child, 1, "manuscripts:save",
                              {{"path", "trip"}, {"content", "# 旅行\n\n正文"}, {"metadata", {{"kind", "post"}}}});
  ASSERT_EQ(created.value("success", false), true) << created;
  const Json variant{{"filePath", "trip"}, {"platform", "xiaohongshu"}};
  const std::string base = version_of(invoke(child, 2, "manuscripts:read-post-variant", variant));
  ASSERT_FALSE(base.empty());

  Json first = variant;
  first["content"] = "第一位作者的平台文案";
  first["baseVersion"] = base;
  const Json saved = invoke(child, 3, "manuscripts:save-post-variant", first);
  ASSERT_EQ(saved.value("success", false), true) << saved;

  Json second = variant;
  second["content"] = "第二位作者的平台文案";
  second["baseVersion"] = base;
  const Json refused = invoke(child, 4, "manuscripts:save-post-variant", second);
  EXPECT_EQ(refused.value("success", true), false) << refused;
  EXPECT_EQ(refused.value("reason", ""), "conflict");
  EXPECT_EQ(refused.value("currentContent", ""), "第一位作者的平台文案");
  EXPECT_EQ(refused.value("currentVersion", ""), version_of(saved));
  const fs::path file = manuscripts / "trip" / "variants" / "xiaohongshu.md";
  EXPECT_EQ(read_all(file), "第一位作者的平台文案");

  second["baseVersion"] = refused.value("currentVersion", "");
  const Json kept = invoke(child, 5, "manuscripts:save-post-variant", second);
  EXPECT_EQ(kept.value("success", false), true) << kept;
  EXPECT_EQ(read_all(file), "第二位作者的平台文案");
  EXPECT_EQ(child.finish(30s), 0);
}

// A rich post's pages as the user arranged them: applying a plan over the version of the
// plan file it was made from is refused once the plan was written since, with that plan.
TEST(ManuscriptConflictHeadless, PagePlanWrittenElsewhereIsNotReplaced) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  const Json created = invoke(child, 1, "manuscripts:save",
                              {{"path", "trip"},
                               {"content", "# 旅行\n\n第一段。\n\n第二段。\n\n第三段。"},
                               {"metadata", {{"kind", "post"}}}});
  ASSERT_EQ(created.value("success", false), true) << created;
  const fs::path plan_file = manuscripts / "trip" / "richpost-page-plan.json";
  const std::string base = version_of(invoke(child, 2, "manuscripts:read", plan_file.string()));
  ASSERT_FALSE(base.empty());
  std::vector<std::string> blocks;
  for (const Json& page : Json::parse(read_all(plan_file)).value("pages", Json::array())) {
    for (const Json& id : page.value("blockIds", Json::array())) blocks.push_back(id.get<std::string>());
  }
  ASSERT_GE(blocks.size(), 2u);

  // One window puts every block on one page.
  const Json one_page{{"pages", Json::array({{{"template", "text-stack"}, {"blockIds", blocks}}})}};
  const Json applied =
      invoke(child, 3, "manuscripts:apply-richpost-page-plan", {{"filePath", "trip"}, {"plan", one_page}, {"baseVersion", base}});
  ASSERT_EQ(applied.value("success", false), true) << applied;
  const std::string after = read_all(plan_file);

  // The other, still on the first plan, splits off the first block.
  Json split{{"pages", Json::array()}};
  split["pages"].push_back({{"template", "text-stack"}, {"blockIds", Json::array({blocks.front()})}});
  split["pages"].push_back(
      {{"template", "text-stack"}, {"blockIds", std::vector<std::string>(blocks.begin() + 1, blocks.end())}});
  const Json refused =
      invoke(child, 4, "manuscripts:apply-richpost-page-plan", {{"filePath", "trip"}, {"plan", split}, {"baseVersion", base}});
  EXPECT_EQ(refused.value("success", true), false) << refused;
  EXPECT_EQ(refused.value("reason", ""), "conflict");
  EXPECT_EQ(refused.value("currentContent", ""), after);
  EXPECT_EQ(refused.value("currentVersion", ""), applied.value("planVersion", ""));
  EXPECT_EQ(read_all(plan_file), after) << "the refused plan was written";

  const Json kept = invoke(child, 5, "manuscripts:apply-richpost-page-plan",
                           {{"filePath", "trip"}, {"plan", split}, {"baseVersion", refused.value("currentVersion", "")}});
  EXPECT_EQ(kept.value("success", false), true) << kept;
  EXPECT_NE(read_all(plan_file), after);
  EXPECT_EQ(child.finish(30s), 0);
}

// A video package's editor project as two windows edit it: a save naming the version
// its project was loaded as is refused once the project changed since, by the other
// window's save or by a marker added there, with the stored project and its version; the
// refused save leaves the file alone, and a save over the version the refusal named goes
// through. A save naming no version replaces the project as before.
TEST(ManuscriptConflictHeadless, EditorProjectChangedElsewhereIsNotReplaced) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  const Json created = invoke(child, 1, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "短片"}});
  ASSERT_TRUE(created.contains("path")) << created;
  const fs::path file = manuscripts / "clip" / "editor.project.json";
  int id = 10;
  const auto load = [&] { return invoke(child, ++id, "manuscripts:get-editor-project", {{"filePath", "clip"}}); };
  const auto save = [&](Json project, const std::string& base) {
    Json payload{{"filePath", "clip"}, {"project", std::move(project)}};
    if (!base.empty()) payload["baseVersion"] = base;
    return invoke(child, ++id, "manuscripts:save-editor-project", payload);
  };
  const auto titled = [](Json project, const std::string& title) {
    project["title"] = title;
    return project;
  };

  struct Case {
    std::string name;
    std::function<void(const Json& loaded, const std::string& base)> other_writer;
  };
  const std::vector<Case> cases = {
      {"the other window saved",
       [&](const Json& loaded, const std::string& base) {
         const Json saved = save(titled(loaded, "另一个窗口的标题"), base);
         ASSERT_EQ(saved.value("success", false), true) << saved;
         EXPECT_EQ(version_of(saved), version_of(load()));
       }},
      {"the other window added a marker",
       [&](const Json&, const std::string&) {
         const Json added = invoke(child, ++id, "manuscripts:add-editor-project-marker",
                                   {{"filePath", "clip"}, {"frame", 30}, {"label", "另一个窗口的标记"}});
         ASSERT_EQ(added.value("success", false), true) << added;
       }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const Json loaded = load();
    const std::string base = version_of(loaded);
    ASSERT_FALSE(base.empty()) << "the load names no version: " << loaded;
    ASSERT_TRUE(loaded["project"].is_object());
    const std::string before = read_all(file);
    item.other_writer(loaded["project"], base);
    const std::string stored = read_all(file);
    ASSERT_NE(stored, before);

    const Json mine = titled(loaded["project"], "这个窗口的标题");
    const Json refused = save(mine, base);
    EXPECT_EQ(refused.value("success", true), false) << refused;
    EXPECT_EQ(refused.value("reason", ""), "conflict") << refused;
    EXPECT_FALSE(refused.value("error", "").empty());
    EXPECT_EQ(refused.value("currentContent", ""), stored);
    EXPECT_EQ(refused.value("currentVersion", ""), version_of(load()));
    EXPECT_EQ(read_all(file), stored) << "the refused save changed the file";

    const Json kept = save(mine, refused.value("currentVersion", ""));
    ASSERT_EQ(kept.value("success", false), true) << kept;
    EXPECT_EQ(Json::parse(read_all(file)).value("title", ""), "这个窗口的标题");
    EXPECT_EQ(version_of(kept), version_of(load()));
  }

  const Json unversioned = save(titled(load()["project"], "无版本"), "");
  EXPECT_EQ(unversioned.value("success", false), true) << unversioned;
  EXPECT_EQ(Json::parse(read_all(file)).value("title", ""), "无版本");
  EXPECT_EQ(child.finish(30s), 0);
}

// Two windows on one video package's scene: both show the scene at one version; the
// first save goes through, the second (a patch made on the old scene) is refused with
// the first one's scene and leaves the file alone; saving again over the version the
// refusal named keeps the second window's change. A save naming no version goes
// through as before.
TEST(ManuscriptConflictHeadless, SceneChangedElsewhereIsNotReplaced) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  const Json created = invoke(child, 1, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "短片"}});
  ASSERT_TRUE(created.contains("path")) << created;
  const fs::path file = manuscripts / "clip" / "remotion.scene.json";
  int id = 10;
  const auto shown_version = [&] {
    const Json state = invoke(child, ++id, "manuscripts:get-editor-project", {{"filePath", "clip"}}).value("state", Json());
    return state.is_object() ? state.value("remotionVersion", "") : std::string();
  };
  const auto save = [&](int frames, const std::string& base) {
    Json payload{{"filePath", "clip"},
                 {"scene", {{"scenes", Json::array({Json{{"id", "scene-1"}, {"startFrame", 0},
                                                          {"durationInFrames", frames}}})}}}};
    if (!base.empty()) payload["baseVersion"] = base;
    return invoke(child, ++id, "manuscripts:save-remotion-scene", payload);
  };
  const auto stored_frames = [&] {
    const Json scene = Json::parse(read_all(file));
    return scene["scenes"][0].value("durationInFrames", 0);
  };

  const std::string base = shown_version();
  ASSERT_FALSE(base.empty()) << "the package state names no scene version";
  const Json first = save(45, base);
  ASSERT_EQ(first.value("success", false), true) << first;
  const std::string after_first = first["state"].value("remotionVersion", "");
  EXPECT_NE(after_first, base);
  EXPECT_EQ(after_first, shown_version());
  ASSERT_EQ(stored_frames(), 45);
  const std::string stored = read_all(file);

  const Json refused = save(90, base);
  EXPECT_EQ(refused.value("success", true), false) << refused;
  EXPECT_EQ(refused.value("reason", ""), "conflict") << refused;
  EXPECT_FALSE(refused.value("error", "").empty());
  EXPECT_EQ(Json::parse(refused.value("currentContent", "{}"))["scenes"][0].value("durationInFrames", 0), 45);
  EXPECT_EQ(refused.value("currentVersion", ""), after_first);
  EXPECT_EQ(read_all(file), stored) << "the refused save changed the scene";

  const Json kept = save(90, refused.value("currentVersion", ""));
  ASSERT_EQ(kept.value("success", false), true) << kept;
  EXPECT_EQ(stored_frames(), 90);
  EXPECT_EQ(kept["state"].value("remotionVersion", ""), shown_version());

  const Json unversioned = save(120, "");
  EXPECT_EQ(unversioned.value("success", false), true) << unversioned;
  EXPECT_EQ(stored_frames(), 120);
  EXPECT_EQ(child.finish(30s), 0);
}

// An agent's write proposal made from a text the user has since changed is not applied
// over the change: accepting it is refused with the current text and the proposal stays;
// accepting it over the version the refusal named applies it.
TEST(ManuscriptConflictHeadless, ProposalMadeFromAnOlderTextIsNotAppliedOverTheChange) {
  TempHome home;
  const fs::path workspace = vantor::testing::prepare_manuscripts_workspace(home);
  const fs::path file = workspace / "manuscripts" / "story.md";
  std::ofstream(file) << "# 故事\n\n用户后来改过的正文";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  Json store = Json::parse(read_all(state_file));
  store["manuscriptWriteProposals"] = Json::array({{{"id", "manuscript-proposal-1"},
                                                    {"filePath", "story.md"},
                                                    {"sessionId", nullptr},
                                                    {"toolCallId", nullptr},
                                                    {"draftType", nullptr},
                                                    {"title", nullptr},
                                                    {"metadata", nullptr},
                                                    {"baseContent", "# 故事\n\n最初的正文"},
                                                    {"proposedContent", "# 故事\n\n助手改写的正文"},
                                                    {"createdAt", "2026-01-01T00:00:00Z"},
                                                    {"updatedAt", "2026-01-01T00:00:00Z"}}});
  std::ofstream(state_file, std::ios::trunc) << store.dump();

  HeadlessChild child(home);
  const Json refused = invoke(child, 1, "manuscripts:accept-write-proposal", {{"filePath", "story.md"}});
  EXPECT_EQ(refused.value("success", true), false) << refused;
  EXPECT_EQ(refused.value("reason", ""), "conflict") << refused;
  EXPECT_EQ(refused.value("currentContent", ""), "# 故事\n\n用户后来改过的正文");
  EXPECT_EQ(read_all(file), "# 故事\n\n用户后来改过的正文");
  const Json pending = invoke(child, 2, "manuscripts:get-write-proposal", {{"filePath", "story.md"}});
  EXPECT_TRUE(pending.contains("proposal") && pending["proposal"].is_object()) << pending;

  const Json accepted = invoke(child, 3, "manuscripts:accept-write-proposal",
                               {{"filePath", "story.md"}, {"baseVersion", refused.value("currentVersion", "")}});
  EXPECT_EQ(accepted.value("success", false), true) << accepted;
  EXPECT_EQ(read_all(file), "# 故事\n\n助手改写的正文");
  EXPECT_EQ(child.finish(30s), 0);
}

// A manuscript in a legacy encoding (here GBK, as Windows editors wrote it) loads as
// empty text. A save made over that empty text is refused as a conflict, with the shape
// of every conflict and a message saying why, and again when retried over the version
// the refusal named: the words the editor never showed stay on disk. An empty file is
// no such case and saves as usual.
TEST(ManuscriptConflictHeadless, ASaveNeverReplacesTextTheEditorCouldNotShow) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  const std::string gbk = "# \xd6\xd0\xce\xc4\xb5\xc4\xbe\xc9\xb8\xe5\n\n\xd5\xfd\xce\xc4";  // "中文的旧稿", "正文"
  HeadlessChild child(home);
  ASSERT_TRUE(child.request(1, "ipc_invoke",
                            Json{{"channel", "manuscripts:create-file"},
                                 {"payload", {{"name", "Essay"}, {"kind", "article"}, {"content", "x"}}}},
                            30s)
                  .contains("ok"));
  struct Case {
    std::string path;
    fs::path file;
    std::string bytes;
    bool saved;
  };
  int id = 10;
  for (const Case& item : {Case{"旧稿.md", manuscripts / "旧稿.md", gbk, false},
                           Case{"Essay", manuscripts / "Essay" / "content.md", gbk, false},
                           Case{"empty.md", manuscripts / "empty.md", "", true}}) {
    SCOPED_TRACE(item.path);
    std::ofstream(item.file, std::ios::binary | std::ios::trunc) << item.bytes;
    const Json loaded = invoke(child, ++id, "manuscripts:read", item.path);
    EXPECT_EQ(loaded.value("content", "?"), "");
    std::string base = version_of(loaded);
    const Json saved =
        invoke(child, ++id, "manuscripts:save", {{"path", item.path}, {"content", "新的一行"}, {"baseVersion", base}});
    if (item.saved) {
      EXPECT_EQ(saved.value("success", false), true) << saved;
      EXPECT_EQ(read_all(item.file), "新的一行");
      continue;
    }
    EXPECT_EQ(saved.value("success", true), false) << saved;
    EXPECT_EQ(saved.value("reason", ""), "conflict") << saved;
    EXPECT_EQ(saved.value("error", ""),
              "这篇稿件无法作为 UTF-8 文本读取，编辑器没有显示原文；为免覆盖原文，本次保存没有写入");
    EXPECT_EQ(saved.value("currentContent", "?"), "");
    const Json retried = invoke(child, ++id, "manuscripts:save",
                                {{"path", item.path}, {"content", "新的一行"},
                                 {"baseVersion", saved.value("currentVersion", "")}});
    EXPECT_EQ(retried.value("success", true), false) << retried;
    EXPECT_EQ(read_all(item.file), item.bytes) << "the original text was replaced";
  }
  EXPECT_EQ(child.finish(30s), 0);
}

// The program started with a second writer (see support/preload/second_writer.cpp) that
// replaces `target` with the text of `text_file` right after the program's own write of
// it, once for each time the test creates `text_file`.
std::unique_ptr<HeadlessChild> child_with_second_writer(const TempHome& home, const fs::path& target,
                                                        const fs::path& text_file) {
  ::setenv("LD_PRELOAD", vantor::testing::second_writer_preload_path(), 1);
  ::setenv("VANTOR_SECOND_WRITER_TARGET", target.c_str(), 1);
  ::setenv("VANTOR_SECOND_WRITER_TEXT", text_file.c_str(), 1);
  auto child = std::make_unique<HeadlessChild>(home);
  for (const char* name : {"LD_PRELOAD", "VANTOR_SECOND_WRITER_TARGET", "VANTOR_SECOND_WRITER_TEXT"}) ::unsetenv(name);
  return child;
}

// Another program changes the manuscript the instant a save has written it, before the
// save answers. The version the save answers names the text it wrote, so the editor's
// next save meets the other program's text as a conflict instead of overwriting it
// unseen: for a plain file, an article's and a rich post's entry document, and a video
// timeline.
TEST(ManuscriptConflictHeadless, AChangeLandingRightAfterASaveIsNotOverwrittenByTheNextOne) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  const fs::path text_file = home.root() / "second-writer.txt";
  struct Case {
    std::string name;
    std::string kind;  // "" for a plain file
    std::string path;
    fs::path file;
  };
  const std::vector<Case> cases = {
      {"plain file", "", "notes.md", manuscripts / "notes.md"},
      {"article", "article", "Essay", manuscripts / "Essay" / "content.md"},
      {"rich post", "post", "Post", manuscripts / "Post" / "content.md"},
      {"video timeline", "video", "clip", manuscripts / "clip" / "editor.project.json"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    auto child = child_with_second_writer(home, item.file, text_file);
    int id = 0;
    Json create{{"name", item.path}, {"content", "原稿"}};
    if (!item.kind.empty()) create["kind"] = item.kind;
    ASSERT_EQ(invoke(*child, ++id, "manuscripts:create-file", create).value("success", false), true);

    const bool timeline = item.kind == "video";
    Json loaded = timeline ? invoke(*child, ++id, "manuscripts:get-editor-project", {{"filePath", item.path}})
                           : invoke(*child, ++id, "manuscripts:read", item.path);
    const auto save = [&](const std::string& text, const std::string& base) {
      if (!timeline) {
        return invoke(*child, ++id, "manuscripts:save",
                      {{"path", item.path}, {"content", text}, {"baseVersion", base}});
      }
      Json project = loaded["project"];
      project["title"] = text;
      return invoke(*child, ++id, "manuscripts:save-editor-project",
                    {{"filePath", item.path}, {"project", project}, {"baseVersion", base}});
    };
    std::string other_text = "另一位作者的文字";
    if (timeline) {
      Json other = loaded["project"];
      other["title"] = other_text;
      other_text = other.dump(2);
    }
    std::ofstream(text_file, std::ios::binary) << other_text;

    const Json saved = save("编辑器的文字", version_of(loaded));
    ASSERT_EQ(saved.value("success", false), true) << saved.value("error", "");
    ASSERT_FALSE(fs::exists(text_file)) << "the second writer did not act";
    ASSERT_EQ(read_all(item.file), other_text);

    const Json next = save("编辑器的第二稿", version_of(saved));
    EXPECT_EQ(next.value("success", true), false) << "the other writer's text was overwritten";
    EXPECT_EQ(next.value("reason", ""), "conflict");
    EXPECT_EQ(next.value("currentContent", ""), other_text);
    EXPECT_EQ(read_all(item.file), other_text);
    EXPECT_EQ(child->finish(30s), 0);
  }
}

// The first load of a timeline builds its file and writes it; another program's change
// landing right then is not what the editor was shown, so its next save, naming the
// version the load answered, meets that change as a conflict.
TEST(ManuscriptConflictHeadless, AChangeLandingWhileALoadWritesTheTimelineIsNotOverwritten) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  const fs::path file = manuscripts / "clip" / "editor.project.json";
  {
    HeadlessChild child(home);
    const Json created = invoke(child, 1, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}});
    ASSERT_EQ(created.value("success", false), true) << created;
    EXPECT_EQ(child.finish(30s), 0);
  }
  ASSERT_FALSE(fs::exists(file)) << "the timeline is written on its first load";
  const std::string other_text = Json{{"title", "另一位作者的标题"}}.dump(2);
  const fs::path text_file = home.root() / "second-writer.txt";
  std::ofstream(text_file, std::ios::binary) << other_text;

  auto child = child_with_second_writer(home, file, text_file);
  const Json loaded = invoke(*child, 1, "manuscripts:get-editor-project", {{"filePath", "clip"}});
  ASSERT_FALSE(fs::exists(text_file)) << "the second writer did not act";
  ASSERT_EQ(read_all(file), other_text);
  Json mine = loaded["project"];
  mine["title"] = "编辑器的标题";
  const Json saved = invoke(*child, 2, "manuscripts:save-editor-project",
                            {{"filePath", "clip"}, {"project", mine}, {"baseVersion", version_of(loaded)}});
  EXPECT_EQ(saved.value("success", true), false) << "the other writer's change was overwritten";
  EXPECT_EQ(saved.value("reason", ""), "conflict");
  EXPECT_EQ(read_all(file), other_text);
  EXPECT_EQ(child->finish(30s), 0);
}

}  // namespace
}  // namespace vantor::manuscripts::conflict_headless
