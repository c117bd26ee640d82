// A chat exchange is on disk by the time the front end hears it is done, and a session
// a send creates is on disk once its request reaches the model: `vantor --headless`
// killed with SIGKILL at those moments comes back with them. The kills follow events
// the program writes, never a pause, so the timing holds on a loaded machine.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "persistence/session_artifacts.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::agent::exchange_crash_headless {
namespace {

namespace fs = std::filesystem;

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

std::string openai_chunk(const std::string& text, const Json& finish_reason = nullptr) {
  return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", finish_reason}}}}}.dump();
}

// The program as a child that can be killed: lines in, events and answers out.
class KillableHeadless {
 public:
  explicit KillableHeadless(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
  }
  ~KillableHeadless() {
    if (child_ && !child_->try_wait()) kill();
  }

  void send(const Json& id, const std::string& channel, const Json& payload) {
    const Json line{{"id", id}, {"command", "ipc_send"}, {"args", {{"channel", channel}, {"payload", payload}}}};
    ASSERT_TRUE(child_->write_stdin(line.dump() + "\n"));
  }

  // Reads lines until one satisfies `wanted`; false when the time is up first.
  bool wait_for(const std::function<bool(const Json&)>& wanted, std::chrono::milliseconds limit) {
    const std::int64_t deadline = monotonic_ms() + limit.count();
    while (monotonic_ms() < deadline) {
      auto line = child_->read_stdout_line(std::chrono::milliseconds(200));
      if (!line) continue;
      auto parsed = parse_json(*line);
      if (!parsed) continue;
      seen_.push_back(*parsed);
      if (wanted(*parsed)) return true;
    }
    return false;
  }

  void kill() {
    child_->kill_group(SIGKILL);
    child_->wait();
  }

  const std::vector<Json>& seen() const { return seen_; }

 private:
  std::optional<platform::process::ChildProcess> child_;
  std::vector<Json> seen_;
};

bool is_runtime_done(const Json& line) {
  return line.value("event", "") == "runtime:event" && line["payload"].is_object() &&
         line["payload"].value("eventType", "") == "runtime:done";
}

Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload) {
  Json answer = child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                              std::chrono::seconds(30));
  EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
  return answer.value("ok", Json());
}

TEST(ExchangeCrashHeadless, AnExchangeReportedDoneAndASessionASendCreatedSurviveAKill) {
  // The first answer comes whole; later ones stream a few words and
  // then hold the connection, as a model in the middle of its answer.
  std::atomic<int> requests = 0;
  auto released = std::make_shared<std::atomic<bool>>(false);
  testing::StubServer provider;
  provider.server().Post("/v1/chat/completions", [&, released](const httplib::Request& request,
                                                               httplib::Response& response) {
    // Other requests (a title for the session) get no answer and are not counted.
    const bool stream = request.body.find("\"stream\":true") != std::string::npos;
    if (!stream) {
      response.status = 400;
      response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
      return;
    }
    const int number = ++requests;
    response.set_chunked_content_provider("text/event-stream", [number, released](std::size_t,
                                                                                  httplib::DataSink& sink) {
      if (number == 1) {
        const std::string events =
            testing::sse_events({openai_chunk("第一轮的"), openai_chunk("完整回答", "stop"), "[DONE]"});
        sink.write(events.data(), events.size());
      } else {
        const std::string events = testing::sse_events({openai_chunk("说到一半")});
        sink.write(events.data(), events.size());
        while (!released->load() && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      sink.done();
      return true;
    });
  });
  provider.start();

  testing::TempHome home;
  seed_home(home, provider.base_url() + "/v1");
  {
    KillableHeadless run(home);
    run.send(1, "chat:send-message", Json{{"sessionId", "s-crash"}, {"message", "先问一句"}});
    ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(60))) << Json(run.seen()).dump();
    run.kill();
  }
  {
    // A send without a session makes one, titled after the message.
    KillableHeadless run(home);
    run.send(2, "chat:send-message", Json{{"message", "新的会话里的问题"}});
    // Killed as soon as the model has the request.
    const std::int64_t deadline = monotonic_ms() + 60000;
    while (requests.load() < 2 && monotonic_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(requests.load(), 2);
    run.kill();
  }
  released->store(true);

  testing::HeadlessChild after(home);
  const Json messages = invoke(after, 3, "chat:get-messages", "s-crash");
  EXPECT_NE(messages.dump().find("先问一句"), std::string::npos) << messages;
  EXPECT_NE(messages.dump().find("第一轮的完整回答"), std::string::npos) << messages;
  const Json sessions = invoke(after, 4, "chat:get-sessions", Json::object());
  std::optional<std::string> created;
  for (const Json& session : sessions) {
    if (session.value("title", "") == "新的会话里的问题") created = session.value("id", "");
  }
  ASSERT_TRUE(created) << sessions;
  EXPECT_NE(invoke(after, 5, "chat:get-messages", *created).dump().find("新的会话里的问题"), std::string::npos);
  EXPECT_EQ(after.finish(std::chrono::seconds(20)), 0);
}

// Whether a file of the sessions folder holds `text`.
bool sessions_folder_holds(const fs::path& folder, const std::string& text) {
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    std::ifstream file(entries->path());
    const std::string held((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (held.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ExchangeCrashHeadless, TheQuestionIsInTheSessionFilesWhenTheModelIsAsked) {
  // The model looks into the sessions folder as each request arrives: the question it
  // is asked about must be there already, in a session named by the send and in one the
  // send creates.
  testing::TempHome home;
  const fs::path sessions = home.config() / "Vantor" / "sessions";
  std::mutex mutex;
  std::vector<std::string> missing;
  int asked = 0;
  testing::StubServer provider;
  provider.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.body.find("\"stream\":true") == std::string::npos) {
      response.status = 400;
      response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
      return;
    }
    const Json body = Json::parse(request.body);
    const std::string question = body["messages"].back().value("content", "");
    {
      std::lock_guard lock(mutex);
      ++asked;
      if (!sessions_folder_holds(sessions, question)) missing.push_back(question);
    }
    response.set_content(testing::sse_events({openai_chunk("好的", "stop"), "[DONE]"}), "text/event-stream");
  });
  provider.start();
  seed_home(home, provider.base_url() + "/v1");

  KillableHeadless run(home);
  const std::vector<Json> sends = {Json{{"sessionId", "s-asked"}, {"message", "第一个问题"}},
                                   Json{{"sessionId", "s-asked"}, {"message", "第二个问题"}},
                                   Json{{"message", "新会话里的问题"}},
                                   Json{{"sessionId", "s-asked"}, {"message", "第三个问题"}}};
  int id = 1;
  for (const Json& payload : sends) {
    run.send(id++, "chat:send-message", payload);
    ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(60))) << Json(run.seen()).dump();
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, 4);
  EXPECT_TRUE(missing.empty()) << Json(missing).dump();
}

// The model's answer to each streamed request, "回答<n>", and the user's and assistant's
// messages each request sent, in order.
class CountingModel {
 public:
  CountingModel() {
    provider_.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      if (request.body.find("\"stream\":true") == std::string::npos) {
        response.status = 400;
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      Json sent = Json::array();
      for (const Json& message : Json::parse(request.body)["messages"]) {
        if (message.value("role", "") != "system") sent.push_back(message);
      }
      std::size_t number = 0;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(sent));
        number = requests_.size();
      }
      response.set_content(testing::sse_events({openai_chunk("回答" + std::to_string(number), "stop"), "[DONE]"}),
                           "text/event-stream");
    });
    provider_.start();
  }
  std::string endpoint() const { return provider_.base_url() + "/v1"; }
  std::vector<Json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> requests_;
  testing::StubServer provider_;
};

// What the program shows and sends after a kill right after a round's done, with the
// session's artifact file left as a crash could leave it: the file is a copy of what the
// session files hold, not synced before the round is done, and nothing the program
// shows or sends may depend on it. Each case's messages, session list and next model
// request are those of the case whose file the kill left alone, and the next round's
// save writes the file again whole.
TEST(ExchangeCrashHeadless, AnArtifactFileACrashLeftOldCutShortOrMissingChangesNothingShownOrSent) {
  enum class Damage { none, old, cut_short, missing };
  struct Seen {
    Json messages;
    Json sessions;
    Json next_request;
  };
  auto run_case = [](Damage damage) -> Seen {
    CountingModel model;
    testing::TempHome home;
    seed_home(home, model.endpoint());
    const fs::path artifact =
        home.config() / "Vantor" / "session-artifacts" / persistence::session_artifact_file_name("s-crash");
    std::string before_second;
    {
      KillableHeadless run(home);
      run.send(1, "chat:send-message", Json{{"sessionId", "s-crash"}, {"message", "第一个问题"}});
      EXPECT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(60))) << Json(run.seen()).dump();
      std::ifstream in(artifact, std::ios::binary);
      before_second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      run.send(2, "chat:send-message", Json{{"sessionId", "s-crash"}, {"message", "第二个问题"}});
      EXPECT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(60))) << Json(run.seen()).dump();
      run.kill();
    }
    EXPECT_NE(before_second.find("回答1"), std::string::npos) << "no artifact file after the first round";
    if (damage == Damage::old) std::ofstream(artifact, std::ios::binary | std::ios::trunc) << before_second;
    if (damage == Damage::cut_short) fs::resize_file(artifact, fs::file_size(artifact) / 2);
    if (damage == Damage::missing) fs::remove(artifact);

    Seen seen;
    testing::HeadlessChild after(home);
    seen.messages = Json::array();
    for (const Json& message : invoke(after, 3, "chat:get-messages", "s-crash")) {
      seen.messages.push_back(Json{{"role", message.value("role", "")}, {"content", message.value("content", "")}});
    }
    // The sessions by id: the title the program gives a new session after its first
    // round may come before the kill or after it.
    seen.sessions = Json::array();
    for (const Json& session : invoke(after, 4, "chat:get-sessions", Json::object())) {
      seen.sessions.push_back(session.value("id", ""));
    }
    after.request(5, "ipc_send",
                  Json{{"channel", "chat:send-message"},
                       {"payload", {{"sessionId", "s-crash"}, {"message", "第三个问题"}}}},
                  std::chrono::seconds(30));
    bool done = false;
    for (const std::int64_t deadline = monotonic_ms() + 60000; !done && monotonic_ms() < deadline;) {
      auto line = after.read_message(std::chrono::milliseconds(500));
      done = line && is_runtime_done(*line);
    }
    EXPECT_TRUE(done) << "the round after the restart did not end";
    EXPECT_EQ(after.finish(std::chrono::seconds(20)), 0);
    const std::vector<Json> requests = model.requests();
    EXPECT_EQ(requests.size(), 3u);
    if (!requests.empty()) seen.next_request = requests.back();
    // Written again whole, with every round.
    std::ifstream in(artifact, std::ios::binary);
    const Json written = Json::parse(in, nullptr, false);
    std::vector<std::string> contents;
    if (written.is_object()) {
      for (const Json& message : written.value("chatMessages", Json::array())) {
        contents.push_back(message.value("content", ""));
      }
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"第一个问题", "回答1", "第二个问题", "回答2", "第三个问题", "回答3"}))
        << written.dump();
    return seen;
  };

  const Seen untouched = run_case(Damage::none);
  EXPECT_EQ(untouched.messages, Json::parse(R"([{"role":"user","content":"第一个问题"},{"role":"assistant","content":"回答1"},)"
                                            R"({"role":"user","content":"第二个问题"},{"role":"assistant","content":"回答2"}])"));
  for (const Damage damage : {Damage::old, Damage::cut_short, Damage::missing}) {
    SCOPED_TRACE(static_cast<int>(damage));
    const Seen seen = run_case(damage);
    EXPECT_EQ(seen.messages, untouched.messages);
    EXPECT_EQ(seen.sessions, untouched.sessions);
    EXPECT_EQ(seen.next_request, untouched.next_request);
  }
}

}  // namespace
}  // namespace vantor::agent::exchange_crash_headless
