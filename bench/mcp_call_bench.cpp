// One MCP "echo" tool call against the reference server-everything over stdio: through
// the session manager (the call every MCP channel and tool makes), beside a bare client
// that writes the JSON-RPC line to the server's standard input and reads its reply line.
// The server comes from .cache/mcp-servers (scripts/setup); run from the checkout.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "mcp/manager.h"

namespace {

namespace fs = std::filesystem;
using vantor::Json;

std::string server_entry() {
  return (fs::current_path() / ".cache" / "mcp-servers" / "node_modules" / "@modelcontextprotocol" /
          "server-everything" / "dist" / "index.js")
      .string();
}

Json echo_params(std::int64_t index) {
  return Json{{"name", "echo"}, {"arguments", {{"message", "hello " + std::to_string(index)}}}};
}

void BM_ManagerEcho(benchmark::State& state) {
  if (!fs::exists(server_entry())) return state.SkipWithError("server-everything is not installed");
  vantor::mcp::McpManager manager;
  vantor::runtime_records::McpServerRecord record;
  record.id = "mcp-everything";
  record.name = "everything";
  record.enabled = true;
  record.transport = "stdio";
  record.command = "node";
  record.args = std::vector<std::string>{server_entry(), "stdio"};
  if (!manager.session_handle(record)) return state.SkipWithError("the server did not start");
  std::int64_t index = 0;
  for (auto _ : state) {
    auto answer = manager.invoke(record, "tools/call", echo_params(++index));
    if (!answer) return state.SkipWithError(answer.error().message().c_str());
    benchmark::DoNotOptimize(answer);
  }
  manager.disconnect_all();
}

// The server's standard input and output as two pipes.
struct BareServer {
  pid_t pid = -1;
  int to_server = -1;
  int from_server = -1;
  std::string pending;

  BareServer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(in[1]);
      close(out[0]);
      const std::string entry = server_entry();
      execlp("node", "node", entry.c_str(), "stdio", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_server = in[1];
    from_server = out[0];
  }
  ~BareServer() {
    if (to_server >= 0) close(to_server);
    if (from_server >= 0) close(from_server);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  bool send(const Json& message) {
    const std::string line = message.dump() + "\n";
    return write(to_server, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // The reply with `id`; other lines (notifications) are skipped.
  std::optional<Json> reply(std::int64_t id) {
    while (true) {
      for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        Json message = Json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (message.is_object() && message.value("id", Json()) == id) return message;
      }
      char buffer[65536];
      const ssize_t got = read(from_server, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
};

void BM_BareStdioClientEcho(benchmark::State& state) {
  if (!fs::exists(server_entry())) return state.SkipWithError("server-everything is not installed");
  BareServer server;
  server.send(Json{{"jsonrpc", "2.0"},
                   {"id", 0},
                   {"method", "initialize"},
                   {"params",
                    {{"protocolVersion", "2025-06-18"},
                     {"capabilities", Json::object()},
                     {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}});
  if (!server.reply(0)) return state.SkipWithError("the server did not start");
  server.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  std::int64_t index = 0;
  for (auto _ : state) {
    ++index;
    server.send(Json{{"jsonrpc", "2.0"}, {"id", index}, {"method", "tools/call"}, {"params", echo_params(index)}});
    auto answer = server.reply(index);
    if (!answer) return state.SkipWithError("the server closed its output");
    benchmark::DoNotOptimize(answer);
  }
}

// What the "mcp:call" channel does with an answer besides the call: the answer object
// with the session and the capability snapshot, written as the answer line's text.
// `spliced` 1: as the program does it, the snapshot's text written once and copied into
// each line; 0: the whole value built and written for every answer.
void BM_CallAnswerText(benchmark::State& state) {
  const bool spliced = state.range(0) != 0;
  if (!fs::exists(server_entry())) return state.SkipWithError("server-everything is not installed");
  vantor::mcp::McpManager manager;
  vantor::runtime_records::McpServerRecord record;
  record.id = "mcp-everything";
  record.name = "everything";
  record.enabled = true;
  record.transport = "stdio";
  record.command = "node";
  record.args = std::vector<std::string>{server_entry(), "stdio"};
  auto answer = manager.invoke(record, "tools/call", echo_params(1));
  if (!answer) return state.SkipWithError(answer.error().message().c_str());
  std::size_t bytes = 0;
  if (spliced && !answer->capabilities_json) return state.SkipWithError("the call carried no written snapshot");
  for (auto _ : state) {
    std::string line = "{\"id\":7,\"ok\":";
    if (spliced) {
      const vantor::JsonAnswer written(
          Json{{"response", answer->result}, {"session", vantor::mcp::to_json(answer->session)}, {"success", true}},
          {{"capabilities", answer->capabilities_json}});
      written.append_text(line);
    } else {
      const Json value{{"capabilities", vantor::mcp::to_json(answer->capabilities)},
                       {"response", answer->result},
                       {"session", vantor::mcp::to_json(answer->session)},
                       {"success", true}};
      line += vantor::dump_compact(value);
    }
    line += "}";
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  manager.disconnect_all();
}

}  // namespace

BENCHMARK(BM_CallAnswerText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareStdioClientEcho)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManagerEcho)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
