#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::agent::long_answer_memory {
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

std::string long_answer(std::size_t bytes) {
  std::string answer;
  answer.reserve(bytes);
  for (std::size_t line = 0; answer.size() < bytes; ++line) {
    std::string text = "line " + std::to_string(line) + " of a long streamed answer\n";
    answer += text.substr(0, std::min(text.size(), bytes - answer.size()));
  }
  return answer;
}

std::string openai_stream(const std::string& answer, std::size_t delta_bytes) {
  const auto chunk = [](const Json& delta, const Json& finish) {
    return "data: " +
           Json{{"id", "c"},
                {"object", "chat.completion.chunk"},
                {"model", "stub-model"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
               .dump() +
           "\n\n";
  };
  std::string body = chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr);
  for (std::size_t at = 0; at < answer.size(); at += delta_bytes) {
    body += chunk(Json{{"content", answer.substr(at, delta_bytes)}}, nullptr);
  }
  return body + chunk(Json::object(), "stop") + "data: [DONE]\n\n";
}

// A model that streams whichever answer the test set last.
struct Model {
  testing::StubServer server;
  std::mutex lock;
  std::string body;

  Model() {
    server.server().Post(R"(/.*)", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard guard(lock);
      response.set_content(body, "text/event-stream");
    });
    server.start();
  }
  void answer(const std::string& text, std::size_t delta_bytes = 1024) {
    std::lock_guard guard(lock);
    body = openai_stream(text, delta_bytes);
  }
};

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The resident set once it has stopped moving for a second (the turn's saves done).
long settled_kib(pid_t pid) {
  long last = resident_kib(pid);
  auto still_since = std::chrono::steady_clock::now();
  const auto deadline = still_since + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long now = resident_kib(pid);
    if (std::abs(now - last) > 256) {
      last = now;
      still_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - still_since >= std::chrono::seconds(1)) {
      break;
    }
  }
  return resident_kib(pid);
}

struct Turn {
  std::vector<Json> events;  // every event line of the turn, to its "runtime:done"
};

class Program {
 public:
  Program(const testing::TempHome& home, const std::vector<std::string>& options = {}) : child_(home, options) {}

  Json call(const std::string& channel, const Json& payload) {
    Json answer = child_.request(next_id_++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                                 std::chrono::seconds(60));
    if (!answer.contains("ok")) throw std::runtime_error(channel + ": " + answer.dump());
    return answer["ok"];
  }

  std::string new_session() { return call("chat:create-session", "long")["id"].get<std::string>(); }

  Turn turn(const std::string& session) {
    child_.request(next_id_++, "ipc_send",
                   Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session}, {"message", "long"}}}});
    Turn turn;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child_.read_line(std::chrono::milliseconds(500));
      if (!line || !line->starts_with("{\"event\"")) continue;
      if (line->find("chat.error") != std::string::npos) throw std::runtime_error(line->substr(0, 2000));
      turn.events.push_back(Json::parse(*line));
      const Json& last = turn.events.back();
      if (last["event"] == "runtime:event" && last["payload"]["eventType"] == "runtime:done") return turn;
    }
    throw std::runtime_error("the turn did not end");
  }

  pid_t pid() const { return child_.pid(); }

 private:
  testing::HeadlessChild child_;
  int next_id_ = 1;
};

// Long answers, each in a session of its own, and then those sessions deleted: what
// the program held for them goes, run states, kept files and freed blocks alike. It
// kept about 11 MiB per MiB answered after the deletes.
TEST(LongAnswerMemory, DeletingTheSessionsOfLongAnswersGivesTheirMemoryBack) {
  constexpr int kAnswers = 6;
  constexpr std::size_t kAnswerBytes = 2u << 20;
  Model model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  Program program(home);
  model.answer("short answer\n");
  program.turn(program.new_session());
  const long start = settled_kib(program.pid());

  model.answer(long_answer(kAnswerBytes));
  std::vector<std::string> sessions;
  for (int i = 0; i < kAnswers; ++i) {
    sessions.push_back(program.new_session());
    program.turn(sessions.back());
  }
  const long after_answers = settled_kib(program.pid());
  for (const std::string& session : sessions) program.call("chat:delete-session", session);
  const long after_deletes = settled_kib(program.pid());

  // 12 MiB were answered; what is left beyond the start after the deletes is the
  // allocator's and the caches' slack, bounded whatever was answered.
  EXPECT_LT(after_deletes - start, 24 * 1024) << "start " << start << " kB, after the answers " << after_answers
                                               << " kB, after the deletes " << after_deletes << " kB";
  EXPECT_TRUE(program.call("sessions:list", nullptr).dump().find(sessions.front()) == std::string::npos);
}

// While their sessions stay, long answers cost about their own size each: one text
// shared by the message, its transcript record, the run state and the save's picture of
// them, with the caches of the session at work beside it. It kept about 6.5 MiB per MiB
// answered in five copies.
TEST(LongAnswerMemory, AKeptAnswerCostsAboutItsOwnSize) {
  constexpr int kAnswers = 6;
  constexpr std::size_t kAnswerBytes = 2u << 20;
  Model model;
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  Program program(home);
  model.answer("short answer\n");
  program.turn(program.new_session());
  const long start = settled_kib(program.pid());

  model.answer(long_answer(kAnswerBytes));
  for (int i = 0; i < kAnswers; ++i) program.turn(program.new_session());
  const long after_answers = settled_kib(program.pid());

  // 12 MiB answered: three times that leaves room for the allocator's slack and the
  // caches of the session at work, not for an answer kept in several copies.
  EXPECT_LT(after_answers - start, 3 * 12 * 1024) << "start " << start << " kB, after the answers "
                                                   << after_answers << " kB";
}

// Twelve answers of 1 MiB, each in a session of its own, keep at most twice what was
// answered and go once their sessions are deleted: in every program, not only most.
// What an answer's last buffers let go of after the release that follows its turn
// stayed: a second heap of the allocator kept up to 8 MiB free at its top that the
// release could not give back, and the output's batches of the answer's last lines,
// written once the reader read them, left several MiB with the heap. Most programs kept
// about 1.5 MiB per MiB answered, some over 2. Several programs run at once, each with a
// reader that lags, to meet those cases.
TEST(LongAnswerMemory, EveryProgramKeepsAtMostTwiceWhatItAnswered) {
  constexpr int kPrograms = 6;
  constexpr int kAnswers = 12;
  constexpr long kAnswerKib = 1024;
  struct Figures {
    long start = 0, after_answers = 0, after_deletes = 0;
    std::string failure;
  };
  // Each home points the test's own environment at itself until it goes: they are made
  // here, one after the other, and go in the reverse order, so the environment ends as
  // it began whichever way the test ends.
  struct Homes {
    std::vector<std::unique_ptr<testing::TempHome>> made;
    ~Homes() {
      while (!made.empty()) made.pop_back();
    }
  } homes;
  std::vector<std::unique_ptr<Model>> models;
  for (int index = 0; index < kPrograms; ++index) {
    models.push_back(std::make_unique<Model>());
    homes.made.push_back(std::make_unique<testing::TempHome>());
    seed_home(*homes.made.back(), models.back()->server.base_url() + "/v1");
  }
  std::vector<Figures> figures(kPrograms);
  std::vector<std::thread> runs;
  for (int index = 0; index < kPrograms; ++index) {
    const auto at = static_cast<std::size_t>(index);
    runs.emplace_back([&figures, &model = *models[at], &home = *homes.made[at], at] {
      Figures& own = figures[at];
      try {
        Program program(home);
        model.answer("short answer\n");
        program.turn(program.new_session());
        own.start = settled_kib(program.pid());
        model.answer(long_answer(std::size_t{1} << 20), 100);  // deltas as small as a model's
        std::vector<std::string> sessions;
        for (int i = 0; i < kAnswers; ++i) {
          sessions.push_back(program.new_session());
          program.turn(sessions.back());
        }
        own.after_answers = settled_kib(program.pid());
        for (const std::string& session : sessions) program.call("chat:delete-session", session);
        own.after_deletes = settled_kib(program.pid());
      } catch (const std::exception& error) {
        own.failure = error.what();
      }
    });
  }
  for (std::thread& run : runs) run.join();
  for (int index = 0; index < kPrograms; ++index) {
    const Figures& own = figures[static_cast<std::size_t>(index)];
    SCOPED_TRACE("program " + std::to_string(index) + ": start " + std::to_string(own.start) +
                 " kB, after the answers " + std::to_string(own.after_answers) + " kB, after the deletes " +
                 std::to_string(own.after_deletes) + " kB");
    ASSERT_EQ(own.failure, "");
    EXPECT_LE(own.after_answers - own.start, 2 * kAnswers * kAnswerKib);
    EXPECT_LE(own.after_deletes - own.start, 10 * 1024);
  }
}

std::size_t content_bytes(const Json& value) {
  std::size_t total = 0;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      total += it.key() == "content" && it->is_string() ? it->get_ref<const std::string&>().size()
                                                        : content_bytes(*it);
    }
  } else if (value.is_array()) {
    for (const Json& item : value) total += content_bytes(item);
  }
  return total;
}

// A reader that listens as the page does gets a long answer's text once as it streams
// and once whole at its end, and none of the older chat events; a reader of every
// event still gets those, the answer's end with its whole text among them.
TEST(LongAnswerMemory, AnAnswersTextReachesAPageListenerOnceStreamedAndOnceWhole) {
  const std::string answer = long_answer(1u << 20);
  Model model;
  model.answer(answer);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool legacy;
  };
  for (const Case& c : {Case{"as the page listens", {"--events=runtime:event,chat:session-title-updated"}, false},
                        Case{"every event", {}, true}}) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    seed_home(home, model.server.base_url() + "/v1");
    Program program(home, c.options);
    const Turn turn = program.turn(program.new_session());

    std::string streamed;
    std::size_t legacy_chunks = 0;
    std::optional<Json> ended;
    std::optional<Json> legacy_end;
    std::size_t page_text = 0;
    for (const Json& event : turn.events) {
      if (event["event"] == "chat:response-chunk") ++legacy_chunks;
      if (event["event"] == "chat:response-end") legacy_end = event["payload"];
      if (event["event"] != "runtime:event") continue;
      page_text += content_bytes(event);
      const Json& envelope = event["payload"];
      if (envelope["eventType"] == "runtime:text-delta") streamed += envelope["payload"]["content"].get<std::string>();
      if (envelope["eventType"] == "runtime:checkpoint" && envelope["payload"]["checkpointType"] == "chat.response_end") {
        ended = envelope["payload"]["payload"];
      }
      if (envelope["eventType"] == "runtime:done") {
        EXPECT_EQ(envelope["payload"]["status"], "completed");
        EXPECT_EQ(envelope["payload"]["reason"], "response_end");
        EXPECT_TRUE(envelope["payload"]["content"].is_null());
      }
    }
    EXPECT_TRUE(streamed == answer) << streamed.size() << " of " << answer.size() << " bytes streamed";
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->value("content", "") == answer);
    EXPECT_EQ(page_text, 2 * answer.size());
    if (c.legacy) {
      EXPECT_GT(legacy_chunks, 0u);
      ASSERT_TRUE(legacy_end.has_value());
      std::string trimmed = answer;  // the older events carry texts trimmed
      while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.pop_back();
      EXPECT_TRUE(legacy_end->value("content", "") == trimmed);
    } else {
      EXPECT_EQ(legacy_chunks, 0u);
      EXPECT_FALSE(legacy_end.has_value());
      for (const Json& event : turn.events) {
        const std::string name = event["event"];
        EXPECT_TRUE(name == "runtime:event" || name == "chat:session-title-updated") << name;
      }
    }
  }
}

}  // namespace
}  // namespace vantor::agent::long_answer_memory
