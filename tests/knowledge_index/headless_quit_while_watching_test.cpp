#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Quitting while the folder watcher and the assistant daemon's listener run ends the
// program cleanly. Both threads keep the application alive and nothing ended them at
// the exit, so they ran on while the program's static objects were torn down, which at
// times ended the program with a corrupted heap. Now the listener is stopped on the way
// out (it says so on its log channel, which it never did before) and the exit is clean.
// The files of the watched folder keep changing through the quit, so the watcher has
// events in hand; a single quit only hits the window now and then, so it is repeated.
TEST(KnowledgeWatchHeadless, QuittingWhileTheWatcherAndTheListenerRunEndsTheProgramCleanly) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  for (int index = 0; index < 40; ++index) {
    std::ofstream(docs / fmt::format("note-{}.md", index)) << fmt::format("# Note {}\n\nwatched text {}\n", index, index);
  }

  for (int round = 0; round < 6; ++round) {
    vantor::testing::TempHome home;
    const int port = free_loopback_port();
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}},
                                      {"activeSpaceId", "space-a"},
                                      {"assistantState", {{"enabled", true}, {"autoStart", true}, {"port", port}}}}
                                     .dump();
    vantor::testing::HeadlessChild child(home);
    int next_id = 1;
    const Json added = child.request(next_id++, "ipc_invoke",
                                     Json{{"channel", "knowledge:ingest-document-source"},
                                          {"payload", {{"kind", "tracked-folder"}, {"rootPath", docs.string()}}}},
                                     60s);
    ASSERT_TRUE(added.contains("ok")) << added;
    bool listening = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !listening && std::chrono::steady_clock::now() < deadline;) {
      listening = accepts_connections(port);
      if (!listening) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listening) << "round " << round << ": the assistant daemon never listened on " << port;

    std::atomic<bool> quit{false};
    std::thread writer([&] {
      for (int turn = 0; !quit.load(); ++turn) {
        std::ofstream(docs / fmt::format("note-{}.md", turn % 40)) << fmt::format("# Note\n\nchanged {}\n", turn);
        std::this_thread::sleep_for(5ms);
      }
    });
    std::this_thread::sleep_for(300ms);
    const int code = child.finish(60s);
    quit = true;
    writer.join();
    EXPECT_EQ(code, 0) << "round " << round << "; stderr: " << child.stderr_tail();

    bool stopped = false;
    for (const Json& event : child.events()) {
      stopped = stopped || (event.value("event", "") == "assistant:daemon-log" &&
                            event.value("payload", Json::object()).value("message", "") == "assistant daemon stopped");
    }
    while (auto line = child.read_message(2s)) {
      stopped = stopped || (line->value("event", "") == "assistant:daemon-log" &&
                            line->value("payload", Json::object()).value("message", "") == "assistant daemon stopped");
    }
    EXPECT_TRUE(stopped) << "round " << round << ": the listener was not stopped on the way out";
    EXPECT_FALSE(accepts_connections(port)) << "round " << round;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index
