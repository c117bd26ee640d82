// The temporary upload and the lip-sync source preparation read their requests once,
// through the real program: a key they do not take, or a value that is not text, is
// refused naming it before the file is read, probed, copied or sent; the shapes their
// callers send still reach the step after the request.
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

namespace vantor::commands::media_jobs_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(MediaJobsRequestsHeadless, UploadAndRetalkSourceRequestsAreRefusedNamingTheField) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path clip = workspace / "media" / "clip.mp4";
  fs::create_directories(clip.parent_path());
  std::ofstream(clip) << "a clip of the workspace";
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

  // The shapes callers send pass the request: a signed-out upload stops at the login, a
  // remote lip-sync source is answered as it is.
  EXPECT_EQ(invoke("generation:upload-temp-file", {{"path", clip.string()}})["error"],
            "official account login is required before uploading media");
  EXPECT_EQ(invoke("generation:upload-temp-file", {{"filePath", " " + clip.string() + " "}, {"filename", "a.mp4"},
                                                   {"content_type", "video/mp4"}, {"key_prefix", "k"}})["error"],
            "official account login is required before uploading media");
  EXPECT_EQ(invoke("generation:prepare-video-retalk-source",
                   {{"sourcePath", "https://cdn.example/v.mp4"}, {"resolution", "1080p"}})["ok"],
            (Json{{"success", true}, {"path", "https://cdn.example/v.mp4"}, {"normalized", false}, {"remote", true}}));

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      // The upload reads its path as the payload accessors do: of another kind, it is missing.
      {"generation:upload-temp-file", {{"path", Json::array({clip.string()})}}, "generation:upload-temp-file requires path"},
      {"generation:upload-temp-file", Json(clip.string()), "generation:upload-temp-file requires path"},
      {"generation:prepare-video-retalk-source", {{"path", clip.string()}, {"resolution", 1080}},
       "请求参数 `resolution` 应为文本"},
      {"generation:prepare-video-retalk-source", {{"filePath", true}}, "请求参数 `filePath` 应为文本"},
  };
  // The workspace and the store; the indexes, the job queue and the logs are the
  // program's own background work, written whatever the calls do.
  const testing::FolderSnapshotOptions files{.skip = testing::program_background_write};
  const testing::FolderSnapshot before = testing::folder_snapshot(home.root(), files);
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(home.root(), files)), std::vector<std::string>{});
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::media_jobs_requests_headless
