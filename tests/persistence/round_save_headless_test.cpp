// The saves a chat send makes in a store with a long session history: they write what
// the send changed, a round killed with SIGKILL right after it is done comes back
// whole, and a session edited after such rounds (renamed, its messages cleared) is
// written as it stands. Everything runs through `vantor --headless` against a model
// played by a stub on 127.0.0.1; waits follow the program's events, never a pause.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "persistence/session_artifacts.h"
#include "persistence/store_paths.h"
#include "persistence/store_save.h"
#include "record_io/codec.h"
#include "persistence_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;

constexpr int kSessions = 200;
constexpr const char* kLong = "long-session";
constexpr const char* kShort = "short-session";

std::string openai_chunk(const std::string& text, const Json& finish_reason = nullptr) {
  return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", finish_reason}}}}}.dump();
}

// A model that answers every streamed request at once and notes when each arrived.
class StubModel {
 public:
  StubModel() {
    server_.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
      if (request.body.find("\"stream\":true") == std::string::npos) {
        response.status = 400;  // titles and other plain requests
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(monotonic_ms());
      }
      response.set_content(testing::sse_events({openai_chunk("好的，"), openai_chunk("明白了", "stop"), "[DONE]"}),
                           "text/event-stream");
    });
    server_.start();
  }
  std::string base_url() { return server_.base_url() + "/v1"; }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
  }
  std::int64_t arrival(std::size_t index) {
    std::lock_guard lock(mutex_);
    return arrivals_.at(index);
  }

 private:
  testing::StubServer server_;
  std::mutex mutex_;
  std::vector<std::int64_t> arrivals_;
};

// A store folder as a long-used program leaves it: 200 sessions, one of them with a
// long history, saved by the program's own save.
void seed_home(const testing::TempHome& home, const std::string& endpoint, int long_history) {
  const Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  store::AppStore store;
  store.settings = settings;
  for (int s = 0; s < kSessions; ++s) {
    const std::string id = s == 0 ? kLong : s == 1 ? kShort : "session-" + std::to_string(s);
    store.chat_sessions.push_back(test::make_session(id, std::to_string(1000 + s)));
    const int history = s == 0 ? long_history : 4;
    for (int m = 0; m < history; ++m) {
      auto message = test::make_message(id + "-m" + std::to_string(m), id, std::to_string(100000 + m),
                                        m % 2 ? "assistant" : "user");
      message.content = "第 " + std::to_string(m) + " 条: " + std::string(200, 'x');
      store.chat_messages.push_back(std::move(message));
    }
  }
  ASSERT_TRUE(persist_store(folder / "vantor-state.json", store));
}

bool is_runtime_done(const Json& line) {
  return line.value("event", "") == "runtime:event" && line["payload"].is_object() &&
         line["payload"].value("eventType", "") == "runtime:done";
}

// The program as a child that can be killed: channel calls in, events and answers out.
class Program {
 public:
  explicit Program(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
  }
  ~Program() {
    if (child_ && !child_->try_wait()) kill();
  }

  void write(const Json& id, const std::string& command, const std::string& channel, const Json& payload) {
    const Json line{{"id", id}, {"command", command}, {"args", {{"channel", channel}, {"payload", payload}}}};
    ASSERT_TRUE(child_->write_stdin(line.dump() + "\n"));
  }

  // Reads lines until one satisfies `wanted`; the line, or null when the time is up.
  Json wait_for(const std::function<bool(const Json&)>& wanted,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const std::int64_t deadline = monotonic_ms() + limit.count();
    while (monotonic_ms() < deadline) {
      auto line = child_->read_stdout_line(std::chrono::milliseconds(200));
      if (!line) continue;
      auto parsed = parse_json(*line);
      if (parsed && wanted(*parsed)) return *parsed;
    }
    return nullptr;
  }

  Json invoke(int id, const std::string& channel, const Json& payload) {
    write(id, "ipc_invoke", channel, payload);
    Json answer = wait_for([&](const Json& line) { return line.value("id", Json()) == Json(id); });
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // Sends a message and waits for its round to be done.
  void send(int id, const std::string& session, const std::string& text) {
    write(id, "ipc_send", "chat:send-message", Json{{"sessionId", session}, {"message", text}});
    ASSERT_FALSE(wait_for(is_runtime_done).is_null()) << "no runtime:done for " << text;
  }

  void kill() {
    child_->kill_group(SIGKILL);
    child_->wait();
  }

  int finish() {
    child_->close_stdin();
    const std::int64_t deadline = monotonic_ms() + 20000;
    while (!child_->try_wait()) {
      if (monotonic_ms() > deadline) {
        kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child_->wait().code;
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
};

// The chat messages of `session` that its artifact file and the journal beside it hold
// together, as a start without the sessions index reads them back.
std::size_t artifact_messages_of(const fs::path& store_path, std::string_view session) {
  store::AppStore store;
  if (!load_session_artifacts_from_disk(store_path, store)) return 0;
  return static_cast<std::size_t>(std::count_if(store.chat_messages.begin(), store.chat_messages.end(),
                                                [&](const auto& message) { return message.session_id == session; }));
}

std::vector<std::string> contents_of(const Json& messages) {
  std::vector<std::string> contents;
  for (const Json& message : messages) contents.push_back(message.value("content", ""));
  return contents;
}

std::size_t count_of(const std::vector<std::string>& contents, const std::string& text) {
  return static_cast<std::size_t>(std::count(contents.begin(), contents.end(), text));
}

// A round in a session with a long history costs what it added: the session's file
// is not written again but takes the round's lines at its end (the same file, its old
// bytes in place but for the session line, which keeps its length), and the artifact
// file, in the writer's form, with its journal still holds the whole history.
TEST(RoundSaveHeadless, ARoundInALongSessionAppendsToItsFile) {
  StubModel model;
  testing::TempHome home;
  seed_home(home, model.base_url(), 3000);
  const fs::path store_path = home.config() / "Vantor" / "vantor-state.json";
  auto file = session_file_path(store_path, kLong);
  ASSERT_TRUE(file);
  Program program(home);
  program.invoke(1, "sessions:get", Json{{"sessionId", kLong}});
  // The first round after the history came in writes the file whole.
  program.send(2, kLong, "第一个问题");
  struct stat before {};
  ASSERT_EQ(::stat(file->c_str(), &before), 0);
  const std::string old_text = test::read_file(*file);

  program.send(3, kLong, "第二个问题");
  struct stat after {};
  ASSERT_EQ(::stat(file->c_str(), &after), 0);
  const std::string new_text = test::read_file(*file);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  ASSERT_GT(new_text.size(), old_text.size());
  const std::size_t first_line = old_text.find('\n') + 1;
  EXPECT_EQ(new_text.find('\n') + 1, first_line);
  EXPECT_TRUE(std::string_view(new_text).substr(first_line, old_text.size() - first_line) ==
              std::string_view(old_text).substr(first_line))
      << "the lines after the session line changed";
  const std::string_view added = std::string_view(new_text).substr(old_text.size());
  EXPECT_NE(added.find("第二个问题"), std::string_view::npos);
  EXPECT_EQ(added.find("第一个问题"), std::string_view::npos);
  EXPECT_EQ(added.find(R"("type":"session")"), std::string_view::npos) << "a second session line";

  auto folder = session_artifact_dir(store_path);
  ASSERT_TRUE(folder);
  const std::string artifact_text = test::read_file(*folder / session_artifact_file_name(kLong));
  auto artifacts = record_io::from_text<PersistedSessionArtifacts>(artifact_text);
  ASSERT_TRUE(artifacts) << artifacts.error();
  EXPECT_TRUE(record_io::to_text(*artifacts, 2) == artifact_text) << "not in the writer's form";
  EXPECT_EQ(artifact_messages_of(store_path, kLong), 3004u);
  EXPECT_EQ(program.finish(), 0);
}

// Rounds killed right after they are done come back whole, each message once, and a
// session renamed after such rounds (its record no longer the same length) is written
// as it stands.
TEST(RoundSaveHeadless, RoundsSurviveAKillAndLaterEditsAreWrittenRight) {
  StubModel model;
  testing::TempHome home;
  seed_home(home, model.base_url(), 500);
  {
    Program program(home);
    program.invoke(1, "sessions:get", Json{{"sessionId", kLong}});
    program.send(2, kLong, "第一个问题");
    program.send(3, kLong, "第二个问题");
    program.send(4, kLong, "第三个问题");
    program.kill();
  }
  {
    // The artifact file the rounds left, in the writer's form, holds the whole history
    // with its journal.
    const fs::path store_path = home.config() / "Vantor" / "vantor-state.json";
    auto folder = session_artifact_dir(store_path);
    ASSERT_TRUE(folder);
    const std::string text = test::read_file(*folder / session_artifact_file_name(kLong));
    auto artifacts = record_io::from_text<PersistedSessionArtifacts>(text);
    ASSERT_TRUE(artifacts) << artifacts.error();
    EXPECT_TRUE(record_io::to_text(*artifacts, 2) == text) << "not in the writer's form";
    EXPECT_EQ(artifact_messages_of(store_path, kLong), 506u);
  }
  {
    Program program(home);
    program.invoke(1, "sessions:get", Json{{"sessionId", kLong}});
    const std::vector<std::string> contents = contents_of(program.invoke(5, "chat:get-messages", kLong));
    EXPECT_EQ(contents.size(), 506u);
    for (const char* question : {"第一个问题", "第二个问题", "第三个问题"}) {
      EXPECT_EQ(count_of(contents, question), 1u) << question;
    }
    EXPECT_EQ(count_of(contents, "好的，明白了"), 3u);
    // Another round appended after the reload, then the session's record changes in
    // length (a longer title) and the process is killed again.
    program.send(2, kLong, "第四个问题");
    program.invoke(3, "chat:rename-session", Json{{"sessionId", kLong}, {"title", "一个长得多的新标题，用来改变记录的长度"}});
    program.send(4, kLong, "第五个问题");
    program.kill();
  }
  {
    Program program(home);
    const Json sessions = program.invoke(1, "chat:get-sessions", Json::object());
    std::string title;
    for (const Json& session : sessions) {
      if (session.value("id", "") == kLong) title = session.value("title", "");
    }
    EXPECT_EQ(title, "一个长得多的新标题，用来改变记录的长度");
    const std::vector<std::string> contents = contents_of(program.invoke(2, "chat:get-messages", kLong));
    EXPECT_EQ(contents.size(), 510u);
    EXPECT_EQ(count_of(contents, "第四个问题"), 1u);
    EXPECT_EQ(count_of(contents, "第五个问题"), 1u);
    EXPECT_EQ(program.finish(), 0);
  }
}

// A send to a session whose history has not been opened yet (only listed from the
// index, or read by the message view, which streams the file) keeps that history:
// the save after the message must not write the file with the new round alone.
TEST(RoundSaveHeadless, ASendToASessionNotYetOpenedKeepsItsHistory) {
  StubModel model;
  testing::TempHome home;
  seed_home(home, model.base_url(), 500);
  {
    Program program(home);
    ASSERT_EQ(program.invoke(1, "chat:get-messages", kLong).size(), 500u);
    program.send(2, kLong, "新的问题");
    program.kill();
  }
  Program program(home);
  program.invoke(1, "sessions:get", Json{{"sessionId", kLong}});
  const std::vector<std::string> contents = contents_of(program.invoke(2, "chat:get-messages", kLong));
  EXPECT_EQ(contents.size(), 502u);
  EXPECT_EQ(count_of(contents, "新的问题"), 1u);
  EXPECT_EQ(program.finish(), 0);
}


// The index entries a round changes (its session's time and message count) reach the
// disk before the round is answered: a program killed at any moment, in the middle of
// a later round or right after one, starts again with every answered round listed.
TEST(RoundSaveHeadless, AKillAtAnyMomentLosesNoAnsweredRound) {
  StubModel model;
  testing::TempHome home;
  seed_home(home, model.base_url(), 4);
  std::mt19937 random(20261229);
  std::uniform_int_distribution<int> delay_ms(0, 40);
  std::map<std::string, std::int64_t> answered_at;  // session -> its time once answered
  std::map<std::string, std::size_t> answered_rounds;
  auto session_times = [](Program& program, int id) {
    std::map<std::string, std::int64_t> times;
    for (const Json& session : program.invoke(id, "chat:get-sessions", Json::object())) {
      times[session.value("id", "")] = std::stoll(session.value("updatedAt", "0"));
    }
    return times;
  };
  auto expect_answered_listed = [&](Program& program, int id, int trial) {
    const auto times = session_times(program, id);
    for (const auto& [session, at] : answered_at) {
      auto found = times.find(session);
      ASSERT_NE(found, times.end()) << session << " lost after kill " << trial;
      EXPECT_GE(found->second, at) << session << "'s answered round lost after kill " << trial;
    }
  };
  constexpr int kTrials = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    Program program(home);
    int id = 1;
    expect_answered_listed(program, id++, trial);
    for (int round = 0; round < 2; ++round) {
      const std::string session = "session-" + std::to_string(2 + (trial * 3 + round) % (kSessions - 2));
      program.send(id++, session, "问题 " + std::to_string(trial) + "." + std::to_string(round));
      answered_at[session] = session_times(program, id++).at(session);
      ++answered_rounds[session];
    }
    // A third round, in a session of its own, killed wherever it stands.
    const std::string unanswered = "session-" + std::to_string(2 + (trial * 3 + 2) % (kSessions - 2));
    program.write(id++, "ipc_send", "chat:send-message", Json{{"sessionId", unanswered}, {"message", "未答"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    program.kill();
  }
  Program program(home);
  expect_answered_listed(program, 1, kTrials);
  int id = 2;
  for (const auto& [session, rounds] : answered_rounds) {
    program.invoke(id++, "sessions:get", Json{{"sessionId", session}});
    const auto contents = contents_of(program.invoke(id++, "chat:get-messages", session));
    EXPECT_GE(count_of(contents, "好的，明白了"), rounds) << session;
  }
  EXPECT_EQ(program.finish(), 0);
}

}  // namespace
}  // namespace vantor::persistence
