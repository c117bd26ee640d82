#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

// The start-up migration run as the creator meets it in the real program: a creator who
// set the program up first and imports the older generation's database later, writes
// made while the run works, who may start it, and a manuscript it cannot read.
namespace vantor::migration::startup_migration_run_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

constexpr const char* kOwnKey = "sk-own-USERKEY";

void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

fs::path legacy_db(const testing::TempHome& home) {
  return home.config() / "quell-march-desktop" / "quellmarch.db";
}

void make_legacy_db(const testing::TempHome& home, const std::string& sql) {
  const fs::path script = home.root() / "legacy.sql";
  put_file(script, sql);
  fs::create_directories(legacy_db(home).parent_path());
  const std::string command = fmt::format("sqlite3 '{}' < '{}'", legacy_db(home).string(), script.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Channel calls of the user, each with its own id.
struct User {
  testing::HeadlessChild& child;
  int id = 0;
  Json invoke(const std::string& channel, const Json& payload = Json::object()) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }
  Json status() { return invoke("app:startup-migration-status").value("ok", Json::object()); }
  // Polls the status until the run has ended (or a generous limit has passed).
  Json wait_for_end() {
    Json status;
    for (int round = 0; round < 1200; ++round) {
      status = this->status();
      const std::string state = status.value("status", "");
      if (state == "completed" || state == "failed") break;
      std::this_thread::sleep_for(100ms);
    }
    return status;
  }
  Json wait_for_step(const std::string& step) {
    Json status;
    for (int round = 0; round < 1200; ++round) {
      status = this->status();
      if (status.value("currentStep", "") == step || status.value("status", "") == "failed") break;
      std::this_thread::sleep_for(100ms);
    }
    return status;
  }
};

// An OpenAI-compatible chat model that remembers the Authorization header of every
// request.
struct RecordingModel {
  testing::StubServer server;
  std::mutex mutex;
  std::vector<std::string> authorizations;

  RecordingModel() {
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        authorizations.push_back(request.get_header_value("Authorization"));
      }
      const auto chunk = [](Json delta, Json finish) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                   .dump() +
               "\n\n";
      };
      response.set_content(chunk(Json{{"role", "assistant"}, {"content", "好的。"}}, nullptr) +
                               chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    server.start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return authorizations;
  }
  // Sends one chat message and waits for the model to be asked.
  bool chat(User& user, const std::string& session) {
    const std::size_t before = seen().size();
    user.child.request(++user.id, "ipc_send",
                       Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session}, {"message", "你好"}}}});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (seen().size() <= before && std::chrono::steady_clock::now() < deadline) user.child.read_message(300ms);
    return seen().size() > before;
  }
};

bool is_package(const fs::path& folder) { return fs::is_regular_file(folder / "manifest.json"); }

// A creator who saved a workspace and an own AI source with its key, then imports an
// old database whose settings row leaves those columns NULL (or names another folder):
// the workspace, the source and its key stay, and the manuscripts the dialog counted in
// that workspace are the ones upgraded.
TEST(StartupMigrationRunHeadless, TheImportKeepsTheCreatorsSettingsAndUpgradesTheCountedManuscripts) {
  struct Case {
    std::string name;
    std::string legacy_workspace_dir;  // SQL value of the legacy row's workspace_dir
  };
  const std::vector<Case> cases = {
      {"null columns", "NULL"},
      {"empty columns", "''"},
      {"another folder", "'{other}'"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    RecordingModel model;
    testing::TempHome home;
    const fs::path workspace = home.root() / "myws";
    const fs::path other = home.root() / "older-ws";
    put_file(workspace / "manuscripts" / "chapter1.md", "# Chapter 1\n\nMy words.\n");
    put_file(other / "manuscripts" / "elsewhere.md", "# Elsewhere\n");
    std::string workspace_dir = row.legacy_workspace_dir;
    if (auto at = workspace_dir.find("{other}"); at != std::string::npos) workspace_dir.replace(at, 7, other.string());
    const std::string blank = row.legacy_workspace_dir == "''" ? "''" : "NULL";
    make_legacy_db(home, fmt::format(R"(
create table settings (api_endpoint text, api_key text, model_name text, workspace_dir text, ai_sources_json text, default_ai_source_id text, active_space_id text);
insert into settings values ('https://api.example.invalid/v1', 'sk-legacy', 'gpt-old', {}, {}, {}, NULL);
create table chat_sessions (id text, title text, created_at integer, updated_at integer);
insert into chat_sessions values ('s1', 'Old chat', 1, 1);
)",
                                     workspace_dir, blank, blank));
    const Json sources = Json::array({Json{{"id", "mine"},
                                           {"name", "Mine"},
                                           {"presetId", "custom"},
                                           {"baseURL", model.server.base_url() + "/v1"},
                                           {"apiKey", kOwnKey},
                                           {"protocol", "openai"},
                                           {"model", "stub-model"}}});
    {
      testing::HeadlessChild child(home);
      User user{child};
      ASSERT_TRUE(user.invoke("db:save-settings", Json{{"workspace_dir", workspace.string()},
                                                       {"ai_sources_json", sources.dump()},
                                                       {"default_ai_source_id", "mine"},
                                                       {"ai_model_defaults_initialized_at", "1"}})
                      .contains("ok"));
      EXPECT_EQ(child.finish(30s), 0);
    }
    {
      testing::HeadlessChild child(home);
      User user{child};
      const Json probed = user.status();
      ASSERT_EQ(probed.value("legacyMarkdownCount", -1), 1) << probed;
      ASSERT_TRUE(user.invoke("app:startup-migration-start").contains("ok"));
      const Json ended = user.wait_for_end();
      ASSERT_EQ(ended.value("status", ""), "completed") << ended;
      EXPECT_EQ(ended["projectUpgradeCounts"].value("upgraded", -1), 1) << ended;
      EXPECT_NE(ended.value("message", "").find("已升级 1 个"), std::string::npos) << ended;
      EXPECT_TRUE(is_package(workspace / "manuscripts" / "chapter1"));
      EXPECT_FALSE(fs::exists(workspace / "manuscripts" / "chapter1.md"));
      EXPECT_TRUE(fs::exists(other / "manuscripts" / "elsewhere.md"));

      const Json settings = user.invoke("db:get-settings").value("ok", Json::object());
      EXPECT_EQ(settings.value("default_ai_source_id", Json()), "mine") << settings;
      if (row.name != "another folder") {
        EXPECT_EQ(settings.value("workspace_dir", Json()), workspace.string()) << settings;
      }
      ASSERT_TRUE(model.chat(user, "session-after-import"));
      EXPECT_EQ(model.seen().back(), std::string("Bearer ") + kOwnKey);
      EXPECT_EQ(child.finish(30s), 0);
    }
    testing::HeadlessChild child(home);
    User user{child};
    ASSERT_TRUE(model.chat(user, "session-after-restart"));
    EXPECT_EQ(model.seen().back(), std::string("Bearer ") + kOwnKey);
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// The older generation's workspace with its database: the run upgrades its manuscripts,
// one of which is a named pipe, so the run waits on it until the test has made its
// writes, however fast or slow the machine.
struct HeldRun {
  testing::TempHome home;
  fs::path manuscripts = home.home() / ".quellmarch" / "spaces" / "default" / "manuscripts";
  fs::path pipe = manuscripts / "b-held.md";

  HeldRun() {
    put_file(manuscripts / "a-first.md", "first\n");
    put_file(manuscripts / "c-last.md", "last\n");
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string rows;
    for (int i = 0; i < 5; ++i) {
      rows += fmt::format("insert into user_memories values ('lm{0}', 'legacy memory {0}', 'general', '[]', {0}, {0});\n", i);
    }
    make_legacy_db(home, R"(
create table settings (model_name text);
insert into settings values ('old-model');
create table user_memories (id text, content text, type text, tags text, created_at integer, updated_at integer);
)" + rows);
  }
  // Lets the run read the held manuscript.
  bool release() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const std::string text = "held\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
      }
      if (errno != ENXIO) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

bool lists_memory(User& user, const std::string& content) {
  const Json listed = user.invoke("memory:list");
  return listed.dump().find(content) != std::string::npos;
}

// A memory answered as saved while the run works is still there when the run has
// replaced the store, and after a restart.
TEST(StartupMigrationRunHeadless, AMemoryAddedWhileTheRunWorksIsKept) {
  HeldRun run;
  const std::string content = "USER MEMORY WRITTEN DURING MIGRATION";
  {
    testing::HeadlessChild child(run.home);
    User user{child};
    ASSERT_TRUE(user.invoke("app:startup-migration-start").contains("ok"));
    const Json held = user.wait_for_step("升级工程文件");
    ASSERT_EQ(held.value("status", ""), "running") << held;
    const Json added = user.invoke("memory:add", Json{{"content", content}, {"type", "fact"}});
    ASSERT_TRUE(added.contains("ok")) << added;
    ASSERT_TRUE(run.release());
    const Json ended = user.wait_for_end();
    ASSERT_EQ(ended.value("status", ""), "completed") << ended;
    EXPECT_TRUE(lists_memory(user, content));
    EXPECT_TRUE(lists_memory(user, "legacy memory 3"));
    EXPECT_EQ(child.finish(30s), 0);
  }
  {
    testing::HeadlessChild child(run.home);
    User user{child};
    EXPECT_TRUE(lists_memory(user, content));
    EXPECT_TRUE(lists_memory(user, "legacy memory 3"));
    // A later write rewrites the workspace's memory file, still with it.
    ASSERT_TRUE(user.invoke("memory:add", Json{{"content", "a later memory"}, {"type", "fact"}}).contains("ok"));
    EXPECT_EQ(child.finish(30s), 0);
  }
  // The catalog as the next start reads it back: the file and the adds its journal holds.
  {
    testing::HeadlessChild child(run.home);
    User user{child};
    EXPECT_TRUE(lists_memory(user, content));
    EXPECT_TRUE(lists_memory(user, "a later memory"));
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// Starting the import rewrites the creator's settings and files: a program holding the
// listener's secret is refused, and nothing is imported.
TEST(StartupMigrationRunHeadless, AProgramOnTheListenerCannotStartTheImport) {
  testing::TempHome home;
  make_legacy_db(home, R"(
create table settings (model_name text);
insert into settings values ('old-model');
create table chat_sessions (id text, title text, created_at integer, updated_at integer);
insert into chat_sessions values ('s1', 'Old chat', 1, 1);
)");
  // The listener is started by the test, not by the program at start-up.
  put_file(home.config() / "Vantor" / "vantor-state.json",
           Json{{"activeSpaceId", "default"},
                {"settings", {{"ai_model_defaults_initialized_at", "1"}}},
                {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
               .dump());
  testing::HeadlessChild child(home);
  User user{child};
  const int port = free_loopback_port();
  const Json configured = user.invoke("assistant:daemon-set-config", Json{{"port", port}});
  ASSERT_TRUE(configured.contains("ok")) << configured;
  const Json listening = user.invoke("assistant:daemon-start");
  ASSERT_TRUE(listening.contains("ok")) << listening;
  const std::string secret = user.invoke("assistant:daemon-ipc-secret")["ok"].value("secret", "");
  // The listener may take a moment to take connections after it reports running.
  RawAnswer answer;
  for (int round = 0; round < 300 && answer.status == 0; ++round) {
    if (round > 0) std::this_thread::sleep_for(200ms);
    answer = send_raw(port, http_request("POST", "/api/ipc/invoke", port, ipc_secret_header(secret),
                                         Json{{"channel", "app:startup-migration-start"}, {"payload", nullptr}}.dump()));
  }
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_NE(answer.body.find("app:startup-migration-start"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("local listener"), std::string::npos) << answer.body;

  // The status stays as the probe left it, and nothing was brought over.
  std::this_thread::sleep_for(500ms);
  const Json status = user.status();
  EXPECT_EQ(status.value("status", ""), "pending") << status;
  EXPECT_TRUE(status.value("needsDbImport", false)) << status;
  const Json sessions = user.invoke("chat:get-sessions");
  EXPECT_EQ(sessions.dump().find("Old chat"), std::string::npos) << sessions;
  EXPECT_EQ(child.finish(30s), 0);
}

// A draft saved in another encoding stops the upgrade, and the creator is told which
// file it is and what to do.
TEST(StartupMigrationRunHeadless, AManuscriptThatIsNotUtf8IsNamedInTheError) {
  testing::TempHome home;
  const fs::path manuscripts = home.home() / ".quellmarch" / "spaces" / "default" / "manuscripts";
  put_file(manuscripts / "a-first.md", "first\n");
  put_file(manuscripts / "b-gbk.md", "\xbe\xc9\xb8\xe5\xbc\xfe\n");  // 旧稿件 in GBK
  put_file(manuscripts / "c-last.md", "last\n");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    testing::HeadlessChild child(home);
    User user{child};
    ASSERT_TRUE(user.invoke("app:startup-migration-start").contains("ok"));
    const Json ended = user.wait_for_end();
    EXPECT_EQ(ended.value("status", ""), "failed") << ended;
    const std::string error = ended.value("error", "");
    EXPECT_NE(error.find("稿件不是 UTF-8 文本"), std::string::npos) << error;
    EXPECT_NE(error.find((manuscripts / "b-gbk.md").string()), std::string::npos) << error;
    EXPECT_NE(error.find("另存为 UTF-8"), std::string::npos) << error;
    EXPECT_EQ(child.finish(30s), 0);
  }
  EXPECT_TRUE(is_package(manuscripts / "a-first"));
  EXPECT_TRUE(fs::exists(manuscripts / "b-gbk.md"));
}

}  // namespace
}  // namespace vantor::migration::startup_migration_run_headless
