// The blocks a rich post save writes to its content map, when the save parses only
// the stretch its edit touched, are those a save that reads the map back gives.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::richpost_blocks_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::HeadlessChild;
using vantor::testing::TempHome;

Json content_map_blocks(const fs::path& package) {
  std::ifstream in(package / "content-map.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str())["blocks"];
}

// Three hundred paragraphs, a heading every tenth.
std::vector<std::string> base_lines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 300; ++i) {
    if (i % 10 == 0) lines.push_back("## Part " + std::to_string(i / 10));
    lines.push_back("Paragraph " + std::to_string(i) + " tells a little of the trip.");
  }
  return lines;
}

// The most the program's resident memory ever was, in KB.
long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n\n";
  return text;
}

TEST(RichpostBlocksHeadless, EditedSavesWriteTheBlocksASaveFromTheMapWrites) {
  TempHome home;
  const fs::path workspace = vantor::testing::prepare_manuscripts_workspace(home);
  HeadlessChild child(home);
  int id = 0;
  const auto save = [&](const std::string& path, const std::string& content, const Json& metadata = nullptr) {
    Json payload{{"path", path}, {"content", content}};
    if (!metadata.is_null()) payload["metadata"] = metadata;
    return child.request(++id, "ipc_invoke", Json{{"channel", "manuscripts:save"}, {"payload", payload}}, 120s);
  };
  for (const char* path : {"kept", "read"}) ASSERT_TRUE(save(path, "# x", {{"kind", "post"}}).contains("ok"));

  // Each edit works on the text the one before left.
  std::vector<std::string> lines = base_lines();
  const std::vector<std::pair<const char*, std::function<std::string()>>> edits{
      {"first save", [&] { return joined(lines); }},
      {"words of one paragraph", [&] { lines[40] = "Paragraph 40 now says something else."; return joined(lines); }},
      {"a paragraph added", [&] { lines.insert(lines.begin() + 100, lines[99] + " Again."); return joined(lines); }},
      {"a paragraph removed", [&] { lines.erase(lines.begin() + 150); return joined(lines); }},
      {"a page break", [&] { lines[200] += "\n\n\n"; return joined(lines); }},
      {"a heading's level", [&] { lines[21] = "### " + lines[21].substr(3); return joined(lines); }},
      {"both ends", [&] { lines[2] += " More."; lines[lines.size() - 3] += " More."; return joined(lines); }},
      {"a paragraph moved", [&] {
         const std::string moved = lines[60];
         lines.erase(lines.begin() + 60);
         lines.insert(lines.begin() + 250, moved);
         return joined(lines);
       }},
      {"a paragraph written twice", [&] { lines.insert(lines.begin() + 10, lines[12]); return joined(lines); }},
      {"lines joined into one paragraph", [&] {
         std::string text = joined(lines);
         const std::size_t at = text.find("\n\n", text.size() / 2);
         return text.replace(at, 2, "\n");
       }},
      {"front matter", [&] { return "---\ntitle: Trip\n---\n" + joined(lines); }},
      {"the back half cut", [&] { lines.resize(lines.size() / 2); return joined(lines); }},
      {"nothing changed", [&] { return joined(lines); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    const std::string text = edit();
    // The second package's map looks changed on disk to its save, which reads it back.
    const fs::path read_map = workspace / "manuscripts" / "read" / "content-map.json";
    if (fs::exists(read_map)) fs::last_write_time(read_map, fs::last_write_time(read_map) + 1s);
    for (const char* path : {"kept", "read"}) {
      const Json answer = save(path, text);
      ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
    }
    const Json kept = content_map_blocks(workspace / "manuscripts" / "kept");
    ASSERT_GT(kept.size(), 100U);
    EXPECT_EQ(kept, content_map_blocks(workspace / "manuscripts" / "read"));
  }
  EXPECT_EQ(child.finish(), 0);
}

// Two edits far apart leave every block between them to be matched both ways. The ids
// are matched along their longest common run without a table of every pair of blocks,
// which for 6,000 blocks alone was 144 MB.
TEST(RichpostBlocksHeadless, EditsAtBothEndsOfALongPostAreMatchedInLittleMemory) {
  TempHome home;
  vantor::testing::prepare_manuscripts_workspace(home);
  HeadlessChild child(home);
  int id = 0;
  const auto save = [&](const std::string& content, const Json& metadata = nullptr) {
    Json payload{{"path", "long"}, {"content", content}};
    if (!metadata.is_null()) payload["metadata"] = metadata;
    return child.request(++id, "ipc_invoke", Json{{"channel", "manuscripts:save"}, {"payload", payload}}, 300s);
  };
  ASSERT_TRUE(save("# x", {{"kind", "post"}}).contains("ok"));
  std::vector<std::string> lines;
  for (int i = 1; i <= 6000; ++i) lines.push_back("Paragraph " + std::to_string(i) + ".");
  ASSERT_TRUE(save(joined(lines)).contains("ok"));
  lines[1] += " Changed.";
  ASSERT_TRUE(save(joined(lines)).contains("ok"));
  const long before = peak_resident_kb(child.pid());

  lines[2] += " Changed.";
  lines[5997] += " Changed.";
  const Json answer = save(joined(lines));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
  const long after = peak_resident_kb(child.pid());
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 40 * 1024) << "peak " << before << " KB before the save, " << after << " KB after";
  EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantor::manuscripts::richpost_blocks_headless
