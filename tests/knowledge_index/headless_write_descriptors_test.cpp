// The full-text index is written on a thread with a descriptor table of its own. That
// table starts as a copy of the program's, sockets and pipes included: the local
// listener stopped while a long write runs must still refuse connections at once, not
// once the write has ended.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::write_descriptors_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantor::testing::daemon_fixture::free_loopback_port;
using vantor::testing::daemon_fixture::port_accepts;

// Notes of made-up words, enough of them that writing their index takes a while.
void write_notes(const fs::path& folder, int count) {
  fs::create_directories(folder);
  unsigned seed = 11;
  for (int index = 0; index < count; ++index) {
    std::string text = fmt::format("# Note {}\n\n", index);
    while (text.size() < 2000) {
      for (int word = 0; word < 12; ++word) {
        seed = seed * 1103515245u + 12345u;
        const unsigned length = 3 + (seed >> 16) % 7;
        for (unsigned c = 0; c < length; ++c) {
          seed = seed * 1103515245u + 12345u;
          text += static_cast<char>('a' + (seed >> 16) % 26);
        }
        text += ' ';
      }
      text += ".\n";
    }
    std::ofstream(folder / fmt::format("note-{}.md", index)) << text << "marker" << index << "x\n";
  }
}

TEST(IndexWriteDescriptorsHeadless, AListenerStoppedDuringAnIndexWriteRefusesConnectionsAtOnce) {
  vantor::testing::TempHome docs_home;
  const fs::path docs = docs_home.root() / "docs";
  write_notes(docs, 8000);

  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  // The daemon is not brought back at start-up: one restored there would listen on the
  // default port, and the start below would leave it so instead of taking the test's own.
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}},
                                    {"activeSpaceId", "space-a"},
                                    {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
                                   .dump();
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  // Started on a port free a moment ago; a parallel test may take it in between, and the
  // start is then refused as in use and tried again on another.
  int port = 0;
  auto start_listener = [&] {
    for (int tries = 0; tries < 5; ++tries) {
      port = free_loopback_port();
      const Json started = invoke("assistant:daemon-start", {{"host", "127.0.0.1"}, {"port", port}});
      if (started.dump().find("Address already in use") != std::string::npos) continue;
      ASSERT_EQ(started["ok"]["listening"], true) << started;
      ASSERT_EQ(started["ok"]["port"], port) << started;
      return;
    }
    FAIL() << "every free port was taken before the listener bound it";
  };

  // While either folder is there, the new index is being written.
  const fs::path index = home.root() / "ws" / "spaces" / "space-a" / ".vantor" / "index";
  auto writing = [&] {
    std::error_code error;
    return fs::exists(index / "fulltext-blocks.parts", error) || fs::exists(index / "fulltext-blocks.building", error);
  };
  auto wait_idle = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json status = invoke("knowledge:get-index-status", Json::object())["ok"];
      if (!status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) return;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the build did not finish in time";
  };

  // A fast machine may end a write before the listener's stop has been answered; the
  // listener is then started and the index rebuilt again.
  bool seen_during_a_write = false;
  for (int attempt = 0; attempt < 6 && !seen_during_a_write && !::testing::Test::HasFailure(); ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    start_listener();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(port_accepts(port));
    const Json build = attempt == 0 ? invoke("knowledge:ingest-document-source",
                                             Json{{"kind", "tracked-folder"}, {"rootPath", docs.string()}})
                                    : invoke("knowledge:rebuild-catalog", Json::object());
    ASSERT_TRUE(build.contains("ok")) << build;
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!writing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(writing()) << "no index write began";

    ASSERT_TRUE(invoke("assistant:daemon-stop", Json::object()).contains("ok"));
    const bool accepted = port_accepts(port);
    if (writing()) {
      seen_during_a_write = true;
      EXPECT_FALSE(accepted) << "the stopped listener took a connection while the index was written";
    }
    wait_idle();
  }
  EXPECT_TRUE(seen_during_a_write) << "every write ended before the listener was stopped";
  EXPECT_EQ(child.finish(60s), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index::write_descriptors_headless
