// A long chat in `vantor --headless`: once its artifact file is long, a round no longer
// writes that file again (its new records go into the journal beside it), so what a round
// writes stays the same however long the chat grows; and the file with its journal brings
// back every message when the program has nothing else to start from.
// The model is a stub on 127.0.0.1; waits follow the program's events, never a pause.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/session_artifacts.h"
#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSession = "session-long-chat";

// Answers "answer to <question>" to every streamed request; anything else (a title) is
// refused, which the program passes over.
class EchoModel {
 public:
  EchoModel() {
    server_.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      if (!body.value("stream", false)) {
        response.status = 400;
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      std::string question;
      for (const Json& message : body.value("messages", Json::array())) {
        if (message.value("role", "") == "user" && message.value("content", Json()).is_string()) {
          question = message["content"].get<std::string>();
        }
      }
      std::string answer = "answer to " + question;
      // A draft asked for: an answer of about 120 KB.
      if (question.starts_with("long ")) {
        for (int line = 0; answer.size() < 120 * 1024; ++line) answer += "\nline " + std::to_string(line) + " of the draft";
      }
      response.set_content(testing::openai_answer_events(answer), "text/event-stream");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }

 private:
  testing::StubServer server_;
};

fs::path seed_home(const testing::TempHome& home, const EchoModel& model) {
  fs::create_directories(home.home() / ".vantor");
  const Json settings{{"api_endpoint", model.endpoint()}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  testing::write_model_home(home, Json{{"settings", settings}});
  return home.config() / "Vantor";
}

std::string question(int round) { return "question " + std::to_string(round); }

// One round of the chat, up to its "runtime:done".
void ask(testing::HeadlessChild& child, int round, const std::string& text) {
  child.send_line(Json{{"id", round},
                       {"command", "ipc_send"},
                       {"args", {{"channel", "chat:send-message"},
                                 {"payload", {{"sessionId", kSession}, {"message", text}}}}}}
                      .dump());
  while (auto line = child.read_message(std::chrono::seconds(60))) {
    ASSERT_EQ(line->dump().find("chat.error"), std::string::npos) << line->dump();
    if (line->value("event", "") == "runtime:event" && (*line)["payload"].is_object() &&
        (*line)["payload"].value("eventType", "") == "runtime:done") {
      return;
    }
  }
  FAIL() << "round " << round << " never ended\n" << child.stderr_tail();
}
void ask(testing::HeadlessChild& child, int round) { ask(child, round, question(round)); }

// Lets the start's own writes end before the rounds' are counted: the knowledge index
// starts once the program is idle between rounds, or at once with a knowledge channel,
// and its first build of the empty knowledge folder writes its catalog.
void let_the_knowledge_index_start(testing::HeadlessChild& child) {
  for (auto [deadline, id] = std::pair(std::chrono::steady_clock::now() + std::chrono::seconds(60), 1000);; ++id) {
    const Json status = child.request(id, "ipc_invoke", Json{{"channel", "knowledge:get-index-status"}, {"payload", nullptr}},
                                      std::chrono::seconds(30));
    const Json ok = status.value("ok", Json::object());
    if (ok.value("isBuilding", true) == false && ok.value("pendingCount", 1) == 0) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the knowledge index never came to rest: " << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The bytes the program has written so far, to files and pipes.
std::uint64_t written_bytes(const testing::HeadlessChild& child) {
  std::ifstream io("/proc/" + std::to_string(child.pid()) + "/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "wchar:") return value;
  }
  return 0;
}

// What tells one write of a file from the next.
struct FileMark {
  ino_t inode = 0;
  off_t size = 0;
  long long modified_ns = 0;
  bool operator==(const FileMark&) const = default;
};
std::optional<FileMark> mark_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileMark{status.st_ino, status.st_size,
                  static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

fs::path artifact_file(const fs::path& store) {
  return store / "session-artifacts" / session_artifact_file_name(kSession);
}

// The session's messages as a start finds them with the sessions index and every other
// file of the session gone: the artifact files are then all it has to start from.
Json messages_from_artifact_files(const testing::TempHome& home, const fs::path& store) {
  fs::remove_all(store / "sessions");
  fs::remove_all(store / "session-bundles");
  fs::remove_all(store / "session-transcripts");
  testing::HeadlessChild child(home);
  const Json messages = child.request(1, "ipc_invoke", Json{{"channel", "chat:get-messages"}, {"payload", kSession}},
                                      std::chrono::seconds(30));
  EXPECT_EQ(child.finish(std::chrono::seconds(60)), 0);
  return messages.value("ok", Json::array());
}

TEST(LongChatArtifactsHeadless, ARoundOfALongChatWritesWhatAnEarlyOneDoes) {
  EchoModel model;
  testing::TempHome home;
  const fs::path store = seed_home(home, model);
  testing::HeadlessChild child(home);
  std::uint64_t early = 0;
  std::uint64_t late = 0;
  int rewrites = 0;
  bool journaled = false;
  std::optional<FileMark> last;
  for (int round = 1; round <= 120; ++round) {
    ASSERT_NO_FATAL_FAILURE(ask(child, round));
    if (round == 20) early = written_bytes(child);
    if (round == 40) early = written_bytes(child) - early;
    if (round == 100) late = written_bytes(child);
    if (round == 120) late = written_bytes(child) - late;
    const auto now = mark_of(artifact_file(store));
    ASSERT_TRUE(now) << "round " << round;
    if (round > 80 && now != last) ++rewrites;
    // Whether the journal is there after a given round depends on how the saves fell:
    // one that filled it to a quarter of the file wrote the file anew without it.
    if (round > 80 && fs::exists(session_artifact_journal_path(artifact_file(store)))) journaled = true;
    last = now;
  }
  // Each round used to write the file again from its first list on: every round, and
  // three times as much at round 110 as at round 30.
  EXPECT_LE(rewrites, 6);
  EXPECT_LT(late, 2 * early) << "rounds 21 to 40 wrote " << early << " bytes, rounds 101 to 120 " << late;
  EXPECT_TRUE(journaled);
  EXPECT_EQ(child.finish(std::chrono::seconds(60)), 0);
}

// A chat of a few long drafts has a long artifact file with few records: its short rounds
// after the drafts go into the journal too, and the two bring back every message.
TEST(LongChatArtifactsHeadless, AFewLongAnswersAreNotWrittenAgainAtEveryRound) {
  EchoModel model;
  testing::TempHome home;
  const fs::path store = seed_home(home, model);
  constexpr int kDrafts = 3;
  constexpr int kRounds = 30;
  {
    testing::HeadlessChild child(home);
    for (int round = 1; round <= kDrafts; ++round) ASSERT_NO_FATAL_FAILURE(ask(child, round, "long " + question(round)));
    ASSERT_NO_FATAL_FAILURE(let_the_knowledge_index_start(child));
    std::uint64_t written = 0;
    int rewrites = 0;
    std::optional<FileMark> last;
    for (int round = kDrafts + 1; round <= kRounds; ++round) {
      ASSERT_NO_FATAL_FAILURE(ask(child, round));
      if (round == 10) written = written_bytes(child);
      const auto now = mark_of(artifact_file(store));
      ASSERT_TRUE(now) << "round " << round;
      if (round > 10 && now != last) ++rewrites;
      last = now;
    }
    written = written_bytes(child) - written;
    const auto file_size = fs::file_size(artifact_file(store));
    ASSERT_GT(file_size, kDrafts * 120u * 1024);
    // Each save used to write the whole file again: 40 times its size over these 20 rounds,
    // where the other files of a round take about one.
    EXPECT_LE(rewrites, 1);
    EXPECT_LT(written, 4 * file_size) << "rounds 11 to 30 wrote " << written << " bytes";
    ::kill(child.pid(), SIGKILL);
    child.finish(std::chrono::seconds(30));
  }
  ASSERT_TRUE(fs::exists(session_artifact_journal_path(artifact_file(store))));
  std::vector<std::string> answers;
  for (const Json& message : messages_from_artifact_files(home, store)) {
    if (message.value("role", "") == "assistant") answers.push_back(message.value("content", ""));
  }
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRounds));
  for (int round = 1; round <= kRounds; ++round) {
    const std::string& answer = answers[static_cast<std::size_t>(round - 1)];
    EXPECT_TRUE(answer.starts_with("answer to " + std::string(round <= kDrafts ? "long " : "") + question(round)))
        << "round " << round;
    EXPECT_EQ(answer.size() >= 120 * 1024, round <= kDrafts) << "round " << round;
  }
}

TEST(LongChatArtifactsHeadless, TheArtifactFileAndItsJournalBringBackEveryMessage) {
  EchoModel model;
  testing::TempHome home;
  const fs::path store = seed_home(home, model);
  constexpr int kRounds = 60;
  {
    testing::HeadlessChild child(home);
    for (int round = 1; round <= kRounds; ++round) ASSERT_NO_FATAL_FAILURE(ask(child, round));
    // Killed as a crash would stop it, with the last rounds in the journal.
    ::kill(child.pid(), SIGKILL);
    child.finish(std::chrono::seconds(30));
  }
  const fs::path journal = session_artifact_journal_path(artifact_file(store));
  ASSERT_TRUE(fs::exists(journal));
  ASSERT_GT(fs::file_size(journal), 0u);
  std::set<std::string> answers;
  std::size_t questions = 0;
  for (const Json& message : messages_from_artifact_files(home, store)) {
    const std::string content = message.value("content", "");
    if (message.value("role", "") == "assistant") answers.insert(content);
    if (message.value("role", "") == "user") ++questions;
  }
  EXPECT_EQ(questions, static_cast<std::size_t>(kRounds));
  for (int round = 1; round <= kRounds; ++round) {
    EXPECT_TRUE(answers.contains("answer to " + question(round))) << "round " << round;
  }
}

}  // namespace
}  // namespace vantor::persistence
