// The page's file actions read their requests once, through the real program: the
// shapes the page sends still save, archive, show and preview; a path of another kind
// is none and answered as an invalid path, and a declined call neither opens the save
// dialog nor writes a file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileOpsRequestsHeadless, ThePagesShapesAreServedAndAPathOfAnotherKindIsDeclinedBeforeTheDialog) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path downloads = home.home() / "Downloads";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "media");
  fs::create_directories(workspace / "manuscripts");
  fs::create_directories(downloads);
  std::ofstream(workspace / "media" / "pic.png") << "picture bytes";
  std::ofstream(workspace / "manuscripts" / "note.md") << "inside text";
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  // The save dialog's and the file manager's stand-ins: each call is logged, the dialog
  // answers the path written to "choice".
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  const fs::path asked = home.root() / "asked.log";
  testing::write_script(bin / "zenity", "echo zenity >> '" + asked.string() + "'\ncat '" + (bin / "choice").string() + "'");
  testing::write_script(bin / "xdg-open", "echo \"open $1\" >> '" + asked.string() + "'");
  auto choose = [&](const fs::path& path) { std::ofstream(bin / "choice") << path.string() << "\n"; };
  testing::ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.prepend_path(bin);

  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The page's save, and the archive, preview and folder calls with the keys they take.
  choose(downloads / "copy.png");
  const Json saved = invoke("file:save-as", {{"source", "media://pic.png"}, {"defaultName", "copy.png"}});
  ASSERT_EQ(saved.value("ok", Json()), (Json{{"success", true}, {"path", (downloads / "copy.png").string()}})) << saved;
  EXPECT_EQ(read_all(downloads / "copy.png"), "picture bytes");
  choose(downloads / "bundle.zip");
  const Json zipped = invoke("file:save-zip", {{"defaultName", "bundle.zip"},
                                               {"files", Json::array({Json{{"source", "media://pic.png"}, {"name", "a.png"}},
                                                                      Json{{"source", " media://pic.png "}, {"name", nullptr}}})}});
  ASSERT_EQ(zipped.value("ok", Json()).value("count", 0), 2) << zipped;
  EXPECT_TRUE(fs::exists(downloads / "bundle.zip"));
  const Json preview = invoke("file:preview-resolve", {{"source", "manuscripts://note.md"}});
  EXPECT_EQ(preview.value("ok", Json()).value("previewText", Json()), "inside text") << preview;
  const Json shown = invoke("file:show-in-folder", {{"source", " media://pic.png "}});
  EXPECT_EQ(shown.value("ok", Json()), (Json{{"success", true}})) << shown;
  // A missing or blank path is still the answer it always was, not a refused request.
  EXPECT_EQ(invoke("file:save-as", Json::object())["ok"], (Json{{"success", false}, {"error", "无效路径"}}));
  EXPECT_EQ(invoke("file:copy-image", {{"source", nullptr}})["ok"], (Json{{"success", false}, {"error", "无效路径"}}));
  EXPECT_EQ(invoke("file:save-zip", Json::object()).value("error", Json()), "file:save-zip requires files");

  // Wait for the file manager's stand-in, which the program starts and leaves.
  for (int tries = 0; tries < 200 && read_all(asked).find("open") == std::string::npos; ++tries) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string asked_before = read_all(asked);
  ASSERT_NE(asked_before.find("open " + (workspace / "media").string()), std::string::npos) << asked_before;
  // The workspace without the style profile and the indexes the program writes in the
  // background, and the downloads.
  const auto snapshot = [&] {
    testing::FolderSnapshotOptions options;
    options.skip = [](std::string_view relative) {
      return relative.starts_with("kestrix/") || relative.starts_with(".vantor/");
    };
    auto files = testing::folder_snapshot(workspace, options);
    for (auto& [path, bytes] : testing::folder_snapshot(downloads)) files.emplace("Downloads/" + path, std::move(bytes));
    return files;
  };
  const auto files_before = snapshot();
  choose(downloads / "refused.png");
  // A path of another kind than text is none, as the payload accessors read it, and is
  // answered as an invalid path; a list of items that is no list is refused. Neither
  // reaches the dialog nor the file manager.
  const Json invalid_path = {{"ok", {{"error", "无效路径"}, {"success", false}}}};
  struct Case {
    std::string channel;
    Json payload;
    Json answer;  // the whole answer line but its id
  };
  const std::vector<Case> declined = {
      {"file:save-as", {{"source", 5}}, invalid_path},
      {"file:save-as", Json::array({"media://pic.png"}), invalid_path},
      {"file:show-in-folder", {{"source", true}}, invalid_path},
      {"file:save-zip", {{"files", "media://pic.png"}}, {{"error", "file:save-zip requires files"}, {"errorKind", "other"}}},
  };
  for (const Case& c : declined) {
    Json answer = invoke(c.channel, c.payload);
    answer.erase("id");
    EXPECT_EQ(answer, c.answer) << c.channel << " " << c.payload;
  }
  EXPECT_TRUE(invoke("file:preview-resolve", {{"source", Json::array({"manuscripts://note.md"})}}).contains("ok"));
  EXPECT_EQ(testing::changed_paths(files_before, snapshot()), std::vector<std::string>{});
  EXPECT_EQ(read_all(asked), asked_before) << "a declined call reached the dialog or the file manager";
  // An archive item that is no object, or whose source is no text, is an item without a
  // source: the archive is asked for, and that item declined as an invalid path with
  // nothing left at the chosen place.
  for (const Json& files : {Json::array({"media://pic.png"}),
                            Json::array({Json{{"source", "media://pic.png"}}, Json{{"source", 1}, {"name", 2}}})}) {
    choose(downloads / "items.zip");
    const Json answer = invoke("file:save-zip", {{"files", files}});
    EXPECT_EQ(answer.value("ok", Json()), (Json{{"error", "无效路径"}, {"source", ""}, {"success", false}})) << files;
  }
  EXPECT_FALSE(fs::exists(downloads / "items.zip"));
  // A proposed name of another kind is none: the dialog proposes the file's own.
  const Json renamed = invoke("file:save-as", {{"source", "media://pic.png"}, {"defaultName", 3}});
  EXPECT_EQ(renamed["ok"]["success"], true) << renamed;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands
