#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/temp_home.h"

// What the start-up probe offers to migrate, asked of the real program the way the
// window asks it on every start.
namespace vantor::startup_probe_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void put_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Json probe(testing::HeadlessChild& child) {
  Json answer = child.request("status", "ipc_invoke", Json{{"channel", "app:startup-migration-status"}}, 30s);
  EXPECT_TRUE(answer["ok"].is_object()) << answer;
  return answer.value("ok", Json::object());
}

// A manuscript made with 新建稿件 is plain Markdown, as this version keeps it: the next
// start has nothing to migrate.
TEST(StartupProbeHeadless, AManuscriptThisVersionMadeIsNeverOfferedForMigration) {
  testing::TempHome home;
  {
    testing::HeadlessChild child(home);
    // What the page sends for 新建稿件.
    Json created = child.request("create", "ipc_invoke",
                                 Json{{"channel", "manuscripts:create-file"},
                                      {"payload", {{"parentPath", ""}, {"name", "周末计划"}, {"content", ""}}}},
                                 30s);
    ASSERT_EQ(created["ok"].value("success", false), true) << created;
    EXPECT_EQ(child.finish(30s), 0);
  }
  ASSERT_TRUE(fs::exists(home.home() / ".vantor" / "manuscripts" / "周末计划.md"));
  for (int start = 0; start < 2; ++start) {
    testing::HeadlessChild child(home);
    const Json status = probe(child);
    EXPECT_EQ(status.value("status", ""), "not-needed") << status;
    EXPECT_EQ(status.value("shouldShowModal", true), false) << status;
    EXPECT_EQ(status.value("legacyMarkdownCount", -1), 0) << status;
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// What the older generation left is still offered: its workspace folder with plain
// Markdown manuscripts, and its database beside a workspace of this version's.
TEST(StartupProbeHeadless, TheOlderGenerationsDataIsStillOffered) {
  {
    testing::TempHome home;
    put_file(home.home() / ".quellmarch" / "spaces" / "default" / "manuscripts" / "旧稿.md", "# 旧稿\n");
    testing::HeadlessChild child(home);
    const Json status = probe(child);
    EXPECT_EQ(status.value("status", ""), "pending") << status;
    EXPECT_EQ(status.value("needsProjectUpgrade", false), true) << status;
    EXPECT_EQ(status.value("shouldShowModal", false), true) << status;
    EXPECT_EQ(status.value("legacyMarkdownCount", 0), 1) << status;
    EXPECT_EQ(child.finish(30s), 0);
  }
  {
    testing::TempHome home;
    const fs::path db = home.config() / "quell-march-desktop" / "quellmarch.db";
    put_file(home.root() / "fixture.sql", R"(
create table chat_sessions (id text, title text, created_at integer, updated_at integer);
insert into chat_sessions values ('legacy-1', 'Old chat', 1, 1);
)");
    fs::create_directories(db.parent_path());
    const std::string command = fmt::format("sqlite3 '{}' < '{}'", db.string(), (home.root() / "fixture.sql").string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    testing::HeadlessChild child(home);
    const Json status = probe(child);
    EXPECT_EQ(status.value("status", ""), "pending") << status;
    EXPECT_EQ(status.value("needsDbImport", false), true) << status;
    EXPECT_EQ(status.value("shouldShowModal", false), true) << status;
    EXPECT_EQ(child.finish(30s), 0);
  }
}

}  // namespace
}  // namespace vantor::startup_probe_headless
