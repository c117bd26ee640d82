// The connections of a chat, driven through `vantor --headless` against a loopback
// model on each streamed protocol that counts the connections it accepts: the rounds of
// a turn and the turns after it go over one kept-alive connection; a connection the
// server closed, and one left half-read by a cancel, are replaced by a fresh one and
// never poison the next round.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/temp_home.h"

namespace vantor::llm_transport::kept_connection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNoteText = "The note-of-the-test text.";

enum class Protocol { openai, anthropic, gemini };

// The notes a turn asking for `asked` reads, one per round.
constexpr int kTurnSizes[] = {2, 6, 20};
std::string note_path(int asked, int round) {
  return "notes/r" + std::to_string(asked) + "-" + std::to_string(round) + ".md";
}

// One request as the model read it, and the connection it came on (from 0, in the
// order they were accepted).
struct Arrival {
  int connection = 0;
  std::string path;
  Json body;
  // Where the last user message "read N" of the request starts, and its N.
  std::pair<std::size_t, int> asked() const {
    const std::string text = body.dump();
    std::pair<std::size_t, int> found{0, 0};
    for (std::size_t at = text.find("read "); at != std::string::npos; at = text.find("read ", at + 1)) {
      const std::size_t digits = text.find_first_not_of("0123456789", at + 5);
      if (digits > at + 5 && digits != std::string::npos) found = {at, std::stoi(text.substr(at + 5, digits - at - 5))};
    }
    return found;
  }
  // The number of tool results the request carries back after that message: the round
  // it asks for.
  int round() const {
    const std::string text = body.dump();
    int count = 0;
    for (std::size_t at = text.find(kNoteText, asked().first); at != std::string::npos;
         at = text.find(kNoteText, at + 1)) {
      ++count;
    }
    return count;
  }
  // The turn's own model requests offer tools; the program's one-shot asks (a title)
  // do not.
  bool of_turn() const { return body.contains("tools"); }
};

// What the model does with one request.
struct Reply {
  std::string events;       // the Server-Sent Events of a 200 answer
  bool close_after = false; // "Connection: close", then the socket is closed
  bool drop_after = false;  // the socket is closed after the answer, without notice
  bool stall = false;       // the events go out in a body that never ends, until the client hangs up
};

// A keep-alive HTTP/1.1 model on 127.0.0.1: every request of a connection is answered
// in turn, with a length, so the connection stays usable after each answer.
class CountingModel {
 public:
  using Answer = std::function<Reply(const Arrival&)>;

  explicit CountingModel(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~CountingModel() {
    stop_ = true;
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }
  std::vector<Arrival> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::vector<Arrival> turn_arrivals() {
    std::vector<Arrival> found;
    for (Arrival& arrival : arrivals()) {
      if (arrival.of_turn()) found.push_back(std::move(arrival));
    }
    return found;
  }
  // The connections the client hung up on while the model still held them open.
  int hung_up_while_stalled() const { return hung_up_.load(); }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) continue;
      const int index = accepted_.fetch_add(1);
      workers_.emplace_back([this, socket, index] { serve(socket, index); });
    }
  }

  static void send_all(int socket, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  void serve(int socket, int index) {
    std::string buffer;
    char chunk[1 << 16];
    bool open = true;
    while (open && !stop_) {
      pollfd readable{socket, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(socket, chunk, sizeof(chunk), 0);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
      while (open) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::string head = buffer.substr(0, end);
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t length = 0;
        if (const std::size_t at = lower.find("content-length:"); at != std::string::npos) {
          length = std::stoul(lower.substr(at + 15));
        }
        if (buffer.size() < end + 4 + length) break;
        Arrival arrival;
        arrival.connection = index;
        const std::size_t space = head.find(' ');
        arrival.path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        arrival.body = parse_json(buffer.substr(end + 4, length)).value_or(Json::object());
        buffer.erase(0, end + 4 + length);
        {
          std::lock_guard lock(mutex_);
          arrivals_.push_back(arrival);
        }
        const Reply reply = answer_(arrival);
        if (reply.stall) {
          // A stream that stops mid-answer: a head without a length and half the events.
          send_all(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
          char size[32];
          std::snprintf(size, sizeof(size), "%zx\r\n", reply.events.size());
          send_all(socket, std::string(size) + reply.events + "\r\n");
          const auto deadline = std::chrono::steady_clock::now() + 20s;
          while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd hangup{socket, POLLIN, 0};
            if (::poll(&hangup, 1, 50) > 0) {
              char ignored[256];
              if (::recv(socket, ignored, sizeof(ignored), 0) <= 0) {
                ++hung_up_;
                break;
              }
            }
          }
          open = false;
          break;
        }
        std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                               std::to_string(reply.events.size()) + "\r\n";
        if (reply.close_after) response += "Connection: close\r\n";
        response += "\r\n" + reply.events;
        send_all(socket, response);
        if (reply.close_after || reply.drop_after) open = false;
      }
    }
    ::close(socket);
  }

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> hung_up_{0};
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

Protocol protocol_of(const Arrival& arrival) {
  if (arrival.path.find("streamGenerateContent") != std::string::npos) return Protocol::gemini;
  if (arrival.path.find("/messages") != std::string::npos) return Protocol::anthropic;
  return Protocol::openai;
}

// The events of a request to read the note, on the request's protocol.
std::string read_call_events(const Arrival& arrival) {
  // Another note each round: the turn's guard stops a call repeated unchanged.
  const Json arguments{{"path", note_path(arrival.asked().second, arrival.round())}};
  const std::string id = "call-" + std::to_string(arrival.round());
  switch (protocol_of(arrival)) {
    case Protocol::gemini:
      return testing::sse_events(
          {Json{{"candidates",
                 {{{"content", {{"role", "model"}, {"parts", {{{"functionCall", {{"name", "Read"}, {"args", arguments}}}}}}}},
                   {"finishReason", "STOP"}}}}}
               .dump()});
    case Protocol::anthropic:
      return testing::sse_events(
          {Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"role", "assistant"}}}}.dump(),
           Json{{"type", "content_block_start"},
                {"index", 0},
                {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", "Read"}, {"input", Json::object()}}}}
               .dump(),
           Json{{"type", "content_block_delta"},
                {"index", 0},
                {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments.dump()}}}}
               .dump(),
           Json{{"type", "content_block_stop"}, {"index", 0}}.dump(),
           Json{{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}}.dump(),
           Json{{"type", "message_stop"}}.dump()});
    case Protocol::openai:
      break;
  }
  return testing::sse_events(
      {Json{{"choices",
             {{{"delta",
                {{"role", "assistant"},
                 {"tool_calls",
                  {{{"index", 0}, {"id", id}, {"type", "function"},
                    {"function", {{"name", "Read"}, {"arguments", arguments.dump()}}}}}}}},
               {"finish_reason", nullptr}}}}}
           .dump(),
       Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"});
}

// The events of a plain text answer; `whole` false leaves out the end of the answer.
std::string text_events(const Arrival& arrival, const std::string& text, bool whole = true) {
  switch (protocol_of(arrival)) {
    case Protocol::gemini:
      return testing::sse_events({Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                                                        {"finishReason", whole ? Json("STOP") : Json(nullptr)}}}}}
                                      .dump()});
    case Protocol::anthropic: {
      std::vector<std::string> events = {
          Json{{"type", "message_start"}, {"message", {{"id", "m"}, {"role", "assistant"}}}}.dump(),
          Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}
              .dump()};
      if (whole) events.push_back(Json{{"type", "message_stop"}}.dump());
      return testing::sse_events(events);
    }
    case Protocol::openai:
      break;
  }
  std::vector<std::string> events = {
      Json{{"choices", {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", nullptr}}}}}.dump()};
  if (whole) {
    events.push_back(Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump());
    events.push_back("[DONE]");
  }
  return testing::sse_events(events);
}

// Answers a read while the turn asked for more, then "finished after <reads>".
Reply ordinary_reply(const Arrival& arrival) {
  const bool streamed = arrival.body.value("stream", false) == true || protocol_of(arrival) == Protocol::gemini;
  if (!arrival.of_turn() && streamed) return Reply{text_events(arrival, "标题")};
  if (!arrival.of_turn()) {
    return Reply{Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "标题"}}}, {"finish_reason", "stop"}}}}}
                     .dump()};
  }
  if (arrival.round() < arrival.asked().second) return Reply{read_call_events(arrival)};
  return Reply{text_events(arrival, "finished after " + std::to_string(arrival.round()))};
}

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  const fs::path workspace = home.home() / ".vantor";
  fs::create_directories(workspace / "notes");
  for (int asked : kTurnSizes) {
    for (int round = 0; round < asked; ++round) std::ofstream(workspace / note_path(asked, round)) << kNoteText << "\n";
  }
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string endpoint(const CountingModel& model, Protocol protocol) {
  switch (protocol) {
    case Protocol::gemini:
      return model.base_url() + "/gemini";
    case Protocol::anthropic:
      return model.base_url() + "/anthropic";
    case Protocol::openai:
      break;
  }
  return model.base_url() + "/v1";
}

const char* name_of(Protocol protocol) {
  switch (protocol) {
    case Protocol::gemini:
      return "gemini";
    case Protocol::anthropic:
      return "anthropic";
    case Protocol::openai:
      break;
  }
  return "openai";
}

// Sends a message and reads events until the turn ended (done or error); the events
// of the turn are returned.
std::vector<Json> run_turn(testing::HeadlessChild& child, int id, const std::string& message,
                           std::chrono::milliseconds limit = 60s) {
  child.request(id, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "s-kept"}, {"message", message}}}});
  std::vector<Json> seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = child.read_message(200ms);
    if (!event) continue;
    seen.push_back(*event);
    const std::string text = event->dump();
    if (text.find("runtime:done") != std::string::npos || text.find("chat.error") != std::string::npos) break;
  }
  return seen;
}

bool holds(const std::vector<Json>& events, std::string_view text) {
  for (const Json& event : events) {
    if (event.dump().find(text) != std::string::npos) return true;
  }
  return false;
}

std::set<int> connections_of(const std::vector<Arrival>& arrivals) {
  std::set<int> found;
  for (const Arrival& arrival : arrivals) found.insert(arrival.connection);
  return found;
}

TEST(KeptConnectionHeadless, ATwentyRoundTurnAndTheNextTurnShareOneConnectionOnEveryProtocol) {
  for (Protocol protocol : {Protocol::openai, Protocol::anthropic, Protocol::gemini}) {
    SCOPED_TRACE(name_of(protocol));
    CountingModel model(ordinary_reply);
    testing::TempHome home;
    seed_home(home, endpoint(model, protocol));
    testing::HeadlessChild child(home);
    const auto first = run_turn(child, 1, "read 20");
    ASSERT_TRUE(holds(first, "finished after 20")) << Json(first).dump();
    const auto second = run_turn(child, 2, "read 2");
    ASSERT_TRUE(holds(second, "finished after 2")) << Json(second).dump();
    EXPECT_FALSE(holds(first, "chat.error") || holds(second, "chat.error"));
    const auto arrivals = model.turn_arrivals();
    EXPECT_EQ(arrivals.size(), 21u + 3u);
    EXPECT_EQ(connections_of(arrivals).size(), 1u) << model.accepted() << " connections accepted";
    EXPECT_EQ(child.finish(20s), 0);
  }
}

TEST(KeptConnectionHeadless, AConnectionTheServerClosedOrHeldOpenGivesTheNextRoundAFreshOne) {
  enum class End { announced, silent, held_open };
  struct Case {
    const char* name;
    End end;
  };
  for (Case c : {Case{"closed with Connection: close", End::announced}, Case{"closed without notice", End::silent},
                 Case{"whole answer, body never ended", End::held_open}}) {
    SCOPED_TRACE(c.name);
    // The server ends the connection after the answer of rounds 2 and 4, or sends the
    // whole answer there and then holds the body open.
    CountingModel model([&](const Arrival& arrival) {
      Reply reply = ordinary_reply(arrival);
      if (arrival.of_turn() && (arrival.round() == 2 || arrival.round() == 4)) {
        reply.close_after = c.end == End::announced;
        reply.drop_after = c.end == End::silent;
        reply.stall = c.end == End::held_open;
      }
      return reply;
    });
    testing::TempHome home;
    seed_home(home, endpoint(model, Protocol::openai));
    testing::HeadlessChild child(home);
    const auto started = std::chrono::steady_clock::now();
    const auto turn = run_turn(child, 1, "read 6");
    EXPECT_TRUE(holds(turn, "finished after 6")) << Json(turn).dump();
    // A body held open after a whole answer is given up soon, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(model.hung_up_while_stalled(), c.end == End::held_open ? 2 : 0);
    EXPECT_FALSE(holds(turn, "chat.error")) << Json(turn).dump();
    const auto arrivals = model.turn_arrivals();
    // Each round asked once (no failed try on a dead connection), over three connections.
    ASSERT_EQ(arrivals.size(), 7u);
    for (std::size_t i = 0; i < arrivals.size(); ++i) EXPECT_EQ(arrivals[i].round(), static_cast<int>(i));
    EXPECT_EQ(connections_of(arrivals).size(), 3u);
    EXPECT_EQ(child.finish(20s), 0);
  }
}

TEST(KeptConnectionHeadless, ACancelledStreamIsHungUpAndTheNextTurnGoesOverAFreshConnection) {
  for (Protocol protocol : {Protocol::openai, Protocol::anthropic}) {
    SCOPED_TRACE(name_of(protocol));
    // The first turn's answer stops halfway; every later one is ordinary.
    std::atomic<bool> stalled{false};
    CountingModel model([&](const Arrival& arrival) {
      if (arrival.of_turn() && !stalled.exchange(true)) {
        Reply reply{text_events(arrival, "half an answer", false)};
        reply.stall = true;
        return reply;
      }
      return ordinary_reply(arrival);
    });
    testing::TempHome home;
    seed_home(home, endpoint(model, protocol));
    testing::HeadlessChild child(home);
    child.request(1, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "s-kept"}, {"message", "tell"}}}});
    std::vector<Json> seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!holds(seen, "half an answer") && std::chrono::steady_clock::now() < deadline) {
      if (auto event = child.read_message(200ms)) seen.push_back(*event);
    }
    ASSERT_TRUE(holds(seen, "half an answer")) << Json(seen).dump();
    const Json cancel =
        child.request(2, "ipc_send", Json{{"channel", "chat:cancel"}, {"payload", {{"sessionId", "s-kept"}}}});
    ASSERT_TRUE(cancel.contains("ok")) << cancel;
    const auto hung_up_by = std::chrono::steady_clock::now() + 10s;
    while (model.hung_up_while_stalled() == 0 && std::chrono::steady_clock::now() < hung_up_by) {
      child.read_message(100ms);
    }
    EXPECT_EQ(model.hung_up_while_stalled(), 1) << "the cancelled stream's connection was kept";

    const auto next = run_turn(child, 3, "read 2");
    EXPECT_TRUE(holds(next, "finished after 2")) << Json(next).dump();
    EXPECT_FALSE(holds(next, "chat.error")) << Json(next).dump();
    const auto arrivals = model.turn_arrivals();
    ASSERT_EQ(arrivals.size(), 4u);
    EXPECT_NE(arrivals[1].connection, arrivals[0].connection);
    EXPECT_EQ(connections_of({arrivals.begin() + 1, arrivals.end()}).size(), 1u);
    EXPECT_EQ(child.finish(20s), 0);
  }
}

}  // namespace
}  // namespace vantor::llm_transport::kept_connection
