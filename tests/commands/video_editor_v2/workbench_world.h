#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/dispatcher.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "commands/video_editor_v2/project_store.h"
#include "helpers/json_files.h"
#include "knowledge/ingest_app_world.h"

namespace vantor::commands::video_editor_v2::workbench_test {

// The application world with the whole channel dispatcher in front of it, as the
// front end reaches the workbench, and direct access to the stored project files.
struct WorkbenchWorld {
  knowledge::IngestAppWorld world;

  // The answer of one channel through the dispatcher: the JSON value or the error text.
  Result<Json> call(const std::string& channel, const Json& payload) const {
    return handle_channel(*world.app, ChannelCall(channel, payload, ChannelCaller::front_end), *world.state);
  }

  // The project of a success answer; a failed test when the call did not succeed.
  Json project_of(const std::string& channel, const Json& payload) const {
    Result<Json> answer = call(channel, payload);
    if (!answer) {
      ADD_FAILURE() << channel << ": " << answer.error();
      return Json::object();
    }
    EXPECT_EQ(answer->value("success", false), true) << channel << ": " << answer->dump();
    return answer->value("project", Json::object());
  }

  std::string create_project() const {
    return project_of("videoEditorV2:create-project", Json::object()).value("id", "");
  }

  std::filesystem::path project_file(const std::string& id) const {
    return world.home.root() / "Vantor" / "video-editor-v2" / "projects" / project_folder_name(id) /
           "project.json";
  }

  Json stored(const std::string& id) const { return helpers::read_json_value_or(project_file(id), Json()); }

  void store(const Json& project) const {
    ASSERT_TRUE(helpers::write_json_value(project_file(project.at("id").get<std::string>()), project));
  }

  // The desktop open dialog played by a script first on PATH while the answer lives;
  // it ends as `ending` says ("exit 1": closed without a choice).
  std::unique_ptr<vantor::manuscripts::test_world::ScriptedSaveDialog> scripted_dialog(
      const std::string& ending) const {
    const std::filesystem::path scripts = world.home.root() / "bin";
    std::filesystem::create_directories(scripts);
    auto dialog = std::make_unique<vantor::manuscripts::test_world::ScriptedSaveDialog>(scripts);
    dialog->play(ending);
    return dialog;
  }

  // A new project whose primary track holds the given clips (id, timeline start and
  // end, source start and end).
  std::string project_with_clips(const std::vector<Json>& clips) const {
    const std::string id = create_project();
    Json project = stored(id);
    project["timeline"]["tracks"][0]["clips"] = Json(clips);
    store(project);
    return id;
  }
};

inline Json workbench_clip(const std::string& id, std::int64_t start, std::int64_t end, std::int64_t source_start,
                           std::int64_t source_end) {
  return Json{{"id", id},
              {"assetId", "asset-1"},
              {"disabled", false},
              {"playbackRate", 1},
              {"sourceEndMs", source_end},
              {"sourceStartMs", source_start},
              {"timelineEndMs", end},
              {"timelineStartMs", start},
              {"transcriptSegmentIds", Json::array()}};
}

// A clip of the primary track of a stored or answered project, by position.
inline const Json& primary_clip(const Json& project, std::size_t at) {
  return project.at("timeline").at("tracks").at(0).at("clips").at(at);
}

// Real media made once per test run with ffmpeg: a 4 s MP4 with picture and sound, a
// PNG frame and a WAV tone; removed when the test program ends.
struct WorkbenchMedia {
  std::filesystem::path folder, mp4, png, wav;

  WorkbenchMedia() {
    char pattern[] = "/tmp/vantor-workbench-media-XXXXXX";
    folder = ::mkdtemp(pattern);
    mp4 = folder / "clip.mp4";
    png = folder / "still.png";
    wav = folder / "tone.wav";
    const std::string quiet = " -hide_banner -loglevel error -nostdin -y ";
    const std::vector<std::string> commands = {
        "ffmpeg" + quiet + "-f lavfi -i testsrc=d=4 -f lavfi -i sine=d=4 -shortest '" + mp4.string() + "'",
        "ffmpeg" + quiet + "-f lavfi -i testsrc=d=1 -frames:v 1 '" + png.string() + "'",
        "ffmpeg" + quiet + "-f lavfi -i sine=d=1 '" + wav.string() + "'"};
    for (const std::string& command : commands) {
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not make media: " << command;
    }
  }
  ~WorkbenchMedia() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  WorkbenchMedia(const WorkbenchMedia&) = delete;
  WorkbenchMedia& operator=(const WorkbenchMedia&) = delete;
};

inline const WorkbenchMedia& workbench_media() {
  static const WorkbenchMedia media;
  return media;
}

}  // namespace vantor::commands::video_editor_v2::workbench_test
