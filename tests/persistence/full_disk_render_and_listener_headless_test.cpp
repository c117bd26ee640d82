#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "commands/assistant_daemon/daemon_fixture.h"
#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "platform/desktop_session.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::persistence::durable_saves {
namespace {

// A picture of one pixel, as the page hands over what it drew.
constexpr const char* kRenderTablePng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

bool render_table_runs(const std::vector<std::string>& argv) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  options.timeout = 120s;
  auto ran = platform::process::run_process(options);
  return ran && ran->status.success();
}

// Every file below `folder` by its path, with its size and a digest of its bytes, and
// every folder.
Json render_table_files(const fs::path& folder) {
  Json all = Json::object();
  std::error_code missing;
  for (const auto& entry : fs::recursive_directory_iterator(folder, missing)) {
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    if (!entry.is_regular_file()) {
      all[name] = "folder";
      continue;
    }
    const std::string bytes = read_all(entry.path());
    all[name] = std::to_string(bytes.size()) + "|" + std::to_string(std::hash<std::string>()(bytes));
  }
  return all;
}

// The files of `now` added, changed or gone since `kept`, one a line; empty when none.
std::string render_table_changes(const Json& now, const Json& kept) {
  std::string changed;
  for (const auto& [name, value] : now.items()) {
    if (!kept.contains(name)) changed += "\nadded " + name;
    else if (kept[name] != value) changed += "\nchanged " + name;
  }
  for (const auto& [name, value] : kept.items()) {
    if (!now.contains(name)) changed += "\ngone " + name;
  }
  return changed;
}

}  // namespace

// The renders and exports: the save dialog's copies and archives (the dialog played by a
// stand-in zenity that prints the path the row chose), the rich-post pages, their plan,
// their card preview and their exported images and archives, the scene's render by the
// shipped script and an ffmpeg edit, with the real node, ffmpeg and bubblewrap. On a
// full disk each is refused with the system's error and leaves every file of the
// manuscripts and of the download folder as it was (no half-written export where the
// user looks, an older export at the chosen path untouched), or it goes through and is
// there after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryRenderAndExportIsRefusedOrKept) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  for (const char* name : {"node", "ffmpeg", "ffprobe"}) {
    if (!platform::desktop_session::find_program(name)) GTEST_SKIP() << name << " is not installed";
  }
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  // The dialog's stand-in lives outside the small disk; what it chooses is on it.
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  testing::write_script(bin / "zenity", "cat '" + (bin / "choice").string() + "'");
  auto choose = [&](const fs::path& path) { std::ofstream(bin / "choice") << path.string() << "\n"; };
  testing::ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.prepend_path(bin);
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  const fs::path manuscripts = workspace / "manuscripts";
  const fs::path downloads = home.home() / "Downloads";
  fs::create_directories(downloads);
  fs::create_directories(workspace / "media");
  ASSERT_TRUE(render_table_runs({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "testsrc=d=4:s=320x240:r=25", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                 (workspace / "media" / "picked.mp4").string()}));
  // Exports the user made before, at the paths the rows choose again: each smaller than
  // what replaces it, so the blocks it gives back never make room for the new one.
  for (const char* name : {"copy.mp4", "assets.zip", "card.png", "pages.zip", "render.mp4"}) {
    std::ofstream(downloads / name) << "an older export of " << name << "\n";
  }
  auto shown = [&] {
    Json all = Json::object();
    for (const fs::path& folder : {manuscripts, downloads}) {
      const Json files = render_table_files(folder);
      for (const auto& [name, value] : files.items()) {
        all[folder.filename().string() + "/" + name] = value;
      }
    }
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "Clip"}})
                    .contains("ok"));
    fs::create_directories(manuscripts / "clip" / "media");
    fs::copy_file(workspace / "media" / "picked.mp4", manuscripts / "clip" / "media" / "clip.mp4");
    const Json scene{{"width", 320}, {"height", 240}, {"fps", 25}, {"durationInFrames", 50}, {"renderMode", "full"},
                     {"scenes", Json::array({Json{{"id", "scene-1"}, {"startFrame", 0}, {"durationInFrames", 50},
                                                  {"src", (manuscripts / "clip" / "media" / "clip.mp4").string()},
                                                  {"title", "kept"}}})}};
    const Json saved = invoke(child, id, "manuscripts:save-remotion-scene", {{"filePath", "clip"}, {"scene", scene}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    ASSERT_TRUE(invoke(child, id, "manuscripts:save",
                       {{"path", "post"}, {"content", "# Kept post\n\nkept first paragraph\n\nkept second paragraph\n"},
                        {"metadata", {{"kind", "post"}}}})
                    .contains("ok"));
    const Json rendered = invoke(child, id, "manuscripts:render-richpost-pages", {{"filePath", "post"}});
    ASSERT_TRUE(rendered.contains("ok")) << rendered;
    const Json plan = Json::parse(read_all(manuscripts / "post" / "richpost-page-plan.json"));
    kept = shown();

    struct Write {
      std::string channel;
      Json payload;
      std::optional<fs::path> chosen = std::nullopt;  // what the dialog answers
    };
    std::set<std::string> ran;
    for (const Write& write : {
             Write{"file:save-as", {{"source", (workspace / "media" / "picked.mp4").string()}}, downloads / "copy.mp4"},
             Write{"file:save-zip",
                   {{"files", Json::array({Json{{"source", (workspace / "media" / "picked.mp4").string()},
                                                {"name", "picked.mp4"}}})}},
                   downloads / "assets.zip"},
             Write{"manuscripts:save-richpost-export-image",
                   {{"outputPath", (downloads / "card.png").string()}, {"dataBase64", kRenderTablePng}}},
             Write{"manuscripts:save-richpost-export-archive",
                   {{"outputPath", (downloads / "pages.zip").string()},
                    {"entries", Json::array({Json{{"name", "1.png"}, {"dataBase64", kRenderTablePng}}})}}},
             Write{"manuscripts:save-richpost-card-preview", {{"filePath", "post"}, {"dataBase64", kRenderTablePng}}},
             Write{"manuscripts:render-richpost-pages", {{"filePath", "post"}, {"fontScale", 1.2}}},
             Write{"manuscripts:apply-richpost-page-plan", {{"filePath", "post"}, {"plan", plan}}},
             // Where the user chose, over an older export, and where the page asks for it:
             // a new file in the package's exports folder.
             Write{"manuscripts:render-remotion-video",
                   {{"filePath", "clip"}, {"outputPath", (downloads / "render.mp4").string()}}},
             Write{"manuscripts:render-remotion-video",
                   {{"filePath", "clip"}, {"renderMode", "full"}, {"resolutionPreset", "source"}}},
             Write{"manuscripts:ffmpeg-edit",
                   {{"filePath", "clip"},
                    {"operations", Json::array({Json{{"type", "trim"}, {"inputPath", "media/clip.mp4"},
                                                     {"startMs", 500}, {"durationMs", 1000}}})}}},
         }) {
      ran.insert(write.channel);
      if (write.chosen) choose(*write.chosen);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown();
        continue;
      }
      EXPECT_NE(refused.find("No space left on device"), std::string::npos)
          << write.channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(render_table_changes(shown(), kept), "") << "after " << write.channel << ": " << answer;
    }
    EXPECT_EQ(ran, kRenderAndExportRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  // The program's start may tidy what it left; it never brings back or takes away an
  // export.
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(invoke(restarted, id, "manuscripts:list", nullptr).contains("ok"), true);
  EXPECT_EQ(render_table_changes(shown(), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The local listener's start and stop and its hooks' tokens, a model source set by the
// readiness check, the MCP sign-in and sign-out against a small authorization service on
// 127.0.0.1 (the browser played by a script that follows the page), and the migration
// of an older version's database. On a full disk each is refused with the system's error
// and changes nothing the program shows, or goes through and is there after a restart.
TEST(DurableSavesHeadless, OnAFullDiskTheListenerTheSignInTheSourceAndTheMigrationAreRefusedOrKept) {
  if (!platform::desktop_session::find_program("node") || !platform::desktop_session::find_program("sqlite3")) {
    GTEST_SKIP() << "node or sqlite3 is not installed";
  }
  const fs::path fixtures = fs::path(VANTOR_SOURCE_DIR) / "tests" / "mcp" / "fixtures";
  platform::process::ProcessOptions server_options;
  server_options.argv = {"node", (fixtures / "oauth_mcp_server.mjs").string()};
  auto server = platform::process::ChildProcess::spawn(server_options);
  ASSERT_TRUE(server) << server.error();
  const auto listening = server->read_stdout_line(30s);
  ASSERT_TRUE(listening && listening->starts_with("listening ")) << "the authorization service did not start";
  const std::string server_url = "http://127.0.0.1:" + listening->substr(10) + "/mcp";
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  testing::ScopedEnvironment environment;
  // The command the program opens a sign-in page with, as a user would set it.
  environment.set("VANTOR_BROWSER", "node " + (fixtures / "oauth_browser.mjs").string());
  const fs::path state_folder = home.config() / "Vantor";
  fs::create_directories(state_folder);
  std::ofstream(state_folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings",
               {{"workspace_dir", (home.home() / "ws").string()}, {"ai_model_defaults_initialized_at", "1"}}},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  // The database an older version left, for the migration to import.
  const fs::path legacy = home.config() / "quell-march-desktop" / "quellmarch.db";
  fs::create_directories(legacy.parent_path());
  std::ofstream(home.root() / "legacy.sql")
      << "create table chat_sessions (id text, title text, created_at integer, updated_at integer);\n"
         "insert into chat_sessions values ('legacy-chat', 'an older chat', 1, 1);\n"
         "create table user_memories (id text, content text, type text, tags text, created_at integer, "
         "updated_at integer);\n"
         "insert into user_memories values ('legacy-memory', 'likes green tea', 'preference', '[]', 10, 10);\n";
  ASSERT_TRUE(render_table_runs(
      {"sh", "-c", "sqlite3 '" + legacy.string() + "' < '" + (home.root() / "legacy.sql").string() + "'"}));
  const int port = testing::daemon_fixture::free_loopback_port();
  std::string server_id;
  auto ok_of = [](const Json& answer) { return answer.value("ok", Json::object()); };
  // What the program shows of each: the hooks' tokens and which secrets the credential
  // file holds, whether the listener is on, the chat's source, the sign-in and the
  // memories.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    Json credentials = Json::parse(read_all(state_folder / "credentials.json"), nullptr, false);
    if (!credentials.is_object()) credentials = Json::object();
    std::vector<std::string> keys;
    for (const auto& [key, value] : credentials.items()) {
      keys.push_back(key);
      if (key.starts_with("assistant-daemon.")) all[key] = value;
    }
    all["credentialKeys"] = keys;
    all["listenerEnabled"] = ok_of(invoke(child, id, "assistant:daemon-status", nullptr)).value("enabled", Json());
    const Json settings = ok_of(invoke(child, id, "db:get-settings", nullptr));
    for (const char* key : {"api_endpoint", "model_name", "default_ai_source_id"}) {
      all[key] = settings.value(key, Json());
    }
    all["modelConfig"] = read_all(state_folder / "model-config.json").size();
    all["signedIn"] =
        ok_of(invoke(child, id, "mcp:oauth-status", {{"serverId", server_id}})).value("signedIn", Json());
    std::vector<std::string> memories;
    const Json listed = invoke(child, id, "memory:list", nullptr).value("ok", Json::array());
    for (const Json& memory : listed.is_array() ? listed : Json::array()) {
      memories.push_back(memory.value("id", "") + "|" + memory.value("content", ""));
    }
    std::sort(memories.begin(), memories.end());
    all["memories"] = memories;
    std::vector<std::string> sessions;
    const Json chats = invoke(child, id, "chat:get-sessions", nullptr).value("ok", Json::array());
    for (const Json& chat : chats.is_array() ? chats : Json::array()) sessions.push_back(chat.value("id", ""));
    std::sort(sessions.begin(), sessions.end());
    all["sessions"] = sessions;
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    const Json added =
        invoke(child, id, "mcp:add", {{"name", "notes"}, {"transport", "streamable-http"}, {"url", server_url}});
    server_id = ok_of(added).value("server", Json::object()).value("id", "");
    ASSERT_FALSE(server_id.empty()) << added;
    kept = shown(child, id);
    ASSERT_EQ(kept["listenerEnabled"], false) << kept;
    ASSERT_EQ(kept["signedIn"], false) << kept;

    struct Write {
      std::string channel;
      Json payload;
      std::function<void()> before = nullptr;  // made with room, when the row needs it
    };
    // A row that changes what an earlier row may have been refused: made with room first.
    auto with_room = [&](const std::string& channel, const Json& payload) {
      return [&, channel, payload] {
        disk.free_space();
        const Json made = invoke(child, id, channel, payload);
        EXPECT_EQ(refusal_of(made), "") << channel << ": " << made;
        kept = shown(child, id);
      };
    };
    std::set<std::string> ran;
    for (const Write& write : {
             Write{"assistant:daemon-hook-tokens", Json::object()},
             Write{"assistant:daemon-hook-token-renew", {{"hook", "relay"}}},
             Write{"assistant:daemon-start", {{"port", port}}},
             Write{"assistant:daemon-stop", Json::object(), with_room("assistant:daemon-start", {{"port", port}})},
             Write{"llm-readiness:configure-custom-source",
                   {{"baseURL", "http://127.0.0.1:9/v1"}, {"preferredModel", "refused-model"}}},
             Write{"mcp:sign-in", {{"serverId", server_id}}},
             Write{"mcp:sign-out", {{"serverId", server_id}}, with_room("mcp:sign-in", {{"serverId", server_id}})},
         }) {
      ran.insert(write.channel);
      if (write.before) write.before();
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_NE(refused.find("No space left on device"), std::string::npos)
          << write.channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << write.channel << ": " << answer;
    }
    // The migration answers at once and runs on its own: its end says how it went.
    ran.insert("app:startup-migration-start");
    disk.fill();
    const Json started = invoke(child, id, "app:startup-migration-start", nullptr);
    ASSERT_TRUE(started.contains("ok")) << started;
    Json status;
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
      status = ok_of(invoke(child, id, "app:startup-migration-status", nullptr));
      if (status.value("status", "") == "completed" || status.value("status", "") == "failed") break;
      std::this_thread::sleep_for(200ms);
    }
    disk.row_job_ended("app:startup-migration-start", status.value("status", "") == "failed" ? status.dump() : "");
    EXPECT_TRUE(disk.row_reached("app:startup-migration-start")) << status;
    if (status.value("status", "") == "completed") {
      kept = shown(child, id);
    } else {
      EXPECT_EQ(status.value("status", ""), "failed") << status;
      EXPECT_NE(status.dump().find("No space left on device"), std::string::npos) << status;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after the migration: " << status;
    }
    EXPECT_EQ(ran, kListenerSignInAndMigrationRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

}  // namespace vantor::persistence::durable_saves
