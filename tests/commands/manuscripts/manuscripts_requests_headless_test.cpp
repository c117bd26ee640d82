// The manuscripts channels read each request once, driven through the headless program
// with real files: a call as the front end makes it answers as before; a value of a kind
// its key does not take is missing (a body that would replace the user's own is refused
// naming it instead), and a call refused either way changes nothing on disk.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

class ManuscriptsRequests : public ::testing::Test {
 protected:
  ManuscriptsRequests() : workspace_(vantor::testing::prepare_manuscripts_workspace(home_)), child_(home_) {}

  Json invoke(const std::string& channel, const Json& payload) {
    return child_.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }
  Json ok(const std::string& channel, const Json& payload) {
    Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok")) << channel << " " << payload << " -> " << answer;
    return answer.value("ok", Json());
  }
  fs::path manuscripts() const { return workspace_ / "manuscripts"; }
  std::string read(const std::string& relative) const {
    std::ifstream in(manuscripts() / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempHome home_;
  fs::path workspace_;
  HeadlessChild child_;
  int id_ = 0;
};

TEST_F(ManuscriptsRequests, FrontEndCallsAnswerAsBefore) {
  EXPECT_EQ(ok("manuscripts:create-folder", {{"parentPath", ""}, {"name", "notes"}}),
            (Json{{"path", "notes"}, {"success", true}}));
  EXPECT_EQ(ok("manuscripts:create-file", {{"parentPath", "notes"}, {"name", "a"}, {"content", ""}}),
            (Json{{"path", "notes/a.md"}, {"success", true}}));
  const Json opened = ok("manuscripts:read", "notes/a.md");
  EXPECT_EQ(opened.value("content", Json()), "");
  ASSERT_TRUE(opened.value("version", Json()).is_string()) << opened;

  // The editor's save names the version it replaces and the metadata it keeps.
  const Json saved = ok("manuscripts:save", {{"path", "notes/a.md"},
                                             {"content", "  # 山城\n\n清晨。\n"},
                                             {"metadata", {{"title", "山城"}}},
                                             {"baseVersion", opened["version"]}});
  EXPECT_EQ(saved.value("success", Json()), true) << saved;
  EXPECT_EQ(read("notes/a.md").find("# 山城\n\n清晨。"), 0U) << read("notes/a.md");
  // A save on the version it replaced is refused as a conflict, and writes nothing.
  const Json stale = ok("manuscripts:save", {{"path", "notes/a.md"}, {"content", "lost"}, {"baseVersion", opened["version"]}});
  EXPECT_EQ(stale.value("reason", Json()), "conflict") << stale;
  EXPECT_EQ(ok("manuscripts:read", " notes/a.md ").value("content", Json()), read("notes/a.md"));

  EXPECT_EQ(ok("manuscripts:rename", {{"oldPath", "notes/a.md"}, {"newName", "b"}}),
            (Json{{"newPath", "notes/b.md"}, {"success", true}}));
  ok("manuscripts:create-folder", {{"parentPath", ""}, {"name", "other"}});
  EXPECT_EQ(ok("manuscripts:move", {{"sourcePath", "notes/b.md"}, {"targetDir", "other"}}),
            (Json{{"newPath", "other/b.md"}, {"success", true}}));

  // The scenes of a video package: saved, read back by path or by {filePath}, their UI
  // stored.
  EXPECT_EQ(ok("manuscripts:create-file",
                {{"parentPath", ""}, {"name", "clip"}, {"content", ""}, {"kind", "video"}, {"title", "Clip"}}),
            (Json{{"path", "clip"}, {"success", true}}));
  const Json scene = ok("manuscripts:save-remotion-scene", {{"filePath", "clip"}, {"scene", {{"title", "山城"}}}});
  ASSERT_EQ(scene.value("success", Json()), true) << scene;
  const Json version = scene["state"].value("remotionVersion", Json());
  ASSERT_TRUE(version.is_string()) << scene;
  EXPECT_EQ(ok("manuscripts:save-remotion-scene",
               {{"filePath", "clip"}, {"scene", {{"title", "夜"}}}, {"baseVersion", version}})
                .value("success", Json()),
            true);
  EXPECT_EQ(ok("manuscripts:get-remotion-context", "clip").value("success", Json()), true);
  EXPECT_EQ(ok("manuscripts:get-remotion-context", {{"filePath", "clip"}}).value("success", Json()), true);
  const Json ui{{"focusedGroupId", "g"}, {"itemGroups", Json::object()}};
  ok("manuscripts:update-package-scene-ui", {{"filePath", "clip"}, {"sceneUi", ui}});
  EXPECT_EQ(Json::parse(read("clip/scene-ui.json")), ui);

  EXPECT_EQ(ok("manuscripts:delete", "other/b.md"), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(manuscripts() / "other/b.md"));
  const Json listed = ok("manuscripts:list", nullptr);
  ASSERT_TRUE(listed.is_array()) << listed;
  EXPECT_EQ(listed.size(), 3U) << listed;
}

// The post variants, write proposals, package script and video brief, as the front end,
// the editor tool and the app's command line call them.
TEST_F(ManuscriptsRequests, PackageCallsAnswerAsBefore) {
  ok("manuscripts:create-file", {{"parentPath", ""}, {"name", "post"}, {"content", "# 正文"}, {"kind", "post"}});
  EXPECT_EQ(ok("manuscripts:get-post-bindings", {{"filePath", "post"}}).value("success", Json()), true);
  EXPECT_EQ(ok("manuscripts:get-post-bindings", "post").value("success", Json()), true);
  const Json variant = ok("manuscripts:read-post-variant", {{"filePath", "post"}, {"platform", "xiaohongshu"}});
  ASSERT_TRUE(variant.value("version", Json()).is_string()) << variant;
  const Json saved = ok("manuscripts:save-post-variant", {{"filePath", "post"},
                                                          {"platform", "xiaohongshu"},
                                                          {"content", "平台文案"},
                                                          {"baseVersion", variant["version"]}});
  EXPECT_EQ(saved.value("success", Json()), true) << saved;
  EXPECT_EQ(read("post/variants/xiaohongshu.md"), "平台文案");
  const Json stale = ok("manuscripts:save-post-variant", {{"filePath", "post"},
                                                          {"platform", "xiaohongshu"},
                                                          {"content", "lost"},
                                                          {"baseVersion", variant["version"]}});
  EXPECT_EQ(stale.value("reason", Json()), "conflict") << stale;

  // The rich-post pages cut with a new scale, and the card preview the page drew.
  EXPECT_EQ(ok("manuscripts:render-richpost-pages", {{"filePath", "post"}, {"fontScale", 1.2}}).value("success", Json()),
            true);
  EXPECT_EQ(ok("manuscripts:save-richpost-card-preview", {{"filePath", "post"}, {"dataBase64", "eA=="}})
                .value("success", Json()),
            true);

  EXPECT_EQ(ok("manuscripts:get-write-proposal", {{"filePath", "post"}}),
            (Json{{"proposal", nullptr}, {"success", true}}));
  EXPECT_EQ(invoke("manuscripts:accept-write-proposal", {{"filePath", "post"}, {"baseVersion", "v"}})
                .value("error", Json()),
            "未找到待审改稿提案");
  EXPECT_EQ(ok("manuscripts:reject-write-proposal", {{"filePath", "post"}}),
            (Json{{"removed", false}, {"success", true}}));

  ok("manuscripts:create-file", {{"parentPath", ""}, {"name", "clip"}, {"content", ""}, {"kind", "video"}});
  const Json script = ok("manuscripts:update-package-script", {{"filePath", "clip"}, {"content", "镜头一"}, {"source", "ai"}});
  EXPECT_EQ(script.value("success", Json()), true) << script;
  EXPECT_EQ(ok("manuscripts:get-package-script-state", {{"filePath", "clip"}}).value("success", Json()), true);
  const Json confirmed = ok("manuscripts:confirm-package-script", {{"filePath", "clip"}});
  EXPECT_EQ(confirmed["approval"].value("status", Json()), "confirmed") << confirmed;
  const Json brief = ok("manuscripts:save-video-project-brief", {{"content", "简介"}, {"filePath", "clip"}, {"source", "user"}});
  EXPECT_EQ(brief.value("success", Json()), true) << brief;
  EXPECT_EQ(ok("manuscripts:get-video-project-state", {{"filePath", "clip"}}).value("success", Json()), true);
}

TEST_F(ManuscriptsRequests, WrongKindsAreReadAsMissingOrRefusedAndChangeNothing) {
  ok("manuscripts:create-file", {{"parentPath", "notes"}, {"name", "a"}, {"content", "# A"}});
  ok("manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "Clip"}});
  ok("manuscripts:create-file", {{"name", "post"}, {"kind", "post"}, {"content", "# 正文"}});
  // `told`: refused as the user is told, {"error", "success": false}; else an error.
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
    bool told = false;
  };
  for (const Case& c : std::vector<Case>{
           // A body that replaces the user's own is refused when it is no text, rather than
           // saved as the empty text; so are bindings that are no object.
           {"manuscripts:save", {{"path", "notes/a.md"}, {"content", 5}}, "请求参数 `content` 应为文本"},
           {"manuscripts:save-post-variant", {{"filePath", "post"}, {"platform", "x"}, {"content", 1}},
            "请求参数 `content` 应为文本"},
           {"manuscripts:update-package-script", {{"filePath", "clip"}, {"content", {"a"}}}, "请求参数 `content` 应为文本"},
           {"manuscripts:update-post-bindings", {{"filePath", "post"}, {"bindings", {1}}}, "请求参数 `bindings` 应为对象"},
           // A path that is no text is the empty path, the manuscripts folder itself.
           {"manuscripts:save", {{"path", {"notes/a.md"}}, {"content", "x"}}, "Is a directory (os error 21)"},
           {"manuscripts:save", "notes/a.md", "Is a directory (os error 21)"},
           {"manuscripts:delete", 42, "不能删除稿件根目录", true},
           {"manuscripts:delete", {{"path", "notes/a.md"}}, "不能删除稿件根目录", true},
           // Any other text or value of another kind is missing.
           {"manuscripts:rename", {{"oldPath", "notes/a.md"}, {"newName", 7}}, "缺少新名称", true},
           {"manuscripts:update-package-scene-ui", {{"filePath", 1}, {"sceneUi", Json::object()}}, "filePath is required", true},
           {"manuscripts:read-post-variant", {{"filePath", "post"}, {"platform", 2}}, "platform is required"},
           {"manuscripts:accept-write-proposal", {{"filePath", "post"}, {"proposedContentOverride", 3}},
            "未找到待审改稿提案"},
           {"manuscripts:confirm-package-script", {{"filePath", 7}}, "filePath is required", true},
           {"manuscripts:apply-richpost-page-plan", {{"filePath", "post"}, {"plan", {1}}}, "plan is required", true},
           {"manuscripts:save-richpost-card-preview", {{"filePath", "post"}, {"dataBase64", 1}}, "dataBase64 is required",
            true},
           {"manuscripts:ffmpeg-edit", {{"filePath", "clip"}, {"operations", Json::object()}}, "operations 不能为空", true},
           // The model's settings and an export's entries are read as records of their own.
           {"manuscripts:generate-remotion-scene", {{"filePath", "clip"}, {"modelConfig", "m"}},
            "请求参数 `modelConfig` 应为对象"},
           {"manuscripts:generate-remotion-scene", {{"filePath", "clip"}, {"modelConfig", {{"apiKey", 1}}}},
            "请求参数 `modelConfig.apiKey` 应为文本"},
           {"manuscripts:save-richpost-export-archive", {{"outputPath", "x.zip"}, {"entries", Json::object()}},
            "请求参数 `entries` 应为列表"},
       }) {
    const auto before = testing::folder_snapshot(manuscripts(), {.folders = true});
    const Json answer = invoke(c.channel, c.payload);
    const Json expected = c.told ? Json{{"ok", {{"error", c.error}, {"success", false}}}} : Json{{"error", c.error}};
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(answer.value(key, Json()), value) << c.channel << " " << c.payload << " -> " << answer;
    }
    EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(manuscripts(), {.folders = true})), std::vector<std::string>{}) << c.channel << " " << c.payload;
  }
}

}  // namespace
}  // namespace vantor::manuscripts::requests_headless
