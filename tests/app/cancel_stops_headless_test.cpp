// A cancel stops what it cancels, and the program's exit waits for nothing: a command
// the model started, a Kestrix run's model request and an MCP call to a server that
// never answers all end at once, driven through the headless program with a loopback
// model, a real local command and a real stdio MCP server.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::app {
namespace cancel_stops_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests that need the MCP server skip themselves when nothing exists at this path.
constexpr char kPython[] = "/usr/bin/python3";

// An MCP stdio server that answers the start-up and the listing but never a tool call.
// Every line it reads is appended to the log named by its first argument, and its pid
// is written to the file named by the second.
constexpr char kSilentServer[] = R"(import json, os, sys
log = open(sys.argv[1], 'a')
open(sys.argv[2], 'w').write(str(os.getpid()))
def send(message):
    sys.stdout.write(json.dumps(message) + '\n')
    sys.stdout.flush()
for line in sys.stdin:
    log.write(line)
    log.flush()
    message = json.loads(line)
    method = message.get('method')
    if method == 'initialize':
        send({'jsonrpc': '2.0', 'id': message['id'], 'result': {'protocolVersion': '2024-11-05',
              'capabilities': {'tools': {}}, 'serverInfo': {'name': 'silent', 'version': '1'}}})
    elif method == 'tools/list':
        send({'jsonrpc': '2.0', 'id': message['id'], 'result': {'tools': [{'name': 'wait',
              'description': 'waits', 'inputSchema': {'type': 'object'}}]}})
    elif method in ('resources/list', 'resources/templates/list'):
        send({'jsonrpc': '2.0', 'id': message['id'], 'error': {'code': -32601, 'message': 'none'}})
)";

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }

// Tests call this before they create the HeadlessChild, so both files are in place by then. The
// endpoint must include "/v1", because the chat stub serves "/v1/chat/completions".
void seed_model(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json")
      << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  // Derived from the same settings as the state file, so the two cannot name different endpoints
  // or models.
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// A file that cannot be opened gives an empty string and no exception. The polling helpers depend
// on this, since a log may not exist yet and a /proc entry can vanish between listing and reading.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Checks about every 20 ms and once more after the deadline, so a condition met during the last
// sleep still counts. A predicate that itself blocks, such as one reading a message from the
// child, can stretch the total past the limit.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// A sleep length that names this test process's commands alone: `base` followed by the
// process's own number. Two runs of the suite at once on one machine each find only
// their own commands, not the other's.
std::string own_marker(const std::string& base) { return base + std::to_string(::getpid()); }

// Whether a live (not zombie) process has `marker` among its arguments.
bool process_with_argument_runs(const std::string& marker) {
  // Entries of /proc with purely numeric names are processes; the rest are skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    // The kernel separates arguments with NUL bytes; turning them into spaces lets the command
    // line be searched as one text.
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    // This is a substring match, so a shell whose -c script mentions the marker counts as well as
    // the sleep it started. The answer turns false after both are gone.
    if (cmdline.find(marker) == std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The stat text reads like "42 (sh) S 1", and the name in parentheses may itself contain ')',
    // so the last one is taken. Here it is at index 6 and the state letter at index 8, hence close
    // + 2.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    return true;
  }
  return false;
}

// A pid that no longer exists gives an empty stat text, so no ')' is found and the result is
// false. A zombie also counts as ended.
bool process_runs(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A blank line ends an event, and dump() without indentation keeps the JSON on one line, so a
// chunk cannot be split in two. The closing [DONE] marks the end of the stream for
// chat-completions clients.
std::string sse(const std::vector<Json>& chunks) {
  std::string body;
  for (const Json& chunk : chunks) body += "data: " + chunk.dump() + "\n\n";
  return body + "data: [DONE]\n\n";
}

// Without a finish reason the field is sent as an explicit null, which marks the answer as still
// going on.
Json delta_chunk(Json delta, std::optional<std::string> finish = std::nullopt) {
  return Json{{"id", "c"},
              {"object", "chat.completion.chunk"},
              {"model", "stub-model"},
              {"choices", Json::array({Json{{"index", 0},
                                            {"delta", std::move(delta)},
                                            {"finish_reason", finish ? Json(*finish) : Json(nullptr)}}})}};
}

// A model that asks for one tool call, then answers in plain text.
struct ToolAskingModel {
  testing::StubServer server;
  std::string tool;
  Json arguments;

  ToolAskingModel(std::string tool_name, Json tool_arguments)
      : tool(std::move(tool_name)), arguments(std::move(tool_arguments)) {
    // The handler captures this and reads tool and arguments on each request, so the model object
    // must stay where it was built while the server runs.
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      bool answered = false;
      // No state is kept between requests: a tool result in the conversation means the call was
      // already made. The first request therefore gets the tool call, and the follow-up carrying
      // the result gets plain text.
      for (const Json& message : body.value("messages", Json::array())) answered |= message.value("role", "") == "tool";
      const bool stream = body.value("stream", false) == true;
      // The arguments go out as JSON text inside a string, the form the chat-completions format
      // uses for function calls.
      Json message = answered ? Json{{"role", "assistant"}, {"content", "好的。"}}
                              : Json{{"role", "assistant"},
                                     {"tool_calls", Json::array({Json{{"index", 0},
                                                                      {"id", "call-1"},
                                                                      {"type", "function"},
                                                                      {"function", {{"name", tool},
                                                                                    {"arguments", arguments.dump()}}}}})}};
      const std::string finish = answered ? "stop" : "tool_calls";
      if (stream) {
        // The whole message fits in one delta; a second, empty delta carries the finish reason.
        response.set_content(sse({delta_chunk(message), delta_chunk(Json::object(), finish)}), "text/event-stream");
      } else {
        // The index belongs to streamed tool-call deltas, so it is dropped from a complete
        // message.
        if (message.contains("tool_calls")) message["tool_calls"][0].erase("index");
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", message}, {"finish_reason", finish}}})}}.dump(),
            "application/json");
      }
    });
    server.start();
  }
};

// The messages of one kind the silent server was sent, in order.
std::vector<Json> sent_messages(const fs::path& log, const std::string& method) {
  std::vector<Json> found;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    // A line still being written does not parse and is skipped, and a missing log yields an empty
    // list, so callers can poll this while the server runs.
    auto message = parse_json(line);
    if (message && message->value("method", "") == method) found.push_back(std::move(*message));
  }
  return found;
}

// Sends one request and returns its "ok" value. An error answer is recorded as a test failure and
// null is returned, because ASSERT cannot leave a function that returns a value. Callers give a
// new id to each request on the same child.
Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload,
            std::chrono::milliseconds limit = 30s) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, limit);
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

// Writes the script into the folder and returns the payload for mcp:add. The log and pid paths
// become the script's first and second arguments. Tests that must rule out the 1500 ms tool limit
// overwrite it in the returned object.
Json silent_server(const fs::path& folder) {
  const fs::path script = folder / "silent_server.py";
  std::ofstream(script) << kSilentServer;
  return Json{{"name", "silent"},
              {"command", kPython},
              {"args", {script.string(), (folder / "silent.log").string(), (folder / "silent.pid").string()}},
              {"startupTimeoutMs", 20000},
              {"toolTimeoutMs", 1500},
              {"approvalMode", "never"}};
}

TEST(CancelStopsHeadless, ChatCancelEndsTheCommandTheModelStartedWithItsWholeGroup) {
  // The marker tells this test's processes from any other sleep on the machine.
  const std::string marker = own_marker("31.4159");
  // With process number 4242 the marker is 31.41594242, so each sleep lasts about 31 seconds and
  // cannot end by itself within the 10-second wait below. Ending just the first sleep would let
  // the shell start the second, so the marker disappears in time only if the shell ends too.
  ToolAskingModel model("shell", Json{{"command", "sh -c 'sleep " + marker + "; sleep " + marker + "'"}});
  testing::TempHome home;
  seed_model(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);
  const std::string session_id = invoke(child, 1, "chat:create-session", "cancel").value("id", "");
  ASSERT_FALSE(session_id.empty());
  child.request(2, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", "run it"}}}});
  std::vector<Json> seen;
  ASSERT_TRUE(wait_until(
      [&] {
        // Messages read while waiting are kept so that the failure text can show what the program
        // did instead.
        if (auto message = child.read_message(50ms)) seen.push_back(std::move(*message));
        return process_with_argument_runs(marker);
      },
      60s))
      << "the command never started: " << Json(seen).dump();

  const Json cancel = child.request(3, "ipc_send", Json{{"channel", "chat:cancel"}, {"payload", {{"sessionId", session_id}}}});
  ASSERT_TRUE(cancel.contains("ok")) << cancel;
  const auto cancelled = std::chrono::steady_clock::now();
  // The wait is longer than the 5-second bound that follows, so a stop that is merely late fails
  // on its time and one that never happens fails with this message.
  EXPECT_TRUE(wait_until([&] { return !process_with_argument_runs(marker); }, 10s))
      << "the command went on after the cancel";
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
  EXPECT_EQ(child.finish(30s), 0);
}

// A model whose every streamed answer is held open, with nothing sent, until the program
// hangs up; other requests are answered at once. It notes when it was asked and when
// the program closed the connection.
struct StallingModel {
  // Both times are written on the server's thread and read by the test, hence atomic; zero means
  // it has not happened yet. They are declared before the server, so they are destroyed after it.
  std::atomic<std::int64_t> asked_at{0};
  std::atomic<std::int64_t> closed_at{0};
  testing::TransportRawServer server{{[this](int socket, const testing::RawRequest& request) {
    // Matches the raw text, so a streaming request is recognized by the compact form with no space
    // after the colon.
    if (request.body.find("\"stream\":true") == std::string::npos) {
      const Json whole = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "ok"}}},
                                        {"finish_reason", "stop"}}}}};
      testing::TransportRawServer::respond(socket, 200, whole.dump());
      return;
    }
    testing::TransportRawServer::start_stream(socket);
    // Set after the stream has been started, so a test that sees a nonzero value knows there is an
    // open answer to cancel.
    asked_at = monotonic_ms();
    // Ends the handler even if the program never hangs up. At 40 seconds it outlasts the 20
    // seconds the tests wait for the close.
    const std::int64_t deadline = monotonic_ms() + 40000;
    char buffer[256];
    while (monotonic_ms() < deadline) {
      pollfd readable{socket, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // hanging up. Further bytes from the program are discarded and the wait goes on.
      if (::recv(socket, buffer, sizeof buffer, 0) <= 0) {
        closed_at = monotonic_ms();
        return;
      }
    }
  }}};
};

TEST(CancelStopsHeadless, ACancelledKestrixRunClosesItsModelRequestAtOnce) {
  StallingModel model;
  std::atomic<std::int64_t>& asked_at = model.asked_at;
  std::atomic<std::int64_t>& closed_at = model.closed_at;
  testing::TempHome home;
  seed_model(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);

  // The interval is ten hours, far beyond the length of the test; the run under test is requested
  // explicitly below.
  const Json added = invoke(child, 1, "kestrix:runner-add-scheduled",
                            Json{{"name", "巡检"}, {"prompt", "检查今天的选题"}, {"mode", "interval"},
                                 {"intervalMinutes", 600}});
  const std::string task_id = added["task"].value("id", "");
  ASSERT_FALSE(task_id.empty()) << added;
  const Json run = invoke(child, 2, "kestrix:runner-run-scheduled-now", Json{{"taskId", task_id}});
  const std::string execution_id = run.value("executionId", "");
  ASSERT_FALSE(execution_id.empty()) << run;
  // A cancel sent before the model was asked would find no open request, and closing one is what
  // this test measures.
  ASSERT_TRUE(wait_until([&] { return asked_at.load() != 0; }, 60s)) << "the run never asked the model";

  std::string definition_id;
  const Json listed = invoke(child, 3, "kestrix:runner-list-job-executions", Json::object());
  // The cancel takes a job definition id while the run returned an execution id, so the listing is
  // searched to get from one to the other. It may be a bare array or an object holding one.
  for (const Json& execution : listed.is_array() ? listed : listed.value("executions", Json::array())) {
    if (execution.value("id", "") == execution_id) definition_id = execution.value("definitionId", "");
  }
  ASSERT_FALSE(definition_id.empty()) << listed;
  // Taken before the cancel is sent, so the 3000 ms bound also covers the program's handling of
  // it. The server stamps the close with the same clock in the same process, so the two values can
  // be subtracted.
  const std::int64_t cancelled = monotonic_ms();
  invoke(child, 4, "kestrix:task-cancel", Json{{"jobDefinitionId", definition_id}});
  ASSERT_TRUE(wait_until([&] { return closed_at.load() != 0; }, 20s)) << "the model request stayed open";
  EXPECT_LT(closed_at.load() - cancelled, 3000);
  EXPECT_EQ(child.finish(30s), 0);
}

TEST(CancelStopsHeadless, StoppingTheRunnerClosesTheModelRequestOfTheRunItIsIn) {
  StallingModel model;
  testing::TempHome home;
  seed_model(home, model.server.base_url() + "/v1");
  testing::HeadlessChild child(home);

  // A task due in a moment, run by the runner's own loops.
  const std::string run_at = std::to_string(now_ms() + 3000);
  // The due time is 3000 ms ahead, which leaves time to add the task and start the runner before
  // it falls due.
  const Json added = invoke(child, 1, "kestrix:runner-add-scheduled",
                            Json{{"name", "巡检"}, {"prompt", "检查今天的选题"}, {"mode", "once"}, {"runAt", run_at}});
  ASSERT_FALSE(added["task"].value("id", "").empty()) << added;
  invoke(child, 2, "kestrix:runner-start", Json::object());
  ASSERT_TRUE(wait_until([&] { return model.asked_at.load() != 0; }, 60s)) << "the runner never ran the task";

  const std::int64_t stopped = monotonic_ms();
  invoke(child, 3, "kestrix:runner-stop", Json::object());
  ASSERT_TRUE(wait_until([&] { return model.closed_at.load() != 0; }, 20s)) << "the model request stayed open";
  EXPECT_LT(model.closed_at.load() - stopped, 3000);
  // The execution says why it did not finish.
  int id = 4;
  std::string last_error;
  EXPECT_TRUE(wait_until(
      [&] {
        // The listing is asked for again on each poll, so the id advances from 4 to stay clear of
        // the three already used.
        const Json listed = invoke(child, id++, "kestrix:runner-list-job-executions", Json::object());
        for (const Json& execution : listed.is_array() ? listed : listed.value("executions", Json::array())) {
          // An execution not yet recorded as ended has no error (null) yet.
          const auto error = execution.find("lastError");
          if (error != execution.end() && error->is_string()) last_error = error->get<std::string>();
        }
        return !last_error.empty();
      },
      10s));
  // The exact text separates a deliberate stop from the error a dropped model connection would
  // give.
  EXPECT_EQ(last_error, "Kestrix run stopped: the runner was stopped");
  EXPECT_EQ(child.finish(30s), 0);
}

TEST(CancelStopsHeadless, AnMcpCallToASilentServerEndsAtItsLimitAndTellsTheServerItIsCancelled) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "python3 is not installed at " << kPython;
  testing::TempHome home;
  const fs::path folder = fs::canonical(home.tmp());
  testing::HeadlessChild child(home);
  ASSERT_EQ(invoke(child, 1, "mcp:add", silent_server(folder))["server"]["id"], "mcp-silent");

  const auto asked = std::chrono::steady_clock::now();
  // The 60-second limit on waiting for the answer is far above the server's 1500 ms tool limit, so
  // it is the tool limit that should end the call.
  const Json answer = invoke(child, 2, "mcp:call",
                             Json{{"serverId", "mcp-silent"}, {"method", "tools/call"},
                                  {"params", {{"name", "wait"}, {"arguments", Json::object()}}}},
                             60s);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);
  // The timeout arrives inside an "ok" answer with success set to false, so the check in invoke()
  // passes and the failure is read here.
  EXPECT_EQ(answer["success"], false) << answer;
  EXPECT_NE(answer.value("error", "").find("1500ms"), std::string::npos) << answer;

  // The server was told which request no longer waits for an answer.
  const fs::path log = folder / "silent.log";
  // The notification may reach the log after the answer has come back, so the log is polled.
  ASSERT_TRUE(wait_until([&] { return !sent_messages(log, "notifications/cancelled").empty(); }, 10s)) << read_file(log);
  // Exactly one call shows that the timed-out request was not sent again, and makes the id
  // comparison below unambiguous.
  ASSERT_EQ(sent_messages(log, "tools/call").size(), 1u) << read_file(log);
  EXPECT_EQ(sent_messages(log, "notifications/cancelled")[0]["params"]["requestId"],
            sent_messages(log, "tools/call")[0]["id"]);
  EXPECT_EQ(child.finish(30s), 0);
}

TEST(CancelStopsHeadless, ChatCancelDuringTheModelsMcpCallTellsTheServerAndStopsWaiting) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "python3 is not installed at " << kPython;
  // The name the model uses joins "mcp", the server's name and the tool's name with double
  // underscores.
  ToolAskingModel model("mcp__silent__wait", Json::object());
  testing::TempHome home;
  seed_model(home, model.server.base_url() + "/v1");
  const fs::path folder = fs::canonical(home.tmp());
  const fs::path log = folder / "silent.log";
  testing::HeadlessChild child(home);
  Json server = silent_server(folder);
  // Ten minutes, so an end within the seconds allowed below has to come from the cancel and not
  // from the tool limit.
  server["toolTimeoutMs"] = 600000;
  ASSERT_EQ(invoke(child, 1, "mcp:add", server)["server"]["id"], "mcp-silent");
  const std::string session_id = invoke(child, 2, "chat:create-session", "cancel").value("id", "");
  child.request(3, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", "wait"}}}});
  std::vector<Json> seen;
  ASSERT_TRUE(wait_until(
      [&] {
        if (auto message = child.read_message(50ms)) seen.push_back(std::move(*message));
        return !sent_messages(log, "tools/call").empty();
      },
      60s))
      << "the model's call never reached the server: " << Json(seen).dump();

  const Json cancel = child.request(4, "ipc_send", Json{{"channel", "chat:cancel"}, {"payload", {{"sessionId", session_id}}}});
  ASSERT_TRUE(cancel.contains("ok")) << cancel;
  ASSERT_TRUE(wait_until([&] { return !sent_messages(log, "notifications/cancelled").empty(); }, 5s)) << read_file(log);
  EXPECT_EQ(sent_messages(log, "notifications/cancelled")[0]["params"]["requestId"],
            sent_messages(log, "tools/call")[0]["id"]);
  // The call stopped waiting: its result reached the turn, which ended.
  const auto tool_ended = [&] {
    // The event may be among the messages read by this test or in the child's own list of events,
    // so both are searched.
    const std::vector<Json>* lists[] = {&seen, &child.events()};
    for (const std::vector<Json>* messages : lists) {
      for (const Json& message : *messages) {
        if (message.value("event", "") == "chat:tool-end") return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(wait_until(
      [&] {
        if (auto message = child.read_message(50ms)) seen.push_back(std::move(*message));
        return tool_ended();
      },
      5s));
  EXPECT_EQ(child.finish(30s), 0);
}

TEST(CancelStopsHeadless, EndOfInputExitsAtOnceWithACommandAndASilentCallRunningAndSavesFirst) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "python3 is not installed at " << kPython;
  testing::TempHome home;
  const fs::path folder = fs::canonical(home.tmp());
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "model-config.json") << R"({"providers": [], "routes": {}})";
  testing::HeadlessChild child(home);
  Json server = silent_server(folder);
  server["toolTimeoutMs"] = 600000;
  ASSERT_EQ(invoke(child, 1, "mcp:add", server)["server"]["id"], "mcp-silent");

  // A foreground command and a call the server never answers, neither waited for here.
  const auto send = [&](int id, const std::string& channel, const Json& payload) {
    // Writes the request line and returns without reading an answer, unlike invoke(), so both
    // requests can still be pending when the input ends.
    Json args = Json::object();
    args["channel"] = channel;
    args["payload"] = payload;
    Json line = Json::object();
    line["id"] = id;
    line["command"] = "ipc_invoke";
    line["args"] = std::move(args);
    child.send_line(dump_compact(line));
  };
  Json command = Json::object();
  const std::string marker = own_marker("32.71828");
  command["argv"] = Json::array({"sh", "-c", "sleep " + marker + "; sleep " + marker});
  send(2, "cli-runtime:execute", command);
  Json call = Json::object();
  call["serverId"] = "mcp-silent";
  call["method"] = "tools/call";
  call["params"] = Json{{"name", "wait"}};
  send(3, "mcp:call", call);
  // Both the command and the call must really be under way before the input is closed, or the exit
  // would have nothing to interrupt.
  ASSERT_TRUE(wait_until([&] { return process_with_argument_runs(marker); }, 30s)) << "the command never started";
  ASSERT_TRUE(wait_until([&] { return read_file(folder / "silent.log").find("tools/call") != std::string::npos; }, 30s));
  // The script writes its pid before it reads any input, so the file is filled by the time a
  // tools/call line is in the log.
  const pid_t server_pid = std::stoi(read_file(folder / "silent.pid"));
  // A change made just before the end of input.
  invoke(child, 4, "llm-readiness:configure-custom-source",
         Json{{"baseURL", "http://127.0.0.1:11434/v1"}, {"preferredModel", "quit-model"}});

  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(child.finish(30s), 0);
  // Three seconds is far less than the two sleeps of about 32 seconds or the ten-minute tool
  // limit, so a program that waited for either would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
  EXPECT_TRUE(wait_until([&] { return !process_with_argument_runs(marker); }, 2s)) << "the command outlived the program";
  EXPECT_TRUE(wait_until([&] { return !process_runs(server_pid); }, 2s)) << "the MCP server outlived the program";
  // Read after the program has exited, so the change must already have been on disk by then.
  EXPECT_NE(read_file(vantor_folder(home) / "vantor-state.json").find("quit-model"), std::string::npos);
}

}  // namespace cancel_stops_headless_test
}  // namespace vantor::app
