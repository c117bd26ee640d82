// Which files the cover template channels copy into the workspace, driven through the
// real program: the user speaks through the shell's channel commands, other programs on
// this machine through the local listener.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::library::cover_templates_reach {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantor::testing::daemon_fixture;

constexpr std::string_view kSecret = "-----BEGIN OPENSSH PRIVATE KEY----- KEY-BYTES";

fs::path workspace_folder(const vantor::testing::TempHome& home) { return home.home() / ".vantor"; }

void seed_home(const vantor::testing::TempHome& home) {
  fs::create_directories(workspace_folder(home));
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
  Json user(const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }
  RawAnswer outside(const std::string& channel, const Json& payload) {
    return send_raw(port, http_request("POST", "/api/ipc/invoke", port,
                                       ipc_secret_header(user("assistant:daemon-ipc-secret", Json::object())),
                                       Json{{"channel", channel}, {"payload", payload}}.dump()));
  }
};

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files under the folder whose bytes hold the secret.
std::vector<fs::path> copies_of_secret(const fs::path& folder) {
  std::vector<fs::path> copies;
  std::error_code ignored;
  if (!fs::exists(folder, ignored)) return copies;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (file_text(entry.path()).find(kSecret) != std::string::npos) copies.push_back(entry.path());
  }
  return copies;
}

// A program on this machine cannot have a file from outside the workspace copied in as a
// template image (by path, by file URL, or through a link inside the workspace), under
// any of the channels that store images; images inside the workspace still go in, and
// the user still picks any file.
TEST(CoverTemplatesReachHeadless, OnlyTheUserCopiesInImagesFromOutsideTheWorkspace) {
  vantor::testing::TempHome home;
  seed_home(home);
  const fs::path workspace = workspace_folder(home);
  const fs::path secret = home.home() / ".ssh" / "keys.txt";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << kSecret;
  fs::create_directories(workspace / "media");
  std::ofstream(workspace / "media" / "photo.png") << "a photo in the workspace";
  fs::create_symlink(secret, workspace / "media" / "alias.png");
  Program program(home);
  program.start_listener();

  struct Case {
    std::string channel;
    Json payload;
  };
  std::vector<Case> cases;
  for (const std::string& source : {secret.string(), "file://" + secret.string(),
                                    (workspace / "media" / "alias.png").string(),
                                    (workspace / ".." / ".ssh" / "keys.txt").string()}) {
    cases.push_back({"cover:save-template-image", Json{{"imageSource", source}, {"fileHint", "x"}}});
    cases.push_back({"cover:templates:save", Json{{"template", {{"name", "T"}, {"templateImage", source}}}}});
    cases.push_back({"cover:templates:import-legacy",
                     Json{{"templates", {{{"name", "L"}, {"referenceImages", {source}}}}}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " " + c.payload.dump());
    const RawAnswer refused = program.outside(c.channel, c.payload);
    EXPECT_EQ(refused.json()["success"], false) << refused.body;
    EXPECT_NE(refused.body.find("工作区"), std::string::npos) << refused.body;
  }
  const fs::path cover = workspace / "cover";
  EXPECT_TRUE(copies_of_secret(cover).empty());
  EXPECT_EQ(program.user("cover:templates:list", Json::object())["ok"]["templates"], Json::array());

  const RawAnswer inside = program.outside(
      "cover:templates:save",
      Json{{"template", {{"name", "Inside"}, {"templateImage", (workspace / "media" / "photo.png").string()}}}});
  ASSERT_EQ(inside.json()["success"], true) << inside.body;
  EXPECT_NE(inside.json()["template"]["templateImage"], nullptr) << inside.body;

  const Json mine =
      program.user("cover:templates:save", Json{{"template", {{"name", "Mine"}, {"templateImage", secret.string()}}}});
  ASSERT_EQ(mine["ok"]["success"], true) << mine;
  EXPECT_EQ(copies_of_secret(cover).size(), 1u);
  EXPECT_EQ(program.child.finish(30s), 0);
}

// A catalogue whose stored image paths lead out of the cover folder (written by hand or
// by another program) lists no file URL of them, and a later save of that template with
// what the list showed copies nothing in; a path inside the cover folder stays.
TEST(CoverTemplatesReachHeadless, StoredImagePathsStayInsideTheCoverFolder) {
  vantor::testing::TempHome home;
  seed_home(home);
  const fs::path workspace = workspace_folder(home);
  std::ofstream(home.home() / "secret-notes.txt") << kSecret;
  const fs::path templates = workspace / "cover" / "templates";
  fs::create_directories(templates / "assets");
  std::ofstream(templates / "assets" / "kept.png") << "a template image";
  const std::string climbing = "../../secret-notes.txt";
  const std::string absolute = (home.home() / "secret-notes.txt").string();
  const auto record = [](const std::string& id, const Json& image, const Json& references) {
    return Json{{"id", id},       {"name", id},         {"templateImagePath", image}, {"styleHint", ""},
                {"titleGuide", ""}, {"model", "gpt-image-1"}, {"quality", "standard"}, {"count", 1},
                {"updatedAt", "1"}, {"referenceImagePaths", references}};
  };
  std::ofstream(templates / "catalog.json")
      << Json{{"templates",
               {record("climbs", climbing, {climbing, "templates/assets/kept.png"}),
                record("absolute", absolute, {absolute}), record("kept", "templates/assets/kept.png", Json::array())}},
              {"version", 1}}
             .dump();
  Program program(home);

  const Json listed = program.user("cover:templates:list", Json::object());
  ASSERT_EQ(listed["ok"]["templates"].size(), 3u) << listed;
  for (const Json& shown : listed["ok"]["templates"]) {
    SCOPED_TRACE(shown["id"].get<std::string>());
    EXPECT_EQ(shown.dump().find("secret-notes"), std::string::npos) << shown;
    if (shown["id"] == "climbs") {
      EXPECT_EQ(shown["templateImage"], nullptr);
      EXPECT_EQ(shown["referenceImages"].size(), 1u) << shown;
    }
    if (shown["id"] == "kept") EXPECT_NE(shown["templateImage"], nullptr);
    Json again = shown;
    again["name"] = "Renamed";
    const Json saved = program.user("cover:templates:save", Json{{"template", again}});
    EXPECT_EQ(saved["ok"]["success"], true) << saved;
  }
  EXPECT_TRUE(copies_of_secret(workspace).empty());
  EXPECT_TRUE(fs::exists(templates / "assets" / "kept.png"));
  EXPECT_EQ(program.child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::library::cover_templates_reach
