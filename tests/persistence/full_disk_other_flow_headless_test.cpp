#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/base64.h"
#include "mcp/mcp_test_support.h"
#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

// Channels that change what another flow made first: the thing is made through the
// channels with room, then the disk is filled and the channel called. Each is refused
// with the system's words and what the lists show is as it was, or it goes through and
// is there after a restart.
namespace vantor::persistence::durable_saves {
namespace {

// The workspace on the small disk, named in the settings.
fs::path other_flow_workspace_on_disk(const testing::TempHome& home) {
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  return workspace;
}

bool other_flow_says_full_disk(const std::string& refused) {
  return refused.find("No space left on device") != std::string::npos ||
         refused.find("database or disk is full") != std::string::npos;
}

// The settings a model source changes, and the configuration file written from them.
Json other_flow_model_source(testing::HeadlessChild& child, int& id, const fs::path& model_config) {
  const Json settings = invoke(child, id, "db:get-settings", nullptr).value("ok", Json::object());
  Json shown = Json::object();
  // The key as the settings show it: whether one is kept shows either way.
  for (const char* key : {"ai_sources_json", "default_ai_source_id", "api_endpoint", "api_key", "model_name",
                          "ai_model_routes_json"}) {
    shown[key] = settings.value(key, Json(nullptr));
  }
  // Rewritten at every start, with the time it was.
  Json file = Json::parse(read_all(model_config), nullptr, false);
  if (file.is_object()) file.erase("updatedAt");
  shown["model-config.json"] = file;
  return shown;
}

// Drops, at any depth, the fields a list computes from the clock or the runner's passes.
Json other_flow_timeless(Json value) {
  if (value.is_object()) {
    for (const char* key : {"nextRunAt", "nextDueAt", "lastHeartbeatAt", "checkedAt", "connectedAt"}) value.erase(key);
    for (auto& [key, inner] : value.items()) inner = other_flow_timeless(inner);
  } else if (value.is_array()) {
    for (Json& inner : value) inner = other_flow_timeless(inner);
  }
  return value;
}

// Gives `bytes` back from the filler of a full disk: room for a small file, not for
// the store.
void other_flow_leave_room(const testing::TempHome& home, std::uintmax_t bytes) {
  const fs::path filler = home.home() / "filler";
  fs::resize_file(filler, fs::file_size(filler) - bytes);
}

// A member skill's candidate dropped, and a model source of the user's set: each is one
// change of a folder or file and the store. Each is answered on a full disk and the
// program killed before space comes back: refused with both as they were, or both there
// after the restart.
TEST(DurableSavesHeadless, OnAFullDiskACandidateDiscardAndACustomModelSourceAreRefusedWholeOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = other_flow_workspace_on_disk(home);
  const fs::path model_config = home.config() / "Vantor" / "model-config.json";
  fs::create_directories(workspace / "advisors" / "advisor-kept" / "knowledge");
  std::ofstream(workspace / "advisors" / "advisor-kept" / "config.json")
      << Json{{"id", "advisor-kept"}, {"name", "kept advisor"}, {"personality", "calm"}, {"createdAt", "1"},
              {"updatedAt", "1"}}
             .dump();
  std::ofstream(workspace / "advisors" / "advisor-kept" / "knowledge" / "notes.md")
      << "# Notes\n\nA kept heuristic: open with the reader's question.\n";
  const Json advisor{{"advisorId", "advisor-kept"}};
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    Json skill = invoke(child, id, "advisors:inspect-member-skill", advisor).value("ok", Json::object());
    all["candidate"] = skill.value("candidate", Json(nullptr));
    all["versions"] = skill.value("versions", Json(nullptr));
    // The record's own candidate fields, which name the folder.
    Json record = Json::object();
    for (const Json& listed : invoke(child, id, "advisors:list", nullptr).value("ok", Json::array())) {
      if (listed.value("id", "") != "advisor-kept") continue;
      for (const auto& [key, value] : listed.items()) {
        if (key.find("Candidate") != std::string::npos) record[key] = value;
      }
    }
    all["record"] = record;
    all["model source"] = other_flow_model_source(child, id, model_config);
    return all;
  };
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_EQ(invoke(child, id, "advisors:list", nullptr).value("ok", Json::array()).size(), 1u);
    // The first distillation publishes, the second is left as a candidate.
    for (int round = 0; round < 2; ++round) {
      const Json published = invoke(child, id, "members:enqueue-distillation", advisor);
      ASSERT_TRUE(published.value("ok", Json::object()).value("success", false)) << published;
    }
    ASSERT_TRUE(shown(child, id)["candidate"].is_object());
    EXPECT_EQ(child.finish(60s), 0);
  }
  struct Row {
    std::string channel;
    Json payload;
    // Bytes given back after the disk is filled: room for the small file alone, or for
    // it and the store.
    std::uintmax_t room = 0;
  };
  std::set<std::string> ran;
  std::vector<Row> rows{
      Row{"advisors:discard-member-skill-candidate", advisor},
      // This channel's row is in the listener's table; here it is driven for the file and
      // the store it writes together, with no room, and with room for the file and not
      // for all of the store (one to eight pages: what the store needs varies).
      Row{"llm-readiness:configure-custom-source",
          {{"baseURL", "http://127.0.0.1:9/v1"}, {"apiKey", "refused-key"}, {"name", "refused source"},
           {"preferredModel", "refused-model"}}},
  };
  for (std::uintmax_t pages = 1; pages <= 8; ++pages) {
    rows.push_back(Row{"llm-readiness:configure-custom-source",
                       {{"baseURL", "http://127.0.0.1:9/v1"}, {"apiKey", "refused-key"}, {"name", "refused source"},
                        {"preferredModel", "refused-model"}},
                       pages * 4096});
  }
  for (const Row& row : rows) {
    if (kOtherFlowCandidateRows.contains(row.channel)) ran.insert(row.channel);
    Json expected;
    {
      testing::HeadlessChild child(home);
      expected = shown(child, id);
      disk.fill();
      if (row.room > 0) other_flow_leave_room(home, row.room);
      const Json answer = invoke(child, id, row.channel, row.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        expected = shown(child, id);
      } else {
        EXPECT_TRUE(other_flow_says_full_disk(refused)) << row.channel << " did not answer the full disk: " << answer;
        EXPECT_EQ(changed_lists(shown(child, id), expected), "") << "after " << row.channel << ": " << answer;
      }
      // Leaving the scope kills the program while the disk is still full.
    }
    disk.free_space();
    testing::HeadlessChild restarted(home);
    EXPECT_EQ(changed_lists(shown(restarted, id), expected), "") << "after " << row.channel << " and a restart";
    EXPECT_EQ(restarted.finish(60s), 0);
  }
  EXPECT_EQ(ran, kOtherFlowCandidateRows);
}

// What other flows made first, changed on a full disk: a voice bound to a subject, a work
// item's status, a scheduled task's background runs, a plugin switched, synced and
// removed, and the servers of a local MCP configuration file imported.
TEST(DurableSavesHeadless, OnAFullDiskEveryChangeOfARecordAnotherFlowMadeIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  other_flow_workspace_on_disk(home);
  // A plugin folder of the user's, outside the small disk, with a skill and a server.
  const fs::path plugin = home.root() / "notes-plugin";
  fs::create_directories(plugin / ".vantor-plugin");
  fs::create_directories(plugin / "skills" / "daily");
  std::ofstream(plugin / ".vantor-plugin" / "plugin.json")
      << Json{{"name", "notes"}, {"version", "1.0.0"}, {"description", "kept plugin"},
              {"permissions", {{"capabilities", {"mcp.server", "ai.skill"}}}}}
             .dump();
  std::ofstream(plugin / "mcp.json")
      << Json{{"mcpServers", {{"notes", {{"command", "kept-notes-server"}, {"args", Json::array()}}}}}}.dump();
  std::ofstream(plugin / "skills" / "daily" / "SKILL.md")
      << "---\nname: daily\ndescription: Daily notes\n---\n# Daily\n";
  // Another program's MCP configuration in the user's home.
  fs::create_directories(home.home() / ".codex");
  std::ofstream(home.home() / ".codex" / "mcp.json")
      << Json{{"mcpServers", {{"imported-server", {{"command", "refused-import"}, {"args", {"--stdio"}}}}}}}.dump();

  const std::vector<std::pair<std::string, Json>> lists = {
      {"subjects:list", nullptr},     {"work:list", nullptr},    {"background-tasks:list", nullptr},
      {"kestrix:runner-list-scheduled", nullptr}, {"plugins:list", nullptr}, {"mcp:list", nullptr}};
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    for (const auto& [channel, payload] : lists) {
      all[channel] = other_flow_timeless(invoke(child, id, channel, payload).value("ok", Json(nullptr)));
    }
    // The skills are not listed: their list syncs the plugins' capabilities itself.
    return all;
  };
  auto answered = [](const Json& answer, std::initializer_list<const char*> path) {
    Json at = answer.value("ok", Json::object());
    for (const char* key : path) at = at.is_object() ? at.value(key, Json()) : Json();
    return at.is_string() ? at.get<std::string>() : std::string();
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    const std::string subject = answered(invoke(child, id, "subjects:create", {{"name", "kept subject"}}), {"subject", "id"});
    ASSERT_FALSE(subject.empty());
    // A cover made with the placeholder leaves a work item.
    ASSERT_TRUE(refusal_of(invoke(child, id, "cover:generate",
                                  {{"prompt", "kept cover"}, {"count", 1}, {"allowPlaceholderFallback", true}}))
                    .empty());
    const Json works = invoke(child, id, "work:list", nullptr).value("ok", Json());
    std::string work;
    for (const Json& item : works.is_array() ? works : works.value("items", Json::array())) {
      work = item.value("id", "");
    }
    ASSERT_FALSE(work.empty()) << works;
    // A scheduled task, a run of it retried and cancelled: the cancelled run can be
    // archived, and the task retried again.
    const std::string task = answered(
        invoke(child, id, "kestrix:runner-add-scheduled",
               {{"name", "kept task"}, {"prompt", "write"}, {"mode", "daily"}, {"time", "09:00"}}),
        {"task", "id"});
    ASSERT_FALSE(task.empty());
    const Json retried = invoke(child, id, "background-tasks:retry", {{"taskId", task}});
    const std::string run = answered(retried, {"executionId"});
    ASSERT_FALSE(run.empty()) << retried;
    ASSERT_TRUE(refusal_of(invoke(child, id, "background-tasks:cancel", {{"taskId", run}})).empty());
    const Json installed = invoke(child, id, "plugins:install", {{"path", plugin.string()}});
    const std::string plugin_id = answered(installed, {"plugin", "id"});
    ASSERT_FALSE(plugin_id.empty()) << installed;
    ASSERT_TRUE(refusal_of(invoke(child, id, "plugins:set-enabled", {{"pluginId", plugin_id}, {"enabled", true}})).empty());
    // The installed copy gains servers, which only a sync registers.
    auto grow_servers = [&](const std::string& added) {
      bool grown = false;
      for (const auto& entry : fs::recursive_directory_iterator(home.config() / "Vantor" / "orvelt-plugins")) {
        if (entry.path().filename() != "mcp.json") continue;
        Json servers = Json::parse(read_all(entry.path()), nullptr, false);
        if (!servers.is_object()) servers = Json::object();
        servers["mcpServers"][added] = Json{{"command", "refused-sync-server"}, {"args", Json::array()}};
        std::ofstream(entry.path()) << servers.dump();
        grown = true;
      }
      return grown;
    };
    ASSERT_TRUE(grow_servers("more")) << "the installed plugin has no server file";
    kept = shown(child, id);

    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"voice:bind-asset", {{"ownerAssetId", subject}, {"voiceId", "refused-voice"}}},
             {"assets:bind-voice", {{"ownerAssetId", subject}, {"voiceId", "refused-voice-2"}}},
             {"work:update", {{"id", work}, {"status", "done"}, {"title", "refused work"}}},
             {"background-tasks:archive", {{"taskId", run}}},
             {"background-tasks:retry", {{"taskId", task}}},
             {"background-tasks:cancel", {{"taskId", task}}},
             {"plugins:sync-capabilities", Json::object()},
             {"plugins:set-enabled", {{"pluginId", plugin_id}, {"enabled", false}}},
             {"plugins:uninstall", {{"pluginId", plugin_id}}},
             {"mcp:import-local", Json::object()},
         }) {
      ran.insert(channel);
      // Every list above synced the plugins: the sync's row has a server of its own to add.
      const bool sync = channel == "plugins:sync-capabilities";
      if (sync) ASSERT_TRUE(grow_servers("latest"));
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      // The server list syncs the plugins itself: what a refused sync left is read while
      // the disk refuses that sync too.
      if (sync && !refused.empty()) {
        EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
      }
      disk.free_space();
      if (sync) EXPECT_TRUE(disk.row_reached(channel)) << channel << " reached no write: " << answer;
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(other_flow_says_full_disk(refused)) << channel << " did not answer the full disk: " << answer;
      if (sync) {
        // With room the list's own sync registers the server.
        kept = shown(child, id);
        continue;
      }
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    EXPECT_EQ(ran, kOtherFlowRecordRows);
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// Attachments for a message: each is a file the program copies in (or a first frame of a
// video it keeps), and the registry of pending ones; on a full disk each is refused in the
// system's words with the files and the registry as they were, or made and there after a
// restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryAttachmentChangeIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = other_flow_workspace_on_disk(home);
  // The user's files, outside the small disk: two notes and a short video.
  const fs::path note = home.root() / "kept-note.txt";
  std::ofstream(note) << "kept note for the model\n";
  const fs::path picked = home.root() / "picked-note.txt";
  std::ofstream(picked) << "refused picked note\n";
  const fs::path video = home.root() / "clip.mp4";
  {
    platform::process::ProcessOptions options;
    options.argv = {"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=1",
                    "-pix_fmt", "yuv420p", video.string()};
    options.timeout = 60s;
    auto made = platform::process::run_process(options);
    if (!made || !made->status.success() || !fs::exists(video)) GTEST_SKIP() << "ffmpeg could not make a video";
  }
  // The file dialog, played by a stand-in zenity that prints the note to pick.
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  testing::write_script(bin / "zenity", "echo '" + picked.string() + "'");
  testing::ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.prepend_path(bin);
  const std::string text_url = "data:text/plain;base64," + encode_base64("refused inline note\n");

  // The registry's records by id and lifecycle, every file the attachments keep, by name
  // and size, and the media library.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    const fs::path registry = workspace / ".vantor" / "chat-attachments" / "registry.json";
    Json records = Json::array();
    const Json stored = Json::parse(read_all(registry), nullptr, false);
    for (const Json& record : stored.is_array() ? stored : Json::array()) {
      if (record.is_object()) records.push_back(record.value("name", Json("")).dump() + "|" + record.value("lifecycle", Json("")).dump());
    }
    std::sort(records.begin(), records.end());
    all["registry"] = records;
    std::vector<std::string> files;
    for (const fs::path& folder : {workspace / ".vantor" / "chat-attachments", workspace / "media",
                                   home.config() / "Vantor" / "tmp"}) {
      std::error_code missing;
      for (const auto& entry : fs::recursive_directory_iterator(folder, missing)) {
        if (!entry.is_regular_file() || entry.path().filename() == "registry.json") continue;
        files.push_back(entry.path().lexically_relative(home.home()).generic_string() + "|" +
                        std::to_string(entry.file_size()));
      }
    }
    std::sort(files.begin(), files.end());
    all["files"] = files;
    Json media = Json::array();
    const Json listed = invoke(child, id, "media:list", nullptr).value("ok", Json());
    for (const Json& asset : listed.is_array() ? listed : listed.value("assets", Json::array())) {
      media.push_back(asset.value("id", ""));
    }
    all["media:list"] = media;
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    // A pending attachment, for the discard.
    const Json pending = invoke(child, id, "chat:create-path-attachment", {{"path", note.string()}});
    const Json attachment = pending.value("ok", Json::object()).value("attachment", Json());
    ASSERT_TRUE(attachment.is_object()) << pending;
    kept = shown(child, id);
    std::set<std::string> ran;
    // Each change on a full disk, then with room for one small file.
    for (const std::uintmax_t room : {std::uintmax_t(0), std::uintmax_t(4096)}) {
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"chat:create-inline-attachment", {{"dataUrl", text_url}, {"fileName", "refused-inline.txt"}}},
             {"chat:create-path-attachment", {{"path", note.string()}}},
             {"chat:pick-attachment", Json::object()},
             {"chat:create-video-thumbnail", {{"path", video.string()}}},
             {"chat:discard-attachments", {{"attachments", Json::array({attachment})}}},
         }) {
      ran.insert(channel);
      disk.fill();
      if (room > 0) other_flow_leave_room(home, room);
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      disk.free_space();
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(other_flow_says_full_disk(refused)) << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    }
    EXPECT_EQ(ran, kOtherFlowAttachmentRows);
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// A video package's timeline and asset list, and the media library a package's files are
// imported into: a clip of a library asset added or inserted at the playhead, a file
// attached by path or picked in the dialog, each one change of the package and the
// library on a full disk.
TEST(DurableSavesHeadless, OnAFullDiskEveryChangeOfAPackagesMediaIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = other_flow_workspace_on_disk(home);
  // Pictures of the user's, outside the small disk.
  const std::string png = decode_base64_padded_or_unpadded(
                              "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")
                              .value();
  const fs::path kept_picture = home.root() / "kept-picture.png";
  const fs::path attached_picture = home.root() / "attached-picture.png";
  const fs::path picked_picture = home.root() / "picked-picture.png";
  for (const fs::path& picture : {kept_picture, attached_picture, picked_picture}) {
    // Each its own bytes, so the library does not take one for another.
    std::ofstream(picture, std::ios::binary) << png << picture.filename().string();
  }
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  testing::write_script(bin / "zenity", "echo '" + picked_picture.string() + "'");
  testing::ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.prepend_path(bin);
  // Every file of the workspace's manuscripts and media with its text (or size), and the
  // library's assets.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    for (const fs::path& folder : {workspace / "manuscripts", workspace / "media"}) {
      std::error_code missing;
      for (const auto& entry : fs::recursive_directory_iterator(folder, missing)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().lexically_relative(workspace).generic_string();
        const bool text = entry.path().extension() == ".json" || entry.path().extension() == ".md";
        all[name] = text ? Json(read_all(entry.path())) : Json(entry.file_size());
      }
    }
    Json media = Json::array();
    const Json listed = invoke(child, id, "media:list", nullptr).value("ok", Json());
    for (const Json& asset : listed.is_array() ? listed : listed.value("assets", Json::array())) {
      media.push_back(asset.value("id", ""));
    }
    all["media:list"] = media;
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "Clip"}})
                    .contains("ok"));
    // A picture attached with room: the library asset the clips are made of.
    const Json attached = invoke(child, id, "manuscripts:attach-package-file",
                                 {{"filePath", "clip"}, {"sourcePath", kept_picture.string()}});
    const std::string asset = attached.value("ok", Json::object()).value("asset", Json::object()).value("id", "");
    ASSERT_FALSE(asset.empty()) << attached;
    kept = shown(child, id);
    std::set<std::string> ran;
    // Each change twice: on a full disk, and with room for one small file, where a change
    // of two files can get its first written and not its second.
    for (const std::uintmax_t room : {std::uintmax_t(0), std::uintmax_t(4096)}) {
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"manuscripts:add-package-clip", {{"filePath", "clip"}, {"assetId", asset}}},
             {"manuscripts:insert-package-clip-at-playhead", {{"filePath", "clip"}, {"assetId", asset}}},
             {"manuscripts:attach-package-file", {{"filePath", "clip"}, {"sourcePath", attached_picture.string()}}},
             {"manuscripts:attach-external-files", {{"filePath", "clip"}}},
         }) {
      ran.insert(channel);
      disk.fill();
      if (room > 0) other_flow_leave_room(home, room);
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      disk.free_space();
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(other_flow_says_full_disk(refused)) << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    }
    EXPECT_EQ(ran, kOtherFlowPackageMediaRows);
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// A model played on 127.0.0.1 for the turns below: "echo N" asks for the reference MCP
// server's echo (held for the user's approval) as call "call-N", "write N" writes the
// bound manuscript, which the program queues as a proposal; once a tool's result is in,
// it answers; a request without tools (a title) gets a short text.
class OtherFlowTurnModel {
 public:
  OtherFlowTurnModel() {
    server_.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      std::string asked;
      bool answered_tool = false;
      for (const Json& message : body.value("messages", Json::array())) {
        const std::string role = message.value("role", "");
        if (role == "tool") answered_tool = true;
        if (role == "user") {
          const Json content = message.value("content", Json());
          asked = content.is_string() ? content.get<std::string>() : content.dump();
          answered_tool = false;
        }
      }
      Json delta{{"role", "assistant"}, {"content", "kept title"}};
      std::string finish = "stop";
      auto number_after = [&](const std::string& word) {
        const auto at = asked.find(word + " ");
        return at == std::string::npos ? std::string() : asked.substr(at + word.size() + 1, 1);
      };
      if (body.contains("tools") && answered_tool) {
        delta = Json{{"role", "assistant"}, {"content", "answered after the tool"}};
      } else if (body.contains("tools")) {
        Json call;
        if (const std::string n = number_after("echo"); !n.empty()) {
          call = Json{{"id", "call-" + n},
                      {"type", "function"},
                      {"function", {{"name", "mcp__everything__echo"}, {"arguments", Json{{"message", "echo " + n}}.dump()}}}};
        } else if (const std::string w = number_after("write"); !w.empty()) {
          call = Json{{"id", "write-" + w},
                      {"type", "function"},
                      {"function",
                       {{"name", "Write"},
                        {"arguments", Json{{"path", "manuscripts://current"}, {"content", "# Draft\n\nproposed body " + w + "\n"}}
                                          .dump()}}}};
        }
        if (!call.is_null()) {
          finish = "tool_calls";
          call["index"] = 0;
          delta = Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}};
        } else {
          delta = Json{{"role", "assistant"}, {"content", "nothing to do"}};
        }
      }
      auto chunk = [](Json d, Json reason) {
        return "data: " +
               Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", reason}}})}}
                   .dump() +
               "\n\n";
      };
      if (body.value("stream", false)) {
        response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                             "text/event-stream");
        return;
      }
      if (delta.contains("tool_calls")) delta["tool_calls"][0].erase("index");
      response.set_content(
          Json{{"id", "c"}, {"object", "chat.completion"}, {"model", "stub-model"},
               {"choices", Json::array({Json{{"index", 0}, {"message", delta}, {"finish_reason", finish}}})}}
              .dump(),
          "application/json");
    });
    server_.start();
  }
  std::string base_url() const { return server_.base_url() + "/v1"; }

 private:
  testing::StubServer server_;
};

// The runtime events of one type the child has sent so far.
std::size_t other_flow_runtime_events(testing::HeadlessChild& child, std::vector<Json>& seen, const std::string& type) {
  while (auto message = child.read_message(50ms)) seen.push_back(std::move(*message));
  std::size_t count = 0;
  const std::vector<Json>* lists[] = {&child.events(), &seen};
  for (const std::vector<Json>* list : lists) {
    for (const Json& message : *list) {
      if (message.value("event", "") != "runtime:event") continue;
      if (message["payload"].value("eventType", "") == type) ++count;
    }
  }
  return count;
}

bool other_flow_wait_for_events(testing::HeadlessChild& child, std::vector<Json>& seen, const std::string& type,
                                std::size_t count) {
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    if (other_flow_runtime_events(child, seen, type) >= count) return true;
  }
  return false;
}

// A turn held for the user's approval, answered or stopped on a full disk, and a proposal a
// turn queued, accepted or rejected on a full disk: each answer is refused in the system's
// words or goes through, and the sessions, the proposals and the manuscripts are after a
// restart as they were shown before it.
TEST(DurableSavesHeadless, OnAFullDiskEveryAnswerToARunningTurnIsRefusedOrKept) {
  const fs::path reference_server = mcp::test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" /
                                    "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
  if (!fs::exists(reference_server)) GTEST_SKIP() << "the MCP reference server is not installed; run scripts/setup";
  OtherFlowTurnModel model;
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  const Json settings{{"workspace_dir", workspace.string()},
                      {"api_endpoint", model.base_url()},
                      {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(state_file.parent_path() / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));

  const std::vector<std::string> drafts = {"draft-a", "draft-b"};
  std::vector<std::string> sessions;
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    for (const std::string& session : sessions) {
      Json messages = Json::array();
      for (const Json& message : invoke(child, id, "chat:get-messages", session).value("ok", Json::array())) {
        messages.push_back(message.value("role", "") + "|" + message.value("content", Json("")).dump());
      }
      all["messages of " + session] = messages;
    }
    for (const std::string& draft : drafts) {
      const Json proposal = invoke(child, id, "manuscripts:get-write-proposal", {{"filePath", draft}})
                                .value("ok", Json::object())
                                .value("proposal", Json());
      all["proposal of " + draft] = proposal.is_object() ? proposal.value("proposedContent", Json("")) : Json(nullptr);
      all["text of " + draft] = invoke(child, id, "manuscripts:read", draft).value("ok", Json::object()).value("content", Json());
    }
    return all;
  };
  int id = 0;
  std::set<std::string> ran;
  Json kept;
  {
    testing::HeadlessChild child(home);
    std::vector<Json> seen;
    ASSERT_TRUE(refusal_of(invoke(child, id, "mcp:add",
                                  {{"name", "everything"}, {"command", "node"},
                                   {"args", {reference_server.string(), "stdio"}}, {"startupTimeoutMs", 30000},
                                   {"approvalMode", "always"}, {"enabledTools", {"echo"}}}))
                    .empty());
    // Two article packages, each bound to a session whose turn proposes a new text.
    for (std::size_t n = 0; n < drafts.size(); ++n) {
      const Json made =
          invoke(child, id, "manuscripts:create-file", {{"name", drafts[n]}, {"kind", "article"}, {"title", drafts[n]}});
      ASSERT_TRUE(made.contains("ok")) << made;
      const std::string session = invoke(child, id, "chat:create-session", "write " + drafts[n])["ok"].value("id", "");
      ASSERT_FALSE(session.empty());
      sessions.push_back(session);
      const Json bound{{"currentAuthoringProjectPath", drafts[n]},
                       {"currentAuthoringContentPath", drafts[n] + "/content.md"},
                       {"currentAuthoringProjectKind", "article"},
                       {"associatedPackageFilePath", drafts[n]},
                       {"associatedPackageKind", "longform"},
                       {"associatedPackageTitle", drafts[n]}};
      ASSERT_TRUE(invoke(child, id, "chat:update-session-metadata", {{"sessionId", session}, {"metadata", bound}})
                      .contains("ok"));
      const std::size_t done = other_flow_runtime_events(child, seen, "runtime:done");
      child.request(++id, "ipc_send",
                    Json{{"channel", "chat:send-message"},
                         {"payload", {{"sessionId", session}, {"message", "write " + std::to_string(n + 1)}}}});
      ASSERT_TRUE(other_flow_wait_for_events(child, seen, "runtime:done", done + 1)) << "the writing turn never ended";
    }
    kept = shown(child, id);
    for (const std::string& draft : drafts) {
      ASSERT_TRUE(kept["proposal of " + draft].is_string()) << "no proposal for " << draft << ": " << kept;
    }

    // The proposals, accepted and rejected.
    for (const auto& [channel, draft] : {std::pair<std::string, std::string>{"manuscripts:accept-write-proposal", "draft-a"},
                                         {"manuscripts:reject-write-proposal", "draft-b"}}) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, {{"filePath", draft}});
      const std::string refused = refusal_of(answer);
      disk.free_space();
      EXPECT_TRUE(disk.row_reached(channel)) << channel << " reached no write: " << answer;
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(other_flow_says_full_disk(refused)) << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }

    // Turns held for the user: answered or stopped on a full disk, then let end.
    int turn = 0;
    for (const std::string channel : {"chat:confirm-tool", "ai:confirm-tool", "chat:cancel", "ai:cancel"}) {
      ran.insert(channel);
      ++turn;
      const std::string session = invoke(child, id, "chat:create-session", channel)["ok"].value("id", "");
      ASSERT_FALSE(session.empty());
      sessions.push_back(session);
      const std::size_t asked = other_flow_runtime_events(child, seen, "runtime:mcp-tool-approval-required");
      const std::size_t done = other_flow_runtime_events(child, seen, "runtime:done");
      child.request(++id, "ipc_send",
                    Json{{"channel", "chat:send-message"},
                         {"payload", {{"sessionId", session}, {"message", "echo " + std::to_string(turn)}}}});
      ASSERT_TRUE(other_flow_wait_for_events(child, seen, "runtime:mcp-tool-approval-required", asked + 1))
          << "no approval was asked for " << channel;
      const Json payload = channel.ends_with("confirm-tool")
                               ? Json{{"callId", "call-" + std::to_string(turn)}, {"confirmed", true}}
                               : Json{{"sessionId", session}};
      disk.fill();
      const Json answer = send_channel(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (!refused.empty()) {
        EXPECT_TRUE(other_flow_says_full_disk(refused)) << channel << " did not answer the full disk: " << answer;
      }
      // The turn goes on and ends, whatever the disk let it keep, and a turn that could
      // not keep its answer says the full disk; no call is left waiting.
      if (channel.ends_with("confirm-tool")) {
        std::optional<Json> failed;
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             !failed && other_flow_runtime_events(child, seen, "runtime:done") <= done &&
             std::chrono::steady_clock::now() < deadline;) {
          for (const Json& message : seen) {
            if (message.value("event", "") == "chat:error" && message.value("payload", Json()).dump().find(session) != std::string::npos) {
              failed = message["payload"];
            }
          }
        }
        EXPECT_TRUE(failed || other_flow_runtime_events(child, seen, "runtime:done") > done)
            << channel << ": the turn did not go on after the answer";
        if (failed) {
          EXPECT_TRUE(other_flow_says_full_disk(failed->dump())) << channel << ": " << failed->dump();
        }
        disk.row_job_ended(channel, failed ? failed->dump() : "");
      }
      for (auto deadline = std::chrono::steady_clock::now() + 60s;
           invoke(child, id, "runtime:list-approvals", Json::object()).value("ok", Json::object()).value("pendingCount", -1) != 0 &&
           std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
      }
      std::this_thread::sleep_for(500ms);
      // A stopped turn has ended once nothing waits for the user.
      if (!channel.ends_with("confirm-tool")) disk.row_job_ended(channel, "");
      disk.free_space();
    }
    EXPECT_EQ(ran, kOtherFlowTurnRows);
    kept = shown(child, id);
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

}  // namespace
}  // namespace vantor::persistence::durable_saves
