// The editor's undo history driven through the headless program: many edits of a large
// project restore exactly the right states, and the history stays small in memory.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "platform/desktop_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::history_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The resident memory of a process that holds its data, in KB, from /proc. The
// program's own code, paged in as new paths of it first run (sooner or later depending
// on how busy the machine is), is not counted.
long resident_kb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  }
  return -1;
}

// 80 edits of a project of about 92 KB: the process grows by far less than 80 full
// copies of it, and undo then walks back through every one of the 80 states in order,
// redo forward again, after its folder is renamed too.
TEST(EditorHistoryHeadless, EightyEditsOfALargeProjectStaySmallAndUndoExactly) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  // The channel's worker threads each keep a malloc arena of their own, holding on to
  // what their requests freed; how many of them serve the edits follows the machine's
  // load. With one arena the growth is the history's alone.
  vantor::testing::ScopedEnvironment environment;
  environment.set("MALLOC_ARENA_MAX", "1");
  HeadlessChild child(home);
  int id = 0;
  const auto call = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  const auto marker_on_disk = [&](const std::string& package) {
    return nlohmann::json::parse(read_all(manuscripts / package / "editor.project.json")).value("marker", "");
  };

  ASSERT_TRUE(call("manuscripts:create-folder", Json{{"name", "a"}}).contains("ok"));
  ASSERT_TRUE(call("manuscripts:create-file", Json{{"parentPath", "a"}, {"name", "big"}, {"kind", "video"}}).contains("ok"));
  Json project = call("manuscripts:get-editor-project", Json{{"filePath", "a/big"}})["ok"]["project"];
  ASSERT_TRUE(project.is_object()) << project;
  for (int i = 0; i < 310; ++i) {
    const std::string asset = fmt::format("asset-{}", i);
    project["assets"].push_back({{"id", asset}, {"kind", "video"}, {"src", "/media/" + asset + ".mp4"},
                                 {"title", "素材 " + asset}});
    project["items"].push_back({{"id", fmt::format("item-{}", i)}, {"type", "media"}, {"trackId", "V1"},
                                {"assetId", asset}, {"fromMs", i * 100}, {"durationMs", 3000}});
  }
  std::map<int, std::string> on_disk;  // the file as each edit left it
  const auto edit = [&](const std::string& package, int n) {
    project["marker"] = fmt::format("edit {}", n);
    project["items"][(n + 310) % 310]["fromMs"] = n;
    const Json saved = call("manuscripts:save-editor-project", Json{{"filePath", package}, {"project", project}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    on_disk[n] = read_all(manuscripts / package / "editor.project.json");
  };
  for (int n = -5; n <= 0; ++n) edit("a/big", n);
  const auto size = fs::file_size(manuscripts / "a" / "big" / "editor.project.json");
  ASSERT_GT(size, 80u * 1024) << size;
  ASSERT_LT(size, 120u * 1024) << size;

  const long before = resident_kb(child.pid());
  ASSERT_GT(before, 0);
  for (int n = 1; n <= 80; ++n) edit("a/big", n);
  const long after = resident_kb(child.pid());
  // Less than what 80 copies of the file take: 80 texts kept whole would take all of it
  // on top of the heap's own growth, whole parsed documents many times more. The
  // compressed steps themselves are small; most of the growth is the heap's own (the
  // requests' parsed projects freed between kept steps), about half of the 80 copies,
  // and on a loaded machine up to about four fifths.
  const long eighty_copies_kb = static_cast<long>(80 * size / 1024);
  EXPECT_LT(after - before, eighty_copies_kb) << "grew by " << (after - before) << " KB";

  // The folder holding the package is renamed: the history goes along.
  ASSERT_TRUE(call("manuscripts:rename", Json{{"oldPath", "a"}, {"newName", "b"}}).contains("ok"));
  for (int n = 79; n >= 0; --n) {
    const Json undone = call("manuscripts:undo-editor-project", Json{{"filePath", "b/big"}});
    ASSERT_EQ(undone["ok"]["success"], true) << undone;
    ASSERT_EQ(marker_on_disk("b/big"), fmt::format("edit {}", n));
    ASSERT_EQ(read_all(manuscripts / "b" / "big" / "editor.project.json"), on_disk[n]) << "undo to edit " << n;
  }
  EXPECT_EQ(call("manuscripts:undo-editor-project", Json{{"filePath", "b/big"}})["ok"]["error"], "Nothing to undo");
  for (int n = 1; n <= 3; ++n) {
    const Json redone = call("manuscripts:redo-editor-project", Json{{"filePath", "b/big"}});
    ASSERT_EQ(redone["ok"]["success"], true) << redone;
    ASSERT_EQ(marker_on_disk("b/big"), fmt::format("edit {}", n));
  }
  // A new edit after undoing drops the redo steps; undo returns to the state before it.
  edit("b/big", 100);
  EXPECT_EQ(call("manuscripts:redo-editor-project", Json{{"filePath", "b/big"}})["ok"]["error"], "Nothing to redo");
  ASSERT_EQ(call("manuscripts:undo-editor-project", Json{{"filePath", "b/big"}})["ok"]["success"], true);
  EXPECT_EQ(read_all(manuscripts / "b" / "big" / "editor.project.json"), on_disk[3]);
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::manuscripts::history_headless
