// Plain rounds of one session in `vantor --headless`, each starting from the session's
// bundle and saving it again: after a turn of tool rounds (whose tool messages the next
// history leaves out), after another writer rewrote the bundle between two rounds, and
// while the model is still answering, each round's bundle holds exactly the history the
// round started from and its own exchange, and the transcript ends with that exchange;
// and over two sessions, both session indexes stay whole after every round.
// The model is a stub on 127.0.0.1; waits follow the program's events, never a pause.
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session_runtime/bundle_records.h"
#include "session_runtime/bundles.h"
#include "session_runtime/storage_names.h"
#include "session_runtime/transcript_entries.h"
#include "session_runtime/transcript_index.h"
#include "run_git.h"
#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::session_runtime::round_history_headless {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToolQuestion = "read the note first";

Json text_message(const std::string& role, const std::string& content) {
  return Json{{"role", role}, {"content", content}};
}

// Answers "answer to <question>"; the tool question first gets a call of the note-reading
// tool. `while_answering` runs on the server's thread before the answer goes out.
class HistoryModel {
 public:
  HistoryModel() {
    server_.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      if (!body.value("stream", false)) {
        response.status = 400;  // titles and other plain requests
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      std::vector<Json> history;
      bool tool_result = false;
      for (const Json& message : body.value("messages", Json::array())) {
        const std::string role = message.value("role", "");
        if (role == "tool") tool_result = true;
        if ((role == "user" || role == "assistant") && message.value("content", Json()).is_string() &&
            !message["content"].get<std::string>().empty()) {
          history.push_back(text_message(role, message["content"]));
        }
      }
      const std::string question = history.empty() ? "" : history.back().value("content", "");
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        histories_.push_back(history);
        hook = std::move(while_answering_);
        while_answering_ = nullptr;
      }
      if (hook) hook();
      if (question == kToolQuestion && !tool_result) {
        const Json arguments{{"action", "read"}, {"path", "notes/n0.md"}};
        const Json call{{"index", 0},
                        {"id", "call_0"},
                        {"type", "function"},
                        {"function", {{"name", "resource"}, {"arguments", arguments.dump()}}}};
        response.set_content(
            vantor::testing::sse_events(
                {Json{{"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", nullptr}}}}}.dump(),
                 Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"}),
            "text/event-stream");
        return;
      }
      response.set_content(
          vantor::testing::sse_events(
              {Json{{"choices", {{{"delta", {{"content", "answer to " + question}}}, {"finish_reason", "stop"}}}}}.dump(),
               "[DONE]"}),
          "text/event-stream");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  // The user and assistant texts of the last streamed request.
  std::vector<Json> last_history() {
    std::lock_guard lock(mutex_);
    return histories_.empty() ? std::vector<Json>{} : histories_.back();
  }
  void while_answering(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    while_answering_ = std::move(hook);
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<Json>> histories_;
  std::function<void()> while_answering_;
  vantor::testing::StubServer server_;
};

void seed_home(const vantor::testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor" / "notes");
  std::ofstream(home.home() / ".vantor" / "notes" / "n0.md") << "# Note\nthe note's text\n";
  const Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  vantor::testing::write_model_home(home, Json{{"settings", settings}});
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends the question and reads the program's output up to the round's end: true for
// "runtime:done", false for an error told instead.
bool ask_until_end(vantor::testing::HeadlessChild& child, int id, const std::string& session,
                   const std::string& question) {
  child.send_line(Json{{"id", id},
                       {"command", "ipc_send"},
                       {"args", {{"channel", "chat:send-message"},
                                 {"payload", {{"sessionId", session}, {"message", question}}}}}}
                      .dump());
  while (auto line = child.read_message(std::chrono::seconds(60))) {
    const std::string text = line->dump();
    if (text.find("chat.error") != std::string::npos) return false;
    if (line->value("event", "") == "runtime:event" && (*line)["payload"].is_object() &&
        (*line)["payload"].value("eventType", "") == "runtime:done") {
      return true;
    }
  }
  ADD_FAILURE() << "the round of " << question << " never ended\n" << child.stderr_tail();
  return false;
}

// Sends the question and reads the program's output up to the round's "runtime:done".
void ask(vantor::testing::HeadlessChild& child, int id, const std::string& session, const std::string& question) {
  EXPECT_TRUE(ask_until_end(child, id, session, question)) << "an error instead of runtime:done for " << question;
}

// Another program's write of the bundle: the same header, these messages, its own bytes.
void rewrite_bundle(const fs::path& file, const std::vector<Json>& messages) {
  auto bundle = read_session_runtime_bundle(read_text(file));
  ASSERT_TRUE(bundle);
  Json rewritten = parse_json(read_text(file)).value_or(Json::object());
  rewritten["messages"] = messages;
  rewritten["messageCount"] = messages.size();
  const fs::path aside = file.string() + ".other";
  std::ofstream(aside) << rewritten.dump();
  fs::rename(aside, file);
}

std::vector<Json> bundle_messages(const fs::path& file) {
  auto bundle = read_session_bundle_file(file);
  if (!bundle || !bundle->has_value()) return {};
  return (*bundle)->messages;
}

// The user and assistant texts of the transcript's message entries, in order.
std::vector<Json> transcript_texts(const fs::path& file) {
  std::vector<Json> texts;
  std::istringstream lines(read_text(file));
  for (std::string line; std::getline(lines, line);) {
    auto entry = parse_json(line);
    if (!entry || entry->value("type", "") != "message") continue;
    const Json& message = (*entry)["message"];
    const std::string role = message.value("role", "");
    if ((role == "user" || role == "assistant") && message.value("content", Json()).is_string() &&
        !message["content"].get<std::string>().empty()) {
      texts.push_back(text_message(role, message["content"]));
    }
  }
  return texts;
}

// Only the user and assistant texts, as the next history keeps them.
std::vector<Json> texts_of(const std::vector<Json>& messages) {
  std::vector<Json> texts;
  for (const Json& message : messages) {
    const std::string role = message.value("role", "");
    if ((role == "user" || role == "assistant") && message.value("content", Json()).is_string() &&
        !message["content"].get<std::string>().empty()) {
      texts.push_back(text_message(role, message["content"]));
    }
  }
  return texts;
}

TEST(RoundHistoryHeadless, EachRoundSavesTheHistoryItStartedFromAndItsOwnExchange) {
  HistoryModel model;
  vantor::testing::TempHome home;
  seed_home(home, model.endpoint());
  const std::string session = "s-history";
  const fs::path store = home.config() / "Vantor";
  const fs::path bundle = store / "session-bundles" / (session + ".json");
  const fs::path transcript = store / "session-transcripts" / (session + ".jsonl");
  vantor::testing::HeadlessChild child(home);

  std::vector<Json> history;  // what the next round starts from
  int id = 1;
  // One round: the model is sent the history and the question, and the bundle then holds
  // exactly that and the answer; the transcript ends with the exchange.
  const auto round = [&](const std::string& question, const std::string& what) -> std::vector<Json> {
    SCOPED_TRACE(what);
    ask(child, id++, session, question);
    // The prompt carries the newest ten messages of the history.
    std::vector<Json> sent(history.size() > 10 ? history.end() - 10 : history.begin(), history.end());
    sent.push_back(text_message("user", question));
    EXPECT_EQ(model.last_history(), sent);
    std::vector<Json> expected = history;
    expected.push_back(text_message("user", question));
    expected.push_back(text_message("assistant", "answer to " + question));
    // A turn's tool rounds stay in its bundle; the next history leaves them out.
    const std::vector<Json> saved = bundle_messages(bundle);
    EXPECT_EQ(question == kToolQuestion ? texts_of(saved) : saved, expected) << read_text(bundle);
    const std::vector<Json> logged = transcript_texts(transcript);
    EXPECT_TRUE(logged.size() >= 2 && std::vector<Json>(logged.end() - 2, logged.end()) ==
                                          std::vector<Json>(expected.end() - 2, expected.end()))
        << read_text(transcript);
    history = expected;
    return saved;
  };

  round("first question", "a plain round");
  round("second question", "a second plain round");
  const std::vector<Json> with_tools = round(std::string(kToolQuestion), "a turn with a tool round");
  ASSERT_GT(with_tools.size(), texts_of(with_tools).size()) << "the tool round is in the bundle";
  round("after the tools", "the round after a turn of tool rounds");

  // Another writer shortens the bundle between two rounds: the next round starts there.
  history = {text_message("user", "first question"), text_message("assistant", "edited elsewhere")};
  rewrite_bundle(bundle, history);
  round("after the edit", "the round after another writer's edit");

  // And writes it in place, the same file shortened to its first message: the round
  // after starts from that, not from what this program last wrote there.
  history = {text_message("user", "first question")};
  {
    Json rewritten = parse_json(read_text(bundle)).value_or(Json::object());
    rewritten["messages"] = history;
    rewritten["messageCount"] = history.size();
    std::ofstream(bundle, std::ios::binary | std::ios::trunc) << rewritten.dump(2);
  }
  round("after an edit in place", "the round after another writer's edit in place");

  // Another writer rewrites the bundle while the model answers: the round's own list,
  // read before, is what it saves.
  model.while_answering([&] { rewrite_bundle(bundle, {text_message("user", "meanwhile")}); });
  round("during an edit", "a round during another writer's edit");
  round("last question", "the round after that");
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// Replaces `from` by `to` in the entry of `session` in the index file at `path`, as
// another program's write of the whole file.
void edit_entry(const fs::path& path, const std::string& session, const std::string& from, const std::string& to) {
  std::string text = read_text(path);
  const auto entry = text.find("\"sessionId\": \"" + session + "\"");
  ASSERT_NE(entry, std::string::npos) << text;
  const auto at = text.find(from, entry);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), to);
  const fs::path aside = path.string() + ".other";
  std::ofstream(aside, std::ios::binary) << text;
  fs::rename(aside, path);
}

// Rounds over two sessions, and the two session indexes (bundles and transcripts) after
// each: whether the round's session was already the newest, came in new or moved on past
// the other, and after another program changed the index files between two rounds, each
// file holds exactly what printing its whole content gives, newest last, the round's
// session with its own count of messages, and the other writer's change to another
// session's entry is kept.
TEST(RoundHistoryHeadless, EveryRoundLeavesBothIndexesWholeWhereverItsSessionStood) {
  HistoryModel model;
  vantor::testing::TempHome home;
  seed_home(home, model.endpoint());
  const fs::path store = home.config() / "Vantor";
  const fs::path bundles = store / "session-bundles" / "index.json";
  const fs::path transcripts = store / "session-transcripts" / "index.json";
  vantor::testing::HeadlessChild child(home);

  int id = 1;
  const auto round = [&](const std::string& session, const std::string& what) {
    SCOPED_TRACE(what);
    const std::string question = "question " + std::to_string(id) + " in " + session;
    ask(child, id++, session, question);
    auto bundle = read_session_bundle_file(store / "session-bundles" / (session + ".json"));
    ASSERT_TRUE(bundle && bundle->has_value());
    const auto messages = static_cast<std::int64_t>((*bundle)->messages.size());

    const std::string bundle_text = read_text(bundles);
    auto bundle_index = read_session_runtime_bundle_index(bundle_text);
    ASSERT_TRUE(bundle_index) << bundle_text;
    EXPECT_EQ(bundle_text, session_runtime_bundle_index_text(*bundle_index));
    ASSERT_FALSE(bundle_index->sessions.empty());
    EXPECT_EQ(bundle_index->sessions.back().session_id, session);
    EXPECT_EQ(bundle_index->sessions.back().message_count, messages);

    const std::string transcript_text = read_text(transcripts);
    auto transcript_index = read_session_transcript_file_index(transcript_text);
    ASSERT_TRUE(transcript_index) << transcript_text;
    EXPECT_EQ(transcript_text, session_transcript_file_index_text(*transcript_index));
    ASSERT_FALSE(transcript_index->sessions.empty());
    EXPECT_EQ(transcript_index->sessions.back().session_id, session);
    EXPECT_EQ(transcript_index->sessions.back().message_count, messages);
    for (std::size_t i = 1; i < transcript_index->sessions.size(); ++i) {
      EXPECT_TRUE(compare_created_at(transcript_index->sessions[i - 1].updated_at,
                                     transcript_index->sessions[i].updated_at) <= 0);
    }
  };

  round("s-a", "the first round of a session");
  round("s-a", "a round of the newest session");
  round("s-b", "a second session");
  round("s-a", "a round of the other session, which moves on past it");
  round("s-a", "the newest session again");

  // Another program changes the other session's entry in both files, longer and shorter.
  edit_entry(bundles, "s-b", "\"summary\": \"question", "\"summary\": \"edited elsewhere, question");
  edit_entry(transcripts, "s-b", "\"summary\": \"question", "\"summary\": \"q");
  round("s-a", "the newest session after another writer's change");
  auto bundle_index = read_session_runtime_bundle_index(read_text(bundles));
  ASSERT_TRUE(bundle_index);
  ASSERT_EQ(bundle_index->sessions.size(), 2u);
  EXPECT_TRUE(bundle_index->sessions[0].summary.starts_with("edited elsewhere, question"));
  auto transcript_index = read_session_transcript_file_index(read_text(transcripts));
  ASSERT_TRUE(transcript_index);
  ASSERT_EQ(transcript_index->sessions.size(), 2u);
  EXPECT_TRUE(transcript_index->sessions[0].summary.starts_with("q ")) << transcript_index->sessions[0].summary;

  // And the newest session's own entry, in place and of the same size: the round after
  // writes it whole from the session as it stands.
  edit_entry(bundles, "s-a", "\"summary\": \"question", "\"summary\": \"QUESTION");
  round("s-a", "the newest session after another writer changed its entry");
  bundle_index = read_session_runtime_bundle_index(read_text(bundles));
  ASSERT_TRUE(bundle_index);
  EXPECT_TRUE(bundle_index->sessions.back().summary.starts_with("question ")) << bundle_index->sessions.back().summary;
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// The transcript's lines and its index entry, which no sync waits for, are written while
// the answer's save waits for the disk: a round whose transcript index cannot be written
// (a folder stands where the file goes) ends with that error, never as done, and once the
// obstacle is gone the next round is done with both files holding its exchange.
TEST(RoundHistoryHeadless, ARoundWhoseTranscriptIndexCannotBeWrittenIsNotReportedDone) {
  HistoryModel model;
  vantor::testing::TempHome home;
  seed_home(home, model.endpoint());
  const std::string session = "s-blocked";
  const fs::path store = home.config() / "Vantor";
  const fs::path transcripts = store / "session-transcripts";
  const fs::path transcript = transcripts / (session + ".jsonl");
  vantor::testing::HeadlessChild child(home);
  ask(child, 1, session, "first question");

  fs::remove(transcripts / "index.json");
  fs::create_directories(transcripts / "index.json" / "in-the-way");
  EXPECT_FALSE(ask_until_end(child, 2, session, "blocked question")) << "reported done";

  fs::remove_all(transcripts / "index.json");
  EXPECT_TRUE(ask_until_end(child, 3, session, "last question"));
  const std::vector<Json> logged = transcript_texts(transcript);
  ASSERT_GE(logged.size(), 2u) << read_text(transcript);
  EXPECT_EQ(logged.back(), text_message("assistant", "answer to last question"));
  auto index = read_session_transcript_file_index(read_text(transcripts / "index.json"));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->sessions.size(), 1u);
  EXPECT_EQ(index->sessions.back().session_id, session);
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// A program's first turn in a session whose transcript an earlier program wrote compares
// its messages with the transcript as the file stands when the turn saves: it holds the
// earlier rounds and the turn's own exchange once each, also when another writer put the
// turn's question there after the program started, while the model answers (the saves
// then find it stored and add only what follows it).
TEST(RoundHistoryHeadless, AProgramsFirstTurnSavesOnTheTranscriptAsItStandsThen) {
  for (const bool written_meanwhile : {false, true}) {
    SCOPED_TRACE(written_meanwhile ? "the question written by another while the model answers"
                                   : "the transcript left alone");
    HistoryModel model;
    vantor::testing::TempHome home;
    seed_home(home, model.endpoint());
    const std::string session = "s-ahead";
    const fs::path store = home.config() / "Vantor";
    const fs::path transcript = store / "session-transcripts" / (session + ".jsonl");
    {
      vantor::testing::HeadlessChild earlier(home);
      ask(earlier, 1, session, "question 1");
      ask(earlier, 2, session, "question 2");
      ASSERT_EQ(earlier.finish(std::chrono::seconds(30)), 0);
    }
    const std::string before = read_text(transcript);
    ASSERT_FALSE(before.empty());
    std::string other;
    if (written_meanwhile) {
      other = transcript_entry_line(TranscriptMessageEntry{.entry_id = "other-1",
                                                           .session_id = session,
                                                           .message = text_message("user", std::string(kToolQuestion)),
                                                           .created_at = "1700000000000"}) +
              "\n";
      model.while_answering([&] { std::ofstream(transcript, std::ios::app) << other; });
    }

    vantor::testing::HeadlessChild child(home);
    ask(child, 1, session, std::string(kToolQuestion));
    EXPECT_TRUE(read_text(transcript).starts_with(before + other));
    EXPECT_EQ(transcript_texts(transcript),
              (std::vector<Json>{text_message("user", "question 1"), text_message("assistant", "answer to question 1"),
                                 text_message("user", "question 2"), text_message("assistant", "answer to question 2"),
                                 text_message("user", std::string(kToolQuestion)),
                                 text_message("assistant", "answer to " + std::string(kToolQuestion))}));
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
}

void git(const fs::path& folder, const std::vector<std::string>& args) { git_test::run_git(folder, args); }

void make_repository(const fs::path& folder, const std::string& branch) {
  git(folder, {"init", "-q", "-b", branch});
  git(folder, {"commit", "-q", "--allow-empty", "-m", "start"});
}

// The git branch of the transcript's last metadata entry and of the session's index entry.
std::pair<std::optional<std::string>, std::optional<std::string>> recorded_branches(const fs::path& store,
                                                                                    const std::string& session) {
  std::optional<std::string> in_transcript;
  std::istringstream lines(read_text(store / "session-transcripts" / (session + ".jsonl")));
  for (std::string line; std::getline(lines, line);) {
    auto entry = parse_json(line);
    if (!entry || entry->value("type", "") != "metadata") continue;
    const Json& branch = (*entry)["git_branch"];
    in_transcript = branch.is_string() ? std::optional<std::string>(branch.get<std::string>()) : std::nullopt;
  }
  std::optional<std::string> in_index;
  auto index = read_session_transcript_file_index(read_text(store / "session-transcripts" / "index.json"));
  EXPECT_TRUE(index);
  if (index) {
    for (const auto& meta : index->sessions) {
      if (meta.session_id == session) in_index = meta.git_branch;
    }
  }
  return {in_transcript, in_index};
}

// The branch each round records is the one the workspace is on when the round saves:
// after a repository is made in it, a branch switched, the workspace's link pointed at
// another repository and a branch switched there, and the repository removed, each
// between two rounds.
TEST(RoundHistoryHeadless, EachRoundRecordsTheBranchTheWorkspaceIsOnThen) {
  HistoryModel model;
  vantor::testing::TempHome home;
  const fs::path first = home.home() / "ws-first";
  const fs::path second = home.home() / "ws-second";
  // The workspace folder, here a link to one of the two.
  const fs::path link = home.home() / ".vantor";
  fs::create_directories(first);
  fs::create_directories(second);
  fs::remove_all(link);
  fs::create_directory_symlink(first, link);
  seed_home(home, model.endpoint());
  make_repository(second, "elsewhere");
  const std::string session = "s-branch";
  const fs::path store = home.config() / "Vantor";
  vantor::testing::HeadlessChild child(home);

  int id = 1;
  const auto round = [&](const std::optional<std::string>& branch, const std::string& what) {
    SCOPED_TRACE(what);
    ask(child, id, session, "question " + std::to_string(id));
    ++id;
    const auto [in_transcript, in_index] = recorded_branches(store, session);
    EXPECT_EQ(in_transcript, branch);
    EXPECT_EQ(in_index, branch);
  };

  round(std::nullopt, "a workspace that is no repository");
  round(std::nullopt, "the same again");
  make_repository(first, "first");
  round("first", "a repository made in the workspace");
  git(first, {"checkout", "-q", "-b", "second"});
  round("second", "a branch switched");
  fs::remove(link);
  fs::create_directory_symlink(second, link);
  round("elsewhere", "the workspace's link pointed at another repository");
  git(second, {"checkout", "-q", "-b", "elsewhere-2"});
  round("elsewhere-2", "a branch switched in the repository the link now points at");
  fs::remove_all(second / ".git");
  round(std::nullopt, "the repository removed");
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::session_runtime::round_history_headless
