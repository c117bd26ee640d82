#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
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

const std::set<std::string> kRenderAndExportRows = {
    "file:save-as",
    "file:save-zip",
    "manuscripts:apply-richpost-page-plan",
    "manuscripts:ffmpeg-edit",
    "manuscripts:render-remotion-video",
    "manuscripts:render-richpost-pages",
    "manuscripts:save-richpost-card-preview",
    "manuscripts:save-richpost-export-archive",
    "manuscripts:save-richpost-export-image",
};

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
    Json plan = Json::parse(read_all(manuscripts / "post" / "richpost-page-plan.json"));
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
             Write{"manuscripts:render-remotion-video",
                   {{"filePath", "clip"}, {"outputPath", (downloads / "render.mp4").string()}}},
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

const std::set<std::string>& render_and_listener_rows() {
  static const std::set<std::string> rows = [] {
    std::set<std::string> all;
    for (const auto* table : {&kRenderAndExportRows}) all.insert(table->begin(), table->end());
    return all;
  }();
  return rows;
}

}  // namespace vantor::persistence::durable_saves
