#pragma once

// What the backup tests share: a driven program with a world worth backing up, the
// channel calls, and the wait for a backup's end.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::testing::backup {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The workspace the temporary home's program uses.
inline fs::path workspace_of(const TempHome& home) { return home.home() / ".vantor"; }

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of /proc read whole, or nothing: a process may end while it is read, and its
// files then fail to read (ESRCH), which a stream would throw from.
inline std::string read_proc_file(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// Bytes no compression or deduplication can shrink.
inline std::string noise(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const auto value = random();
    std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// A few manuscripts, a media file and a note folder in the workspace.
inline void seed_world(const TempHome& home, std::size_t media_bytes = 4 << 20) {
  const fs::path workspace = workspace_of(home);
  for (int i = 1; i <= 3; ++i) {
    std::string text = "# 第" + std::to_string(i) + "章\n\n";
    for (int line = 0; line < 2000; ++line) text += "稿子的第 " + std::to_string(line) + " 行，" + std::to_string(i * line) + "\n";
    write_file(workspace / "manuscripts" / ("chapter-" + std::to_string(i) + ".md"), text);
  }
  write_file(workspace / "media" / "clip.bin", noise(media_bytes, 7));
  write_file(workspace / "media" / "thumbnails" / "clip.jpg", noise(4096, 8));  // derived: stays out
  write_file(workspace / "knowledge" / "灵感" / "idea.md", "一个想法\n");
}

// The creator's files as the program leaves them: the workspace and the store folder,
// without what the program writes whatever it is asked (logs, indexes, its lock; the
// sign-in cache, the model configuration and the listener's secret, with the credential
// file holding it, that every start writes again; the temporary sibling of these files'
// or the store's write a kill cut short, which the next start removes) and the backups'
// own folder. That the backup password is still in the credential file shows in the last
// backup going through.
inline FolderSnapshot live_world(const TempHome& home) {
  FolderSnapshotOptions options;
  options.skip = [](std::string_view relative) {
    const auto temporary_of = [&](std::string_view file) {
      return relative.starts_with(file) && relative.substr(file.size()).starts_with(".tmp.");
    };
    for (std::string_view rewritten : {"auth-state.json", "model-config.json", "credentials.json", "listener-ipc-secret"}) {
      if (relative == rewritten || temporary_of(rewritten)) return true;
    }
    if (temporary_of("vantor-state.json")) return true;
    return relative == "backup" || relative.starts_with("backup/") || program_background_write(relative);
  };
  FolderSnapshot world;
  for (const auto& [path, bytes] : folder_snapshot(workspace_of(home), options)) world["workspace/" + path] = bytes;
  for (const auto& [path, bytes] : folder_snapshot(home.config() / "Vantor", options)) world["home/" + path] = bytes;
  // The assistant listener's status, which every start records as it finds its port
  // free or taken (the homes here share one port), is not the creator's.
  if (auto store = world.find("home/vantor-state.json"); store != world.end()) {
    Json document = Json::parse(store->second, nullptr, false);
    if (document.is_object() && document.contains("assistantState") && document["assistantState"].is_object()) {
      document["assistantState"].erase("listening");
      document["assistantState"].erase("lastError");
      store->second = document.dump();
    }
  }
  return world;
}

class BackupProgram {
 public:
  explicit BackupProgram(const TempHome& home) : child_(home) {}

  // The channel's answer ("ok" of the line); a failed call fails the test.
  Json call(const std::string& channel, const Json& payload = Json::object(), std::chrono::milliseconds timeout = 120s) {
    Json answer = child_.request(++id_, "ipc_invoke", {{"channel", channel}, {"payload", payload}}, timeout);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  // The error text of a call that must fail.
  std::string refusal(const std::string& channel, const Json& payload = Json::object()) {
    Json answer = child_.request(++id_, "ipc_invoke", {{"channel", channel}, {"payload", payload}}, 120s);
    EXPECT_TRUE(answer.contains("error")) << channel << ": " << answer.dump();
    return answer.value("error", Json("")).dump();
  }

  // Starts a backup and waits for its "backup:finished".
  Json backup_now(std::chrono::milliseconds timeout = 180s) {
    const std::size_t before = finished_count();
    Json started = call("backup:run-now");
    EXPECT_EQ(started["started"], true) << started.dump();
    return next_finished(before, timeout);
  }

  // The "backup:finished" after the first `before` ones.
  Json next_finished(std::size_t before, std::chrono::milliseconds timeout = 180s) {
    std::size_t seen = 0;
    return child_.wait_for_event("backup:finished", [&](const Json&) { return ++seen > before; }, timeout)["payload"];
  }

  std::size_t finished_count() const {
    std::size_t count = 0;
    for (const Json& event : child_.events()) count += event["event"] == "backup:finished";
    return count;
  }

  HeadlessChild& child() { return child_; }

 private:
  HeadlessChild child_;
  int id_ = 0;
};

}  // namespace vantor::testing::backup

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vantor::testing::backup {

// A port on 127.0.0.1 nothing listens on now.
inline int free_port() {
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

inline bool port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A server program on a loopback port, started by the test and killed with it.
class LoopbackServer {
 public:
  LoopbackServer(std::vector<std::string> argv, int port) : argv_(std::move(argv)), port_(port) { start(); }
  ~LoopbackServer() { stop(); }

  // Starts it (again) and waits until its port answers; false when it never did.
  bool start() {
    platform::process::ProcessOptions options;
    options.argv = argv_;
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) return false;
    child->close_stdin();
    child_.emplace(std::move(*child));
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (port_answers(port_)) return true;
      if (child_->try_wait()) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void stop() {
    if (!child_) return;
    child_->kill_group(SIGKILL);
    child_->wait();
    child_.reset();
  }
  bool running() { return child_ && !child_->try_wait(); }
  int port() const { return port_; }

 private:
  std::vector<std::string> argv_;
  int port_;
  std::optional<platform::process::ChildProcess> child_;
};

inline std::string loopback(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace vantor::testing::backup
