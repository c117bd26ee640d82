// "Transcribe subtitles" sends the clip's media to the speech service. The clip's asset
// names that media in the editor project, which a package copied in from elsewhere or
// the model may have written: a file outside the workspace, reached by an absolute
// path, "..", a file address or a link inside the package, is refused and never sent,
// while a clip the creator took from the media library is transcribed as before.
// Driven through the headless program with real files, the real ffmpeg for the clip
// and a speech service on 127.0.0.1.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/json.h"
#include "platform/desktop_session.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecretMarker = "SECRET-KEY-MARKER-7731";

// The speech service: answers one SRT cue and keeps every upload it was sent.
struct SpeechService {
  testing::StubServer stub;
  std::mutex mutex;
  std::vector<std::string> uploads;

  SpeechService() {
    stub.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        uploads.push_back(request.has_file("file") ? request.get_file_value("file").content : request.body);
      }
      response.set_content("1\n00:00:00,000 --> 00:00:00,800\nhello there\n", "text/plain");
    });
    stub.start();
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return uploads;
  }
};

TEST(SubtitleSourcesHeadless, OnlyMediaInsideTheWorkspaceIsSentForTranscription) {
  if (!platform::desktop_session::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  SpeechService service;
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  const Json settings{{"workspace_dir", workspace.string()},
                      {"transcription_endpoint", service.stub.base_url() + "/v1"},
                      {"transcription_model", "whisper-1"},
                      {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(state_file.parent_path() / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));

  // The creator's key, outside the workspace.
  const fs::path secret = home.home() / ".ssh" / "id_rsa";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "-----BEGIN OPENSSH PRIVATE KEY-----\n" << kSecretMarker << "\n";
  // A talking clip the creator picks in the media library's file dialog (a stand-in
  // zenity prints its path); the library copies it into the workspace.
  const fs::path bin = home.root() / "bin";
  const fs::path picked = home.root() / "picked" / "talk.mp4";
  fs::create_directories(bin);
  fs::create_directories(picked.parent_path());
  {
    platform::process::ProcessOptions options;
    options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi",
                    "-i", "testsrc=d=1:s=64x48:r=10", "-shortest", "-c:v", "libx264", "-c:a", "aac", picked.string()};
    options.timeout = 120s;
    auto made = platform::process::run_process(options);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
  }
  testing::write_script(bin / "zenity", "echo '" + picked.string() + "'");
  testing::ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.prepend_path(bin);

  testing::HeadlessChild child(home);
  int id = 0;
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 120s);
  };
  ASSERT_TRUE(invoke("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}}).contains("ok"));
  const fs::path package = workspace / "manuscripts" / "v";
  fs::create_directories(package / "media");
  fs::create_symlink(secret, package / "media" / "link.mp4");

  const Json imported = invoke("media:import-files", Json::object());
  ASSERT_TRUE(imported.contains("ok")) << imported;
  const Json listed = invoke("media:list", Json::object());
  std::string library_path;
  for (const Json& asset : listed["ok"].value("assets", Json::array())) {
    if (asset.value("absolutePath", Json()).is_string()) library_path = asset["absolutePath"];
  }
  ASSERT_FALSE(library_path.empty()) << imported << listed;

  // The clip as the page puts a library asset on the timeline: its src is the path the
  // library answered.
  const auto transcribe_with = [&](const std::string& src) {
    Json project = invoke("manuscripts:get-editor-project", {{"filePath", "v"}})["ok"].value("project", Json());
    project["assets"] = Json::array({Json{{"id", "a1"}, {"kind", "video"}, {"src", src}, {"title", "interview"}}});
    project["items"] = Json::array({Json{{"id", "c1"}, {"type", "media"}, {"assetId", "a1"}, {"trackId", "V1"},
                                         {"fromMs", 0}, {"durationMs", 1000}}});
    const Json saved = invoke("manuscripts:save-editor-project", {{"filePath", "v"}, {"project", project}});
    EXPECT_TRUE(saved.contains("ok")) << saved;
    return invoke("manuscripts:transcribe-package-subtitles", {{"filePath", "v"}, {"clipId", "c1"}});
  };

  for (const std::string& src : {secret.string(), std::string("../../../home/.ssh/id_rsa"),
                                 "file://" + secret.string(), std::string("media/link.mp4")}) {
    const Json answer = transcribe_with(src);
    const bool transcribed = answer.contains("ok") && answer["ok"].value("success", false) == true;
    EXPECT_FALSE(transcribed) << src << " was transcribed: " << answer;
    EXPECT_NE(answer.dump().find("素材文件必须位于工作区内"), std::string::npos) << src << ": " << answer;
  }
  for (const std::string& upload : service.received()) {
    EXPECT_EQ(upload.find(kSecretMarker), std::string::npos) << "the key reached the speech service";
  }
  EXPECT_TRUE(service.received().empty());

  const Json answer = transcribe_with(library_path);
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"].value("success", false), true) << answer;
  EXPECT_EQ(answer["ok"].value("subtitleCount", 0), 1) << answer;
  const std::vector<std::string> uploads = service.received();
  ASSERT_EQ(uploads.size(), 1U);
  std::ifstream clip(picked, std::ios::binary);
  const std::string clip_bytes((std::istreambuf_iterator<char>(clip)), std::istreambuf_iterator<char>());
  EXPECT_EQ(uploads.front(), clip_bytes);

  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::manuscripts
