// The log files of a running `vantor --headless`, as a user or a log tool treats them:
// moved away, deleted or replaced while the program runs, and fed texts that hide
// secrets deep inside long text.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path renderer_log(const testing::TempHome& home) {
  return home.config() / "Vantor" / "logs" / "current" / "renderer.ndjson";
}

void append_renderer(testing::HeadlessChild& child, int id, const std::string& message,
                     const Json& fields = nullptr) {
  Json answer = child.request(id, "ipc_invoke",
                              Json{{"channel", "logs:append-renderer"},
                                   {"payload", {{"level", "info"},
                                                {"category", "test"},
                                                {"event", "test.line"},
                                                {"message", message},
                                                {"fields", fields}}}});
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
}

// Waits (generously: the sink writes on its own thread) until the file holds `text`.
bool file_gets(const fs::path& path, const std::string& text) {
  const std::int64_t deadline = monotonic_ms() + 30'000;
  while (monotonic_ms() < deadline) {
    if (read_whole(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LogFileHeadless, RecordsFollowTheFileAtThePathWhenItIsMovedDeletedOrReplaced) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  const fs::path log = renderer_log(home);
  append_renderer(child, 1, "line-one");
  ASSERT_TRUE(file_gets(log, "line-one"));

  // Moved away, as a hand rotation does: the next record starts a new file at the path.
  const fs::path moved = log.parent_path() / "renderer.moved";
  fs::rename(log, moved);
  append_renderer(child, 2, "line-two");
  ASSERT_TRUE(file_gets(log, "line-two"));
  EXPECT_EQ(read_whole(moved).find("line-two"), std::string::npos);

  // Deleted.
  fs::remove(log);
  append_renderer(child, 3, "line-three");
  ASSERT_TRUE(file_gets(log, "line-three"));
  EXPECT_EQ(read_whole(log).find("line-two"), std::string::npos);

  // Replaced by another file, as an editor saves one: the records go on after its text.
  const fs::path replacement = log.parent_path() / "renderer.new";
  std::ofstream(replacement, std::ios::binary) << "{\"kept\":true}\n";
  fs::rename(replacement, log);
  append_renderer(child, 4, "line-four");
  ASSERT_TRUE(file_gets(log, "line-four"));
  const std::string replaced = read_whole(log);
  EXPECT_EQ(replaced.rfind("{\"kept\":true}\n", 0), 0u) << replaced;
  EXPECT_EQ(replaced.find("line-three"), std::string::npos);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

TEST(LogFileHeadless, SecretsDeepInsideLongTextsNeverReachTheLogOrTheRecentLines) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  std::string prose;
  while (prose.size() < 3500) prose += "a long paragraph of plain words and numbers 12345, ";
  // Each secret sits behind three and a half kilobytes of text with nothing
  // secret-looking in it. The second record's only secret is written with the Kelvin
  // sign, which the patterns read as a k.
  const std::string message = prose + "Authorization: Bearer tok-SECRET-ONE " + prose +
                              "api_key=SECRET-TWO " + prose + "ACCESS_TOKEN: SECRET-THREE end";
  const std::string folded = prose + "api_\xE2\x84\xAA" "ey=SECRET-FOUR last";
  append_renderer(child, 1, message, Json{{"note", message}});
  append_renderer(child, 2, folded, Json{{"note", folded}});
  const fs::path log = renderer_log(home);
  ASSERT_TRUE(file_gets(log, "last\""));
  const std::string text = read_whole(log);
  for (const char* secret : {"tok-SECRET-ONE", "SECRET-TWO", "SECRET-THREE", "SECRET-FOUR"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("Bearer [REDACTED]"), std::string::npos);
  const Json recent = child.request(3, "ipc_invoke", Json{{"channel", "logs:get-recent"}, {"payload", {{"limit", 5}}}});
  const std::string lines = recent.dump();
  EXPECT_NE(lines.find("a long paragraph"), std::string::npos) << lines.substr(0, 400);
  // The recent line shows the first 320 characters only, and none of them is secret.
  for (const char* secret : {"tok-SECRET-ONE", "SECRET-TWO", "SECRET-THREE", "SECRET-FOUR"}) {
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::logging
