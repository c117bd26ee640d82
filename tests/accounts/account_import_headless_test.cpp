#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

// Account import sessions as the browser extension opens and closes them: over the
// loopback listener of the real program, started through the shell.
namespace vantor::accounts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

Json read_json(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in, nullptr, false);
}

std::optional<fs::path> find_file(const fs::path& root, const std::string& name) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == name) return it->path();
  }
  return std::nullopt;
}

// A second session for the same account keeps the first one beside it: both can be
// completed, each by its own id, and the state file lists both with their own results.
TEST(AccountImportHeadless, ANewSessionKeepsTheEarlierOnesOfTheAccount) {
  testing::TempHome home;
  const auto state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"assistantState", {{"enabled", false}, {"autoStart", false}}}}.dump();
  testing::HeadlessChild child(home);
  const int port = free_loopback_port();
  int id = 0;
  auto invoke = [&](const char* channel, const Json& payload) {
    Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer;
  };
  invoke("assistant:daemon-set-config", Json{{"port", port}});
  invoke("assistant:daemon-start", Json::object());
  // The extension sends the listener's secret with every import.
  const std::string secret = ipc_secret_header(invoke("assistant:daemon-ipc-secret", Json::object()));
  auto post = [&](const std::string& target, const Json& body) {
    auto answer = send_raw(port, http_request("POST", target, port, secret, body.dump()), 30s);
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    return answer.json();
  };

  const Json account = {{"platform", "xhs"}, {"platformUserId", "user-42"}, {"username", "Ada"}};
  const std::string first = post("/api/accounts/import-sessions", account)["session"].value("id", "");
  const std::string second = post("/api/accounts/import-sessions", account)["session"].value("id", "");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);

  const Json failed = post("/api/accounts/import-sessions/" + first + "/complete",
                           Json{{"status", "failed"}, {"lastError", "tab closed"}, {"importedPostCount", 3}});
  EXPECT_EQ(failed.value("sessionId", ""), first) << failed;
  const Json done = post("/api/accounts/import-sessions/" + second + "/complete", Json{{"importedPostCount", 5}});
  EXPECT_EQ(done.value("status", ""), "completed") << done;

  const auto file = find_file(home.root(), "import-state.json");
  ASSERT_TRUE(file);
  const Json state = read_json(*file);
  EXPECT_EQ(state.value("activeSessionId", ""), second) << state;
  const Json sessions = state.value("sessions", Json::array());
  ASSERT_EQ(sessions.size(), 2u) << state;
  EXPECT_EQ(sessions[0].value("id", ""), first);
  EXPECT_EQ(sessions[0].value("status", ""), "failed");
  EXPECT_EQ(sessions[0].value("lastError", ""), "tab closed");
  EXPECT_EQ(sessions[0].value("importedPostCount", 0), 3);
  EXPECT_EQ(sessions[1].value("id", ""), second);
  EXPECT_EQ(sessions[1].value("status", ""), "completed");
  EXPECT_EQ(sessions[1].value("importedPostCount", 0), 5);

  // A state file that no longer reads is kept aside, not overwritten, and the next
  // session still starts.
  std::ofstream(*file, std::ios::trunc) << "{\"sessions\": [";
  const std::string third = post("/api/accounts/import-sessions", account)["session"].value("id", "");
  EXPECT_FALSE(third.empty());
  EXPECT_EQ(read_json(*file).value("activeSessionId", ""), third);
  bool kept_aside = false;
  for (const auto& entry : fs::directory_iterator(file->parent_path())) {
    if (entry.path().filename().string().starts_with("import-state.json.broken-")) {
      std::ifstream in(entry.path());
      kept_aside = std::string(std::istreambuf_iterator<char>(in), {}) == "{\"sessions\": [";
    }
  }
  EXPECT_TRUE(kept_aside);

  invoke("assistant:daemon-stop", Json::object());
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::accounts
