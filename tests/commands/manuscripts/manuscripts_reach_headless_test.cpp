// What a manuscript call may reach outside the workspace, driven through the real
// program: the user speaks through the shell's channel commands, other programs on this
// machine through the local listener. Renders use the shipped script with real node and
// ffmpeg.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "commands/channel_call.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::reach_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantor::testing::daemon_fixture;

fs::path workspace_folder(const vantor::testing::TempHome& home) { return home.home() / ".vantor"; }

void seed_home(const vantor::testing::TempHome& home) {
  fs::create_directories(workspace_folder(home) / "manuscripts");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", {{"ai_model_defaults_initialized_at", "1"}}},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
}

// The program with its local listener started on a free loopback port.
struct Program {
  vantor::testing::HeadlessChild child;
  int port = free_loopback_port();
  int id = 0;

  explicit Program(const vantor::testing::TempHome& home) : child(home) {}
  void start_listener() {
    EXPECT_TRUE(user("assistant:daemon-set-config", Json{{"port", port}}).contains("ok"));
    EXPECT_TRUE(user("assistant:daemon-start", Json::object()).contains("ok"));
  }
  Json user(const std::string& channel, const Json& payload, std::chrono::milliseconds timeout = 30s) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, timeout);
  }
  RawAnswer outside(const std::string& channel, const Json& payload) {
    return send_raw(port, http_request("POST", "/api/ipc/invoke", port,
                                       ipc_secret_header(user("assistant:daemon-ipc-secret", Json::object())),
                                       Json{{"channel", channel}, {"payload", payload}}.dump()));
  }
};

bool run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  auto ran = platform::process::run_process(options);
  if (!ran || !ran->status.success()) return false;
  if (output != nullptr) *output = ran->stdout_text;
  return true;
}

bool make_colour_image(const fs::path& file, const std::string& colour) {
  return run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":s=64x64",
              "-frames:v", "1", file.string()});
}

// The red, green and blue of the pixel in the middle of the video's first frame.
std::vector<int> centre_pixel(const fs::path& video) {
  std::string bytes;
  if (!run({"ffmpeg", "-v", "error", "-nostdin", "-i", video.string(), "-vf", "crop=2:2:iw/2:ih/2", "-frames:v", "1",
            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
           &bytes) ||
      bytes.size() < 3) {
    return {};
  }
  return {static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]),
          static_cast<unsigned char>(bytes[2])};
}

Json one_image_scene(const std::string& src) {
  return Json{{"width", 320},
              {"height", 320},
              {"fps", 10},
              {"renderMode", "full"},
              {"scenes", {{{"clipId", "c1"}, {"src", src}, {"startFrame", 0}, {"durationInFrames", 12}}}}};
}

// A scene may only show media that lies in the workspace: a save naming a file outside
// it (by path, by file URL, or through a link inside the workspace) is refused, and a
// scene file that names one anyway renders without it, while media inside the
// workspace still shows.
TEST(ManuscriptsReachHeadless, ScenesShowOnlyMediaInsideTheWorkspace) {
  if (!run({"node", "--version"}) || !run({"ffmpeg", "-version"})) GTEST_SKIP() << "node or ffmpeg is missing";
  vantor::testing::TempHome home;
  seed_home(home);
  const fs::path workspace = workspace_folder(home);
  const fs::path outside = home.home() / "private";
  fs::create_directories(outside);
  fs::create_directories(workspace / "media");
  ASSERT_TRUE(make_colour_image(outside / "red.png", "red"));
  ASSERT_TRUE(make_colour_image(workspace / "media" / "green.png", "lime"));
  fs::create_symlink(outside / "red.png", workspace / "media" / "linked.png");
  Program program(home);
  ASSERT_TRUE(program.user("manuscripts:create-file", Json{{"name", "clip"}, {"kind", "video"}}).contains("ok"));
  const fs::path package = workspace / "manuscripts" / "clip";

  for (const std::string& src : {(outside / "red.png").string(), "file://" + (outside / "red.png").string(),
                                (workspace / "media" / "linked.png").string(),
                                (workspace / "media" / ".." / ".." / "private" / "red.png").string()}) {
    SCOPED_TRACE(src);
    const Json saved =
        program.user("manuscripts:save-remotion-scene", Json{{"filePath", "clip"}, {"scene", one_image_scene(src)}});
    EXPECT_NE(saved.value("error", std::string()).find("工作区"), std::string::npos) << saved.dump().substr(0, 300);
  }

  // Media inside the workspace is saved and shows in the export.
  const Json inside = program.user("manuscripts:save-remotion-scene",
                                   Json{{"filePath", "clip"},
                                        {"scene", one_image_scene((workspace / "media" / "green.png").string())}});
  ASSERT_TRUE(inside.contains("ok")) << inside;
  const Json green = program.user("manuscripts:render-remotion-video", Json{{"filePath", "clip"}}, 120s);
  ASSERT_TRUE(green.contains("ok")) << green;
  const std::vector<int> shown = centre_pixel(green["ok"]["outputPath"].get<std::string>());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_GT(shown[1], 180) << shown[0] << "," << shown[1] << "," << shown[2];

  // A scene file written by other means (a file tool, a synced folder) that names the
  // outside image renders without it.
  Json stored = Json::parse(std::ifstream(package / "remotion.scene.json"));
  stored["scenes"][0]["src"] = (outside / "red.png").string();
  std::ofstream(package / "remotion.scene.json", std::ios::trunc) << stored.dump(2);
  const Json red = program.user("manuscripts:render-remotion-video", Json{{"filePath", "clip"}}, 120s);
  ASSERT_TRUE(red.contains("ok")) << red;
  const std::vector<int> hidden = centre_pixel(red["ok"]["outputPath"].get<std::string>());
  ASSERT_EQ(hidden.size(), 3u);
  EXPECT_LT(hidden[0], 100) << hidden[0] << "," << hidden[1] << "," << hidden[2];
  EXPECT_EQ(program.child.finish(30s), 0);
}

// Outside the manuscripts folder only the user opens a manuscript by absolute path;
// other programs are kept to the folder, links followed.
TEST(ManuscriptsReachHeadless, OnlyTheUserReadsAManuscriptOutsideTheFolder) {
  vantor::testing::TempHome home;
  seed_home(home);
  const fs::path manuscripts = workspace_folder(home) / "manuscripts";
  const fs::path notes = home.home() / "notes.md";
  std::ofstream(notes) << "private outside notes";
  std::ofstream(manuscripts / "draft.md") << "a draft inside";
  Program program(home);
  program.start_listener();

  for (const std::string& path : {notes.string(), (manuscripts / ".." / ".." / "notes.md").string()}) {
    SCOPED_TRACE(path);
    const RawAnswer refused = program.outside("manuscripts:read", Json(path));
    EXPECT_EQ(refused.body.find("private outside notes"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("Path is outside manuscripts root"), std::string::npos) << refused.body;
  }
  const RawAnswer inside = program.outside("manuscripts:read", Json((manuscripts / "draft.md").string()));
  EXPECT_EQ(inside.json()["content"], "a draft inside") << inside.body;

  const Json mine = program.user("manuscripts:read", Json(notes.string()));
  EXPECT_EQ(mine["ok"]["content"], "private outside notes") << mine;
  EXPECT_EQ(program.child.finish(30s), 0);
}

// Other programs attach only files that lie in the workspace once links are followed;
// the user attaches any file.
TEST(ManuscriptsReachHeadless, OnlyTheUserAttachesFilesFromOutsideTheWorkspace) {
  vantor::testing::TempHome home;
  seed_home(home);
  const fs::path workspace = workspace_folder(home);
  const fs::path secret = home.home() / "id_key.png";
  std::ofstream(secret) << "not for the agent";
  fs::create_directories(workspace / "media");
  std::ofstream(workspace / "media" / "photo.png") << "a photo in the workspace";
  fs::create_symlink(secret, workspace / "media" / "alias.png");
  Program program(home);
  program.start_listener();
  ASSERT_TRUE(program.user("manuscripts:create-file", Json{{"name", "clip"}, {"kind", "video"}}).contains("ok"));

  for (const fs::path& source : {secret, workspace / "media" / "alias.png", workspace / ".." / "id_key.png"}) {
    SCOPED_TRACE(source.string());
    const RawAnswer refused =
        program.outside("manuscripts:attach-package-file", Json{{"filePath", "clip"}, {"sourcePath", source.string()}});
    EXPECT_EQ(refused.json()["success"], false) << refused.body;
    EXPECT_NE(refused.body.find("工作区"), std::string::npos) << refused.body;
  }
  std::error_code ignored;
  EXPECT_TRUE(fs::is_empty(workspace / "media" / "imports", ignored) || !fs::exists(workspace / "media" / "imports"));

  const RawAnswer inside = program.outside("manuscripts:attach-package-file",
                                           Json{{"filePath", "clip"},
                                                {"sourcePath", (workspace / "media" / "photo.png").string()}});
  EXPECT_EQ(inside.json()["success"], true) << inside.body;
  const Json mine =
      program.user("manuscripts:attach-package-file", Json{{"filePath", "clip"}, {"sourcePath", secret.string()}});
  EXPECT_EQ(mine["ok"]["success"], true) << mine;
  EXPECT_EQ(program.child.finish(30s), 0);
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Other programs write rich-post exports only below a package's own "exports" folder:
// the user's download folder, where their documents lie, is closed to them (by the image
// and by the archive channel, whose name keeps a dot and so gets no ".zip"), and an
// "exports" link out of the package opens nothing. The user still exports there.
TEST(ManuscriptsReachHeadless, OnlyTheUserExportsIntoTheDownloadFolder) {
  vantor::testing::TempHome home;
  seed_home(home);
  const fs::path downloads = home.home() / "Downloads";
  fs::create_directories(downloads);
  const fs::path thesis = downloads / "thesis-final.docx";
  std::ofstream(thesis) << "USER-THESIS";
  Program program(home);
  program.start_listener();
  const Json created = program.user("manuscripts:create-file", Json{{"name", "trip"}, {"kind", "post"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const fs::path package = workspace_folder(home) / "manuscripts" / "trip";
  ASSERT_TRUE(fs::is_regular_file(package / "manifest.json"));
  fs::create_directories(package / "exports");
  fs::create_directories(workspace_folder(home) / "manuscripts" / "linked");
  std::ofstream(workspace_folder(home) / "manuscripts" / "linked" / "manifest.json") << R"({"kind":"post"})";
  fs::create_symlink(downloads, workspace_folder(home) / "manuscripts" / "linked" / "exports");
  const std::string replaced = "UkVQTEFDRUQ=";  // "REPLACED"

  struct Case {
    std::string channel;
    Json payload;
  };
  const Json entries = Json::array({{{"name", "p1.png"}, {"dataBase64", replaced}}});
  for (const Case& c : std::vector<Case>{
           {"manuscripts:save-richpost-export-image", {{"outputPath", thesis.string()}, {"dataBase64", replaced}}},
           {"manuscripts:save-richpost-export-archive", {{"outputPath", thesis.string()}, {"entries", entries}}},
           {"manuscripts:save-richpost-export-image",
            {{"outputPath", (workspace_folder(home) / "manuscripts" / "linked" / "exports" / "thesis-final.docx").string()},
             {"dataBase64", replaced}}},
           {"manuscripts:save-richpost-export-image",
            {{"outputPath", (downloads / "new" / "p1.png").string()}, {"dataBase64", replaced}}}}) {
    SCOPED_TRACE(c.channel + " " + c.payload["outputPath"].get<std::string>());
    const RawAnswer refused = program.outside(c.channel, c.payload);
    EXPECT_EQ(refused.body.find("\"success\":true"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("Export path is not allowed"), std::string::npos) << refused.body;
  }
  EXPECT_EQ(file_bytes(thesis), "USER-THESIS");
  EXPECT_FALSE(fs::exists(downloads / "new"));

  const fs::path exported = package / "exports" / "xiaohongshu" / "p1.png";
  const RawAnswer image = program.outside("manuscripts:save-richpost-export-image",
                                          Json{{"outputPath", exported.string()}, {"dataBase64", replaced}});
  EXPECT_EQ(image.json()["success"], true) << image.body;
  EXPECT_EQ(file_bytes(exported), "REPLACED");
  const RawAnswer archive = program.outside(
      "manuscripts:save-richpost-export-archive",
      Json{{"outputPath", (package / "exports" / "trip").string()}, {"entries", entries}});
  EXPECT_EQ(archive.json()["success"], true) << archive.body;
  EXPECT_TRUE(fs::is_regular_file(package / "exports" / "trip.zip"));

  const Json mine = program.user("manuscripts:save-richpost-export-image",
                                 Json{{"outputPath", (downloads / "p1.png").string()}, {"dataBase64", replaced}});
  EXPECT_EQ(mine["ok"]["success"], true) << mine;
  EXPECT_EQ(file_bytes(downloads / "p1.png"), "REPLACED");
  // A video render is held to the same folders: one over the user's file in Downloads is
  // refused before anything is rendered.
  ASSERT_TRUE(program.user("manuscripts:create-file", Json{{"name", "clip"}, {"kind", "video"}}).contains("ok"));
  const RawAnswer render = program.outside(
      "manuscripts:render-remotion-video",
      Json{{"filePath", "clip"}, {"renderMode", "motion-layer"}, {"outputPath", (downloads / "thesis-final.mov").string()}});
  EXPECT_NE(render.body.find("Export path is not allowed"), std::string::npos) << render.body;
  EXPECT_FALSE(fs::exists(downloads / "thesis-final.mov"));

  // The export path the page offers first, the post's own exports folder, is the user's too.
  const Json offered = program.user("manuscripts:save-richpost-export-archive",
                                    Json{{"outputPath", (package / "exports" / "mine.zip").string()}, {"entries", entries}});
  EXPECT_EQ(offered.value("ok", Json::object()).value("success", false), true) << offered;
  EXPECT_TRUE(fs::is_regular_file(package / "exports" / "mine.zip"));
  EXPECT_EQ(program.child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::manuscripts::reach_headless
