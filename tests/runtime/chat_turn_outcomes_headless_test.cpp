/*
 * Runs whole chat turns in a child process of the program against local HTTP stubs, and checks how
 * the program reports a refused key, an answer cut at the output limit and a shell command that
 * floods its output. A test writes its settings into a temporary home before it starts the child,
 * sends a message, and gathers what it reads in `seen`, which later checks search as dumped JSON.
 * The stubs pick their answer from the request's path and body, so the base URL and protocol in
 * the settings decide which branch a turn reaches. Stubs and homes are declared before the child
 * and so are destroyed after it.
 */
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::runtime::chat_turn_outcomes {
namespace {

namespace fs = std::filesystem;
using testing::CloudReply;

// The refused-key test expects one of these titles and searches everything it read for the other,
// so both must match the program's wording exactly.
constexpr std::string_view kLoginTitle = "登陆失效，请重新登陆";
constexpr std::string_view kKeyTitle = "API Key 无效或已失效，请检查模型源的密钥";

// Writes the same settings twice: as they are in the app state, and converted into the model
// config. The tests call it before they start the child.
void write_home(const testing::TempHome& home, const Json& settings) {
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before a child can start.
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// A chat route on the user's own source at `endpoint`, with the user's own key.
Json own_source_settings(const std::string& endpoint, const std::string& protocol = "openai") {
  // The `id` must stay equal to `default_ai_source_id` below, and `model` is the name the error
  // check and one stub path expect.
  Json sources = Json::array({Json{{"id", "mine"},
                                   {"name", "Mine"},
                                   {"presetId", "custom"},
                                   {"baseURL", endpoint},
                                   {"apiKey", "sk-own"},
                                   {"protocol", protocol},
                                   {"model", "stub-model"}}});
  // The source list is stored as JSON text inside the settings, hence the `dump()`; an array put
  // here directly would be a different shape.
  return Json{{"ai_sources_json", sources.dump()},
              {"default_ai_source_id", "mine"},
              {"ai_model_defaults_initialized_at", "1"}};
}

// A chat route on the cloud service's source, signed in with a session key.
Json cloud_source_settings(const std::string& cloud_root) {
  // This source has no `apiKey` of its own. The credential sits in the session below, which is
  // what sets this route apart from the user's own source.
  Json sources = Json::array({Json{{"id", "vantor_official_auto"},
                                   {"name", "Vantor"},
                                   {"presetId", "vantor-official"},
                                   {"baseURL", cloud_root + "/vantor/v1"},
                                   {"protocol", "openai"},
                                   {"model", "cloud-chat"}}});
  Json session{{"apiKey", "sk-cloud"}, {"accessToken", "token-1"}};
  // The service root is given without a path, while the source's base URL adds "/vantor/v1"; the
  // refused-key stub is called under that longer path.
  return Json{{"ai_sources_json", sources.dump()},
              {"default_ai_source_id", "vantor_official_auto"},
              {"vantor_official_base_url", cloud_root},
              {"vantor_auth_session_json", session.dump()},
              {"ai_model_defaults_initialized_at", "1"}};
}

// Reads messages until one holds `text` or the time is up; all read ones stay in `seen`.
bool wait_for_text(testing::HeadlessChild& child, std::vector<Json>& seen, std::string_view text,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  // An earlier wait may already have read the message: a background command can end
  // before the turn that started it does.
  for (const Json& message : seen) {
    // `dump()` leaves UTF-8 as it is, so Chinese text can be searched for, but quotes and line
    // breaks inside strings appear escaped.
    if (message.dump().find(text) != std::string::npos) return true;
  }
  // A match among the child's own events ends the wait without adding that event to `seen`.
  for (const Json& event : child.events()) {
    if (event.dump().find(text) != std::string::npos) return true;
  }
  // A steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Reading in slices of half a second lets the deadline be checked between reads. A slice with
    // no message is not an end: the loop goes on until the deadline, so the wait can overrun it by
    // about one slice.
    auto message = child.read_message(std::chrono::milliseconds(500));
    if (!message) continue;
    seen.push_back(*message);
    if (message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

// The inner payload of the first "chat.error" checkpoint among `seen`.
Json chat_error_payload(const std::vector<Json>& seen) {
  // Goes through the messages in the order they were read. One that names the checkpoint but has
  // no usable payload is passed over for the next.
  for (const Json& message : seen) {
    const std::string dumped = message.dump();
    // The quotes are part of the search, so a longer name that merely begins with chat.error does
    // not match.
    if (dumped.find("\"chat.error\"") == std::string::npos) continue;
    const Json* at = &message;
    // The key is listed twice to step down two levels. For {"payload":{"payload":{"title":"t"}}}
    // the walk ends on the innermost object; with a single level the second step finds no key and
    // stays put.
    for (const char* key : {"payload", "payload"}) {
      // `contains` has to come first: `[]` on a const JSON object requires the key to exist.
      if (at->is_object() && at->contains(key)) at = &(*at)[key];
    }
    if (at->is_object() && at->contains("title")) return *at;
    // Covers a third level of nesting, for a payload whose second level is still a wrapper without
    // a title.
    if (at->is_object() && at->contains("payload") && (*at)["payload"].is_object()) return (*at)["payload"];
  }
  // Null tells the caller that nothing was found; the test asserts on `is_object()` before it
  // reads fields.
  return Json(nullptr);
}

// The request's own result is not looked at. What the turn did is read from the messages that
// follow, through `wait_for_text`.
void send(testing::HeadlessChild& child, const std::string& session_id, const std::string& message) {
  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", message}}}});
}

// A refused credential is a login to renew only when the turn ran on the cloud
// service's session; the user's own source refusing its key says so.
TEST(ChatTurnOutcomes, ARefusedKeyIsTitledByTheSourceThatRefusedIt) {
  // Both routes refuse with the same status and body, so a difference in title can only come from
  // the source the turn ran on.
  const std::string body = R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})";
  struct Case {
    bool cloud;
    std::string_view title;
    std::string_view not_title;
  };
  // The two cases swap the titles: each one's expected title is the other's forbidden one.
  for (const Case& c : {Case{false, kKeyTitle, kLoginTitle}, Case{true, kLoginTitle, kKeyTitle}}) {
    SCOPED_TRACE(c.cloud ? "cloud session" : "own source");
    testing::CloudServiceStub provider;
    provider.on("/v1/chat/completions", CloudReply{401, body});
    provider.on("/vantor/v1/chat/completions", CloudReply{401, body});
    testing::TempHome home;
    // The cloud settings take the bare root and add their own path, while the user's source is
    // given "/v1" here, so the two cases reach different stub routes.
    write_home(home, c.cloud ? cloud_source_settings(provider.base_url())
                             : own_source_settings(provider.base_url() + "/v1"));
    testing::HeadlessChild child(home);
    std::vector<Json> seen;
    send(child, "session-k", "你好");
    ASSERT_TRUE(wait_for_text(child, seen, "chat.error")) << Json(seen).dump();
    // Shows that the provider was really asked on the expected path, so that an error raised
    // before any request cannot pass for a refusal.
    ASSERT_FALSE(provider.requests_to(c.cloud ? "/vantor/v1/chat/completions" : "/v1/chat/completions").empty());
    const Json error = chat_error_payload(seen);
    ASSERT_TRUE(error.is_object()) << Json(seen).dump();
    EXPECT_EQ(error["title"], c.title) << error;
    EXPECT_EQ(error["httpStatus"], 401) << error;
    // The model name differs between the two settings and so confirms which source the error
    // describes.
    EXPECT_EQ(error["modelName"], c.cloud ? "cloud-chat" : "stub-model") << error;
    // Searches everything read so far, not just the error payload, so the wrong title may not turn
    // up in another message either.
    EXPECT_EQ(Json(seen).dump().find(c.not_title), std::string::npos) << Json(seen).dump();
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
}

// Frames each event as a `data:` line ended by a blank line, which is what separates server-sent
// events. Two events with `done_line` give three frames, the last being [DONE]; the stubs ask for
// that closing frame only on the chat completions path.
std::string sse(const std::vector<Json>& events, bool done_line) {
  std::string body;
  for (const Json& event : events) body += "data: " + event.dump() + "\n\n";
  return done_line ? body + "data: [DONE]\n\n" : body;
}

// Plays the three model protocols; each answer stops at the output limit, in the
// protocol's own words, after `kCutText`.
constexpr std::string_view kCutText = "第一部分讲完了，第二部分";
// One catch-all POST route serves all three protocols and branches on the path. The handler keeps
// no state between requests, so one instance can serve every case of the test.
struct CutModelStub {
  testing::StubServer server;

  CutModelStub() {
    server.server().Post(".*", [](const httplib::Request& request, httplib::Response& response) {
      const std::string text(kCutText);
      // A body that is not JSON becomes an empty object, so `stream` then reads as false instead
      // of the handler throwing.
      Json body = parse_json(request.body).value_or(Json::object());
      if (request.path == "/v1/chat/completions") {
        // The same cut answer is available streamed and whole, whichever form the request asks
        // for.
        if (body.value("stream", false)) {
          Json chunk{{"id", "c"},
                     {"object", "chat.completion.chunk"},
                     {"choices", Json::array({Json{{"index", 0},
                                                   {"delta", {{"role", "assistant"}, {"content", text}}},
                                                   {"finish_reason", nullptr}}})}};
          // The text and the finish reason arrive in separate chunks: the last has an empty delta
          // and only the reason. The reader has to keep the earlier text when the reason comes.
          Json last = chunk;
          last["choices"][0]["delta"] = Json::object();
          last["choices"][0]["finish_reason"] = "length";
          response.set_content(sse({chunk, last}, true), "text/event-stream");
        } else {
          response.set_content(Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", text}}},
                                                                  {"finish_reason", "length"}}})}}
                                   .dump(),
                               "application/json");
        }
      } else if (request.path == "/v1/messages") {
        // Here the stop reason comes in `message_delta`, after the text block has closed. `sse`
        // writes no `event:` lines, so the kind of each event is found only in its `type`.
        response.set_content(
            sse({Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"role", "assistant"}}}},
                 Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                 Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}},
                 Json{{"type", "content_block_stop"}, {"index", 0}},
                 Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "max_tokens"}}}},
                 Json{{"type", "message_stop"}}},
                false),
            "text/event-stream");
      } else if (request.path == "/v1beta/models/stub-model:streamGenerateContent") {
        // The model name is part of this path, so it must stay in step with `own_source_settings`.
        // httplib keeps a query string out of `request.path`, so the comparison holds with or
        // without one.
        Json part{{"candidates", Json::array({Json{{"content", {{"role", "model"}, {"parts", Json::array({Json{{"text", text}}})}}}}})}};
        Json last{{"candidates", Json::array({Json{{"content", {{"role", "model"}, {"parts", Json::array()}}},
                                                   {"finishReason", "MAX_TOKENS"}}})}};
        response.set_content(sse({part, last}, false), "text/event-stream");
      } else {
        // A request to an unexpected path fails visibly instead of receiving a cut answer.
        response.status = 404;
      }
    });
    // The route is registered before the server starts, so no request can arrive ahead of it.
    server.start();
  }
};

// An answer the model's output limit cut is kept, stored marked as cut, and the user
// is told so with the answer's end, on each protocol.
TEST(ChatTurnOutcomes, AnAnswerCutByTheOutputLimitIsKeptMarkedAndTheUserIsTold) {
  CutModelStub model;
  // `finish_reason` is the protocol's own spelling, which the stored metadata is expected to keep
  // unchanged.
  struct Case {
    std::string protocol;
    std::string path;
    std::string finish_reason;
  };
  for (const Case& c : {Case{"openai", "/v1", "length"}, Case{"anthropic", "/v1", "max_tokens"},
                        Case{"gemini", "/v1beta", "MAX_TOKENS"}}) {
    SCOPED_TRACE(c.protocol);
    // A new home and child per case, so the session id can be reused without finding an earlier
    // case's messages.
    testing::TempHome home;
    write_home(home, own_source_settings(model.server.base_url() + c.path, c.protocol));
    testing::HeadlessChild child(home);
    std::vector<Json> seen;
    send(child, "session-cut", "讲两部分");
    ASSERT_TRUE(wait_for_text(child, seen, "chat:response-end")) << Json(seen).dump();
    // Taken before the stored messages are asked for, so these checks cover only what the turn
    // itself sent.
    const std::string events = Json(seen).dump();
    EXPECT_EQ(events.find("chat.error"), std::string::npos) << events;
    EXPECT_NE(events.find("回答达到模型输出长度上限，已被截断。"), std::string::npos) << events;

    // Asks for the stored session, so the checks below cover what was kept and not just what was
    // streamed.
    Json messages = child.request(2, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "session-cut"}},
                                  std::chrono::seconds(30));
    ASSERT_TRUE(messages.contains("ok")) << messages;
    // Points into `messages`, which must stay unchanged while it is used. The last assistant
    // message wins; null means none was stored.
    const Json* answer = nullptr;
    for (const Json& message : messages["ok"]) {
      if (message.value("role", "") == "assistant") answer = &message;
    }
    ASSERT_NE(answer, nullptr) << messages;
    EXPECT_EQ((*answer)["content"], std::string(kCutText)) << *answer;
    // `value()` throws on anything but an object, so missing metadata is replaced by an empty
    // object and shows up as failed expectations instead of an exception.
    const Json metadata = answer->contains("metadata") && (*answer)["metadata"].is_object() ? (*answer)["metadata"]
                                                                                            : Json::object();
    EXPECT_EQ(metadata.value("incomplete", false), true) << *answer;
    // `reason` is the same word for all protocols, while `finishReason` differs: the gemini case
    // stores "output_limit" beside "MAX_TOKENS".
    EXPECT_EQ(metadata.value("reason", ""), "output_limit") << *answer;
    EXPECT_EQ(metadata.value("finishReason", ""), c.finish_reason) << *answer;
    EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
  }
}

// Reads to the end of the stream instead of asking for a size first, which matters for files under
// /proc, as they report a size of zero. A file that cannot be opened gives an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The pid of the `vantor` program this test started.
pid_t headless_pid() {
  // The `exe` links under /proc hold resolved paths, so the binary's path is resolved too before
  // they are compared.
  const fs::path binary = fs::weakly_canonical(testing::vantor_binary_path());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only directories named entirely in digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    // A process that has ended, or whose link may not be read, gives an empty path here and is
    // skipped by the comparison.
    if (fs::read_symlink(entry.path() / "exe", ignored) != binary) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // The program name in `stat` stands in parentheses and may itself hold spaces or parentheses,
    // so the fields are counted from the last one. From "812 (vantor) S 700 ..." the stream below
    // starts at "S 700" and reads the state, then the parent.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    // The parent check leaves out copies of the same binary that another test process started.
    if (parent == ::getpid()) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The peak resident memory of `pid` in KiB.
long peak_resident_kib(pid_t pid) {
  // VmHWM is the process's high-water mark, so a short peak still shows after the memory has been
  // given back.
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    // `substr(6)` drops the label; `stol` skips the blanks and stops at the unit, so "VmHWM:
    // 51200 kB" gives 51200.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Reached when the process is gone or the line is missing; the flood test asserts that its first
  // reading is above zero.
  return -1;
}

// A model that asks its shell tool for one command, then answers in plain text.
struct ShellAskingModel {
  testing::StubServer server;
  // Guards `tool_result_body`, which the server's handler writes and the test reads from its own
  // thread.
  std::mutex mutex;
  std::string tool_result_body;  // the request that carried the tool's result

  explicit ShellAskingModel(Json arguments) {
    server.server().Post("/v1/chat/completions", [this, arguments](const httplib::Request& request,
                                                                   httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      // The stub does not count requests: a "tool" message in the history is what makes it answer
      // in text. Until one appears, each request gets the same tool call.
      bool answered = false;
      for (const Json& message : body.value("messages", Json::array())) answered |= message.value("role", "") == "tool";
      if (answered) {
        std::lock_guard lock(mutex);
        tool_result_body = request.body;
      }
      // In this protocol the arguments of a call are JSON text, not a nested object.
      Json call{{"id", "call-1"},
                {"type", "function"},
                {"function", {{"name", "shell"}, {"arguments", arguments.dump()}}}};
      Json message = answered ? Json{{"role", "assistant"}, {"content", "命令跑完了。"}}
                              : Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}};
      const std::string finish = answered ? "stop" : "tool_calls";
      if (body.value("stream", false)) {
        // Streamed tool calls carry an `index` that tells which call a piece belongs to; the whole
        // answer below goes without it.
        if (message.contains("tool_calls")) message["tool_calls"][0]["index"] = 0;
        Json chunk{{"id", "c"}, {"object", "chat.completion.chunk"},
                   {"choices", Json::array({Json{{"index", 0}, {"delta", message}, {"finish_reason", nullptr}}})}};
        Json last = chunk;
        last["choices"][0]["delta"] = Json::object();
        last["choices"][0]["finish_reason"] = finish;
        response.set_content(sse({chunk, last}, true), "text/event-stream");
      } else {
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", message}, {"finish_reason", finish}}})}}.dump(),
            "application/json");
      }
    });
    server.start();
  }
};

// The inner quotes keep the pipe inside `sh -c`. The output is 30,000,000 bytes of "y" lines, an
// empty line and then the marker on a line of its own, so the marker survives only where the end
// of the output is kept.
constexpr std::string_view kFloodCommand = "sh -c 'yes | head -c 30000000; echo; echo the-last-line'";

// The stdout logs of the runs under `home`.
std::vector<fs::path> stdout_logs(const testing::TempHome& home) {
  // With an error code passed, a root that cannot be opened gives an empty list instead of an
  // exception.
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(home.root(), ignored)) {
    if (entry.is_regular_file() && entry.path().string().ends_with(".stdout.log")) found.push_back(entry.path());
  }
  return found;
}

// A command that floods its output through the model's shell tool leaves the program's
// memory and the stream of output events bounded; the answer keeps the output's end.
TEST(ChatTurnOutcomes, AShellCommandFloodingItsOutputKeepsMemoryAndEventsBounded) {
  ShellAskingModel model(Json{{"command", std::string(kFloodCommand)}});
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  write_home(home, own_source_settings(model.server.base_url() + "/v1"));
  testing::HeadlessChild child(home);
  // Started and settled before the command runs.
  child.request(1, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", "session-flood"}},
                std::chrono::seconds(30));
  const pid_t pid = headless_pid();
  ASSERT_GT(pid, 0);
  // The peak never falls back, so it is read after the first request was answered; otherwise the
  // memory used for starting up would count as growth.
  const long before = peak_resident_kib(pid);
  ASSERT_GT(before, 0);

  std::vector<Json> seen;
  send(child, "session-flood", "跑一下这个命令");
  ASSERT_TRUE(wait_for_text(child, seen, "chat:response-end", std::chrono::seconds(120))) << seen.size();
  // Has to be read before `finish`, as the process's /proc entry goes away with it.
  const long after = peak_resident_kib(pid);

  std::size_t output_events = 0;
  bool last_line_seen = false;
  // Counts just the command's output events: the outer name marks a runtime event and the inner
  // `eventType` its kind.
  for (const Json& event : seen) {
    if (event.value("event", "") != "runtime:event") continue;
    const Json& inner = event["payload"];
    if (inner.value("eventType", "") != "runtime:cli-execution-log") continue;
    ++output_events;
    last_line_seen |= inner.dump().find("the-last-line") != std::string::npos;
  }
  EXPECT_GT(output_events, 0u) << Json(seen).dump().substr(0, 6000);
  // One event for each 4 KiB of output would come to about 7,300, so this limit holds only if
  // output is merged or dropped.
  EXPECT_LT(output_events, 300u);
  EXPECT_TRUE(last_line_seen);
  {
    // The model hears how the output ended.
    std::lock_guard lock(model.mutex);
    EXPECT_NE(model.tool_result_body.find("the-last-line"), std::string::npos) << model.tool_result_body.size();
  }
  // The stored log keeps the output's head and end, and says what it dropped.
  const auto logs = stdout_logs(home);
  ASSERT_EQ(logs.size(), 1u);
  // `3u << 20` is 3 MiB, or 3,145,728 bytes, about a tenth of what the command writes.
  EXPECT_LT(fs::file_size(logs[0]), 3u << 20);
  const std::string log = read_text(logs[0]);
  EXPECT_NE(log.find("bytes of output omitted"), std::string::npos);
  EXPECT_NE(log.find("the-last-line"), std::string::npos);
  // The whole output is thirty times more than the growth allowed here.
  EXPECT_LT(after - before, 40 * 1024) << "VmHWM before " << before << " KiB, after " << after << " KiB";
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
}

// The same flood from a command the model runs in the background: its log and its
// output events stay bounded too, and the log ends with the output's end.
TEST(ChatTurnOutcomes, ABackgroundCommandFloodingItsOutputKeepsItsLogAndEventsBounded) {
  // The arguments differ from the test before only in `usePty`.
  ShellAskingModel model(Json{{"command", std::string(kFloodCommand)}, {"usePty", true}});
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  write_home(home, own_source_settings(model.server.base_url() + "/v1"));
  testing::HeadlessChild child(home);
  std::vector<Json> seen;
  send(child, "session-flood", "后台跑一下这个命令");
  ASSERT_TRUE(wait_for_text(child, seen, "chat:response-end", std::chrono::seconds(120))) << seen.size();
  // The turn may end before the command does, so the log is read only after the exit was reported.
  // If that message came first, the wait finds it in `seen` and returns at once.
  ASSERT_TRUE(wait_for_text(child, seen, "process exited", std::chrono::seconds(180))) << seen.size();

  std::size_t output_events = 0;
  for (const Json& event : seen) {
    if (event.value("event", "") == "runtime:event" &&
        event["payload"].value("eventType", "") == "runtime:cli-execution-log") {
      ++output_events;
    }
  }
  EXPECT_GT(output_events, 0u);
  EXPECT_LT(output_events, 400u);
  const auto logs = stdout_logs(home);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_LT(fs::file_size(logs[0]), 3u << 20);
  const std::string log = read_text(logs[0]);
  EXPECT_NE(log.find("bytes of output omitted"), std::string::npos);
  EXPECT_NE(log.find("the-last-line"), std::string::npos);
  EXPECT_EQ(child.finish(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace vantor::runtime::chat_turn_outcomes
