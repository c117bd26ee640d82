#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "platform/process.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp::test_support {

// This header's folder. A relative __FILE__ is relative to the build folder, which is the
// parent of the folder that holds the test program.
inline std::filesystem::path mcp_tests_dir() {
  std::filesystem::path file(__FILE__);
  if (file.is_relative()) {
    file = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / file;
  }
  return std::filesystem::weakly_canonical(file).parent_path();
}

inline std::filesystem::path mcp_fixtures_dir() { return mcp_tests_dir() / "fixtures"; }

inline std::filesystem::path project_root_dir() { return mcp_tests_dir().parent_path().parent_path(); }

// A stdio record that starts the stub server in `mode`, with extra variables.
inline runtime_records::McpServerRecord stub_server_record(const std::string& id, const std::string& mode,
                                                          std::map<std::string, std::string> env = {},
                                                          Json settings = Json()) {
  runtime_records::McpServerRecord record;
  record.id = id;
  record.name = id + " server";
  record.enabled = true;
  record.transport = "stdio";
  record.command = "node";
  record.args = std::vector<std::string>{(mcp_fixtures_dir() / "stub_mcp_server.js").string(), mode};
  if (!env.empty()) record.env = std::move(env);
  if (!settings.is_null()) record.oauth = Json{{"vantor", std::move(settings)}};
  return record;
}

// The reference server-everything that scripts/setup installs.
inline std::filesystem::path everything_server_entry() {
  return project_root_dir() / ".cache" / "mcp-servers" / "node_modules" / "@modelcontextprotocol" /
         "server-everything" / "dist" / "index.js";
}

// A loopback port that was free a moment ago.
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The reference server serving its SSE transport on a loopback port of its own.
struct SseReferenceServer {
  platform::process::ChildProcess process;
  int port = 0;
};

// Starts the reference server on a free port and waits until it says it listens there.
// A port another process took between the choice and the bind makes the server exit;
// another port is tried then, so the caller never talks to someone else's listener.
inline Result<SseReferenceServer> start_sse_reference_server() {
  std::string last_error = "the reference server never said it was listening";
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = free_loopback_port();
    platform::process::ProcessOptions options;
    // Its "listening" line is written to standard error; it is read here from one stream.
    options.argv = {"sh", "-c", "exec node \"$0\" sse 2>&1", everything_server_entry().string()};
    options.env = {{"PORT", std::to_string(port)}};
    auto server = platform::process::ChildProcess::spawn(options);
    if (!server) return fail(server.error());
    const std::string ready = "Server is running on port " + std::to_string(port);
    while (auto line = server->read_stdout_line(std::chrono::seconds(30))) {
      if (line->find(ready) != std::string::npos) return SseReferenceServer{std::move(*server), port};
    }
    last_error = "the reference server on port " + std::to_string(port) + " ended before listening";
  }
  return fail(last_error);
}

// The reference server in its streamable HTTP mode on `port`, once it says it listens.
inline Result<platform::process::ChildProcess> start_streamable_reference_server(int port) {
  platform::process::ProcessOptions options;
  options.argv = {"sh", "-c", "exec node \"$0\" streamableHttp 2>&1", everything_server_entry().string()};
  options.env = {{"PORT", std::to_string(port)}};
  auto server = platform::process::ChildProcess::spawn(options);
  if (!server) return fail(server.error());
  const std::string ready = "listening on port " + std::to_string(port);
  while (auto line = server->read_stdout_line(std::chrono::seconds(30))) {
    if (line->find(ready) != std::string::npos) return std::move(*server);
  }
  return fail("the reference server on port " + std::to_string(port) + " ended before listening");
}

inline std::string read_text_file(const std::filesystem::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
  }
  return text;
}

}  // namespace vantor::mcp::test_support
