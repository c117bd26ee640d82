#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/base64.h"
#include "plugin/plugin_test_support.h"
#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/https_stub.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

// Channels that ask a model or another outside service before they write what came
// back: the services are played by small servers on 127.0.0.1.
namespace vantor::persistence::durable_saves {
namespace {

constexpr const char* kOutsideTinyPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Runs a program of the test's (git, to make the repository the skills come from) and
// says whether it succeeded.
bool outside_ran(const std::vector<std::string>& argv, const fs::path& folder) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  options.cwd = folder;
  options.timeout = 60s;
  auto ran = platform::process::run_process(options);
  return ran && ran->status.success();
}

// An OpenAI-style chat answer of `text`, streamed when the request asked for a stream.
void outside_chat_answer(const httplib::Request& request, httplib::Response& response, const std::string& text) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.value("stream", false)) {
    response.set_content(Json{{"id", "c"}, {"object", "chat.completion"}, {"model", "stub-model"},
                              {"choices", Json::array({Json{{"index", 0},
                                                            {"message", {{"role", "assistant"}, {"content", text}}},
                                                            {"finish_reason", "stop"}}})}}
                             .dump(),
                         "application/json");
    return;
  }
  auto chunk = [](Json delta, Json finish) {
    return "data: " +
           Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
               .dump() +
           "\n\n";
  };
  response.set_content(chunk(Json{{"role", "assistant"}, {"content", text}}, nullptr) + chunk(Json::object(), "stop") +
                           "data: [DONE]\n\n",
                       "text/event-stream");
}

// The records of a list's answer: the answer itself when it is a list, else its `key`.
Json outside_items(const Json& answer, const char* key) {
  const Json listed = answer.value("ok", Json());
  if (listed.is_array()) return listed;
  if (listed.is_object()) return listed.value(key, Json::array());
  return Json::array();
}

// Every file of the workspace by its size, but those under `skipped` (shown otherwise)
// and those of the program's own folder and databases: the job store and the indexes,
// read through the lists, whose files grow and shrink on their own.
std::vector<std::string> outside_workspace_files(const fs::path& workspace, const fs::path& skipped) {
  std::vector<std::string> files;
  testing::walk_folder(workspace, [&](const fs::directory_entry& entry, bool folder) {
    const std::string name = entry.path().filename().string();
    const std::string path = entry.path().string();
    if (path == (workspace / ".vantor").string() || (!skipped.empty() && path.starts_with(skipped.string()))) {
      return false;
    }
    const bool database_file = name.find(".sqlite") != std::string::npos || name.ends_with("-wal") ||
                               name.ends_with("-shm") || name.ends_with("-journal");
    // The memory lists' first page, which a start writes from the lists it read: made by
    // the restart, never a change that was refused.
    const bool start_page = name == "catalog.page.json";
    std::error_code gone;
    const auto size = folder || database_file ? 0 : entry.file_size(gone);
    if (!folder && !database_file && !start_page && !gone && entry.is_regular_file(gone)) {
      files.push_back(entry.path().lexically_relative(workspace).generic_string() + "|" + std::to_string(size));
    }
    return folder;
  });
  std::sort(files.begin(), files.end());
  return files;
}

// Gives back `pages` pages of the full disk: room for the first steps of a change and
// not for the rest, so a change of several writes meets the full disk part-way through.
void outside_leave_room(const testing::TempHome& home, std::uintmax_t pages) {
  const fs::path filler = home.home() / "filler";
  std::error_code error;
  const std::uintmax_t size = fs::file_size(filler, error);
  if (error) return;
  const std::uintmax_t room = pages * 4096;
  fs::resize_file(filler, size > room ? size - room : 0, error);
}

bool outside_disk_full(const std::string& text) {
  return text.find("No space left on device") != std::string::npos ||
         text.find("database or disk is full") != std::string::npos;
}

}  // namespace

// The chat turns, the memory maintenance, the motion plan and the subtitles of a video
// package, a character card, images, a video, speech and a cloned voice, a skill's
// activation, a spoken message's transcript and a saved video: each asks a model or a
// media service played on 127.0.0.1 first. On a full disk each is refused with the
// system's error and what the lists and files show is as it was, or it goes through
// and is there after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryChangeFromAModelOrAMediaServiceIsRefusedOrKept) {
  std::atomic<bool> rows_begun = false;
  testing::StubServer service;
  service.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    std::string text = rows_begun ? "refused answer" : "kept answer";
    if (request.body.find("long-term memory maintenance") != std::string::npos) {
      text = Json{{"summary", "refused maintenance"},
                  {"actions", Json::array({Json{{"type", "create"}, {"content", "refused maintenance memory"}}})}}
                 .dump();
    } else if (request.body.find("动画导演") != std::string::npos) {
      text = Json{{"brief", "refused motion brief"},
                  {"items", Json::array({Json{{"bindItemId", "media-kept"}, {"fromMs", 0}, {"durationMs", 1000},
                                              {"templateId", "slow-zoom-in"}}})}}
                 .dump();
    }
    outside_chat_answer(request, response, text);
  });
  for (const char* images : {"/v1/images/generations", "/v1/images/edits"}) {
    service.server().Post(images, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(Json{{"data", Json::array({Json{{"b64_json", kOutsideTinyPngBase64}}})}}.dump(),
                           "application/json");
    });
  }
  service.server().Post("/v1/videos/generations/async", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(Json{{"data", Json::array({Json{{"url", service.base_url() + "/refused.mp4"}}})}}.dump(),
                         "application/json");
  });
  service.server().Get("/refused.mp4", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string("\0\0\0\x18" "ftypisom", 12) + std::string(4096, 'v'), "video/mp4");
  });
  service.server().Post("/v1/audio/speech", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string("ID3") + std::string(2048, 's'), "audio/mpeg");
  });
  service.server().Post(R"(.*/audio/voices/clone)", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"voice_id":"refused-voice","name":"refused voice","status":"ready"})", "application/json");
  });
  service.server().Post("/v1/audio/transcriptions", [](const httplib::Request& request, httplib::Response& response) {
    const std::string format =
        request.has_file("response_format") ? request.get_file_value("response_format").content : "";
    if (format == "srt") {
      response.set_content("1\n00:00:00,000 --> 00:00:01,000\nrefused subtitle\n", "text/plain");
      return;
    }
    response.set_content(Json{{"text", "refused transcript"}}.dump(), "application/json");
  });
  service.start();

  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path manuscripts = workspace / "manuscripts";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(manuscripts);
  const std::string v1 = service.base_url() + "/v1";
  const Json settings{{"workspace_dir", workspace.string()},
                      {"api_endpoint", v1},
                      {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"},
                      {"image_endpoint", v1},
                      {"image_model", "gpt-image-1"},
                      {"image_api_key", "sk-image"},
                      {"video_endpoint", v1},
                      {"video_model", "video-model"},
                      {"video_api_key", "sk-video"},
                      {"voice_endpoint", v1},
                      {"voice_api_key", "sk-voice"},
                      {"voice_tts_model", "tts-model"},
                      {"voice_clone_model", "voice-clone-v1"},
                      {"transcription_endpoint", v1},
                      {"transcription_model", "whisper-1"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(state_file.parent_path() / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  // The user's clip, in the workspace's media folder (the only places a clip is
  // transcribed from are inside the workspace), and voice sample.
  const fs::path clip = workspace / "media" / "clip.mp4";
  fs::create_directories(clip.parent_path());
  {
    platform::process::ProcessOptions options;
    options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "sine=d=1", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48", "-shortest", clip.string()};
    options.timeout = 60s;
    auto made = platform::process::run_process(options);
    ASSERT_TRUE(made && made->status.success()) << "could not make the clip";
  }
  const fs::path sample = workspace / "samples" / "voice.wav";
  fs::create_directories(sample.parent_path());
  std::ofstream(sample, std::ios::binary) << "RIFF-sample-bytes-of-the-user";

  // What the user can see: the sessions with their messages and skills, the memories,
  // the subjects' images, the media library, the work items, the jobs, the voices, the
  // saved videos, every file of the manuscripts folder, and what the program's temporary
  // folders hold.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    std::vector<std::string> sessions;
    for (const Json& session : outside_items(invoke(child, id, "chat:get-sessions", nullptr), "sessions")) {
      const std::string session_id = session.value("id", "");
      std::string line = session.value("title", "") + "|" + session.value("metadata", Json()).dump();
      for (const Json& message : outside_items(invoke(child, id, "chat:get-messages", session_id), "messages")) {
        line += "|" + message.value("role", "") + ":" + message.value("content", Json("")).dump();
      }
      sessions.push_back(line);
    }
    std::sort(sessions.begin(), sessions.end());
    all["sessions"] = sessions;
    std::vector<std::string> memories;
    for (const Json& memory : outside_items(invoke(child, id, "memory:list", nullptr), "memories")) {
      memories.push_back(memory.value("content", ""));
    }
    std::sort(memories.begin(), memories.end());
    all["memories"] = memories;
    std::vector<std::string> subjects;
    for (const Json& subject : outside_items(invoke(child, id, "subjects:list", nullptr), "subjects")) {
      subjects.push_back(subject.value("name", "") + "|" + subject.value("imagePaths", Json::array()).dump());
    }
    all["subjects"] = subjects;
    std::vector<std::string> media;
    for (const Json& asset : outside_items(invoke(child, id, "media:list", nullptr), "assets")) {
      media.push_back(asset.value("id", ""));
    }
    std::sort(media.begin(), media.end());
    all["media"] = media;
    std::vector<std::string> work;
    for (const Json& item : outside_items(invoke(child, id, "work:list", nullptr), "items")) {
      work.push_back(item.value("id", ""));
    }
    std::sort(work.begin(), work.end());
    all["work"] = work;
    std::vector<std::string> jobs;
    for (const Json& job : outside_items(invoke(child, id, "generation:list-jobs", nullptr), "jobs")) {
      jobs.push_back(job.value("jobId", "") + "|" + job.value("status", ""));
    }
    std::sort(jobs.begin(), jobs.end());
    all["jobs"] = jobs;
    all["voices"] = invoke(child, id, "voice:list", nullptr).value("ok", Json(nullptr));
    std::vector<std::string> videos;
    for (const Json& video : outside_items(invoke(child, id, "knowledge:list-youtube", nullptr), "items")) {
      videos.push_back(video.value("videoId", video.value("id", "")) + "|" + video.value("title", ""));
    }
    std::sort(videos.begin(), videos.end());
    all["videos"] = videos;
    std::vector<std::string> names;
    testing::walk_folder(manuscripts, [&](const fs::directory_entry& entry, bool folder) {
      const std::string name = entry.path().lexically_relative(manuscripts).generic_string();
      std::error_code gone;
      if (!folder && entry.is_regular_file(gone)) {
        all["manuscripts/" + name] = read_all(entry.path());
        names.push_back(name);
      }
      return folder;
    });
    std::sort(names.begin(), names.end());
    all["manuscripts"] = names;
    // A refused change leaves no file of its own behind.
    all["workspace files"] = outside_workspace_files(workspace, manuscripts);
    std::vector<std::string> temporary;
    testing::walk_folder(home.home(), [&](const fs::directory_entry& entry, bool folder) {
      std::error_code gone;
      if (!folder && entry.is_regular_file(gone) && entry.path().parent_path().filename() == "tmp") {
        temporary.push_back(entry.path().filename().string());
      }
      return folder;
    });
    std::sort(temporary.begin(), temporary.end());
    all["temporary"] = temporary;
    return all;
  };
  auto ok = [](const Json& answer) {
    EXPECT_TRUE(answer.contains("ok") && refusal_of(answer).empty()) << answer;
    return answer.value("ok", Json::object());
  };
  // A chat turn is answered by its events: the end of the answer, or the turn's error.
  auto send_turn = [&](testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
    send_channel(child, id, channel, payload);
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
      auto message = child.read_message(500ms);
      if (!message) continue;
      const std::string text = message->dump();
      if (text.find("chat.response_end") != std::string::npos) {
        disk.row_job_ended(channel, "");
        return std::string();
      }
      if (text.find("chat.error") != std::string::npos) {
        disk.row_job_ended(channel, text);
        return text;
      }
    }
    ADD_FAILURE() << channel << " never ended";
    return std::string("no end");
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    const std::string session = ok(invoke(child, id, "chat:create-session", "kept session")).value("id", "");
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(send_turn(child, id, "chat:send-message", {{"sessionId", session}, {"message", "kept question"}}), "");
    ok(invoke(child, id, "memory:add", {{"content", "kept memory"}}));
    // A video package with one clip of the user's on its timeline.
    ok(invoke(child, id, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "Clip"}}));
    Json project = ok(invoke(child, id, "manuscripts:get-editor-project", {{"filePath", "clip"}})).value("project", Json());
    ASSERT_TRUE(project.is_object()) << project;
    project["assets"] = Json::array({Json{{"id", "asset-kept"}, {"kind", "video"}, {"src", clip.string()},
                                          {"mimeType", "video/mp4"}, {"title", "kept clip"}}});
    project["items"] = Json::array({Json{{"id", "media-kept"}, {"type", "media"}, {"assetId", "asset-kept"},
                                         {"trackId", "V1"}, {"fromMs", 0}, {"durationMs", 1000}}});
    ok(invoke(child, id, "manuscripts:save-editor-project", {{"filePath", "clip"}, {"project", project}}));
    // A character with a picture, for its card.
    std::string characters;
    for (const Json& category : outside_items(invoke(child, id, "subjects:categories:list", nullptr), "categories")) {
      if (category.value("name", "") == "角色") characters = category.value("id", "");
    }
    if (characters.empty()) {
      characters = ok(invoke(child, id, "subjects:categories:create", {{"name", "角色"}}))["category"].value("id", "");
    }
    ASSERT_FALSE(characters.empty());
    const std::string character =
        ok(invoke(child, id, "subjects:create",
                  {{"name", "kept character"}, {"categoryId", characters},
                   {"images", Json::array({Json{{"name", "face.png"},
                                                {"dataUrl", std::string("data:image/png;base64,") +
                                                                kOutsideTinyPngBase64}}})}}))["subject"]
            .value("id", "");
    ASSERT_FALSE(character.empty());
    // A skill that stays on for the rest of a session once invoked.
    ok(invoke(child, id, "skills:create", {{"name", "kept-session-skill"}}));
    std::string skill_location;
    for (const Json& skill : outside_items(invoke(child, id, "skills:list", nullptr), "skills")) {
      if (skill.value("name", "") == "kept-session-skill") skill_location = skill.value("location", "");
    }
    ASSERT_FALSE(skill_location.empty());
    ok(invoke(child, id, "skills:save",
              {{"location", skill_location},
               {"content", "---\nname: kept-session-skill\ndescription: kept\nactivation_scope: session\n---\nkept body\n"}}));
    kept = shown(child, id);
    rows_begun = true;

    std::set<std::string> ran;
    auto judge = [&](const std::string& channel, const std::string& refused, const std::string& answer) {
      if (refused.empty()) {
        kept = shown(child, id);
        return;
      }
      EXPECT_TRUE(outside_disk_full(refused)) << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    };
    // A refused turn keeps what the user sent (and what the model had answered, marked
    // incomplete): the session is then shown the same after the restart.
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"chat:send-message", {{"sessionId", session}, {"message", "refused question"}}},
             {"ai:start-chat", {{"message", "refused new chat"}}},
         }) {
      ran.insert(channel);
      disk.fill();
      const std::string error = send_turn(child, id, channel, payload);
      if (!error.empty()) {
        EXPECT_TRUE(outside_disk_full(error)) << channel << " did not answer the full disk: " << error;
      }
      kept = shown(child, id);
    }
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"memory:maintenance-run", nullptr},
             {"manuscripts:generate-motion-items", {{"filePath", "clip"}, {"instructions", "refused motion"}}},
             {"subjects:generate-character-card", {{"id", character}}},
             {"image-gen:generate", {{"prompt", "refused picture"}}},
             {"video-gen:generate", {{"prompt", "refused video"}}},
             {"voice:speech", {{"text", "refused speech"}, {"waitForCompletion", true}, {"timeoutMs", 90000}}},
             {"voice:clone", {{"samplePath", sample.string()}, {"waitForCompletion", true}, {"timeoutMs", 90000}}},
             {"skills:invoke", {{"name", "kept-session-skill"}, {"sessionId", session}}},
             {"chat:transcribe-audio",
              {{"audioBase64", encode_base64(std::string("RIFF") + std::string(512, 'a'))}, {"mimeType", "audio/wav"}}},
             {"manuscripts:transcribe-package-subtitles", {{"filePath", "clip"}, {"clipId", "media-kept"}}},
             {"youtube:save-note",
              {{"videoId", "refusedvid01"}, {"videoUrl", "https://www.youtube.com/watch?v=refusedvid01"},
               {"title", "refused video note"}}},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      if (channel == "skills:invoke") {
        EXPECT_TRUE(disk.row_reached(channel)) << channel << " reached no write: " << answer;
      }
      judge(channel, refusal_of(answer), answer.dump());
    }
    // The changes of several writes again, with room for a few pages: whichever write
    // meets the full disk, the answer is as true as on a disk full from the start.
    for (std::uintmax_t pages : {1, 2, 3, 4, 6}) {
      for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
               {"subjects:generate-character-card", {{"id", character}}},
               {"manuscripts:transcribe-package-subtitles", {{"filePath", "clip"}, {"clipId", "media-kept"}}},
               {"manuscripts:generate-motion-items", {{"filePath", "clip"}, {"instructions", "refused motion"}}},
               {"memory:maintenance-run", nullptr},
           }) {
        disk.fill();
        outside_leave_room(home, pages);
        const Json answer = invoke(child, id, channel, payload);
        judge(channel + " with " + std::to_string(pages) + " pages of room", refusal_of(answer), answer.dump());
      }
    }
    // A card writes the subject's files, then the media catalogue: with room for the
    // first and not the second, what the first replaced is put back.
    for (std::uintmax_t pages = 1; pages <= 12; ++pages) {
      disk.fill();
      outside_leave_room(home, pages);
      const Json answer = invoke(child, id, "subjects:generate-character-card", {{"id", character}});
      judge("subjects:generate-character-card with " + std::to_string(pages) + " pages of room", refusal_of(answer),
            answer.dump());
    }
    EXPECT_EQ(ran, kOutsideModelAndMediaRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The installs that bring in what another place holds: a plugin from a folder the user
// chose, a plugin of the marketplace (its index, manifest, release and package served
// over HTTPS on 127.0.0.1 as the hosting service's hosts serve them), and skills from a
// git repository served on 127.0.0.1 (as the hosting service serves one to a clone), by
// its address and as the skill market names it. On a full disk each is refused with the
// system's error and the plugins, the skills and the files under the skill and plugin
// folders are as they were, or it goes through and is there after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryInstallFromAnotherPlaceIsRefusedOrKept) {
  testing::TempHome home;
  // The repository and the plugin folders are the user's, outside the small disk.
  const fs::path outside = home.root() / "outside";
  const fs::path repository = outside / "skills-work";
  const fs::path served = outside / "served";
  // The marketplace's three hosts under one HTTPS server whose certificate the program
  // trusts: "raw/" (the index and the manifest), "api/" (the release) and "web/" (the
  // package).
  const fs::path market = outside / "market";
  testing::HttpsStub market_host(outside / "market-certificate");
  fs::create_directories(market);
  ASSERT_TRUE(market_host.server().set_mount_point("/", market.string()));
  market_host.start();
  testing::ScopedEnvironment environment;
  environment.set("VANTOR_PLUGIN_MARKET_BASE", market_host.base_url() + "/");
  environment.set("VANTOR_PLUGIN_MARKET_CA_FILE", market_host.ca_file().string());
  const std::string market_repo = "maker/market-kit";
  auto serve_market_plugin = [&](const std::string& version, std::size_t skill_size) {
    auto put = [&](const fs::path& path, const std::string& text) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << text;
    };
    put(market / "raw/orvelt-app/orvelt/main/community-plugins.json",
        Json::array({Json{{"id", "market-kit"}, {"name", "Market Kit"}, {"author", "maker"},
                          {"description", "from the marketplace"}, {"repo", market_repo}}})
            .dump());
    const Json manifest = {{"name", "market-kit"}, {"version", version}};
    put(market / "raw" / market_repo / "main/.vantor-plugin/plugin.json", manifest.dump());
    const std::string package = "web/" + market_repo + "/releases/download/" + version + "/market-kit.zip";
    put(market / "api/repos" / market_repo / "releases/tags" / version,
        Json{{"assets", Json::array({Json{{"name", "market-kit.zip"},
                                          {"browser_download_url", market_host.base_url() + "/" + package}}})}}
            .dump());
    fs::create_directories((market / package).parent_path());
    plugin::plugin_testing::write_plugin_archive(
        market / package,
        {{"market-kit/.vantor-plugin/plugin.json", manifest.dump()},
         {"market-kit/skills/writer/SKILL.md",
          "---\nname: market-kit-writer\ndescription: Writes\n---\n# Writer\n" + std::string(skill_size, 'k') + "\n"}});
  };
  serve_market_plugin("1.0.0", 8192);
  for (const char* skill : {"repo-skill", "repo-skill-2"}) {
    fs::create_directories(repository / skill);
    std::ofstream(repository / skill / "SKILL.md")
        << "---\nname: " << skill << "\ndescription: from the repository\n---\n# Skill\n" << std::string(8192, 'r')
        << "\n";
  }
  const std::vector<std::string> git = {"git", "-c", "user.name=t", "-c", "user.email=t@example.invalid",
                                        "-c", "init.defaultBranch=main"};
  auto git_with = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  fs::create_directories(served);
  ASSERT_TRUE(outside_ran(git_with({"init", "-q"}), repository));
  ASSERT_TRUE(outside_ran(git_with({"add", "."}), repository));
  ASSERT_TRUE(outside_ran(git_with({"commit", "-qm", "skills"}), repository));
  ASSERT_TRUE(outside_ran(git_with({"clone", "-q", "--bare", repository.string(), (served / "skills.git").string()}),
                          outside));
  ASSERT_TRUE(outside_ran(git_with({"update-server-info"}), served / "skills.git"));
  testing::StubServer host;
  ASSERT_TRUE(host.server().set_mount_point("/", served.string()));
  host.start();
  const std::string repository_url = host.base_url() + "/skills.git";
  auto plugin_folder = [&](const std::string& name) {
    const fs::path folder = outside / name;
    fs::create_directories(folder / ".vantor-plugin");
    std::ofstream(folder / ".vantor-plugin" / "plugin.json") << Json{{"name", name}, {"version", "1.0.0"}}.dump();
    fs::create_directories(folder / "skills" / "writer");
    std::ofstream(folder / "skills" / "writer" / "SKILL.md")
        << "---\nname: " << name << "-writer\ndescription: Writes\n---\n# Writer\n" << std::string(8192, 'w') << "\n";
    return folder;
  };
  const fs::path kept_plugin = plugin_folder("kept-kit");
  const fs::path refused_plugin = plugin_folder("refused-kit");

  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = seed_workspace(home);
  // What the user can see: the plugins, the skills, and every file under the skill and
  // plugin folders by its size.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    std::vector<std::string> plugins;
    for (const Json& plugin : outside_items(invoke(child, id, "plugins:list", nullptr), "plugins")) {
      plugins.push_back(plugin.value("id", "") + "|" + plugin.value("activeVersion", plugin.value("version", "")) + "|" +
                        plugin.value("enabled", Json(false)).dump());
    }
    std::sort(plugins.begin(), plugins.end());
    all["plugins"] = plugins;
    std::vector<std::string> skills;
    for (const Json& skill : outside_items(invoke(child, id, "skills:list", nullptr), "skills")) {
      skills.push_back(skill.value("name", "") + "|" + skill.value("disabled", Json(false)).dump());
    }
    std::sort(skills.begin(), skills.end());
    all["skills"] = skills;
    std::vector<std::string> files;
    testing::walk_folder(home.home(), [&](const fs::directory_entry& entry, bool folder) {
      const std::string path = entry.path().generic_string();
      const bool installed = path.find("/.agents/skills/") != std::string::npos ||
                             path.find("/orvelt-plugins/") != std::string::npos ||
                             path.starts_with((workspace / "skills").generic_string());
      std::error_code gone;
      const auto size = installed && !folder ? entry.file_size(gone) : 0;
      if (installed && !folder && !gone && entry.is_regular_file(gone)) {
        files.push_back(entry.path().lexically_relative(home.home()).generic_string() + "|" + std::to_string(size));
      }
      return folder;
    });
    std::sort(files.begin(), files.end());
    all["installed files"] = files;
    return all;
  };
  auto ok = [](const Json& answer) {
    EXPECT_TRUE(answer.contains("ok") && refusal_of(answer).empty()) << answer;
    return answer.value("ok", Json::object());
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    // A plugin and the repository's skills installed while there is room: the rows'
    // installs add a plugin and put the skills in again.
    ok(invoke(child, id, "plugins:install", {{"path", kept_plugin.string()}}));
    ok(invoke(child, id, "skills:install-from-repo", {{"source", repository_url}}));
    // The marketplace lists the plugin with its release's package, and installs it.
    const Json listed = ok(invoke(child, id, "plugins:marketplace", Json::object()));
    ASSERT_NE(listed.dump().find("/releases/download/1.0.0/market-kit.zip"), std::string::npos) << listed;
    const Json market_payload = {{"id", "market-kit"}, {"repo", market_repo}};
    ok(invoke(child, id, "plugins:install-marketplace", market_payload));
    kept = shown(child, id);
    ASSERT_NE(kept.dump().find("market-kit@community|1.0.0"), std::string::npos) << kept;
    ASSERT_NE(kept.dump().find("repo-skill-2"), std::string::npos) << kept;
    // A newer release with a larger skill: each marketplace install below replaces the
    // one before.
    serve_market_plugin("1.1.0", 12000);
    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"plugins:install", {{"path", refused_plugin.string()}}},
             {"plugins:install-marketplace", market_payload},
             {"skills:install-from-repo", {{"source", repository_url}}},
             {"skills:market-install", {{"repo", repository_url}}},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(outside_disk_full(refused)) << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    // A plugin installed again over itself with a larger skill, the marketplace's newer
    // release and the two skills of the repository again, with room for a few pages:
    // whichever write meets the full disk, the answer is as true as on a disk full from
    // the start.
    std::ofstream(kept_plugin / "skills" / "writer" / "SKILL.md")
        << "---\nname: kept-kit-writer\ndescription: Writes more\n---\n# Writer\n" << std::string(12000, 'm') << "\n";
    // The repository's skills grow too, so an install that replaced one and not the
    // other shows.
    for (const char* skill : {"repo-skill", "repo-skill-2"}) {
      std::ofstream(repository / skill / "SKILL.md")
          << "---\nname: " << skill << "\ndescription: from the repository\n---\n# Skill\n" << std::string(12000, 'g')
          << "\n";
    }
    ASSERT_TRUE(outside_ran(git_with({"commit", "-qam", "larger skills"}), repository));
    ASSERT_TRUE(outside_ran(git_with({"push", "-q", (served / "skills.git").string(), "HEAD:main"}), repository));
    ASSERT_TRUE(outside_ran(git_with({"update-server-info"}), served / "skills.git"));
    for (std::uintmax_t pages : {1, 2, 3, 4, 6, 8, 12, 24, 32, 40, 48, 56, 64, 80}) {
      for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
               {"plugins:install", {{"path", kept_plugin.string()}}},
               {"plugins:install-marketplace", market_payload},
               {"skills:install-from-repo", {{"source", repository_url}}},
           }) {
        if (channel.starts_with("plugins:") && pages > 12) continue;
        disk.fill();
        outside_leave_room(home, pages);
        const Json answer = invoke(child, id, channel, payload);
        const std::string refused = refusal_of(answer);
        if (refused.empty()) {
          kept = shown(child, id);
          continue;
        }
        // A clone cut short by the disk is refused with git's own report of the write
        // that failed, which not every git names by the system's words.
        const bool clone_refused = channel == "skills:install-from-repo" && refused.starts_with("git clone --") &&
                                   (refused.find("unable to write") != std::string::npos ||
                                    refused.find("Failure writing output") != std::string::npos);
        EXPECT_TRUE(outside_disk_full(refused) || clone_refused) << channel << " did not answer the full disk: " << answer;
        EXPECT_EQ(changed_lists(shown(child, id), kept), "")
            << "after " << channel << " with " << pages << " pages of room: " << answer;
      }
    }
    EXPECT_EQ(ran, kOutsideInstallRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The channels that reach an account or a service of the user's: a WeChat official
// account bound and a draft made on it (the account's API played on 127.0.0.1), a
// diagnostics report sent to the diagnostics service of the settings, a message of the
// session bridge answered by the model, and the WeChat login of the local listener, whose
// sidecar leaves its login state in the listener's folder. On a full disk each is refused
// with the system's error and what the lists and files show is as it was, or it goes
// through and is there after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryChangeThroughAnAccountOrAServiceIsRefusedOrKept) {
  testing::StubServer service;
  service.server().Get("/cgi-bin/token", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"access_token":"token-1","expires_in":7200})", "application/json");
  });
  service.server().Post("/cgi-bin/material/add_material", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"media_id":"thumb-1"})", "application/json");
  });
  service.server().Post("/cgi-bin/draft/add", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"media_id":"refused-draft"})", "application/json");
  });
  service.server().Post("/diagnostics/reports", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        R"({"reportId":"remote-1","receivedAt":"2026-01-01T00:00:00Z","retentionDays":30,"dedupeKey":"d-1"})",
        "application/json");
  });
  service.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
    outside_chat_answer(request, response, "refused bridge answer");
  });
  service.start();
  // The account's API is found where the program is told to look; the variable is the
  // child's, read when it starts.
  ::setenv("VANTOR_WECHAT_API_BASE", service.base_url().c_str(), 1);
  std::unique_ptr<void, void (*)(void*)> unset_on_exit(&service, [](void*) { ::unsetenv("VANTOR_WECHAT_API_BASE"); });

  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path store_folder = home.config() / "Vantor";
  const fs::path state_file = store_folder / "vantor-state.json";
  fs::create_directories(store_folder);
  fs::create_directories(workspace / "manuscripts");
  const Json settings{{"workspace_dir", workspace.string()},
                      {"api_endpoint", service.base_url() + "/v1"},
                      {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"},
                      {"diagnostics_report_endpoint", service.base_url() + "/diagnostics/reports"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", settings},
                                    // The listener's WeChat channel is set up: its login has settings to change.
                                    {"assistantState",
                                     {{"enabled", false}, {"autoStart", false}, {"weixin", {{"enabled", true}}}}}}
                                   .dump();
  std::ofstream(store_folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  // What the user can see: the bound accounts, the pending reports, the sessions with
  // their messages, the listener's WeChat login, and every file of the workspace.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    std::vector<std::string> bindings;
    for (const Json& binding : outside_items(invoke(child, id, "wechat-official:get-status", nullptr), "bindings")) {
      bindings.push_back(binding.value("appId", "") + "|" + binding.value("name", "") + "|" +
                         binding.value("isActive", Json(false)).dump());
    }
    all["bindings"] = bindings;
    std::vector<std::string> reports;
    for (const Json& report : outside_items(invoke(child, id, "logs:list-pending-reports", nullptr), "reports")) {
      reports.push_back(report.value("id", "") + "|" + report.value("status", ""));
    }
    std::sort(reports.begin(), reports.end());
    all["reports"] = reports;
    std::vector<std::string> sessions;
    for (const Json& session : outside_items(invoke(child, id, "chat:get-sessions", nullptr), "sessions")) {
      std::string line = session.value("title", "");
      for (const Json& message :
           outside_items(invoke(child, id, "chat:get-messages", session.value("id", "")), "messages")) {
        const Json metadata = message.value("metadata", Json::object());
        const bool incomplete = metadata.is_object() && metadata.value("incomplete", false);
        line += "|" + message.value("role", "") + ":" + message.value("content", Json("")).dump() +
                (incomplete ? " (incomplete)" : "");
      }
      sessions.push_back(line);
    }
    std::sort(sessions.begin(), sessions.end());
    all["sessions"] = sessions;
    const Json status = invoke(child, id, "assistant:daemon-status", nullptr).value("ok", Json::object());
    all["weixin"] = status.is_object() ? status.value("weixin", Json(nullptr)) : Json(nullptr);
    all["workspace files"] = outside_workspace_files(workspace, fs::path());
    return all;
  };
  auto ok = [](const Json& answer) {
    EXPECT_TRUE(answer.contains("ok") && refusal_of(answer).empty()) << answer;
    return answer.value("ok", Json::object());
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    // A bound account to make the draft on, a report waiting to be sent, a bridge
    // session, and the sidecar's login state in the listener's folder.
    ok(invoke(child, id, "wechat-official:bind", {{"appId", "wxkept"}, {"secret", "kept-secret"}, {"name", "kept"}}));
    const std::string report = ok(invoke(child, id, "logs:create-feedback-report",
                                         {{"content", "kept report"}, {"uploadNow", false}}))
                                   .value("report", Json::object())
                                   .value("id", "");
    ASSERT_FALSE(report.empty());
    const Json bridged = ok(invoke(child, id, "session-bridge:create-session", {{"title", "kept bridge"}}));
    const std::string bridge = bridged.value("id", "");
    ASSERT_FALSE(bridge.empty()) << bridged;
    const fs::path sidecar = store_folder / "assistant" / "weixin" / "account.json";
    fs::create_directories(sidecar.parent_path());
    std::ofstream(sidecar) << Json{{"connected", true}, {"accountId", "refused-account"},
                                   {"userId", "refused-user"}, {"token", "refused-token"}}
                                  .dump();
    kept = shown(child, id);
    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"wechat-official:bind", {{"appId", "wxrefused"}, {"secret", "refused-secret"}, {"name", "refused"}}},
             {"wechat-official:create-draft", {{"title", "refused draft"}, {"content", "refused draft text"},
                                               {"thumbMediaId", "thumb-1"}}},
             {"logs:upload-report", {{"reportId", report}}},
             {"session-bridge:send-message", {{"sessionId", bridge}, {"message", "refused bridge question"}}},
             {"assistant:daemon-weixin-login-start", nullptr},
             {"assistant:daemon-weixin-login-wait", nullptr},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (channel.starts_with("assistant:daemon-weixin-login")) {
        EXPECT_TRUE(disk.row_reached(channel)) << channel << " reached no write: " << answer;
      }
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(outside_disk_full(refused)) << channel << " did not answer the full disk: " << answer;
      if (channel == "session-bridge:send-message") {
        // A turn that fails keeps what the model had answered, marked incomplete, as a
        // chat turn does: the session is then shown the same after the restart.
        const Json now = shown(child, id);
        EXPECT_EQ(now["sessions"], Json::array({"kept bridge|assistant:\"refused bridge answer\" (incomplete)"}));
        kept = now;
        continue;
      }
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    // A binding saves the store and then the account's secret: with room for a few
    // pages either may meet the full disk.
    for (std::uintmax_t pages : {1, 2, 3, 4, 6}) {
      disk.fill();
      outside_leave_room(home, pages);
      const std::string app_id = "wxroom" + std::to_string(pages);
      const Json answer = invoke(child, id, "wechat-official:bind", {{"appId", app_id}, {"secret", "room-secret"}});
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(outside_disk_full(refused)) << "the binding did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after a binding with " << pages << " pages of room";
    }
    EXPECT_EQ(ran, kOutsideAccountAndBridgeRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

}  // namespace vantor::persistence::durable_saves
