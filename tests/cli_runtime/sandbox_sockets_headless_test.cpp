// A confined command reaches nothing of the host's shared runtime folders: no Unix
// socket a user server, an agent or the X server listens on under /tmp, no file left
// there, and none of the variables that name such sockets. Driven through the
// headless program, as the front end runs a command.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "platform/desktop_session.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kSandboxPython[] = "/usr/bin/python3";

// A folder right under the host's /tmp (not under the test's home), removed at the end.
struct HostTmpFolder {
  fs::path path;
  HostTmpFolder() {
    std::string pattern = "/tmp/vantor-host-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~HostTmpFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// Whether this process can connect to the Unix socket at `path`.
bool host_can_connect(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

// The confined probe: for each socket path in PROBE_SOCKETS (":"-separated) prints
// "connect <path> ok|<errno name>", then whether PROBE_SECRET can be read, then the
// session variables it sees.
constexpr char kProbeScript[] = R"(import os, socket, errno
for path in os.environ.get('PROBE_SOCKETS', '').split(':'):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        print('connect', path, 'ok')
    except OSError as e:
        print('connect', path, errno.errorcode.get(e.errno, e.errno))
    finally:
        s.close()
try:
    open(os.environ['PROBE_SECRET']).read()
    print('secret read')
except OSError as e:
    print('secret', errno.errorcode.get(e.errno, e.errno))
for name in ('SSH_AUTH_SOCK', 'DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS'):
    print('env', name, name in os.environ)
)";

// A Unix-socket server in the host's /tmp that writes `marker` when anyone connects.
constexpr char kServerScript[] = R"(import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(4)
while True:
    connection, _ = server.accept()
    open(sys.argv[2], 'a').write('connected\n')
    connection.close()
)";

// Whether this process can connect to the abstract Unix socket named `name`.
bool host_can_connect_abstract(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof(address.sun_path) - 1));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  ::close(fd);
  return connected;
}

// A real X server (Xvfb) on a display it picks itself (-displayfd), so tests running at
// the same time never share one; `socket` stays empty when none started. Xvfb listens
// both at its file in /tmp/.X11-unix and at the abstract name of the same text.
struct VirtualDisplay {
  std::optional<platform::process::ChildProcess> server;
  fs::path socket;

  VirtualDisplay() {
    auto program = platform::desktop_session::find_program("Xvfb");
    if (!program) return;
    platform::process::ProcessOptions options;
    // The number comes on standard output once it accepts clients; its chatter on
    // standard error is dropped so it never blocks.
    options.argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", program->string(), "-displayfd", "1",
                    "-nolisten", "tcp"};
    auto started = platform::process::ChildProcess::spawn(options);
    if (!started) return;
    server.emplace(std::move(*started));
    auto number = server->read_stdout_line(std::chrono::seconds(20));
    if (number && !number->empty()) socket = "/tmp/.X11-unix/X" + *number;
  }
  ~VirtualDisplay() {
    if (!server) return;
    server->kill_group(SIGTERM);
    server->wait();
  }
};

Json run_confined(testing::HeadlessChild& child, int id, const Json& argv, const Json& env) {
  Json answer = child.request(id, "ipc_invoke",
                              Json{{"channel", "cli-runtime:execute"},
                                   {"payload", Json{{"argv", argv}, {"env", env}}}},
                              60s);
  EXPECT_TRUE(answer.contains("ok")) << answer;
  return answer.value("ok", Json::object());
}

TEST(CliSandboxSocketsHeadless, HostTmpSocketsFilesAndSessionVariablesStayOutside) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  if (!fs::exists(kSandboxPython)) GTEST_SKIP() << "python3 is not installed at " << kSandboxPython;

  HostTmpFolder host;
  const fs::path socket_path = host.path / "server.sock";
  const fs::path marker = host.path / "marker.txt";
  const fs::path secret = host.path / "secret.txt";
  std::ofstream(secret) << "host secret\n";

  platform::process::ProcessOptions server_options;
  server_options.argv = {kSandboxPython, "-c", kServerScript, socket_path.string(), marker.string()};
  auto server = platform::process::ChildProcess::spawn(server_options);
  ASSERT_TRUE(server) << server.error();
  struct StopServer {
    platform::process::ChildProcess& child;
    ~StopServer() {
      child.kill_group(SIGKILL);
      child.wait();
    }
  } stop_server{*server};
  ASSERT_TRUE(wait_for([&] { return fs::exists(socket_path); }, 10s));

  // A real X server, when one is installed, with its socket in /tmp/.X11-unix.
  VirtualDisplay display;
  const fs::path x11_socket = display.socket;

  std::string sockets = socket_path.string();
  if (!x11_socket.empty()) sockets += ":" + x11_socket.string();

  // The session variables come both from the application's own environment and from
  // the request; neither reaches the command.
  testing::ScopedEnvironment session;
  session.set("SSH_AUTH_SOCK", socket_path.string());
  session.set("DISPLAY", x11_socket.empty() ? ":0" : ":" + x11_socket.filename().string().substr(1));
  session.set("WAYLAND_DISPLAY", "wayland-0");
  session.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());
  testing::TempHome home;
  testing::HeadlessChild child(home);

  const Json env{{"PROBE_SOCKETS", sockets},
                 {"PROBE_SECRET", secret.string()},
                 {"SSH_AUTH_SOCK", socket_path.string()},
                 {"DISPLAY", ":0"},
                 {"WAYLAND_DISPLAY", "wayland-0"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string()}};
  const Json record = run_confined(child, 1, Json::array({kSandboxPython, "-c", kProbeScript}), env);
  ASSERT_EQ(record.value("status", ""), "completed") << record;
  const std::string out = record.value("stdoutTail", "");
  SCOPED_TRACE(out + record.value("stderrTail", ""));

  EXPECT_EQ(out.find("connect " + socket_path.string() + " ok"), std::string::npos);
  EXPECT_NE(out.find("connect " + socket_path.string() + " ENOENT"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker)) << "the host's server was reached";
  EXPECT_NE(out.find("secret ENOENT"), std::string::npos);
  for (const char* name : {"SSH_AUTH_SOCK", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
    EXPECT_NE(out.find(std::string("env ") + name + " False"), std::string::npos) << name;
  }
  if (x11_socket.empty()) {
    std::cout << "[  NOTE    ] Xvfb is not installed or did not start: the X11 socket case is skipped\n";
  } else {
    EXPECT_NE(out.find("connect " + x11_socket.string() + " ENOENT"), std::string::npos);
    EXPECT_TRUE(host_can_connect(x11_socket)) << "the X server stopped during the test";
  }

  // The probe ran and was refused for the right reason: the host's server still answers.
  EXPECT_TRUE(host_can_connect(socket_path));
  EXPECT_TRUE(wait_for([&] { return fs::exists(marker); }, 10s));
  EXPECT_EQ(child.finish(30s), 0);
}

// A workspace under /tmp that is the command's own ground stays readable and writable
// inside, while its neighbours in /tmp do not exist there.
TEST(CliSandboxSocketsHeadless, AnAllowedFolderUnderTmpStaysBound) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  HostTmpFolder host;
  HostTmpFolder workspace;
  std::ofstream(workspace.path / "input.txt") << "from the workspace\n";
  std::ofstream(host.path / "neighbour.txt") << "not for the command\n";

  testing::TempHome home;
  testing::HeadlessChild child(home);
  const std::string script = "cat input.txt && echo written > output.txt && "
                             "(test -e '" + host.path.string() + "' || echo neighbour hidden)";
  Json answer = child.request(1, "ipc_invoke",
                              Json{{"channel", "cli-runtime:execute"},
                                   {"payload", Json{{"argv", {"/bin/sh", "-c", script}},
                                                    {"cwd", workspace.path.string()}}}},
                              60s);
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const Json& record = answer["ok"];
  EXPECT_EQ(record.value("status", ""), "completed") << record;
  const std::string out = record.value("stdoutTail", "");
  EXPECT_NE(out.find("from the workspace"), std::string::npos) << out;
  EXPECT_NE(out.find("neighbour hidden"), std::string::npos) << out;
  std::ifstream written(workspace.path / "output.txt");
  std::string line;
  std::getline(written, line);
  EXPECT_EQ(line, "written");
  EXPECT_EQ(child.finish(30s), 0);
}

// The probe run with the network allowed: it tries the X server's abstract socket name
// (which no private folder hides while the host's network is shared), then shows that a
// socket pair, a child process, and curl and Python's HTTP client against a loopback
// server still work.
constexpr char kNetworkProbeScript[] = R"(import errno, socket, subprocess, sys, urllib.request
name, url = sys.argv[1], sys.argv[2]
try:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect('\0' + name)
        print('abstract ok')
    finally:
        s.close()
except OSError as e:
    print('abstract', errno.errorcode.get(e.errno, e.errno))
a, b = socket.socketpair()
a.sendall(b'pair works')
print(b.recv(64).decode())
print(subprocess.run(['curl', '-s', url], capture_output=True, text=True).stdout)
print(urllib.request.urlopen(url, timeout=20).read().decode() + ' again')
)";

// With the network allowed the command shares the host's network namespace, and with
// it the abstract socket names; it still reaches no X server there, while loopback
// HTTP, socket pairs and child processes keep working.
TEST(CliSandboxSocketsHeadless, WithTheNetworkAllowedTheXServersAbstractSocketIsOutOfReach) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  if (!fs::exists(kSandboxPython)) GTEST_SKIP() << "python3 is not installed at " << kSandboxPython;
  VirtualDisplay display;
  if (display.socket.empty()) GTEST_SKIP() << "Xvfb is not installed or did not start";
  const std::string abstract_name = display.socket.string();
  ASSERT_TRUE(wait_for([&] { return host_can_connect_abstract(abstract_name); }, 10s))
      << "Xvfb does not listen at the abstract name " << abstract_name;

  testing::StubServer web;
  web.server().Get("/page", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("loopback reached", "text/plain");
  });
  web.start();
  const std::string url = web.base_url() + "/page";

  testing::TempHome home;
  testing::HeadlessChild child(home);
  const Json payload{{"argv", {kSandboxPython, "-c", kNetworkProbeScript, abstract_name, url}}, {"sessionId", "network-probe"}};
  const auto execute = [&](int id) {
    Json answer = child.request(id, "ipc_invoke", Json{{"channel", "cli-runtime:execute"}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << answer;
    return answer.value("ok", Json::object());
  };
  // A web address asks for the network, which the user approves first.
  const Json waiting = execute(1);
  ASSERT_EQ(waiting.value("status", ""), "waiting-approval") << waiting;
  const std::string escalation = waiting["metadata"].value("escalationId", "");
  ASSERT_FALSE(escalation.empty()) << waiting;
  Json approved = child.request(2, "ipc_invoke",
                                Json{{"channel", "cli-runtime:approve-escalation"},
                                     {"payload", {{"escalationId", escalation}, {"scope", "once"}}}},
                                60s);
  ASSERT_TRUE(approved.contains("ok")) << approved;

  const Json record = execute(3);
  ASSERT_EQ(record.value("status", ""), "completed") << record;
  const std::string out = record.value("stdoutTail", "");
  SCOPED_TRACE(out + record.value("stderrTail", ""));
  EXPECT_EQ(out.find("abstract ok"), std::string::npos);
  EXPECT_NE(out.find("abstract EACCES"), std::string::npos);
  EXPECT_NE(out.find("pair works"), std::string::npos);
  EXPECT_NE(out.find("loopback reached\n"), std::string::npos);
  EXPECT_NE(out.find("loopback reached again"), std::string::npos);
  EXPECT_TRUE(host_can_connect_abstract(abstract_name)) << "the X server stopped during the test";
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::cli_runtime
