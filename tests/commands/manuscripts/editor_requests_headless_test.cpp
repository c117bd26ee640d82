// The video editor's and the package timeline's channels read their requests once,
// through the real program: what the page and the editor tool send is still served; a
// value of a kind its key does not take is missing, so a call that needs it is refused
// as one without it and changes nothing on disk or in the editor's history, and one that
// does not goes on with the key's default.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

namespace vantor::manuscripts::editor_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(EditorRequestsHeadless, CallersShapesAreServedAndValuesOfAnotherKindAreMissing) {
  vantor::testing::TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto ok = [&](const std::string& channel, const Json& payload) {
    Json answer = invoke(channel, payload);
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].value("success", false)) << channel << " " << answer;
    return answer.value("ok", Json::object());
  };
  ASSERT_TRUE(invoke("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}).contains("ok"));

  // The page's shapes (ipc/video.ts, ipc/manuscripts.ts) and the editor tool's.
  const Json got = ok("manuscripts:get-editor-project", {{"filePath", "v"}});
  ASSERT_TRUE(got["project"].is_object()) << got;
  Json project = got["project"];
  project["marker"] = "saved";
  const Json saved =
      ok("manuscripts:save-editor-project", {{"filePath", "v"}, {"project", project}, {"baseVersion", got["version"]}});
  ok("manuscripts:add-editor-project-marker", {{"filePath", "v"}, {"frame", 30}, {"label", "Intro"}});
  const Json markers = ok("manuscripts:get-editor-project", "v")["project"]["markers"];
  ASSERT_EQ(markers.size(), 1U) << markers;
  const std::string marker = markers[0]["id"];
  ok("manuscripts:update-editor-project-marker", {{"filePath", "v"}, {"markerId", marker}, {"label", "Start"}});
  ok("manuscripts:undo-editor-project", {{"filePath", "v"}});
  ok("manuscripts:redo-editor-project", {{"filePath", "v"}});
  EXPECT_EQ(ok("manuscripts:get-editor-runtime-state", {{"filePath", "v"}})["state"]["canUndo"], true);
  ok("manuscripts:update-editor-runtime-state",
     {{"filePath", "v"}, {"sessionId", nullptr}, {"playheadSeconds", 1.5}, {"selectedClipId", nullptr}});
  EXPECT_EQ(ok("manuscripts:get-editor-runtime-state", "v")["state"]["playheadSeconds"], 1.5);
  EXPECT_TRUE(ok("manuscripts:get-package-state", "v")["state"].is_object());
  ok("manuscripts:add-package-track", {{"filePath", "v"}, {"kind", "audio"}});
  const Json text = ok("manuscripts:insert-package-text-at-playhead",
                       {{"filePath", "v"}, {"text", "Hi"}, {"track", "T1"}, {"durationMs", 2000},
                        {"textStyle", {{"color", "#fff"}}}});
  const std::string clip = text["insertedClipId"];
  ok("manuscripts:insert-package-subtitle-at-playhead", {{"filePath", "v"}, {"text", "Sub"}, {"order", 0}});
  ok("manuscripts:update-package-clip", {{"filePath", "v"}, {"clipId", clip}, {"name", "Title"}, {"enabled", false}});
  ok("manuscripts:split-package-clip", {{"filePath", "v"}, {"clipId", clip}, {"splitRatio", 0.5}});
  ok("manuscripts:update-package-track-ui", {{"filePath", "v"}, {"trackUi", {{"T1", {{"muted", true}}}}}});
  ok("manuscripts:move-package-track", {{"filePath", "v"}, {"trackId", "A1"}, {"direction", "up"}});
  ok("manuscripts:apply-editor-commands", {{"filePath", "v"}, {"commands", Json::array()}});
  ok("manuscripts:delete-editor-project-marker", {{"filePath", "v"}, {"markerId", marker}});

  const testing::FolderSnapshot before = testing::folder_snapshot(manuscripts);
  const Json history = ok("manuscripts:get-editor-runtime-state", "v")["state"];
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  // A value of a kind its key does not take is missing: a call that then lacks what it
  // needs is refused as one without it, and changes nothing.
  const std::vector<Case> refused = {
      {"get-editor-project", {{"filePath", 3}}, ""},
      {"save-editor-project", "v", ""},
      {"import-legacy-editor-project", {{"filePath", true}}, ""},
      {"update-editor-project-marker", {{"filePath", "v"}, {"markerId", 5}}, ""},
      {"update-package-clip", {{"filePath", "v"}, {"clipId", 5}, {"name", "x"}}, ""},
      {"replace-editor-project-clip-asset", {{"filePath", "v"}, {"clipId", clip}, {"assetId", {"a"}}}, ""},
      {"insert-package-text-at-playhead", {{"filePath", "v"}, {"text", "x"}, {"textStyle", "bold"}},
       "请求参数 `textStyle` 应为对象"},
  };
  // A case without an error text is answered {"success": `success`, ...}.
  auto answers_as = [&](const Case& c, bool success) {
    const Json answer = invoke("manuscripts:" + c.channel, c.payload);
    if (c.error.empty()) {
      EXPECT_EQ(answer.value("ok", Json::object()).value("success", Json()), success) << c.channel << " " << c.payload << " " << answer;
    } else {
      EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload;
    }
  };
  for (const Case& c : refused) answers_as(c, false);
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(manuscripts)), std::vector<std::string>{});
  EXPECT_EQ(ok("manuscripts:get-editor-runtime-state", "v")["state"], history);

  // An optional value of another kind is no value: the call goes on with its default.
  const std::vector<Case> lenient = {
      {"save-editor-project", {{"filePath", "v"}, {"project", project}, {"baseVersion", 7}}, ""},
      {"update-editor-runtime-state", {{"filePath", "v"}, {"playheadSeconds", "3"}}, ""},
      {"add-editor-project-marker", {{"filePath", "v"}, {"frame", 12.7}}, ""},
      {"move-package-track", {{"filePath", "v"}, {"trackId", "A1"}, {"direction", true}}, ""},
      {"update-package-clip", {{"filePath", "v"}, {"clipId", clip}, {"track", 1}}, ""},
      {"split-package-clip", {{"filePath", "v"}, {"clipId", clip}, {"splitRatio", "half"}}, ""},
      {"insert-package-subtitle-at-playhead", {{"filePath", "v"}, {"text", "x"}, {"order", 1.5}}, ""},
      {"pick-export-path", {{"filePath", "v"}, {"renderMode", 1}}, "native file dialogs need a desktop session"},
  };
  for (const Case& c : lenient) answers_as(c, true);

  // The clip's own values are kept in its metadata as they come, of whatever kind.
  answers_as({"update-package-clip", {{"filePath", "v"}, {"clipId", clip}, {"enabled", "no"}, {"trimInMs", 1.5}}, ""},
             true);
  Json kept;
  std::function<void(const Json&)> find_clip = [&](const Json& value) {
    if (value.is_object()) {
      if (auto metadata = value.find("metadata");
          metadata != value.end() && metadata->is_object() && metadata->value("clipId", "") == clip) {
        kept = *metadata;
      }
      for (const auto& [key, inner] : value.items()) find_clip(inner);
    } else if (value.is_array()) {
      for (const Json& inner : value) find_clip(inner);
    }
  };
  for (const auto& entry : fs::recursive_directory_iterator(manuscripts)) {
    if (entry.path().filename() != "timeline.otio.json") continue;
    std::ifstream in(entry.path());
    find_clip(Json::parse(in, nullptr, false));
  }
  EXPECT_EQ(kept.value("enabled", Json()), "no") << kept;
  EXPECT_EQ(kept.value("trimInMs", Json()), 1.5) << kept;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::manuscripts::editor_requests_headless
