// Manuscript saves through the headless program replace the file as a whole: a program
// killed in the middle of a save leaves the old text or the new one, and a finished save
// leaves no temporary file and keeps the file's permissions.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_headless_workspace.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts::whole_write_headless {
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

std::size_t entries_in(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// The program is killed as soon as the save is seen touching the folder: the file then
// holds the old text or the new one, never a cut-off or mixed one.
TEST(ManuscriptWholeWriteHeadless, KilledSaveLeavesOldOrNewText) {
  TempHome home;
  const fs::path folder = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts" / "notes";
  fs::create_directories(folder);
  const fs::path file = folder / "draft.md";
  const std::string old_text = "# Old\n\n" + std::string(2 * 1024 * 1024, 'o') + "\n";
  const std::string new_text = "# New\n\n" + std::string(48 * 1024 * 1024, 'n') + "\n";
  const std::string request = Json{{"id", 1},
                                   {"command", "ipc_invoke"},
                                   {"args",
                                    {{"channel", "manuscripts:save"},
                                     {"payload", {{"path", "notes/draft.md"}, {"content", new_text}}}}}}
                                  .dump();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << old_text;
    auto child = std::make_unique<HeadlessChild>(home);
    child->send_line(request);
    // Watch until the save shows in the folder: the file changes size, or a sibling
    // appears. A save that finished before it was seen counts too.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      const auto size = fs::file_size(file, error);
      if ((!error && size != old_text.size()) || entries_in(folder) != 1) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(50us);
    }
    ASSERT_TRUE(seen) << "the save never reached the folder";
    ::kill(child->pid(), SIGKILL);
    child.reset();
    const std::string left = read_all(file);
    EXPECT_TRUE(left == old_text || left == new_text)
        << "torn file of " << left.size() << " bytes (old " << old_text.size() << ", new " << new_text.size() << ")";
  }
}

// A finished save leaves only the manuscript in its folder, holding the new text with
// the permissions it had; for a plain file and for a package's entry document.
TEST(ManuscriptWholeWriteHeadless, FinishedSaveKeepsModeAndLeavesNoTemporary) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  fs::create_directories(manuscripts / "plain");
  std::ofstream(manuscripts / "plain" / "story.md") << "old";
  HeadlessChild child(home);
  Json created = child.request(1, "ipc_invoke",
                               Json{{"channel", "manuscripts:save"},
                                    {"payload",
                                     {{"path", "essay"}, {"content", "# Essay\n\nfirst"}, {"metadata", {{"kind", "article"}}}}}},
                               30s);
  ASSERT_TRUE(created.contains("ok")) << created;

  struct Case {
    std::string path;
    fs::path file;
  };
  const Case cases[] = {{"plain/story.md", manuscripts / "plain" / "story.md"},
                        {"essay", manuscripts / "essay" / "content.md"}};
  int id = 10;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.path);
    ASSERT_TRUE(fs::exists(item.file));
    fs::permissions(item.file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::size_t before = entries_in(item.file.parent_path());
    // Saved text is trimmed on the way in, so it ends in a letter.
    const std::string text = "# Saved\n\n" + std::string(300000, 'x') + ".";
    Json answer = child.request(++id, "ipc_invoke",
                                Json{{"channel", "manuscripts:save"}, {"payload", {{"path", item.path}, {"content", text}}}},
                                30s);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const std::string saved = read_all(item.file);
    EXPECT_TRUE(saved == text) << "holds " << saved.size() << " bytes, not the " << text.size() << " saved";
    EXPECT_EQ(entries_in(item.file.parent_path()), before);
    struct stat info {};
    ASSERT_EQ(::stat(item.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
}

// A package's answer carries the saved text as its "content" and as its script's body:
// the line holds both byte for byte as the compact text of the answer's value, for a
// long text full of what a JSON string must escape, and for one that is plain ASCII.
TEST(ManuscriptWholeWriteHeadless, PackageSaveAnswerLineIsTheCompactTextOfItsValue) {
  TempHome home;
  const fs::path manuscripts = vantor::testing::prepare_manuscripts_workspace(home) / "manuscripts";
  HeadlessChild child(home);
  std::string awkward = "# 标题 \"quoted\" \\ back\n";
  for (int i = 0; i < 20000; ++i) awkward += i % 7 == 0 ? "\t\x01\x1f\u2028 é 中文 \"\\/\r\n" : "plain words ";
  awkward += "end";
  const std::string plain = "# Plain\n\n" + std::string(200000, 'p') + ".";
  int id = 0;
  for (const std::string& text : {awkward, plain}) {
    SCOPED_TRACE(text.size());
    ++id;
    child.send_line(Json{{"id", id},
                         {"command", "ipc_invoke"},
                         {"args",
                          {{"channel", "manuscripts:save"},
                           {"payload", {{"path", "essay"}, {"content", text}, {"metadata", {{"kind", "article"}}}}}}}}
                        .dump());
    std::optional<std::string> line;
    for (;;) {
      line = child.read_line(30s);
      ASSERT_TRUE(line.has_value()) << "no answer";
      const Json message = Json::parse(*line);
      if (message.contains("id") && message["id"] == id) break;
    }
    const Json answer = Json::parse(*line);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 400);
    EXPECT_TRUE(*line == answer.dump()) << "the line differs from its value's compact text";
    EXPECT_TRUE(answer["ok"]["content"] == text);
    EXPECT_TRUE(answer["ok"]["script"]["body"] == text);
    EXPECT_EQ(answer["ok"]["script"]["approval"]["status"], "pending");
    EXPECT_TRUE(read_all(manuscripts / "essay" / "content.md") == text);
  }
}

}  // namespace
}  // namespace vantor::manuscripts::whole_write_headless
