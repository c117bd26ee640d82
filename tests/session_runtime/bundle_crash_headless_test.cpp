// A turn of several tool rounds, `vantor --headless` killed with SIGKILL while the model
// holds the next round's request: each round answered before the kill is in the
// session's bundle (the file and the rounds its journal adds) and transcript exactly
// once, the bundle file itself whole, and the next turn starts from that bundle. The kill follows the model's request, never a pause, so the timing
// holds under load.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "platform/process.h"
#include "session_runtime/bundle_records.h"
#include "session_runtime/bundles.h"
#include "persistence/record_journal.h"
#include "support/headless_child.h"
#include "support/io_faults.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::session_runtime::bundle_crash_headless {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecondQuestion = "second question after the crash";

// Notes of `note_bytes` or more make every round's save cross a page of the bundle, so
// each is a whole rewrite.
void seed_home(const testing::TempHome& home, const std::string& endpoint, int notes = 4, std::size_t note_bytes = 0) {
  fs::create_directories(home.home() / ".vantor" / "notes");
  for (int i = 0; i < notes; ++i) {
    std::ofstream(home.home() / ".vantor" / "notes" / ("n" + std::to_string(i) + ".md"))
        << "# Note " << i << "\n" << std::string(note_bytes, static_cast<char>('a' + i % 26)) << "\n";
  }
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

int tool_messages(const Json& body) {
  int count = 0;
  for (const Json& message : body.value("messages", Json::array())) count += message.value("role", "") == "tool";
  return count;
}

// The program as a child that can be killed.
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
    if (stderr_reader_.joinable()) stderr_reader_.join();
  }
  // Reads the child's error stream on a thread of its own, so that a program that logs a
  // lot is never held up by a full pipe; what it read is dropped.
  void drain_stderr() {
    stderr_reader_ = std::thread([fd = child_->stderr_fd()] {
      char buffer[4096];
      while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
      }
    });
  }
  void send(const Json& id, const std::string& channel, const Json& payload, const std::string& command = "ipc_send") {
    const Json line{{"id", id}, {"command", command}, {"args", {{"channel", channel}, {"payload", payload}}}};
    ASSERT_TRUE(child_->write_stdin(line.dump() + "\n"));
  }
  bool wait_for(const std::function<bool(const Json&)>& wanted, std::chrono::milliseconds limit) {
    const std::int64_t deadline = monotonic_ms() + limit.count();
    while (monotonic_ms() < deadline) {
      auto line = child_->read_stdout_line(std::chrono::milliseconds(200));
      if (!line) continue;
      auto parsed = parse_json(*line);
      if (parsed && wanted(*parsed)) return true;
    }
    return false;
  }
  // The next line of standard output, as written.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) { return child_->read_stdout_line(limit); }
  void kill() {
    child_->kill_group(SIGKILL);
    child_->wait();
  }
  pid_t pid() const { return child_->pid(); }
  // Closes stdin, as a front end that goes away does, and waits for the exit.
  bool exit_normally() {
    child_->close_stdin();
    return child_->wait_for_exit(std::chrono::seconds(60)).has_value();
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
  std::thread stderr_reader_;
};

// Asks for a note per round until `rounds` tool results are in, then holds the request
// open (or, without `hold`, answers in plain text); a request that carries the second
// question is answered in plain text.
class ToolRoundModel {
 public:
  explicit ToolRoundModel(int rounds, bool hold = true) {
    server_.server().Post("/v1/chat/completions", [this, rounds, hold, released = released_](
                                                      const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      if (!body.value("stream", false)) {
        response.status = 400;
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      const int done = tool_messages(body);
      if (on_request_) on_request_(done);
      const bool second_turn = request.body.find(kSecondQuestion) != std::string::npos;
      if (second_turn) {
        std::lock_guard lock(mutex_);
        second_turn_body_ = body;
      }
      std::string events;
      if (second_turn || (!hold && done >= rounds)) {
        events = testing::sse_events(
            {Json{{"choices", {{{"delta", {{"content", "fine"}}}, {"finish_reason", "stop"}}}}}.dump(), "[DONE]"});
      } else if (done < rounds) {
        const Json arguments{{"action", "read"}, {"path", "notes/n" + std::to_string(done) + ".md"}};
        const Json call{{"index", 0},
                        {"id", "call_" + std::to_string(done)},
                        {"type", "function"},
                        {"function", {{"name", "resource"}, {"arguments", arguments.dump()}}}};
        events = testing::sse_events(
            {Json{{"choices", {{{"delta", {{"tool_calls", {call}}}}, {"finish_reason", nullptr}}}}}.dump(),
             Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"});
      } else {
        held_ = true;
        response.set_chunked_content_provider("text/event-stream", [released](std::size_t, httplib::DataSink& sink) {
          while (!released->load() && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          sink.done();
          return true;
        });
        return;
      }
      response.set_content(events, "text/event-stream");
    });
    server_.start();
  }
  ~ToolRoundModel() { released_->store(true); }

  // Called on the server's thread with the tool results a request carries, before it
  // is answered; set before the first request.
  void on_request(std::function<void(int)> hook) { on_request_ = std::move(hook); }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  bool held() const { return held_.load(); }
  void release() { released_->store(true); }
  Json second_turn_body() {
    std::lock_guard lock(mutex_);
    return second_turn_body_;
  }

 private:
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  Json second_turn_body_;
  std::function<void(int)> on_request_;
  testing::StubServer server_;
};

// How often each tool call id and each user text occurs among the messages.
std::map<std::string, int> occurrences(const std::vector<Json>& messages) {
  std::map<std::string, int> seen;
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    if (message.value("role", "") == "tool") ++seen["tool:" + message.value("tool_call_id", std::string("?"))];
    if (message.value("role", "") == "user" && message.contains("content")) {
      const std::string text = message["content"].dump();
      if (text.find("first question") != std::string::npos) ++seen["user:first"];
    }
  }
  return seen;
}

std::map<std::string, int> expected_rounds(int rounds) {
  std::map<std::string, int> expected{{"user:first", 1}};
  for (int i = 0; i < rounds; ++i) expected["tool:call_" + std::to_string(i)] = 1;
  return expected;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool is_runtime_done(const Json& line) {
  return line.value("event", "") == "runtime:event" && line["payload"].is_object() &&
         line["payload"].value("eventType", "") == "runtime:done";
}

// The bundle file holds exactly the text a whole rewrite of what it reads as gives.
void expect_written_whole(const fs::path& file) {
  const std::string text = read_text(file);
  auto bundle = read_session_runtime_bundle(text);
  ASSERT_TRUE(bundle) << text;
  EXPECT_EQ(text, session_runtime_bundle_text(*bundle));
  EXPECT_EQ(bundle->message_count, static_cast<std::int64_t>(bundle->messages.size()));
}

TEST(BundleCrashHeadless, RoundsAnsweredBeforeAKillAreKeptWholeAndOnce) {
  for (const int rounds : {1, 3}) {
    SCOPED_TRACE("killed after " + std::to_string(rounds) + " tool rounds");
    ToolRoundModel model(rounds);
    testing::TempHome home;
    seed_home(home, model.endpoint());
    const std::string session = "s-rounds-" + std::to_string(rounds);
    {
      KillableHeadless run(home);
      run.send(1, "chat:send-message", Json{{"sessionId", session}, {"message", "first question"}});
      const std::int64_t deadline = monotonic_ms() + 90000;
      while (!model.held() && monotonic_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(model.held());
      run.kill();
    }

    // The files as the kill left them: the bundle file whole JSON, and with the rounds
    // of its journal each round once.
    const fs::path store = home.config() / "Vantor";
    const fs::path bundle_file = store / "session-bundles" / (session + ".json");
    const std::string bundle_text = read_text(bundle_file);
    auto bundle = parse_json(bundle_text);
    ASSERT_TRUE(bundle) << bundle_text;
    EXPECT_EQ((*bundle)["messageCount"], (*bundle)["messages"].size());
    auto folded = read_session_bundle_file(bundle_file);
    ASSERT_TRUE(folded && folded->has_value());
    const std::vector<Json>& bundle_messages = (*folded)->messages;
    EXPECT_EQ((*folded)->message_count, static_cast<std::int64_t>(bundle_messages.size()));
    EXPECT_EQ(occurrences(bundle_messages), expected_rounds(rounds))
        << bundle_text << "\n" << read_text(persistence::record_journal_path(bundle_file));

    std::istringstream transcript(read_text(store / "session-transcripts" / (session + ".jsonl")));
    std::vector<Json> transcript_messages;
    for (std::string line; std::getline(transcript, line);) {
      auto entry = parse_json(line);
      ASSERT_TRUE(entry) << "a torn transcript line: " << line;
      if (entry->value("type", "") == "message") transcript_messages.push_back((*entry)["message"]);
    }
    EXPECT_EQ(occurrences(transcript_messages), expected_rounds(rounds));

    // The next turn of the session starts from every answered round, once each.
    model.release();
    {
      KillableHeadless run(home);
      run.send(2, "chat:send-message", Json{{"sessionId", session}, {"message", std::string(kSecondQuestion)}});
      ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
    }
    ASSERT_TRUE(model.second_turn_body().is_object());
    // The next turn loaded the bundle the kill left and saved on from it (its history
    // keeps the earlier turn's text, not its tool rounds).
    auto after = parse_json(read_text(store / "session-bundles" / (session + ".json")));
    ASSERT_TRUE(after);
    const std::vector<Json> after_messages = (*after)["messages"].get<std::vector<Json>>();
    EXPECT_EQ((*after)["messageCount"], after_messages.size());
    EXPECT_EQ(occurrences(after_messages)["user:first"], 1) << after->dump();
    EXPECT_NE(after->dump().find(kSecondQuestion), std::string::npos);
    // The answer wrote the bundle whole: its file alone holds the session again.
    EXPECT_FALSE(fs::exists(persistence::record_journal_path(bundle_file)));
  }
}

// The rounds of a turn cost no sync each: their records are synced once, when the turn
// ends. A turn stopped while the model holds its next round syncs them then; when that
// sync fails they count for nothing, and the bundle is written whole with them before
// the stop is done: a kill after it keeps every round, each once, from the bundle file
// alone.
TEST(BundleCrashHeadless, ATurnsRecordsAreSyncedAtItsEndAndWrittenWholeWhenTheSyncFails) {
  constexpr int kRounds = 3;
  ToolRoundModel model(kRounds);
  testing::TempHome home;
  seed_home(home, model.endpoint());
  const std::string session = "s-unsynced";
  const fs::path bundle_file = home.config() / "Vantor" / "session-bundles" / (session + ".json");
  // The rounds the bundle file itself holds, without its journal.
  auto in_file = [&] {
    auto bundle = read_session_runtime_bundle(read_text(bundle_file));
    return bundle ? occurrences(bundle->messages) : std::map<std::string, int>{};
  };
  testing::IoFaults faults(home.root() / "control");
  const std::uint32_t journal_syncs = faults.fail(testing::IoFaults::Operation::sync, EIO, "journal.jsonl");
  {
    KillableHeadless run(home);
    run.send(1, "chat:send-message", Json{{"sessionId", session}, {"message", "first question"}});
    const std::int64_t deadline = monotonic_ms() + 90000;
    while (!model.held() && monotonic_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(model.held());
    EXPECT_EQ(faults.seen(journal_syncs), 0u) << "a round synced its record on its own";
    EXPECT_TRUE(fs::exists(persistence::record_journal_path(bundle_file)));

    run.send(2, "chat:cancel", Json{{"sessionId", session}});
    while (in_file() != expected_rounds(kRounds) && monotonic_ms() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(in_file(), expected_rounds(kRounds)) << read_text(bundle_file);
    run.kill();
  }
  EXPECT_GT(faults.injected(journal_syncs), 0u);
  faults.clear();
  auto folded = read_session_bundle_file(bundle_file);
  ASSERT_TRUE(folded && folded->has_value());
  EXPECT_EQ(occurrences((*folded)->messages), expected_rounds(kRounds));
  EXPECT_EQ((*folded)->message_count, static_cast<std::int64_t>((*folded)->messages.size()));
}

// Whether the message is the assistant's answer "fine", which ends each turn the model
// answers without a tool call.
bool is_fine_answer(const Json& message) {
  return message.is_object() && message.value("role", "") == "assistant" && message.value("content", Json()) == "fine";
}

// The messages of `body` in front of the last user message.
std::vector<Json> history_of(const Json& body) {
  std::vector<Json> messages = body.value("messages", Json::array()).get<std::vector<Json>>();
  while (!messages.empty() && messages.back().value("role", "") != "user") messages.pop_back();
  if (!messages.empty()) messages.pop_back();
  return messages;
}

// A turn of tool rounds ends on its answer, appended to the bundle's journal after its
// rounds rather than written into the file whole, and the program is killed right after
// "runtime:done": the next run starts from the bundle with its answer. When the kill
// instead cuts the answer's record as it is written (its line's end still zeros), the
// bundle stands without it and the next run saves on from the rounds, each once.
TEST(BundleCrashHeadless, AJournalledAnswerIsKeptOverAKillAndACutRecordCountsForNothing) {
  constexpr int kRounds = 3;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "the answer's record cut" : "killed after the answer");
    ToolRoundModel model(kRounds, /*hold=*/false);
    testing::TempHome home;
    seed_home(home, model.endpoint());
    const std::string session = cut ? "s-cut" : "s-answer";
    const fs::path bundle_file = home.config() / "Vantor" / "session-bundles" / (session + ".json");
    const fs::path journal = persistence::record_journal_path(bundle_file);
    testing::IoFaults faults(home.root() / "control");
    const std::uint32_t renames = faults.fail(testing::IoFaults::Operation::rename, 0, "session-bundles/" + session + ".json.tmp", 0);
    {
      KillableHeadless run(home);
      run.send(1, "chat:send-message", Json{{"sessionId", session}, {"message", "first question"}});
      ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
      run.kill();
    }
    // Only the session's first save wrote the file whole; its rounds and its answer are
    // records of the journal.
    EXPECT_EQ(faults.seen(renames), 1u);
    faults.clear();
    expect_written_whole(bundle_file);
    auto in_file = read_session_runtime_bundle(read_text(bundle_file));
    ASSERT_TRUE(in_file);
    ASSERT_FALSE(in_file->messages.empty());
    EXPECT_FALSE(is_fine_answer(in_file->messages.back()));
    auto folded = read_session_bundle_file(bundle_file);
    ASSERT_TRUE(folded && folded->has_value());
    EXPECT_EQ(occurrences((*folded)->messages), expected_rounds(kRounds));
    ASSERT_FALSE((*folded)->messages.empty());
    EXPECT_TRUE(is_fine_answer((*folded)->messages.back())) << Json((*folded)->messages);
    EXPECT_EQ((*folded)->message_count, static_cast<std::int64_t>((*folded)->messages.size()));

    if (cut) {
      // The answer's record is the journal's last line: its second half and line feed
      // are zeros again, as when the kill came while it was written.
      std::string text = read_text(journal);
      const std::size_t end = text.find_last_of('\n');
      const std::size_t start = text.find_last_of('\n', end - 1) + 1;
      ASSERT_NE(text.find(R"("content":"fine")", start), std::string::npos) << text.substr(start, end - start);
      std::fill(text.begin() + static_cast<std::ptrdiff_t>((start + end) / 2),
                text.begin() + static_cast<std::ptrdiff_t>(end + 1), '\0');
      std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
      auto without = read_session_bundle_file(bundle_file);
      ASSERT_TRUE(without && without->has_value());
      EXPECT_EQ(occurrences((*without)->messages), expected_rounds(kRounds));
      EXPECT_FALSE(is_fine_answer((*without)->messages.back()));
    }

    // The next run's turn takes the session as the kill left it, then writes it whole.
    {
      KillableHeadless run(home);
      run.send(2, "chat:send-message", Json{{"sessionId", session}, {"message", std::string(kSecondQuestion)}});
      ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
    }
    const std::vector<Json> history = history_of(model.second_turn_body());
    EXPECT_EQ(std::count_if(history.begin(), history.end(), is_fine_answer), cut ? 0 : 1) << Json(history);
    expect_written_whole(bundle_file);
    EXPECT_FALSE(fs::exists(journal));
    auto after = read_session_runtime_bundle(read_text(bundle_file));
    ASSERT_TRUE(after);
    EXPECT_EQ(occurrences(after->messages)["user:first"], 1);
    EXPECT_EQ(std::count_if(after->messages.begin(), after->messages.end(), is_fine_answer), cut ? 1 : 2)
        << Json(after->messages);
  }
}

// A turn long enough to fill the journal: the round past its limit writes the bundle
// whole with every record folded in and starts a journal anew, and the answer goes to
// that one. Killed after "runtime:done", the bundle holds every round once and the
// answer, the file itself the rounds up to the fold.
TEST(BundleCrashHeadless, AJournalFullOfRoundsIsFoldedIntoTheBundle) {
  // A new bundle's journal holds 64 messages, two a round.
  constexpr int kRounds = 40;
  ToolRoundModel model(kRounds, /*hold=*/false);
  testing::TempHome home;
  seed_home(home, model.endpoint(), kRounds);
  const std::string session = "s-folded";
  const fs::path bundle_file = home.config() / "Vantor" / "session-bundles" / (session + ".json");
  testing::IoFaults faults(home.root() / "control");
  const std::uint32_t renames = faults.fail(testing::IoFaults::Operation::rename, 0, "session-bundles/" + session + ".json.tmp", 0);
  {
    KillableHeadless run(home);
    // So long a turn logs more than a pipe holds.
    run.drain_stderr();
    run.send(1, "chat:send-message", Json{{"sessionId", session}, {"message", "first question"}});
    ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(120)));
    run.kill();
  }
  // The first save and the fold.
  EXPECT_EQ(faults.seen(renames), 2u);
  faults.clear();
  expect_written_whole(bundle_file);
  auto in_file = read_session_runtime_bundle(read_text(bundle_file));
  ASSERT_TRUE(in_file);
  const int rounds_in_file = static_cast<int>(occurrences(in_file->messages).size()) - 1;
  EXPECT_GT(rounds_in_file, 30);
  EXPECT_LT(rounds_in_file, kRounds);
  auto folded = read_session_bundle_file(bundle_file);
  ASSERT_TRUE(folded && folded->has_value());
  EXPECT_EQ(occurrences((*folded)->messages), expected_rounds(kRounds));
  EXPECT_TRUE(is_fine_answer((*folded)->messages.back()));
  EXPECT_EQ((*folded)->message_count, static_cast<std::int64_t>((*folded)->messages.size()));
}

// The answer's record reaches the disk with the store's files before the answer is
// told: when the journal cannot be synced, the turn ends with the error, not as done.
TEST(BundleCrashHeadless, AnAnswerWhoseRecordCannotBeSyncedIsNotDone) {
  ToolRoundModel model(2, /*hold=*/false);
  testing::TempHome home;
  seed_home(home, model.endpoint());
  testing::IoFaults faults(home.root() / "control");
  const std::uint32_t journal_syncs = faults.fail(testing::IoFaults::Operation::sync, EIO, "s-unsyncable.journal");
  KillableHeadless run(home);
  run.send(1, "chat:send-message", Json{{"sessionId", "s-unsyncable"}, {"message", "first question"}});
  bool done = false;
  ASSERT_TRUE(run.wait_for(
      [&](const Json& line) {
        done = done || is_runtime_done(line);
        return done || line.dump().find("chat:error") != std::string::npos;
      },
      std::chrono::seconds(90)));
  EXPECT_FALSE(done) << "the answer was told done though its record was not on the disk";
  EXPECT_GT(faults.injected(journal_syncs), 0u);
}

// In one run: a turn of tool rounds saved by appends, then changes that are no append
// (the next turn's list, which keeps the earlier turn's text only; a session cleared
// and begun again): each bundle written reads back whole and byte for byte as a whole
// rewrite of its messages.
TEST(BundleCrashHeadless, ASessionChangedAfterAppendsIsWrittenWhole) {
  // One tool round, so the next turn's list (the text of this turn, then its own) is as
  // long as this one's without being an append to it.
  ToolRoundModel model(1, /*hold=*/false);
  testing::TempHome home;
  seed_home(home, model.endpoint());
  const fs::path bundle = home.config() / "Vantor" / "session-bundles" / "s-edit.json";
  KillableHeadless run(home);
  run.send(1, "chat:send-message", Json{{"sessionId", "s-edit"}, {"message", "first question"}});
  ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
  expect_written_whole(bundle);
  EXPECT_EQ(occurrences(read_session_runtime_bundle(read_text(bundle))->messages), expected_rounds(1));

  run.send(2, "chat:send-message", Json{{"sessionId", "s-edit"}, {"message", std::string(kSecondQuestion)}});
  ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
  expect_written_whole(bundle);
  auto second = read_session_runtime_bundle(read_text(bundle));
  ASSERT_TRUE(second);
  EXPECT_EQ(occurrences(second->messages)["user:first"], 1);
  EXPECT_NE(Json(second->messages).dump().find(kSecondQuestion), std::string::npos);

  run.send(3, "chat:clear-messages", "s-edit", "ipc_invoke");
  ASSERT_TRUE(run.wait_for([](const Json& line) { return line.value("id", Json()) == 3; }, std::chrono::seconds(30)));
  ASSERT_FALSE(fs::exists(bundle));
  run.send(4, "chat:send-message", Json{{"sessionId", "s-edit"}, {"message", "first question again"}});
  ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
  expect_written_whole(bundle);
  auto begun_again = read_session_runtime_bundle(read_text(bundle));
  ASSERT_TRUE(begun_again);
  EXPECT_EQ(Json(begun_again->messages).dump().find(kSecondQuestion), std::string::npos);
}

// Turns of a session while requests on other threads write to the program's error
// stream: every line of standard output comes whole and once. A second copy of a turn's
// end would end the wait for the next turn before that turn saved anything, and the
// front end would take the session as idle while it runs on.
TEST(BundleCrashHeadless, EachLineComesOnceWhileOtherRequestsLog) {
  ToolRoundModel model(1, /*hold=*/false);
  testing::TempHome home;
  seed_home(home, model.endpoint());
  // A session file whose message lines are all damaged: each read of its messages logs
  // every one of them.
  const fs::path sessions = home.config() / "Vantor" / "sessions";
  fs::create_directories(sessions);
  {
    std::ofstream noisy(sessions / "s-noisy.jsonl");
    for (int i = 0; i < 300; ++i) noisy << R"({"type":"message","broken":)" << i << "\n";
  }
  KillableHeadless run(home);
  run.drain_stderr();

  constexpr int kTurns = 4;
  constexpr int kReadsPerTurn = 24;
  std::map<std::string, int> answers;
  int turns_done = 0;
  std::vector<std::string> torn;
  // Reads until `wanted` holds; false after a generous deadline.
  const auto read_until = [&](const std::function<bool()>& wanted) {
    const std::int64_t deadline = monotonic_ms() + 90000;
    while (!wanted() && monotonic_ms() < deadline) {
      auto line = run.read_line(std::chrono::milliseconds(200));
      if (!line) continue;
      auto parsed = parse_json(*line);
      if (!parsed || !parsed->is_object()) {
        torn.push_back(line->substr(0, 200));
        continue;
      }
      if (parsed->contains("id")) ++answers[(*parsed)["id"].dump()];
      if (is_runtime_done(*parsed)) ++turns_done;
    }
    return wanted();
  };
  for (int turn = 1; turn <= kTurns; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    run.send("turn-" + std::to_string(turn), "chat:send-message",
             Json{{"sessionId", "s-loud"}, {"message", "question " + std::to_string(turn)}});
    for (int i = 0; i < kReadsPerTurn; ++i) {
      run.send("read-" + std::to_string(turn) + "-" + std::to_string(i), "chat:get-messages", "s-noisy",
               "ipc_invoke");
    }
    const std::size_t expected_answers = static_cast<std::size_t>(turn) * (kReadsPerTurn + 1);
    ASSERT_TRUE(read_until([&] { return turns_done >= turn && answers.size() >= expected_answers; }));
    // One more answer once everything of this turn was written: a copy of an earlier
    // line would have come before it.
    run.send("after-" + std::to_string(turn), "chat:get-messages", "s-quiet", "ipc_invoke");
    ASSERT_TRUE(read_until([&] { return answers.count(Json("after-" + std::to_string(turn)).dump()) > 0; }));
    EXPECT_EQ(turns_done, turn) << "a turn's end came more than once";
  }
  for (const auto& [id, times] : answers) EXPECT_EQ(times, 1) << "answer " << id;
  EXPECT_EQ(torn, std::vector<std::string>{});
}

// Between two rounds of a turn, while the model holds the next request, the bundle's
// first message is edited and a line added to the transcript from outside: the
// round's save writes the bundle whole from the turn's own list, never the edited
// text under the turn's later messages, and appends each round to the transcript once.
TEST(BundleCrashHeadless, AnOldMessageEditedDuringATurnIsWrittenWhole) {
  ToolRoundModel model(3, /*hold=*/false);
  testing::TempHome home;
  seed_home(home, model.endpoint());
  const fs::path store = home.config() / "Vantor";
  const fs::path bundle = store / "session-bundles" / "s-outside.json";
  const fs::path transcript = store / "session-transcripts" / "s-outside.jsonl";
  std::atomic<bool> edited{false};
  model.on_request([&](int done) {
    if (done != 2 || edited.exchange(true)) return;
    auto outside = read_session_runtime_bundle(read_text(bundle));
    if (!outside || outside->messages.empty()) return;
    outside->messages[0]["content"] = "edited from outside";
    std::ofstream(bundle, std::ios::trunc) << session_runtime_bundle_text(*outside);
    std::ofstream(transcript, std::ios::app)
        << Json{{"type", "message"}, {"entryId", "outside"}, {"sessionId", "s-outside"},
                {"message", outside->messages[0]}, {"createdAt", "2026-01-01T00:00:00Z"}}
               .dump()
        << "\n";
  });
  KillableHeadless run(home);
  run.send(1, "chat:send-message", Json{{"sessionId", "s-outside"}, {"message", "first question"}});
  ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
  ASSERT_TRUE(edited.load());

  expect_written_whole(bundle);
  auto saved = read_session_runtime_bundle(read_text(bundle));
  ASSERT_TRUE(saved);
  EXPECT_EQ(Json(saved->messages).dump().find("edited from outside"), std::string::npos) << Json(saved->messages);
  EXPECT_EQ(occurrences(saved->messages), expected_rounds(3));

  std::istringstream lines(read_text(transcript));
  std::vector<Json> transcript_messages;
  for (std::string line; std::getline(lines, line);) {
    auto entry = parse_json(line);
    ASSERT_TRUE(entry) << "a torn transcript line: " << line;
    if (entry->value("type", "") == "message") transcript_messages.push_back((*entry)["message"]);
  }
  std::map<std::string, int> tools = occurrences(transcript_messages);
  tools.erase("user:first");
  std::map<std::string, int> expected = expected_rounds(3);
  expected.erase("user:first");
  EXPECT_EQ(tools, expected);
  // The turn's last save is the bundle as it stands: the outside line stays in the
  // transcript, which is only ever appended to.
  EXPECT_NE(read_text(transcript).find("edited from outside"), std::string::npos);
}

// The temporary files in the bundle folder: "<name>.tmp.<pid>.<n>".
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos) names.push_back(name);
  }
  return names;
}

bool made_by(const std::string& temporary_name, pid_t pid) {
  return temporary_name.find(".tmp." + std::to_string(pid) + ".") != std::string::npos;
}

// A journal's appends mostly write into zeros it already holds: only its times change.
struct FileIdentity {
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_size, std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

// Whether the next save of the bundle has begun: a temporary file beside it holds bytes,
// or the bundle or its journal is no longer the file it was.
bool save_under_way(const fs::path& folder, const fs::path& bundle, const FileIdentity& before,
                    const FileIdentity& journal_before) {
  if (!(identity_of(bundle) == before)) return true;
  if (!(identity_of(persistence::record_journal_path(bundle)) == journal_before)) return true;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    struct stat info {};
    if (name.find(".tmp.") != std::string::npos && ::stat(entry.path().c_str(), &info) == 0 && info.st_size > 0) {
      return true;
    }
  }
  return false;
}

// Rounds whose results each cross a page of the bundle: the first save replaces it
// whole, the later ones append a record to its journal. The program killed at spread
// moments after the next save began leaves the bundle file whole, as the old or the new
// save wrote it, and with its journal the rounds in order, each once. The next run
// starts from it, never from a temporary file the killed run left, and leaves none of
// its own once it exits.
TEST(BundleCrashHeadless, AKillInsideARoundsSaveLeavesTheOldOrTheNewBundle) {
  constexpr int kRounds = 6;
  std::map<int, int> rounds_kept;
  for (int kill_after_us : {0, 0, 0, 20, 40, 60, 80, 100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400, 3200}) {
    SCOPED_TRACE("killed " + std::to_string(kill_after_us) + " us after a save began");
    ToolRoundModel model(kRounds, /*hold=*/false);
    std::atomic<bool> third_round_asked{false};
    model.on_request([&](int done) {
      if (done == 3) third_round_asked = true;
    });
    testing::TempHome home;
    seed_home(home, model.endpoint(), kRounds, 5000);
    const std::string session = "s-kill";
    const fs::path folder = home.config() / "Vantor" / "session-bundles";
    const fs::path bundle = folder / (session + ".json");
    pid_t killed_pid = 0;
    {
      KillableHeadless run(home);
      killed_pid = run.pid();
      run.send(1, "chat:send-message", Json{{"sessionId", session}, {"message", "first question"}});
      const std::int64_t deadline = monotonic_ms() + 90000;
      while (!third_round_asked && monotonic_ms() < deadline) std::this_thread::yield();
      ASSERT_TRUE(third_round_asked.load());
      // The third round's save is done once its request is out.
      const FileIdentity saved = identity_of(bundle);
      const FileIdentity journal_saved = identity_of(persistence::record_journal_path(bundle));
      const std::int64_t save_deadline = monotonic_ms() + 30000;
      while (!save_under_way(folder, bundle, saved, journal_saved) && monotonic_ms() < save_deadline) {
      }
      const auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(kill_after_us);
      while (std::chrono::steady_clock::now() < kill_at) {
      }
      run.kill();
    }

    expect_written_whole(bundle);
    auto kept = read_session_bundle_file(bundle);
    ASSERT_TRUE(kept && kept->has_value());
    const std::map<std::string, int> seen = occurrences((*kept)->messages);
    const int rounds = static_cast<int>(seen.size()) - 1;
    EXPECT_EQ(seen, expected_rounds(rounds)) << "rounds in order, each once";
    EXPECT_GE(rounds, 2);
    ++rounds_kept[rounds];
    // What the kill left: a ready file not used yet, or one cut off while written.
    std::map<std::string, std::uintmax_t> left_by_kill;
    for (const std::string& name : temporary_files(folder)) {
      EXPECT_TRUE(made_by(name, killed_pid)) << name;
      left_by_kill[name] = fs::file_size(folder / name);
    }

    // The next run saves on from the bundle and leaves nothing of its own behind.
    model.release();
    KillableHeadless next(home);
    next.send(2, "chat:send-message", Json{{"sessionId", session}, {"message", std::string(kSecondQuestion)}});
    ASSERT_TRUE(next.wait_for(is_runtime_done, std::chrono::seconds(90)));
    const pid_t next_pid = next.pid();
    ASSERT_TRUE(next.exit_normally());
    expect_written_whole(bundle);
    auto after = read_session_runtime_bundle(read_text(bundle));
    ASSERT_TRUE(after);
    EXPECT_EQ(occurrences(after->messages)["user:first"], 1);
    EXPECT_NE(Json(after->messages).dump().find(kSecondQuestion), std::string::npos);
    std::map<std::string, std::uintmax_t> left_after;
    for (const std::string& name : temporary_files(folder)) {
      EXPECT_FALSE(made_by(name, next_pid)) << name;
      left_after[name] = fs::file_size(folder / name);
    }
    EXPECT_EQ(left_after, left_by_kill) << "the killed run's temporary files are neither used nor changed";
  }
  // The rounds each kill kept, for a look when the moments drift.
  for (const auto& [rounds, times] : rounds_kept) std::cout << rounds << " rounds kept: " << times << " kills\n";
}

// A turn of rounds that each cross a page of the bundle, then the program's normal exit:
// no temporary file stays in the bundle folder, and the bundle is whole.
TEST(BundleCrashHeadless, ANormalExitLeavesNoTemporaryFileBehind) {
  ToolRoundModel model(4, /*hold=*/false);
  testing::TempHome home;
  seed_home(home, model.endpoint(), 4, 5000);
  const fs::path folder = home.config() / "Vantor" / "session-bundles";
  KillableHeadless run(home);
  run.send(1, "chat:send-message", Json{{"sessionId", "s-exit"}, {"message", "first question"}});
  ASSERT_TRUE(run.wait_for(is_runtime_done, std::chrono::seconds(90)));
  ASSERT_TRUE(run.exit_normally());
  expect_written_whole(folder / "s-exit.json");
  auto folded = read_session_bundle_file(folder / "s-exit.json");
  ASSERT_TRUE(folded && folded->has_value());
  EXPECT_EQ(occurrences((*folded)->messages), expected_rounds(4));
  EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantor::session_runtime::bundle_crash_headless
