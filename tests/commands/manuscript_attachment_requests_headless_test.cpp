// The package attachment channels read their requests once, through the real program:
// a key they do not take, or a value that is not text, is refused naming it before a
// file is copied or the package is written; the page's and the workflow tool's shapes
// still attach the file.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::manuscript_attachment_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ManuscriptAttachmentRequestsHeadless, AttachRequestsAreReadOnceAndRefusedNamingTheField) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path package = workspace / "manuscripts" / "pkg";
  fs::create_directories(package);
  std::ofstream(package / "manifest.json") << R"({"kind": "article", "title": "Pkg"})";
  std::ofstream(package / "content.md") << "# Pkg\n";
  const fs::path picture = home.root() / "outside" / "frame.png";
  fs::create_directories(picture.parent_path());
  std::ofstream(picture) << "png bytes";
  const fs::path clip = home.root() / "outside" / "clip.mp4";
  std::ofstream(clip) << "video bytes";
  fs::create_directories(home.home() / ".vantor");
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", workspace.string()}}}, {"activeSpaceId", "default"}}
                                   .dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The page's shape, then the workflow tool's, which sends its unset options as null.
  const Json page = invoke("manuscripts:attach-package-file", {{"filePath", "pkg"}, {"sourcePath", picture.string()}});
  ASSERT_EQ(page.value("ok", Json::object()).value("success", false), true) << page;
  EXPECT_EQ(page["ok"]["asset"]["label"], nullptr);
  const Json tool = invoke("manuscripts:attach-package-file", {{"filePath", "pkg"},
                                                               {"kind", "clip"},
                                                               {"label", " 开场 "},
                                                               {"role", nullptr},
                                                               {"sourcePath", clip.string()}});
  ASSERT_EQ(tool.value("ok", Json::object()).value("success", false), true) << tool;
  EXPECT_EQ(tool["ok"]["asset"]["kind"], "clip");
  EXPECT_EQ(tool["ok"]["asset"]["label"], "开场");
  EXPECT_EQ(tool["ok"]["asset"]["role"], nullptr);

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"manuscripts:attach-package-file", {{"filePath", "pkg"}, {"sourcePath", Json::array({picture.string()})}},
       "请求参数 `sourcePath` 应为文本"},
      {"manuscripts:attach-package-file", {{"filePath", "pkg"}, {"sourcePath", picture.string()}, {"kind", 3}},
       "请求参数 `kind` 应为文本"},
      {"manuscripts:attach-package-file", {{"filePath", "pkg"}, {"sourcePath", picture.string()}, {"label", false}},
       "请求参数 `label` 应为文本"},
      {"manuscripts:attach-package-file", Json("pkg"), "请求参数应为 JSON 对象"},
      {"manuscripts:attach-external-files", {{"filePath", 1}}, "请求参数 `filePath` 应为文本"},
  };
  // The workspace, the store and the media catalogue; the indexes, the job queue and the
  // logs are the program's own background work, written whatever the calls do.
  // A chat channel is answered once the start-up steps (the first store save among them)
  // are done: on a loaded machine that save could otherwise land between the looks below.
  ASSERT_TRUE(invoke("chat:get-sessions", nullptr).contains("ok"));
  const testing::FolderSnapshotOptions files{.skip = testing::program_background_write};
  const testing::FolderSnapshot before = testing::folder_snapshot(home.root(), files);
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(home.root(), files)), std::vector<std::string>{});

  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::manuscript_attachment_requests_headless
