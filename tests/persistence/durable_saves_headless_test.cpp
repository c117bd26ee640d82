#include <fcntl.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "ai_model_manager/legacy_config.h"
#include "persistence/store_paths.h"
#include "persistence/store_save.h"
#include "persistence_test_support.h"
#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "platform/process.h"
#include "runtime_records/kestrix_state.h"
#include "platform/desktop_test_support.h"
#include "cli_runtime/bwrap_test_support.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/chat_helpers.h"

// What the program answers as saved has reached the disk: synced before the answer,
// and refused with the system's error, changing nothing, when the disk cannot take it.
namespace vantor::persistence::durable_saves {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool program_on_path(const std::string& name) {
  platform::process::ProcessOptions options;
  options.argv = {name, "-V"};
  options.timeout = 30s;
  auto ran = platform::process::run_process(options);
  return ran && ran->status.success();
}

// `vantor --headless` run under strace, which notes every sync, rename and write of
// the program's threads, with the path of each descriptor, in `trace`. `strace_options`
// go before the program (a fault to inject, say); with `stderr_file`, the program's
// standard error goes there.
class TracedChild {
 public:
  TracedChild(const testing::TempHome& home, const fs::path& trace, const std::vector<std::string>& strace_options = {},
              const std::optional<fs::path>& stderr_file = std::nullopt) {
    platform::process::ProcessOptions options;
    // Each write whole: the program's answers go out in batches, so an answer can come
    // after other lines in one write to standard output.
    options.argv = {"strace", "-f", "-qq", "-y", "-s", "1048576", "-e", "signal=none",
                    "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,write"};
    options.argv.insert(options.argv.end(), strace_options.begin(), strace_options.end());
    for (const std::string& tail : {std::string("-o"), trace.string(), std::string(testing::vantor_binary_path()),
                                    std::string("--headless")}) {
      options.argv.push_back(tail);
    }
    if (stderr_file) {
      options.argv.insert(options.argv.begin(), {"sh", "-c", "exec \"$@\" 2>\"$0\"", stderr_file->string()});
    }
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
  }

  Json request(int id, const std::string& channel, const Json& payload) {
    const std::string line =
        dump_compact(Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}});
    if (auto written = child_->write_stdin(line + "\n"); !written) throw std::runtime_error(written.error().message());
    while (true) {
      auto answer = child_->read_stdout_line(60s);
      if (!answer) throw std::runtime_error("no answer from the traced child");
      Json message = Json::parse(*answer);
      if (message.contains("id") && message["id"] == id) return message;
    }
  }

  // Sends `channel` without waiting for an answer, then reads the output up to the
  // first line holding `marker`.
  void send_until(const std::string& channel, const Json& payload, const std::string& marker) {
    (void)send_until_one_of(channel, payload, {marker});
  }

  // The same up to the first line holding one of `markers`; answers that marker.
  std::string send_until_one_of(const std::string& channel, const Json& payload,
                                const std::vector<std::string>& markers) {
    const Json args{{"channel", channel}, {"payload", payload}};
    const std::string line = dump_compact(Json{{"id", 1000}, {"command", "ipc_send"}, {"args", args}});
    if (auto written = child_->write_stdin(line + "\n"); !written) throw std::runtime_error(written.error().message());
    while (true) {
      auto output = child_->read_stdout_line(60s);
      if (!output) throw std::runtime_error("no " + markers.front() + " from the traced child");
      for (const std::string& marker : markers) {
        if (output->find(marker) != std::string::npos) return marker;
      }
    }
  }

  int finish() {
    child_->close_stdin();
    auto status = child_->wait_for_exit(60s);
    if (!status) throw std::runtime_error("the traced child did not exit");
    return status->code;
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line at or after `from` that holds every one of `needles`, or npos.
std::size_t find_line(const std::vector<std::string>& lines, std::size_t from,
                      std::initializer_list<std::string> needles) {
  for (std::size_t at = from; at < lines.size(); ++at) {
    bool all = true;
    for (const std::string& needle : needles) all = all && lines[at].find(needle) != std::string::npos;
    if (all) return at;
  }
  return std::string::npos;
}

TEST(DurableSavesHeadless, AManuscriptSaveAndANewSessionSyncTheirFilesAndFoldersBeforeTheyAnswer) {
  if (!program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  testing::TempHome home;
  const fs::path workspace = seed_workspace(home);
  const fs::path folder = fs::canonical(workspace / "manuscripts");
  const fs::path trace = home.root() / "save.trace";
  TracedChild child(home, trace);
  ASSERT_TRUE(child.request(1, "chat:get-sessions", nullptr).contains("ok"));
  const Json saved = child.request(2, "manuscripts:save", {{"path", "draft.md"}, {"content", "# Draft\n\nkept"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  const Json session = child.request(3, "chat:create-session", "synced session");
  ASSERT_TRUE(session.contains("ok")) << session;
  ASSERT_EQ(child.finish(), 0);
  ASSERT_EQ(read_all(folder / "draft.md"), "# Draft\n\nkept");

  const auto lines = lines_of(trace);
  // strace shows the answer's text escaped: {\"id\":2,
  const std::size_t answered = find_line(lines, 0, {"write(1<", R"({\"id\":2,)"});
  ASSERT_NE(answered, std::string::npos) << "no answer in the trace";
  const std::string temporary = (folder / ".vantor-save.").string();
  std::size_t synced = find_line(lines, 0, {"fdatasync(", temporary});
  if (synced == std::string::npos) synced = find_line(lines, 0, {"fsync(", temporary});
  ASSERT_NE(synced, std::string::npos) << "the manuscript's bytes were never synced";
  const std::size_t renamed = find_line(lines, synced, {"rename", temporary, (folder / "draft.md").string() + "\""});
  ASSERT_NE(renamed, std::string::npos) << "no rename after the sync";
  // "…<folder>)" or, when another thread's call came between, "…<folder> <unfinished …>".
  const std::size_t folder_synced = find_line(lines, renamed, {"fsync(", "<" + folder.string() + ">"});
  ASSERT_NE(folder_synced, std::string::npos) << "the folder was never synced after the rename";
  EXPECT_LT(synced, answered);
  EXPECT_LT(renamed, answered);
  EXPECT_LT(folder_synced, answered) << "the save answered before its folder was synced";

  // A new chat session: its file and the sessions folder are synced before it is answered.
  const fs::path sessions = fs::canonical(home.config() / "Vantor" / "sessions");
  const std::string session_file = (sessions / (session["ok"].value("id", "") + ".jsonl")).string();
  const std::size_t created = find_line(lines, answered, {"write(1<", R"({\"id\":3,)"});
  ASSERT_NE(created, std::string::npos) << "no answer to the new session in the trace";
  const std::size_t file_synced = find_line(lines, answered, {"fdatasync(", "<" + session_file + ">"});
  ASSERT_NE(file_synced, std::string::npos) << "the new session's file was never synced";
  const std::size_t sessions_synced = find_line(lines, file_synced, {"fsync(", "<" + sessions.string() + ">"});
  ASSERT_NE(sessions_synced, std::string::npos) << "the sessions folder was never synced";
  // The index itself, or its journal, which carries the change.
  const std::size_t index_synced =
      find_line(lines, answered, {"fdatasync(", "<" + (sessions / "index.json").string()});
  ASSERT_NE(index_synced, std::string::npos) << "the sessions index, which lists the new session, was never synced";
  EXPECT_LT(index_synced, created);
  EXPECT_LT(file_synced, created);
  EXPECT_LT(sessions_synced, created) << "the new session was answered before its folder was synced";
}

// A model that answers every request with "Hello.", streamed.
void start_hello_model(testing::StubServer& model) {
  model.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
    const Json chunk{{"choices", {{{"delta", {{"content", "Hello."}}}, {"finish_reason", "stop"}}}}};
    response.set_content(testing::sse_events({chunk.dump(), "[DONE]"}), "text/event-stream");
  });
  model.start();
}

// The home's store folder, with a store that asks `model`.
fs::path seed_store_for(const testing::TempHome& home, const testing::StubServer& model) {
  const fs::path store = home.config() / "Vantor";
  fs::create_directories(store);
  std::ofstream(store / "vantor-state.json")
      << Json{{"settings", {{"api_endpoint", model.base_url() + "/v1"}, {"api_key", "sk-test"},
                            {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}}}}.dump();
  return store;
}

// A first run leaves the session "s-synced" and its files, as the user's earlier rounds do.
void answer_a_first_round(const testing::TempHome& home) {
  testing::HeadlessChild first(home);
  first.send_line(dump_compact(Json{{"id", 1}, {"command", "ipc_send"},
                                    {"args", {{"channel", "chat:send-message"},
                                              {"payload", {{"sessionId", "s-synced"}, {"message", "First."}}}}}}));
  for (auto line = first.read_line(std::chrono::seconds(60)); line; line = first.read_line(std::chrono::seconds(60))) {
    if (line->find("chat:response-end") != std::string::npos) break;
  }
  ASSERT_EQ(first.finish(std::chrono::seconds(60)), 0);
}

// A home with a store that asks its own model, which answers every request "Hello.".
struct AnsweredHome {
  AnsweredHome() {
    start_hello_model(model);
    store = seed_store_for(home, model);
  }
  // The home, the bundle of "s-synced" once a first round made it, and a trace file.
  std::tuple<const testing::TempHome&, fs::path, fs::path> second_round_paths() const {
    return {home, fs::canonical(store / "session-bundles" / "s-synced.json"), home.root() / "round.trace"};
  }
  testing::StubServer model;
  testing::TempHome home;
  fs::path store;
};

// A plain chat round: the files that hold it (the session's file, its artifacts, its
// bundle, and the sessions index or the journal beside it) are synced before the answer
// is told done.
TEST(DurableSavesHeadless, APlainRoundSyncsTheFilesThatHoldItBeforeItIsDone) {
  if (!program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  testing::StubServer model;
  start_hello_model(model);
  testing::TempHome home;
  const fs::path store = seed_store_for(home, model);
  const fs::path trace = home.root() / "round.trace";
  TracedChild child(home, trace);
  const Json session = child.request(1, "chat:create-session", "synced round");
  ASSERT_TRUE(session.contains("ok")) << session;
  const std::string id = session["ok"].value("id", "");
  // Once before the traced one: the session's history is in and its files exist.
  child.send_until("chat:send-message", {{"sessionId", id}, {"message", "First."}}, "chat:response-end");
  const Json marked = child.request(2, "chat:get-sessions", nullptr);
  ASSERT_TRUE(marked.contains("ok")) << marked;
  child.send_until("chat:send-message", {{"sessionId", id}, {"message", "Second."}}, "chat:response-end");
  ASSERT_EQ(child.finish(), 0);

  const auto lines = lines_of(trace);
  const std::size_t sent = find_line(lines, 0, {"write(1<", R"({\"id\":2,)"});
  ASSERT_NE(sent, std::string::npos) << "no answer before the second round in the trace";
  const std::size_t done = find_line(lines, sent, {"write(1<", "chat:response-end"});
  ASSERT_NE(done, std::string::npos) << "the second round's end is not in the trace";
  const fs::path folder = fs::canonical(store);
  for (const fs::path& file : {folder / "sessions" / (id + ".jsonl"), folder / "session-bundles" / (id + ".json")}) {
    const std::size_t synced = find_line(lines, sent, {"fdatasync(", "<" + file.string() + ">"});
    EXPECT_LT(synced, done) << file << " was not synced before the round was done";
  }
  // The artifact file, a copy of what the session file holds, is synced by the background
  // save after the round.
  const fs::path artifact = folder / "session-artifacts" / (id + ".json");
  EXPECT_NE(find_line(lines, done, {"fdatasync(", "<" + artifact.string() + ">"}), std::string::npos)
      << artifact << " was never synced after the round";
  const std::size_t index_synced =
      find_line(lines, sent, {"fdatasync(", "<" + (folder / "sessions" / "index.json").string()});
  EXPECT_LT(index_synced, done) << "neither the sessions index nor its journal was synced before the round was done";
}

TEST(DurableSavesHeadless, ARoundWhoseFileCannotBeSyncedFailsItsSave) {
  // The files of a round are synced side by side; the session's bundle, the last of
  // them, fails its sync, and the round's save fails as a failed write does: the round
  // ends with that error, not as done.
  if (!program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  AnsweredHome answered;
  ASSERT_NO_FATAL_FAILURE(answer_a_first_round(answered.home));
  const auto& [home, bundle, trace] = answered.second_round_paths();
  const fs::path errors = home.root() / "round.stderr";
  TracedChild child(home, trace, {"-P", bundle.string(), "-e", "inject=fdatasync:error=EIO"}, errors);
  child.send_until("chat:send-message", {{"sessionId", "s-synced"}, {"message", "Second."}}, "chat:error");
  ASSERT_EQ(child.finish(), 0);

  const auto lines = lines_of(trace);
  EXPECT_NE(find_line(lines, 0, {"fdatasync(", "<" + bundle.string() + ">", "INJECTED"}), std::string::npos)
      << "the bundle's sync was not refused";
  std::ifstream in(errors);
  const std::string stderr_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(stderr_text.find("exchange save failed: Input/output error"), std::string::npos) << stderr_text;
}

TEST(DurableSavesHeadless, ARoundIsDoneOnlyOnceItsSlowestSyncHasReturned) {
  // The round's files are synced side by side, the bundle's on another thread than the
  // round's own: held up by the disk, it still holds back the round's end, and the
  // round ends as done.
  if (!program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  AnsweredHome answered;
  ASSERT_NO_FATAL_FAILURE(answer_a_first_round(answered.home));
  const auto& [home, bundle, trace] = answered.second_round_paths();
  constexpr auto kHeldUp = 1000ms;
  TracedChild child(home, trace,
                    {"-P", bundle.string(), "-e",
                     "inject=fdatasync:delay_exit=" + std::to_string(std::chrono::microseconds(kHeldUp).count())});
  // A round first: the process's first one also pays for its start-up.
  child.send_until("chat:send-message", {{"sessionId", "s-synced"}, {"message", "Warm."}}, "runtime:done");
  const auto sent = std::chrono::steady_clock::now();
  const std::string ended = child.send_until_one_of(
      "chat:send-message", {{"sessionId", "s-synced"}, {"message", "Second."}}, {"runtime:done", "chat:error"});
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_EQ(child.finish(), 0);
  EXPECT_EQ(ended, "runtime:done");
  EXPECT_GE(took, kHeldUp) << "the round was done before its bundle's sync returned";
  EXPECT_NE(find_line(lines_of(trace), 0, {"fdatasync(", "<" + bundle.string() + ">", "DELAYED"}), std::string::npos)
      << "the bundle's sync was not held up";
}

TEST(DurableSavesHeadless, ASessionFileWhoseSyncFailedIsWrittenAgainByTheNextSyncedSave) {
  // A failed sync may have lost the bytes it was given, and syncing the same file again
  // need not say so. The session whose file it was is written again, and synced, by the
  // next save that syncs, here a round in another session; on a disk that still refuses
  // it, that save fails too instead of telling its round done.
  if (!program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  testing::StubServer model;
  start_hello_model(model);
  testing::TempHome home;
  const fs::path store = seed_store_for(home, model);
  ASSERT_NO_FATAL_FAILURE(answer_a_first_round(home));
  const fs::path file = fs::canonical(store / "sessions" / persistence::session_file_name("s-synced"));
  const fs::path trace = home.root() / "round.trace";
  TracedChild child(home, trace, {"-P", file.string(), "-e", "inject=fdatasync:error=EIO"});
  child.send_until("chat:send-message", {{"sessionId", "s-synced"}, {"message", "Second."}}, "chat:error");
  const std::string other = child.send_until_one_of(
      "chat:send-message", {{"sessionId", "s-other"}, {"message", "Third."}}, {"chat:error", "runtime:done"});
  ASSERT_EQ(child.finish(), 0);

  const auto lines = lines_of(trace);
  const std::size_t refused = find_line(lines, 0, {"fdatasync(", "<" + file.string() + ">", "INJECTED"});
  ASSERT_NE(refused, std::string::npos) << "the session file's sync was not refused";
  EXPECT_NE(find_line(lines, refused + 1, {"fdatasync(", "<" + file.string() + ">"}), std::string::npos)
      << "the session file was not synced again after its sync failed";
  EXPECT_EQ(other, "chat:error") << "a round was told done while a file of its save could not be synced";
}

// A picture of one pixel, as the page hands a template's image over.
constexpr const char* kTinyPng =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

std::vector<std::string> session_titles(testing::HeadlessChild& child, int& id) {
  std::vector<std::string> titles;
  for (const Json& session : invoke(child, id, "chat:get-sessions", nullptr).value("ok", Json::array())) {
    titles.push_back(session.value("title", ""));
  }
  return titles;
}

std::vector<std::string> memory_contents(testing::HeadlessChild& child, int& id) {
  std::vector<std::string> contents;
  for (const Json& memory : invoke(child, id, "memory:list", nullptr).value("ok", Json::array())) {
    contents.push_back(memory.value("content", ""));
  }
  return contents;
}

std::string probe_setting(testing::HeadlessChild& child, int& id) {
  return invoke(child, id, "db:get-settings", nullptr)["ok"].value("save_probe", "");
}

TEST(DurableSavesHeadless, OnAFullDiskEveryWriteIsRefusedAndChangesNothing) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "db:save-settings", {{"save_probe", "before"}}).contains("ok"));
    const Json memory = invoke(child, id, "memory:add", {{"content", "kept memory"}});
    ASSERT_TRUE(memory.contains("ok")) << memory;
    const std::string memory_id = memory["ok"].value("id", "");
    ASSERT_TRUE(invoke(child, id, "manuscripts:save", {{"path", "draft.md"}, {"content", "kept text"}}).contains("ok"));
    ASSERT_TRUE(invoke(child, id, "chat:create-session", "kept session").contains("ok"));
    // A manuscript still named as untitled: a save with a heading renames it after that.
    ASSERT_TRUE(invoke(child, id, "manuscripts:save", {{"path", "untitled.md"}, {"content", "no heading yet"}})
                    .contains("ok"));

    struct Write {
      std::string channel;
      Json payload;
      // Answered from one line appended to the store journal: the line may fit in the
      // journal's last page, which the file system already holds, and then it is on the
      // disk and the change is kept (the restart below checks it is).
      bool journalled = false;
    };
    std::set<std::string> ran;
    for (const Write& write : {Write{"db:save-settings", {{"save_probe", "refused"}}},
                               Write{"memory:add", {{"content", "refused memory"}}},
                               Write{"memory:update", {{"id", memory_id}, {"content", "refused edit"}}},
                               Write{"memory:delete", {{"id", memory_id}}},
                               Write{"manuscripts:save", {{"path", "draft.md"}, {"content", "refused text"}}},
                               Write{"manuscripts:save", {{"path", "untitled.md"}, {"content", "# Renamed\n\nrefused"}}},
                               Write{"chat:create-session", "refused session"}}) {
      ran.insert(write.channel);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      EXPECT_FALSE(answer.contains("ok")) << write.channel << " answered success on a full disk: " << answer;
      EXPECT_NE(answer.value("error", "").find("No space left on device (os error 28)"), std::string::npos)
          << write.channel << ": " << answer;
    }
    EXPECT_EQ(ran, kWriteRows);
    // Nothing of the refused writes is shown as if it had been saved.
    EXPECT_EQ(probe_setting(child, id), "before");
    EXPECT_EQ(memory_contents(child, id), std::vector<std::string>{"kept memory"});
    EXPECT_EQ(session_titles(child, id), std::vector<std::string>{"kept session"});
    EXPECT_EQ(read_all(workspace / "manuscripts" / "draft.md"), "kept text");
    EXPECT_EQ(read_all(workspace / "manuscripts" / "untitled.md"), "no heading yet");
    EXPECT_FALSE(fs::exists(workspace / "manuscripts" / "Renamed.md")) << "a refused save renamed the manuscript";

    // Space comes back: the next change is saved, the state as it now is.
    disk.free_space();
    ASSERT_TRUE(invoke(child, id, "db:save-settings", {{"save_probe", "after"}}).contains("ok"));
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(probe_setting(restarted, id), "after");
  EXPECT_EQ(memory_contents(restarted, id), std::vector<std::string>{"kept memory"});
  EXPECT_EQ(session_titles(restarted, id), std::vector<std::string>{"kept session"});
  EXPECT_EQ(restarted.finish(30s), 0);
}

// Every other channel that changes the store answers only once the change is on disk:
// on a full disk each is refused with the system's error, what the lists show is as it
// was, and once space is back the next change is saved with them as they are.
TEST(DurableSavesHeadless, OnAFullDiskEveryStoreChangeIsRefusedAndChangesNothing) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  // What the second space holds: a refused delete leaves it.
  const fs::path second_space_file = workspace / "spaces" / "second" / "manuscripts" / "draft.md";
  fs::create_directories(second_space_file.parent_path());
  std::ofstream(second_space_file) << "kept draft";
  // An advisor only the second space has: a refused switch never shows it.
  const fs::path second_advisor = workspace / "spaces" / "second" / "advisors" / "advisor-second";
  fs::create_directories(second_advisor);
  std::ofstream(second_advisor / "config.json")
      << Json{{"id", "advisor-second"}, {"name", "second space advisor"}, {"createdAt", "1"}, {"updatedAt", "1"}}.dump();
  // A file of the user's, outside the small disk, for an advisor's knowledge.
  const fs::path upload = home.root() / "upload.md";
  std::ofstream(upload) << "# Upload\n\nrefused knowledge\n";
  // A media asset of the library, which a refused delete leaves listed.
  store::MediaAssetRecord asset;
  asset.id = "media-kept";
  asset.source = "imported";
  asset.created_at = "1";
  asset.updated_at = "1";
  asset.exists = true;
  fs::create_directories(workspace / "media");
  std::ofstream(workspace / "media" / "catalog.json")
      << Json{{"assets", Json::array({write_record_value(asset)})}, {"version", 1}}.dump();
  // An element of the shared animation shelf, whose delete gives space back.
  fs::create_directories(workspace / "remotion-elements");
  std::ofstream(workspace / "remotion-elements" / "kept-element.json")
      << Json{{"id", "element-kept"}, {"name", "kept element"}, {"storageKey", "kept-element"},
              {"source", "workspace"}, {"entities", Json::array({Json{{"type", "image"}}})}}
             .dump();
  const Json spaces = Json::array({Json{{"id", "default"}, {"name", "Default"}, {"createdAt", "1"}, {"updatedAt", "1"}},
                                   Json{{"id", "second"}, {"name", "Second"}, {"createdAt", "1"}, {"updatedAt", "1"}}});
  const Json bindings = Json::array({Json{{"id", "binding-kept"}, {"name", "kept account"}, {"appId", "wx-kept"},
                                          {"secret", nullptr}, {"createdAt", "1"}, {"updatedAt", "1"},
                                          {"isActive", true}}});
  // A finished Kestrix project with one learning candidate still to decide.
  runtime_records::KestrixStateRecord kestrix;
  runtime_records::KestrixProjectRecord project;
  project.id = "project-kept";
  project.goal = "kept goal";
  project.status = "done";
  project.updated_at = "1";
  project.learning_candidates = {Json{{"id", "candidate-kept"}, {"statement", "refused learning"}, {"status", "pending"}}};
  kestrix.projects.push_back(std::move(project));
  const Json wander_history =
      Json::array({Json{{"id", "wander-kept"}, {"items", "[]"}, {"result", "kept idea"}, {"createdAt", 1}}});
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"spaces", spaces},
                                    {"wanderHistory", wander_history},
                                    {"wechatOfficialBindings", bindings},
                                    {"kestrixState", write_record_value(kestrix)},
                                    {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  // The lists a refused write must leave as they were, read by their own channels.
  std::vector<std::pair<std::string, Json>> lists = {
      {"chat:get-sessions", nullptr},          {"advisors:list", nullptr},
      {"spaces:list", nullptr},                {"mcp:list", nullptr},
      {"archives:list", nullptr},              {"kestrix:runner-list-scheduled", nullptr},
      {"kestrix:runner-status", nullptr},      {"subjects:categories:list", nullptr},
      {"tasks:list", nullptr},                 {"tools:hooks:list", nullptr},
      {"team-runtime:list-sessions", nullptr}, {"assistant:daemon-status", nullptr},
      {"wechat-official:get-status", nullptr}, {"kestrix:list-projects", nullptr},
      {"memory:list", nullptr},                {"media:list", nullptr},
      {"similarity:get-cache", {{"manuscriptId", "manuscript-kept"}}},
      {"embedding:get-manuscript-cache", {{"filePath", "draft.md"}}},
      {"cover:templates:list", nullptr},       {"animation-elements:list", nullptr},
      {"cover:list", nullptr},                {"wander:list-history", nullptr},
      {"kestrix:runner-list-long-cycle", nullptr}, {"kestrix:profile:get-bundle", nullptr},
      {"kestrix:profile:onboarding-status", nullptr}};
  // Only what a save keeps: the lists' volatile parts (a connection's state, a runner's
  // clock) are left out.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    for (const auto& [channel, payload] : lists) {
      Json answer = invoke(child, id, channel, payload);
      Json value = answer.value("ok", Json(nullptr));
      if (channel == "mcp:list" && value.is_object()) {
        Json names = Json::array();
        for (const Json& server : value.value("servers", Json::array())) {
          names.push_back(server.value("name", "") + "|" + (server.value("enabled", false) ? "on" : "off"));
        }
        value = names;
      } else if (channel == "assistant:daemon-status" && value.is_object()) {
        value = Json{{"autoStart", value.value("autoStart", Json(nullptr))}, {"port", value.value("port", Json(nullptr))}};
      } else if (channel == "kestrix:runner-list-job-definitions" && value.is_array()) {
        // By id: an edited definition moves to the front, and a save may give back the
        // stored order.
        std::vector<Json> definitions(value.begin(), value.end());
        std::sort(definitions.begin(), definitions.end(),
                  [](const Json& a, const Json& b) { return a.value("id", "") < b.value("id", ""); });
        value = Json(definitions);
      } else if (channel == "kestrix:runner-status" && value.is_object()) {
        value = Json{{"enabled", value.value("enabled", Json(nullptr))},
                     {"intervalMinutes", value.value("intervalMinutes", Json(nullptr))}};
      }
      all[channel] = value;
    }
    return all;
  };
  auto refused = [](const Json& answer) {
    if (!answer.contains("ok")) return answer.value("error", "");
    const Json& ok = answer["ok"];
    if (ok.is_object() && ok.value("success", true) == false) return ok.value("error", "");
    return std::string();
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    const std::string session = invoke(child, id, "chat:create-session", "kept session")["ok"].value("id", "");
    ASSERT_FALSE(session.empty());
    const Json advisor = invoke(child, id, "advisors:create", {{"name", "kept advisor"}, {"personality", "calm"}});
    ASSERT_TRUE(advisor.contains("ok") && advisor["ok"].value("success", false)) << advisor;
    const std::string advisor_id = advisor["ok"].value("id", "");
    ASSERT_TRUE(invoke(child, id, "mcp:add", {{"name", "kept-server"}, {"command", "cat"}}).contains("ok"));
    const Json profile = invoke(child, id, "archives:create", {{"name", "kept profile"}});
    ASSERT_TRUE(profile.contains("ok")) << profile;
    const std::string profile_id = profile["ok"].value("id", "");
    const Json task = invoke(child, id, "kestrix:runner-add-scheduled",
                             {{"name", "kept task"}, {"prompt", "write"}, {"mode", "daily"}, {"time", "09:00"}});
    ASSERT_TRUE(task.contains("ok") && task["ok"].value("success", false)) << task;
    const std::string task_id = task["ok"].value("task", Json::object()).value("id", "");
    ASSERT_FALSE(task_id.empty()) << task;
    const Json cycle = invoke(child, id, "kestrix:runner-add-long-cycle",
                              {{"name", "kept cycle"}, {"objective", "grow"}, {"stepPrompt", "write"},
                               {"mode", "daily"}, {"time", "09:00"}});
    ASSERT_TRUE(cycle.contains("ok") && cycle["ok"].value("success", false)) << cycle;
    const std::string cycle_id = cycle["ok"].value("task", Json::object()).value("id", "");
    ASSERT_FALSE(cycle_id.empty()) << cycle;
    ASSERT_TRUE(invoke(child, id, "subjects:categories:create", {{"name", "kept category"}}).contains("ok"));
    const Json runtime_task = invoke(child, id, "tasks:create", {{"userInput", "kept runtime task"}});
    const std::string runtime_task_id = runtime_task.value("ok", Json::object()).value("id", "");
    ASSERT_FALSE(runtime_task_id.empty()) << runtime_task;
    // A team with a member and a task, whose changes are answered from the store journal.
    const std::string team =
        invoke(child, id, "collab:sessions:create", {{"runtimeMode", "team"}, {"title", "kept team"}})["ok"].value("id", "");
    ASSERT_FALSE(team.empty());
    const std::string member =
        invoke(child, id, "team-runtime:add-member", {{"sessionId", team}, {"displayName", "kept member"}})["ok"].value("id", "");
    ASSERT_FALSE(member.empty());
    const std::string team_task = invoke(child, id, "team-runtime:create-task",
                                         {{"sessionId", team}, {"memberId", member}, {"title", "kept team task"}})["ok"]
                                      .value("id", "");
    ASSERT_FALSE(team_task.empty());
    // A task under way, of a second member, for the row that completes it.
    const std::string second_member =
        invoke(child, id, "team-runtime:add-member", {{"sessionId", team}, {"displayName", "kept second member"}})["ok"]
            .value("id", "");
    const std::string started_task =
        invoke(child, id, "team-runtime:create-task",
               {{"sessionId", team}, {"memberId", second_member}, {"title", "kept started task"}})["ok"]
            .value("id", "");
    ASSERT_FALSE(started_task.empty());
    ASSERT_TRUE(invoke(child, id, "team-runtime:start-task", {{"taskId", started_task}}).contains("ok"));
    // A working member asked for a report every second, due by the tick's row, which
    // then has a request (and a stalled member's report) to write.
    const Json due_member = invoke(child, id, "team-runtime:add-member",
                                   {{"sessionId", team},
                                    {"displayName", "kept due member"},
                                    {"status", "working"},
                                    {"progressIntervalMs", 1},
                                    {"reportIntervalSeconds", 1}});
    ASSERT_TRUE(due_member.contains("ok")) << due_member;
    const auto member_due_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(2100);
    // A task of no member for each move of its life, each in the state the move starts
    // from: the moves are journalled and may go through, so none depends on another.
    auto team_task_in = [&](const std::string& title, const std::vector<std::string>& moves, int max_attempts) {
      const std::string task_id = invoke(child, id, "team-runtime:create-task",
                                         {{"sessionId", team}, {"title", title}, {"maxAttempts", max_attempts}})["ok"]
                                      .value("id", "");
      EXPECT_FALSE(task_id.empty()) << title;
      for (const std::string& move : moves) {
        const Json moved = invoke(child, id, move, {{"taskId", task_id}});
        EXPECT_TRUE(moved.contains("ok")) << title << " " << move << ": " << moved;
      }
      return task_id;
    };
    const std::string claimed_task = team_task_in("kept task to claim", {}, 1);
    const std::string reviewed_task = team_task_in("kept task to review", {}, 1);
    const std::string failing_task = team_task_in("kept task to fail", {"team-runtime:start-task"}, 1);
    const std::string cancelled_task = team_task_in("kept task to cancel", {}, 1);
    const std::string retried_task =
        team_task_in("kept task to retry", {"team-runtime:start-task", "team-runtime:fail-task"}, 2);
    // A message the member has not read yet, for the mailbox read to mark.
    ASSERT_TRUE(invoke(child, id, "team-runtime:send-message",
                       {{"sessionId", team}, {"toMemberId", member}, {"fromKind", "user"}, {"body", "kept message"}})
                    .contains("ok"));
    // Dockets still to settle, one for each way of settling one.
    std::map<std::string, std::string> dockets;
    for (const char* use : {"decide", "skip", "archive"}) {
      dockets[use] = invoke(child, id, "review:dockets:create",
                            {{"sessionId", team}, {"summary", std::string("kept docket to ") + use}})["ok"]
                         .value("id", "");
      ASSERT_FALSE(dockets[use].empty()) << use;
    }
    const Json cover_template = invoke(child, id, "cover:templates:save", {{"template", {{"name", "kept template"}}}});
    const std::string template_id =
        cover_template.value("ok", Json::object()).value("template", Json::object()).value("id", "");
    ASSERT_FALSE(template_id.empty()) << cover_template;
    lists.emplace_back("review:dockets:list", nullptr);
    for (const char* channel : {"team-runtime:list-members", "team-runtime:list-tasks", "team-runtime:list-reports",
                                "team-runtime:list-messages"}) {
      lists.emplace_back(channel, Json{{"sessionId", team}});
    }
    lists.emplace_back("kestrix:runner-list-job-definitions", nullptr);
    kept = shown(child, id);

    struct Write {
      std::string channel;
      Json payload;
      // A change that may well succeed on a full disk: one answered from one line
      // appended to the store journal (the line may fit in the journal's last page,
      // which the file system already holds) or a removal that needs no new block. When
      // it succeeds the change is on the disk and kept (the restart below checks it is).
      bool may_succeed = false;
    };
    std::set<std::string> ran;
    for (const Write& write : {
             Write{"runtime:fork-session", {{"sessionId", session}}},
             Write{"advisors:create", {{"name", "refused advisor"}, {"personality", "loud"}}},
             Write{"advisors:update", {{"id", advisor_id}, {"name", "refused name"}}},
             Write{"advisors:update-youtube-settings", {{"advisorId", advisor_id}, {"settings", {{"refused", true}}}}},
             Write{"advisors:upload-knowledge", {{"advisorId", advisor_id}, {"filePaths", {upload.string()}}}},
             Write{"advisors:delete-knowledge", {{"advisorId", advisor_id}, {"fileName", "notes.md"}}},
             Write{"advisors:delete", advisor_id},
             Write{"spaces:rename", {{"id", "second"}, {"name", "refused"}}},
             Write{"spaces:switch", "second"},
             Write{"mcp:add", {{"name", "refused-server"}, {"command", "cat"}}},
             Write{"mcp:disable", {{"serverId", "kept-server"}}},
             Write{"mcp:remove", {{"serverId", "kept-server"}}},
             Write{"archives:create", {{"name", "refused profile"}}},
             Write{"archives:update", {{"id", profile_id}, {"name", "refused profile"}}},
             Write{"archives:delete", profile_id},
             Write{"kestrix:runner-add-scheduled",
                   {{"name", "refused task"}, {"prompt", "write"}, {"mode", "daily"}, {"time", "10:00"}}},
             Write{"kestrix:runner-set-scheduled-enabled", {{"taskId", task_id}, {"enabled", false}}},
             Write{"kestrix:runner-remove-scheduled", {{"taskId", task_id}}},
             Write{"kestrix:runner-set-config", {{"intervalMinutes", 45}}},
             Write{"kestrix:runner-add-long-cycle",
                   {{"name", "refused cycle"}, {"objective", "grow"}, {"stepPrompt", "write"}, {"mode", "daily"},
                    {"time", "10:00"}}},
             Write{"kestrix:runner-set-long-cycle-enabled", {{"taskId", cycle_id}, {"enabled", false}}},
             Write{"kestrix:runner-remove-long-cycle", {{"taskId", cycle_id}}},
             Write{"kestrix:task-cancel",
                   {{"jobDefinitionId", "jobdef-long-cycle-" + cycle_id}, {"reason", "refused"}}},
             Write{"kestrix:profile:update-doc", {{"docType", "soul"}, {"markdown", "refused soul"}}},
             Write{"kestrix:profile:save-initialization-progress", {{"stepIndex", 2}}},
             Write{"kestrix:project-section-update",
                   {{"projectId", "project-kept"}, {"sectionId", "brief"}, {"content", "refused brief"}}},
             Write{"kestrix:runner-start", Json::object()},
             Write{"subjects:categories:create", {{"name", "refused category"}}},
             Write{"tasks:create", {{"userInput", "refused task"}}},
             Write{"tools:hooks:register", {{"event", "tool"}, {"type", "log"}}},
             Write{"team-runtime:create-session", {{"title", "refused team"}}},
             Write{"session-bridge:create-session", {{"title", "refused bridge"}}},
             Write{"assistant:daemon-set-config", {{"autoStart", true}, {"port", 31999}}},
             Write{"wechat-official:unbind", {{"bindingId", "binding-kept"}}},
             Write{"kestrix:learning-candidate-update", {{"projectId", "project-kept"}, {"candidateId", "candidate-kept"}}},
             Write{"team-runtime:add-member", {{"sessionId", team}, {"displayName", "refused member"}}, true},
             Write{"team-runtime:rename-member", {{"sessionId", team}, {"memberId", member}, {"displayName", "refused"}}, true},
             Write{"team-runtime:create-task", {{"sessionId", team}, {"memberId", member}, {"title", "refused task"}}, true},
             Write{"team-runtime:start-task", {{"taskId", team_task}}, true},
             Write{"team-runtime:claim-task", {{"taskId", claimed_task}}, true},
             Write{"team-runtime:wait-review-task", {{"taskId", reviewed_task}}, true},
             Write{"team-runtime:fail-task", {{"taskId", failing_task}, {"reason", "refused"}}, true},
             Write{"team-runtime:cancel-task", {{"taskId", cancelled_task}}, true},
             Write{"team-runtime:retry-task", {{"taskId", retried_task}}, true},
             Write{"team-runtime:pin-task-session", {{"taskId", claimed_task}, {"workDir", "/refused/work"}}, true},
             Write{"team-runtime:guide-create",
                   {{"userConfirmedTeamPlan", true},
                    {"summary", "refused guided team"},
                    {"members", Json::array({Json{{"displayName", "refused guided member"}}})}}},
             Write{"team-runtime:execute-tool",
                   {{"action", "team.task.create"},
                    {"payload", {{"sessionId", team}, {"title", "refused tool task"}}}}},
             Write{"team-runtime:execute-mcp-tool",
                   {{"toolName", "team_send_message"},
                    {"arguments", {{"sessionId", team}, {"toMemberId", member}, {"body", "refused tool message"}}}}},
             Write{"review:dockets:create", {{"sessionId", team}, {"summary", "refused docket"}}},
             Write{"review:dockets:decide", {{"docketId", dockets["decide"]}, {"decision", "approve"}}},
             Write{"review:dockets:skip", {{"docketId", dockets["skip"]}}},
             Write{"review:dockets:archive", {{"docketId", dockets["archive"]}}},
             Write{"collab:reports:submit",
                   {{"sessionId", team}, {"memberId", member}, {"taskId", team_task}, {"summary", "refused report"}}, true},
             Write{"kestrix:task-update", {{"jobDefinitionId", "jobdef-scheduled-" + task_id},
                                           {"reason", "refused"},
                                           {"patch", {{"prompt", "refused prompt"}}}}, true},
             Write{"tasks:resume", {{"taskId", runtime_task_id}}},
             Write{"similarity:save-cache", {{"manuscriptId", "manuscript-kept"}, {"contentHash", "refused"},
                                             {"knowledgeVersion", "1"}, {"sortedIds", {"refused"}}}},
             Write{"embedding:save-manuscript-cache",
                   {{"filePath", "draft.md"}, {"contentHash", "refused"}, {"embedding", {0.5, 0.25}}}},
             Write{"tasks:cancel", {{"taskId", runtime_task_id}}},
             Write{"media:update", {{"assetId", "media-kept"}, {"title", "refused title"}}},
             Write{"media:bind", {{"assetId", "media-kept"}, {"manuscriptPath", "draft.md"}}},
             Write{"media:delete", {{"assetId", "media-kept"}}},
             Write{"cover:templates:save", {{"template", {{"name", "refused template"}}}}},
             Write{"cover:templates:import-legacy", {{"templates", Json::array({Json{{"name", "refused legacy"}}})}}},
             Write{"cover:save-template-image", {{"imageSource", kTinyPng}, {"fileHint", "refused"}}},
             Write{"cover:templates:delete", {{"templateId", template_id}}},
             Write{"cover:generate", {{"prompt", "refused cover"}, {"count", 1}, {"allowPlaceholderFallback", true}}},
             Write{"animation-elements:save",
                   {{"name", "refused element"}, {"layer", {{"entities", Json::array({Json{{"type", "image"}}})}}}}},
             Write{"animation-elements:delete", {{"storageKey", "kept-element"}}, true},
             Write{"team-runtime:shutdown-member", {{"sessionId", team}, {"memberId", member}}, true},
             Write{"team-runtime:set-session-coordinator", {{"sessionId", team}, {"memberId", member}}, true},
             Write{"team-runtime:update-task", {{"taskId", team_task}, {"memberId", member}}, true},
             Write{"team-runtime:send-message",
                   {{"sessionId", team}, {"toMemberId", member}, {"fromKind", "user"}, {"body", "refused message"}},
                   true},
             Write{"team-runtime:request-report", {{"sessionId", team}, {"toMemberId", member}, {"taskId", team_task}},
                   true},
             Write{"team-runtime:read-mailbox", {{"sessionId", team}, {"memberId", member}}, true},
             Write{"team-runtime:complete-task", {{"taskId", started_task}}, true},
             Write{"team-runtime:tick-reports", {{"sessionId", team}}, true},
             Write{"team-runtime:pause-session", {{"sessionId", team}}, true},
             Write{"team-runtime:resume-session", {{"sessionId", team}}, true},
             Write{"team-runtime:archive-session", {{"sessionId", team}}, true},
             Write{"wander:delete-history", "wander-kept"},
             Write{"spaces:delete", "second"},
         }) {
      ran.insert(write.channel);
      if (write.channel == "team-runtime:tick-reports") {
        // Until the member is due the tick has nothing to ask and writes nothing.
        while (std::chrono::steady_clock::now() < member_due_at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      if (write.may_succeed && refused(answer).empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_NE(refused(answer).find("No space left on device (os error 28)"), std::string::npos)
          << write.channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << write.channel;
    }
    EXPECT_EQ(ran, kStoreChangeRows);
    // Reading a mailbox marks its messages read: refused, or saved before it answered.
    EXPECT_TRUE(disk.row_reached("team-runtime:read-mailbox"));
    // A tick that finds a member due asks it: refused, or saved before it answered.
    EXPECT_TRUE(disk.row_reached("team-runtime:tick-reports"));
    EXPECT_TRUE(fs::exists(second_space_file)) << "a refused space delete removed the space's folder";

    // Space comes back: the next change is saved, with everything else as it now is.
    disk.free_space();
    const Json renamed = invoke(child, id, "advisors:update", {{"id", advisor_id}, {"name", "renamed after"}});
    ASSERT_TRUE(renamed.contains("ok") && renamed["ok"].value("success", false)) << renamed;
    kept = shown(child, id);
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_NE(kept["advisors:list"].dump().find("renamed after"), std::string::npos);
  EXPECT_EQ(restarted.finish(30s), 0);
}

// Deleting a media asset while another writer holds the knowledge index: the user does
// not wait on that writer; the delete answers at once, the asset is gone from the list
// and the catalogue, its index rows follow once the index is free, and it stays deleted
// after a restart.
TEST(DurableSavesHeadless, AMediaDeleteWhileTheIndexIsHeldAnswersAtOnceAndStaysDeleted) {
  testing::TempHome home;
  const fs::path workspace = seed_workspace(home);
  store::MediaAssetRecord asset;
  asset.id = "media-kept";
  asset.source = "imported";
  asset.title = "kept picture";
  asset.created_at = "1";
  asset.updated_at = "1";
  asset.exists = true;
  // A second asset stays: a library left empty is read again from its catalogue.
  store::MediaAssetRecord other = asset;
  other.id = "media-other";
  fs::create_directories(workspace / "media");
  std::ofstream(workspace / "media" / "catalog.json")
      << Json{{"assets", Json::array({write_record_value(asset), write_record_value(other)})}, {"version", 1}}.dump();
  auto listed = [](testing::HeadlessChild& child, int& id) {
    std::vector<std::string> ids;
    const Json answer = invoke(child, id, "media:list", nullptr)["ok"];
    for (const Json& item : answer.is_array() ? answer : answer.value("assets", Json::array())) {
      ids.push_back(item.value("id", ""));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // The index's own build at start writes to it; the test's lock and delete come after.
  auto index_idle = [](testing::HeadlessChild& child, int& id) {
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
      const Json status = invoke(child, id, "knowledge:get-index-status", nullptr).value("ok", Json::object());
      if (status.is_object() && !status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  };
  const std::vector<std::string> both{"media-kept", "media-other"};
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_EQ(listed(child, id), both);
    ASSERT_TRUE(index_idle(child, id)) << "the index never finished its build";
    // A change of the library first, so its catalogue has been written by this run.
    ASSERT_TRUE(invoke(child, id, "media:update", {{"assetId", "media-other"}, {"title", "other picture"}})
                    .value("ok", Json::object())
                    .value("success", false));
    const fs::path catalog = workspace / ".vantor" / "index" / "knowledge_catalog.sqlite";
    ASSERT_TRUE(fs::exists(catalog)) << "the program made no knowledge catalog";
    {
      // Another writer holds the index past the program's wait.
      SQLite::Database holder(catalog.string(), SQLite::OPEN_READWRITE);
      holder.setBusyTimeout(60000);
      holder.exec("BEGIN EXCLUSIVE");
      const auto started = std::chrono::steady_clock::now();
      const Json answered = invoke(child, id, "media:delete", {{"assetId", "media-kept"}});
      const auto took = std::chrono::steady_clock::now() - started;
      holder.exec("ROLLBACK");
      EXPECT_EQ(answered.value("ok", Json(nullptr)), (Json{{"success", true}})) << answered;
      EXPECT_LT(took, 5s) << "the delete waited on the other writer";
      EXPECT_EQ(listed(child, id), std::vector<std::string>{"media-other"});
      EXPECT_EQ(read_all(workspace / "media" / "catalog.json").find("media-kept"), std::string::npos)
          << "the deleted asset is still in the catalogue";
    }
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild again(home);
  EXPECT_EQ(listed(again, id), std::vector<std::string>{"media-other"}) << "the delete did not stay";
  EXPECT_EQ(again.finish(30s), 0);
}

// A space switch is one change: the active space, the workspace read from its folder and
// the writing-style skill it gets. When the skill cannot be written (here a file stands
// where the space's skills folder belongs; on a full disk the write fails the same way)
// the switch is refused and the first space stays active, its advisors shown, before
// and after a restart.
TEST(DurableSavesHeadless, ASpaceSwitchThatCannotFinishIsRefusedWhole) {
  testing::TempHome home;
  const fs::path workspace = seed_workspace(home);
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  const Json spaces = Json::array({Json{{"id", "default"}, {"name", "Default"}, {"createdAt", "1"}, {"updatedAt", "1"}},
                                   Json{{"id", "second"}, {"name", "Second"}, {"createdAt", "1"}, {"updatedAt", "1"}}});
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"spaces", spaces},
                                    {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  const fs::path second = workspace / "spaces" / "second";
  fs::create_directories(second / "advisors" / "advisor-second");
  std::ofstream(second / "advisors" / "advisor-second" / "config.json")
      << Json{{"id", "advisor-second"}, {"name", "second space advisor"}, {"createdAt", "1"}, {"updatedAt", "1"}}.dump();
  std::ofstream(second / "skills") << "not a folder";
  auto shown = [](testing::HeadlessChild& child, int& id) {
    std::string names;
    for (const Json& advisor : invoke(child, id, "advisors:list", nullptr).value("ok", Json::array())) {
      names += advisor.value("name", "") + ";";
    }
    return invoke(child, id, "spaces:list", nullptr)["ok"].value("activeSpaceId", "") + "|" + names;
  };
  int id = 0;
  std::string before;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "advisors:create", {{"name", "first space advisor"}}).contains("ok"));
    before = shown(child, id);
    ASSERT_EQ(before, "default|first space advisor;");
    const Json answer = invoke(child, id, "spaces:switch", "second");
    const bool refused = !answer.contains("ok") || answer["ok"].value("success", true) == false;
    EXPECT_TRUE(refused) << "a switch whose skill could not be written answered success: " << answer;
    EXPECT_EQ(shown(child, id), before) << answer;
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(shown(restarted, id), before) << "the refused switch was saved";
  EXPECT_EQ(restarted.finish(30s), 0);
}

// A save that finds no room for a session's grown files leaves them byte for byte as
// the last save wrote them: the lines a chat round adds at the end and an artifact file
// rewritten in place either go in whole or not at all.
TEST(DurableSaves, ASessionThatGrowsOnAFullDiskKeepsItsFilesAsTheLastSaveLeftThem) {
  struct Case {
    std::string name;
    bool appended;  // new messages at the end, else an early one made longer
  };
  for (const Case& item : {Case{"messages added", true}, Case{"a message made longer", false}}) {
    SCOPED_TRACE(item.name);
    testing::TempHome home;
    SmallDisk disk(home);
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const fs::path store_path = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(store_path.parent_path());
    store::AppStore store;
    store.chat_sessions.push_back(test::make_session("s0"));
    for (int m = 0; m < 200; ++m) {
      auto message = test::make_message("s0-m" + std::to_string(m), "s0", std::to_string(2000 + m));
      message.content = std::string(400, 'a' + m % 26);
      store.chat_messages.push_back(std::move(message));
    }
    ASSERT_TRUE(persist_store(store_path, store));
    const fs::path session_file = store_path.parent_path() / "sessions" / "s0.jsonl";
    const fs::path artifact_file = store_path.parent_path() / "session-artifacts" / "s0.json";
    const std::string session_before = read_all(session_file);
    const std::string artifact_before = read_all(artifact_file);
    ASSERT_FALSE(session_before.empty());
    ASSERT_FALSE(artifact_before.empty());

    disk.fill();
    if (item.appended) {
      for (int m = 200; m < 300; ++m) {
        auto message = test::make_message("s0-m" + std::to_string(m), "s0", std::to_string(2000 + m));
        message.content = std::string(400, 'z');
        store.chat_messages.push_back(std::move(message));
      }
    } else {
      store.chat_messages[3].content = std::string(64 * 1024, 'x');
    }
    auto refused = persist_store(store_path, store);
    ASSERT_FALSE(refused) << "a save on a full disk answered success";
    EXPECT_NE(refused.error().message().find("No space left on device"), std::string::npos) << refused.error();
    EXPECT_TRUE(read_all(session_file) == session_before) << "the session file was changed by a refused save";
    EXPECT_TRUE(read_all(artifact_file) == artifact_before) << "the artifact file was changed by a refused save";

    // Room again: the next save writes everything the refused one could not.
    disk.free_space();
    ASSERT_TRUE(persist_store(store_path, store));
    const std::string artifact_after = read_all(artifact_file);
    EXPECT_NE(artifact_after.find(item.appended ? "s0-m299" : std::string(64 * 1024, 'x')), std::string::npos);
    EXPECT_NE(read_all(session_file).find(item.appended ? "s0-m299" : std::string(64 * 1024, 'x')),
              std::string::npos);
  }
}

// A change left to the background save, which fails on the full disk: once space is
// back, quitting writes it instead of leaving it with the process. The automatic title
// of a new chat is such a change: it comes from the model after the turn has ended.
TEST(DurableSavesHeadless, AChangeWhoseBackgroundSaveFailedIsWrittenWhenTheProgramQuits) {
  // The model answers the turn at once and holds the title until the test lets it go.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool title_asked = false;
  bool title_released = false;
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    const Json body = Json::parse(request.body, nullptr, false);
    const bool stream = body.is_object() && body.value("stream", false);
    std::string text = "kept answer";
    if (request.body.find("会话命名器") != std::string::npos) {
      std::unique_lock lock(gate_mutex);
      title_asked = true;
      gate_changed.notify_all();
      gate_changed.wait_for(lock, 120s, [&] { return title_released; });
      text = R"({"title":"Title After The Turn"})";
    }
    if (!stream) {
      response.set_content(
          Json{{"id", "c"}, {"object", "chat.completion"}, {"model", "stub-model"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", text}}},
                                             {"finish_reason", "stop"}}})}}
              .dump(),
          "application/json");
      return;
    }
    auto chunk = [](Json delta, Json finish) {
      return "data: " +
             Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                  {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                 .dump() +
             "\n\n";
    };
    response.set_content(chunk(Json{{"role", "assistant"}, {"content", text}}, nullptr) +
                             chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                         "text/event-stream");
  });
  model.start();
  auto release_title = [&] {
    std::lock_guard lock(gate_mutex);
    title_released = true;
    gate_changed.notify_all();
  };
  // A test that stops early still lets the held request go before the server stops.
  std::unique_ptr<void, std::function<void(void*)>> release_on_exit(&title_released, [&](void*) { release_title(); });
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / ".vantor");
  const Json settings{{"workspace_dir", (home.home() / "ws").string()},
                      {"api_endpoint", model.base_url() + "/v1"},
                      {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(state_file.parent_path() / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  int id = 0;
  {
    testing::HeadlessChild child(home);
    const std::string session = invoke(child, id, "chat:create-session", "New Chat")["ok"].value("id", "");
    ASSERT_FALSE(session.empty());
    child.request(++id, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session}, {"message", "hello"}}}});
    bool ended = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; !ended && std::chrono::steady_clock::now() < deadline;) {
      auto message = child.read_message(500ms);
      ended = message && message->dump().find("chat.response_end") != std::string::npos;
    }
    ASSERT_TRUE(ended) << "the turn did not end";
    {
      std::unique_lock lock(gate_mutex);
      ASSERT_TRUE(gate_changed.wait_for(lock, 60s, [&] { return title_asked; })) << "no title was asked for";
    }
    disk.fill_under_running_work();
    release_title();
    // The title lands in the store and its background save fails on the full disk.
    bool titled = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; !titled && std::chrono::steady_clock::now() < deadline;) {
      titled = session_titles(child, id) == std::vector<std::string>{"Title After The Turn"};
      if (!titled) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(titled) << "the automatic title never came";
    // Long enough for the background save's quiet period and its failed write.
    std::this_thread::sleep_for(1500ms);
    // The index with its journal, which carries a change of one entry.
    const fs::path sessions = state_file.parent_path() / "sessions";
    auto index_files = [&] {
      std::error_code missing;
      return read_all(sessions / "index.json") +
             (fs::exists(sessions / "index.json.journal", missing) ? read_all(sessions / "index.json.journal") : "");
    };
    // The index's journal may take the title's few bytes; the session file, written
    // anew for a title of another length, cannot.
    EXPECT_EQ(read_all(sessions / (session + ".jsonl")).find("Title After The Turn"), std::string::npos)
        << "the background save did not fail on the full disk";
    disk.free_space();
    EXPECT_EQ(child.finish(30s), 0);
    EXPECT_NE(index_files().find("Title After The Turn"), std::string::npos) << "quitting did not write the title";
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(session_titles(restarted, id), std::vector<std::string>{"Title After The Turn"});
  EXPECT_EQ(restarted.finish(30s), 0);
}

// Every session channel that changes a session answers only once the change is on disk:
// on a full disk each answers the system's error and changes nothing, in memory or, once
// space is back and the program restarted, on disk.
TEST(DurableSavesHeadless, OnAFullDiskEverySessionChangeIsRefusedAndChangesNothing) {
  // A model that answers every turn with one streamed text.
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
    auto chunk = [](Json delta, Json finish) {
      return "data: " +
             Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                  {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                 .dump() +
             "\n\n";
    };
    response.set_content(chunk(Json{{"role", "assistant"}, {"content", "kept answer"}}, nullptr) +
                             chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                         "text/event-stream");
  });
  model.start();
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / ".vantor");
  const Json settings{{"workspace_dir", (home.home() / "ws").string()},
                      {"api_endpoint", model.base_url() + "/v1"},
                      {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(state_file.parent_path() / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  auto messages_of = [&](testing::HeadlessChild& child, int& id, const std::string& session) {
    return invoke(child, id, "chat:get-messages", session).value("ok", Json::array()).size();
  };
  // The sessions by title, with the "tag" of their metadata, as the lists show them.
  auto sessions_of = [&](testing::HeadlessChild& child, int& id) {
    std::vector<std::string> shown;
    for (const Json& session : invoke(child, id, "chat:get-sessions", nullptr).value("ok", Json::array())) {
      const Json metadata = session.value("metadata", Json::object());
      shown.push_back(session.value("title", "") + "|" + (metadata.is_object() ? metadata.value("tag", "") : ""));
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> listed;
    for (const Json& item : invoke(child, id, "sessions:list", nullptr).value("ok", Json::array())) {
      listed.push_back(item.value("chatSession", Json::object()).value("title", ""));
    }
    std::sort(listed.begin(), listed.end());
    return std::make_pair(shown, listed);
  };
  const auto expected = std::make_pair(std::vector<std::string>{"first|kept", "second|"},
                                       std::vector<std::string>{"first", "second"});
  int id = 0;
  std::size_t messages_after_restart = 2;
  {
    testing::HeadlessChild child(home);
    const std::string first = invoke(child, id, "chat:create-session", "first")["ok"].value("id", "");
    const std::string second = invoke(child, id, "chat:create-session", "second")["ok"].value("id", "");
    ASSERT_FALSE(first.empty() || second.empty());
    child.request(++id, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", first}, {"message", "kept question"}}}});
    bool ended = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; !ended && std::chrono::steady_clock::now() < deadline;) {
      auto message = child.read_message(500ms);
      ended = message && message->dump().find("chat.response_end") != std::string::npos;
    }
    ASSERT_TRUE(ended) << "the turn did not end";
    ASSERT_EQ(messages_of(child, id, first), 2u);
    const Json tagged =
        invoke(child, id, "chat:update-session-metadata", {{"sessionId", first}, {"metadata", {{"tag", "kept"}}}});
    ASSERT_TRUE(tagged.contains("ok")) << tagged;
    ASSERT_EQ(sessions_of(child, id), expected);

    struct Write {
      std::string channel;
      Json payload;
      // Answered from one line appended to the store journal: the line may fit in the
      // journal's last page, which the file system already holds, and then it is on the
      // disk and the change is kept (the restart below checks it is).
      bool journalled = false;
    };
    std::set<std::string> ran;
    for (const Write& write :
         {Write{"chat:rename-session", {{"sessionId", first}, {"title", "refused title"}}},
          Write{"chat:update-session-metadata", {{"sessionId", first}, {"metadata", {{"tag", "refused"}}}}},
          Write{"sessions:fork", {{"sessionId", first}}},
          Write{"chat:delete-session", second},
          Write{"chat:archive-session", second},
          Write{"chat:create-context-session", {{"contextId", "ctx"}, {"contextType", "note"}, {"title", "refused"}}},
          Write{"chat:getOrCreateContextSession", {{"contextId", "ctx2"}, {"contextType", "note"}, {"title", "refused"}}},
          Write{"chat:getOrCreateFileSession", {{"filePath", "notes/refused.md"}}},
          Write{"chat:create-diagnostics-session", Json::object()},
          Write{"chat:bind-editor-session",
                {{"session",
                  {{"scope", "file"}, {"filePath", "notes/bound.md"}, {"contextType", "file"},
                   {"contextId", "notes/bound.md"}}}}}}) {
      ran.insert(write.channel);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      EXPECT_FALSE(answer.contains("ok")) << write.channel << " answered success on a full disk: " << answer;
      EXPECT_NE(answer.value("error", "").find("No space left on device (os error 28)"), std::string::npos)
          << write.channel << ": " << answer;
      EXPECT_EQ(sessions_of(child, id), expected) << "after " << write.channel;
      EXPECT_EQ(messages_of(child, id, first), 2u) << "after " << write.channel;
    }
    // A history of one turn has nothing to compact: answered as such, or refused, it is
    // left as it is.
    ran.insert("chat:compact-context");
    disk.fill();
    const Json compacted = invoke(child, id, "chat:compact-context", first);
    if (compacted.contains("ok")) {
      EXPECT_EQ(compacted["ok"].value("compacted", true), false) << compacted;
    } else {
      EXPECT_NE(compacted.value("error", "").find("No space left on device (os error 28)"), std::string::npos)
          << compacted;
    }
    EXPECT_EQ(sessions_of(child, id), expected) << "after chat:compact-context";
    EXPECT_EQ(messages_of(child, id, first), 2u) << "after chat:compact-context";
    // The history a refused delete or archive took out of the store came back with it.
    for (const Write& write : {Write{"chat:delete-session", first}, Write{"chat:archive-session", first}}) {
      ran.insert(write.channel);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      EXPECT_FALSE(answer.contains("ok")) << write.channel << " answered success on a full disk: " << answer;
      EXPECT_EQ(sessions_of(child, id), expected) << "after " << write.channel;
      EXPECT_EQ(messages_of(child, id, first), 2u) << "after " << write.channel;
    }
    EXPECT_EQ(invoke(child, id, "chat:list-archived-sessions", nullptr)["ok"], Json::array());
    // A chat archived while there was space is not brought back on a full disk: it stays
    // archived, and comes back once there is space.
    ran.insert("chat:unarchive-session");
    disk.free_space();
    ASSERT_EQ(invoke(child, id, "chat:archive-session", second)["ok"], (Json{{"success", true}}));
    disk.fill();
    const Json unarchived = invoke(child, id, "chat:unarchive-session", second);
    EXPECT_FALSE(unarchived.contains("ok")) << "chat:unarchive-session answered success on a full disk: " << unarchived;
    EXPECT_NE(unarchived.value("error", "").find("No space left on device (os error 28)"), std::string::npos)
        << unarchived;
    EXPECT_EQ(invoke(child, id, "chat:list-archived-sessions", nullptr)["ok"].size(), 1u);
    EXPECT_EQ(sessions_of(child, id).second, std::vector<std::string>{"first"});
    disk.free_space();
    ASSERT_EQ(invoke(child, id, "chat:unarchive-session", second)["ok"].value("success", false), true);
    EXPECT_EQ(sessions_of(child, id), expected) << "after chat:unarchive-session";

    // Clearing a history gives back the space the history held, so on a full disk it may
    // well succeed: either it is refused and the history stays, or it answers success and
    // the history is gone for good, after the restart too.
    ran.insert("chat:clear-messages");
    EXPECT_EQ(ran, kSessionRows);
    disk.fill();
    const Json cleared = invoke(child, id, "chat:clear-messages", first);
    if (cleared.contains("ok")) {
      messages_after_restart = 0;
    } else {
      EXPECT_NE(cleared.value("error", "").find("No space left on device (os error 28)"), std::string::npos)
          << cleared;
    }
    EXPECT_EQ(messages_of(child, id, first), messages_after_restart) << cleared;
    EXPECT_EQ(sessions_of(child, id), expected) << "after chat:clear-messages";

    // Space comes back: the next change is saved, the sessions as they now are.
    disk.free_space();
    ASSERT_TRUE(invoke(child, id, "db:save-settings", {{"save_probe", "after"}}).contains("ok"));
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(sessions_of(restarted, id), expected);
  EXPECT_EQ(invoke(restarted, id, "chat:list-archived-sessions", nullptr)["ok"], Json::array());
  const std::string first_id = [&] {
    for (const Json& session : invoke(restarted, id, "chat:get-sessions", nullptr).value("ok", Json::array())) {
      if (session.value("title", "") == "first") return session.value("id", "");
    }
    return std::string();
  }();
  EXPECT_EQ(messages_of(restarted, id, first_id), messages_after_restart);
  EXPECT_EQ(restarted.finish(30s), 0);
}

// A session file the save cannot write fails the save, the others are written, and the
// next save writes that one although its session did not change again.
TEST(DurableSaves, ASessionFileThatCouldNotBeWrittenIsWrittenByTheNextSave) {
  testing::TempHome home;
  const fs::path store_path = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(store_path.parent_path());
  store::AppStore store;
  for (const char* id : {"s0", "s1"}) {
    store.chat_sessions.push_back(test::make_session(id));
    store.chat_messages.push_back(test::make_message(std::string(id) + "-m0", id));
  }
  const fs::path sessions = store_path.parent_path() / "sessions";
  // A folder where the file of s1 belongs, with something in it: no rename replaces it.
  fs::create_directories(sessions / "s1.jsonl" / "blocker");

  auto refused = persist_store(store_path, store);
  EXPECT_FALSE(refused) << "a save that could not write a session file answered success";
  EXPECT_NE(read_all(sessions / "s0.jsonl").find("s0-m0"), std::string::npos);

  fs::remove_all(sessions / "s1.jsonl");
  ASSERT_TRUE(persist_store(store_path, store));
  EXPECT_NE(read_all(sessions / "s1.jsonl").find("s1-m0"), std::string::npos);
}

// The workspace's whole-file write (drafts, run outputs, exports): refused on a full
// disk with the old text left whole, and otherwise as an in-place write was, keeping
// the file's mode and writing through a link, with no temporary file left behind.
TEST(DurableSaves, AWholeFileWriteOfTheWorkspaceLeavesTheOldTextOnAFullDisk) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path folder = home.home() / "ws" / "drafts";
  const fs::path draft = folder / "draft.md";
  const std::string old_text = "# Draft\n\n" + std::string(100 * 1024, 'o');
  ASSERT_TRUE(workspace::write_text_file(draft, old_text));
  ASSERT_EQ(::chmod(draft.c_str(), 0640), 0);
  fs::create_symlink(draft, folder / "link.md");

  disk.fill();
  auto refused = workspace::write_text_file(draft, "# Draft\n\n" + std::string(200 * 1024, 'n'));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("No space left on device"), std::string::npos) << refused.error();
  EXPECT_TRUE(read_all(draft) == old_text) << "the refused write left " << read_all(draft).size() << " bytes";

  disk.free_space();
  ASSERT_TRUE(workspace::write_text_file(folder / "link.md", "through the link"));
  EXPECT_EQ(read_all(draft), "through the link");
  EXPECT_TRUE(fs::is_symlink(folder / "link.md"));
  struct stat info {};
  ASSERT_EQ(::stat(draft.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 2u) << "a temporary file was left in the folder";
}

// Where in `lines` the answer to request `id` was written; npos when it was not.
std::size_t answer_line(const std::vector<std::string>& lines, int id) {
  return find_line(lines, 0, {"write(1<", "{\\\"id\\\":" + std::to_string(id) + ","});
}

// Whether a file whose synced temporary's path holds `temporary` was synced, renamed
// over `target` and its folder synced after `from` and before `answered`.
void expect_synced_between(const std::vector<std::string>& lines, std::size_t from, std::size_t answered,
                           const std::string& temporary, const fs::path& target) {
  std::size_t synced = find_line(lines, from, {"fdatasync(", temporary});
  if (synced == std::string::npos) synced = find_line(lines, from, {"fsync(", temporary});
  ASSERT_NE(synced, std::string::npos) << target << " was never synced";
  const std::size_t renamed = find_line(lines, synced, {"rename", temporary, target.string() + "\""});
  ASSERT_NE(renamed, std::string::npos) << target << ": no rename after the sync";
  const std::size_t folder_synced = find_line(lines, renamed, {"fsync(", "<" + target.parent_path().string() + ">"});
  ASSERT_NE(folder_synced, std::string::npos) << target << ": the folder was never synced after the rename";
  EXPECT_LT(synced, answered) << target;
  EXPECT_LT(folder_synced, answered) << target << " was answered before its folder was synced";
}

// A skill, a new package and a renamed session are on the disk, bytes and names, before
// their channels answer.
TEST(DurableSavesHeadless, ASkillAPackageAndARenameSyncTheirFilesAndFoldersBeforeTheyAnswer) {
  if (!program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  testing::TempHome home;
  const fs::path workspace = seed_workspace(home);
  const fs::path trace = home.root() / "save.trace";
  TracedChild child(home, trace);
  ASSERT_TRUE(child.request(1, "chat:get-sessions", nullptr).contains("ok"));
  const Json skill = child.request(2, "skills:create", {{"name", "synced-skill"}});
  ASSERT_TRUE(skill.contains("ok")) << skill;
  const Json package = child.request(3, "manuscripts:create-file", {{"name", "Synced Package"}, {"kind", "article"}});
  ASSERT_TRUE(package.contains("ok")) << package;
  const Json session = child.request(4, "chat:create-session", "first title");
  ASSERT_TRUE(session.contains("ok")) << session;
  const std::string session_id = session["ok"].value("id", "");
  const Json renamed = child.request(5, "chat:rename-session", {{"sessionId", session_id}, {"title", "second title"}});
  ASSERT_TRUE(renamed.contains("ok")) << renamed;
  ASSERT_EQ(child.finish(), 0);

  const auto lines = lines_of(trace);
  const fs::path skill_file = fs::canonical(skill["ok"].value("path", ""));
  expect_synced_between(lines, answer_line(lines, 1), answer_line(lines, 2),
                        (skill_file.parent_path() / ".vantor-save.").string(), skill_file);
  const fs::path manifest = fs::canonical(workspace / "manuscripts" / "Synced Package" / "manifest.json");
  expect_synced_between(lines, answer_line(lines, 2), answer_line(lines, 3), manifest.string() + ".tmp.", manifest);
  // A session without history keeps its title in the sessions index alone.
  const fs::path index = fs::canonical(home.config() / "Vantor" / "sessions" / "index.json");
  const std::size_t rename_answered = answer_line(lines, 5);
  ASSERT_NE(rename_answered, std::string::npos);
  // The index itself, or its journal, which carries the change.
  const std::size_t index_synced = find_line(lines, answer_line(lines, 4), {"fdatasync(", "<" + index.string()});
  EXPECT_LT(index_synced, rename_answered) << "the renamed session's index entry was not synced before the answer";
  // The folder's entries as they last changed: after the index was last replaced, or,
  // when the changes went to its journal, after the new session's save made the journal.
  std::size_t entries_changed = answer_line(lines, 3);
  for (std::size_t at = entries_changed; at < rename_answered; ++at) {
    if (lines[at].find("rename") != std::string::npos && lines[at].find(index.string() + "\"") != std::string::npos) {
      entries_changed = at;
    }
  }
  const std::size_t folder_synced =
      find_line(lines, entries_changed, {"fsync(", "<" + index.parent_path().string() + ">"});
  EXPECT_LT(folder_synced, rename_answered) << "the sessions folder was not synced before the rename's answer";
}

// A skill saved over on a full disk keeps its old text whole: the save is refused
// instead of cutting the file off where the disk ran out.
TEST(DurableSavesHeadless, ASkillSavedOnAFullDiskKeepsItsOldText) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", (home.home() / "ws").string()}}}}
                                   .dump();
  int id = 0;
  testing::HeadlessChild child(home);
  const Json created = invoke(child, id, "skills:create", {{"name", "kept-skill"}});
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string location = created["ok"].value("location", "");
  const fs::path file = created["ok"].value("path", "");
  const std::string kept(64 * 1024, 'k');
  ASSERT_TRUE(invoke(child, id, "skills:save", {{"location", location}, {"content", kept}}).contains("ok"));

  disk.fill();
  const Json refused = invoke(child, id, "skills:save", {{"location", location}, {"content", std::string(256 * 1024, 'r')}});
  EXPECT_FALSE(refused.contains("ok")) << "a skill save answered success on a full disk";
  EXPECT_NE(refused.value("error", "").find("No space left on device"), std::string::npos) << refused;
  EXPECT_EQ(read_all(file), kept) << "the refused save changed the skill's file";
  disk.free_space();
  EXPECT_EQ(child.finish(30s), 0);
}

// The knowledge and media library's channels that add to it or take from it, those of
// the desktop's file dialogs too (played by a stand-in zenity that prints the path the
// row chose): on a full disk each is refused with the system's error and the library
// shows what it showed, or it goes through and is there after a restart; nothing is half
// added or half removed.
TEST(DurableSavesHeadless, OnAFullDiskEveryKnowledgeChangeIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  // Outside the small disk: what the dialogs offer is the user's, not the program's.
  const fs::path bin = home.root() / "bin";
  const fs::path picked = home.root() / "picked";
  fs::create_directories(bin);
  fs::create_directories(picked / "folder");
  fs::create_directories(picked / "vault" / ".obsidian");
  std::ofstream(picked / "picked.md") << "# Picked\n\npicked file\n";
  std::ofstream(picked / "folder" / "in-folder.md") << "# In folder\n\npicked folder\n";
  std::ofstream(picked / "vault" / "vault-note.md") << "# Vault\n\npicked vault\n";
  std::ofstream(picked / "picture.png", std::ios::binary)
      << decode_base64_padded_or_unpadded(std::string_view(kTinyPng).substr(std::string_view(kTinyPng).find(',') + 1))
             .value();
  testing::write_script(bin / "zenity", "cat '" + (bin / "choice").string() + "'");
  auto choose = [&](const fs::path& path) { std::ofstream(bin / "choice") << path.string() << "\n"; };
  testing::ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.prepend_path(bin);
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  const fs::path kept_docs = home.home() / "kept-docs";
  const fs::path refused_docs = home.home() / "refused-docs";
  fs::create_directories(kept_docs);
  fs::create_directories(refused_docs);
  std::ofstream(kept_docs / "kept.md") << "# Kept\n\nkeptword in a tracked folder\n";
  std::ofstream(refused_docs / "refused.md") << "# Refused\n\nrefusedword\n";
  auto note = [](const std::string& title) {
    return Json{{"kind", "text-note"}, {"source", {{"appId", "manual"}}},
                {"content", {{"title", title}, {"text", title + " text"}}}};
  };
  // The library as its lists show it, once the catalog behind them has caught up.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
      const Json status = invoke(child, id, "knowledge:get-index-status", nullptr).value("ok", Json::object());
      if (status.is_object() && !status.value("isBuilding", true) && status.value("pendingCount", 1) == 0) break;
      std::this_thread::sleep_for(200ms);
    }
    Json all = Json::object();
    for (const char* channel : {"knowledge:list", "knowledge:list-youtube", "knowledge:docs:list", "media:list"}) {
      const Json value = invoke(child, id, channel, nullptr).value("ok", Json(nullptr));
      const Json items = value.is_array() ? value : value.value("assets", Json::array());
      std::vector<std::string> names;
      for (const Json& item : items) {
        names.push_back(item.value("id", "") + "|" + item.value("title", item.value("name", "")));
      }
      std::sort(names.begin(), names.end());
      all[channel] = names;
    }
    // The video's subtitle is read from its folder: a video listed without it lost its files.
    all["subtitle"] = invoke(child, id, "knowledge:read-youtube-subtitle", "keptvideo01").value("ok", Json(nullptr));
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    std::map<std::string, std::string> notes;
    for (const char* title : {"kept note to delete", "kept note of the batch"}) {
      const Json added = invoke(child, id, "knowledge:ingest-entry", note(title));
      notes[title] = added.value("ok", Json::object()).value("entryId", "");
      ASSERT_FALSE(notes[title].empty()) << added;
    }
    const Json video = invoke(child, id, "knowledge:ingest-entry",
                              {{"kind", "youtube-video"},
                               {"source", {{"externalId", "keptvideo01"},
                                           {"sourceUrl", "https://www.youtube.com/watch?v=keptvideo01"}}},
                               {"content", {{"title", "kept video"}, {"transcript", "kept subtitle"}}}});
    const std::string video_id = video.value("ok", Json::object()).value("entryId", "");
    ASSERT_FALSE(video_id.empty()) << video;
    const Json source = invoke(child, id, "knowledge:ingest-document-source",
                               {{"kind", "tracked-folder"}, {"rootPath", kept_docs.string()}});
    const std::string source_id = source.value("ok", Json::object()).value("source", Json::object()).value("id", "");
    ASSERT_FALSE(source_id.empty()) << source;
    kept = shown(child, id);
    ASSERT_EQ(kept["knowledge:list"].size(), 2u) << kept;
    ASSERT_EQ(kept["knowledge:list-youtube"].size(), 1u) << kept;
    ASSERT_EQ(kept["knowledge:docs:list"].size(), 1u) << kept;

    struct Write {
      std::string channel;
      Json payload;
      std::optional<fs::path> chosen = std::nullopt;  // what the dialog answers
    };
    std::set<std::string> ran;
    for (const Write& write : {
             Write{"knowledge:ingest-entry", note("refused note")},
             Write{"knowledge:batch-ingest",
                   {{"entries", Json::array({note("refused batch one"), note("refused batch two")})}}},
             Write{"knowledge:ingest-media-assets",
                   {{"source", {{"appId", "manual"}}},
                    {"items", Json::array({Json{{"title", "refused picture"}, {"source", kTinyPng}}})}}},
             Write{"knowledge:ingest-document-source",
                   {{"kind", "tracked-folder"}, {"rootPath", refused_docs.string()}}},
             Write{"knowledge:delete", notes["kept note to delete"]},
             Write{"knowledge:delete-batch",
                   {{"items", Json::array({Json{{"id", notes["kept note of the batch"]}, {"kind", "redbook-note"}}})}}},
             Write{"knowledge:ingest-zhihu-answer",
                   {{"question", {{"title", "refused question"}}},
                    {"answer",
                     {{"id", "refused-answer"}, {"text", "refused answer"}, {"author", {{"name", "writer"}}}}}}},
             Write{"knowledge:ingest-zhihu-article",
                   {{"article", {{"id", "refused-article"}, {"title", "refused article"},
                                 {"text", "refused article text"}, {"author", {{"name", "writer"}}}}}}},
             Write{"knowledge:retry-youtube-subtitle", video_id},
             Write{"knowledge:delete-youtube", video_id},
             Write{"knowledge:docs:delete-source", source_id},
             Write{"knowledge:rebuild-catalog", {{"mode", "full"}, {"includeVisualIndex", true}}},
             Write{"knowledge:docs:add-files", Json::object(), picked / "picked.md"},
             Write{"knowledge:docs:add-folder", Json::object(), picked / "folder"},
             Write{"knowledge:docs:add-obsidian-vault", Json::object(), picked / "vault"},
             Write{"media:import-files", Json::object(), picked / "picture.png"},
         }) {
      ran.insert(write.channel);
      if (write.chosen) choose(*write.chosen);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        // Gone through: it is on the disk, and the restart below shows it.
        kept = shown(child, id);
        continue;
      }
      // The index's database says the full disk in its own words.
      EXPECT_TRUE(refused.find("No space left on device") != std::string::npos ||
                  refused.find("database or disk is full") != std::string::npos)
          << write.channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << write.channel << ": " << answer;
    }
    EXPECT_EQ(ran, kKnowledgeRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The channels that write what a model or a transcription service answered (played by
// small servers on 127.0.0.1): on a full disk each is refused with the system's error
// and what it would have written is nowhere, before or after a restart, or it goes
// through and is there after the restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryChangeFromAModelIsRefusedOrKept) {
  auto chunk = [](Json delta, Json finish) {
    return "data: " +
           Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
               .dump() +
           "\n\n";
  };
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    const Json body = Json::parse(request.body, nullptr, false);
    // A summary is asked with the video's subtitle in the prompt, a wander's topic with
    // the wander's skills.
    std::string text = request.body.find("kept subtitle") != std::string::npos ? "refused summary" : "refused answer";
    if (request.body.find("wander-synthesis") != std::string::npos) {
      text = Json{{"content_direction", "refused wander idea"},
                  {"thinking_process", {"母版选择：1", "细节灵感：2"}},
                  {"topic", {{"title", "通勤十分钟早餐"}, {"connections", {1, 3}}}},
                  {"direction_frame",
                   {{"target_reader", "通勤新手"}, {"core_tension", "时间少"}, {"angle", "亲历"},
                    {"material_entry", "早餐细节"}}}}
                 .dump();
    }
    if (!body.is_object() || !body.value("stream", false)) {
      response.set_content(
          Json{{"id", "c"}, {"object", "chat.completion"}, {"model", "stub-model"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", text}}},
                                             {"finish_reason", "stop"}}})}}
              .dump(),
          "application/json");
      return;
    }
    response.set_content(chunk(Json{{"role", "assistant"}, {"content", text}}, nullptr) +
                             chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                         "text/event-stream");
  });
  // The note's own transcription job may run before the row's: until the rows begin the
  // service answers a text of its own.
  std::atomic<bool> rows_begun = false;
  model.server().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(Json{{"text", rows_begun ? "refused transcript" : "kept transcript"}}.dump(),
                         "application/json");
  });
  model.start();
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / ".vantor");
  const Json settings{{"workspace_dir", (home.home() / "ws").string()},
                      {"api_endpoint", model.base_url() + "/v1"},
                      {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(state_file.parent_path() / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  // A clip of the user's, outside the small disk.
  const fs::path clip = home.root() / "clip.mp4";
  std::ofstream(clip, std::ios::binary) << std::string("\0\0\0\x18" "ftypisom", 12) + std::string(64, '\0');
  // Every file under the home that holds `text`, by its name.
  auto files_holding = [&](const std::string& text) {
    std::vector<std::string> found;
    const auto options = fs::directory_options::skip_permission_denied;
    for (const auto& entry : fs::recursive_directory_iterator(home.home(), options)) {
      if (entry.is_regular_file() && entry.path().filename() != "filler" &&
          read_all(entry.path()).find(text) != std::string::npos) {
        found.push_back(entry.path().filename().string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  std::string session;
  std::string note_id;
  int id = 0;
  {
    // A video saved with its subtitle but no summary yet, for the summaries to fill.
    testing::HeadlessChild child(home);
    const Json video = invoke(child, id, "knowledge:ingest-entry",
                              {{"kind", "youtube-video"},
                               {"source", {{"externalId", "keptvideo02"},
                                           {"sourceUrl", "https://www.youtube.com/watch?v=keptvideo02"}}},
                               {"content", {{"title", "kept video"}, {"transcript", "kept subtitle"}}}});
    ASSERT_TRUE(video.contains("ok")) << video;
    EXPECT_EQ(child.finish(30s), 0);
  }
  for (const auto& entry : fs::recursive_directory_iterator(home.home())) {
    const bool video_meta =
        entry.path().filename() == "meta.json" && entry.path().string().find("keptvideo02") != std::string::npos;
    if (!video_meta) continue;
    Json meta = Json::parse(read_all(entry.path()));
    meta["summary"] = "";
    std::ofstream(entry.path()) << meta.dump();
  }
  std::set<std::string> ran;
  std::vector<std::string> kept_texts;
  std::vector<std::string> refused_texts;
  std::optional<std::string> shown_messages;
  {
    testing::HeadlessChild child(home);
    session = invoke(child, id, "chat:create-session", "kept session")["ok"].value("id", "");
    ASSERT_FALSE(session.empty());
    // A note with a video and, since no service was set when it was saved, no transcript.
    const Json note = invoke(child, id, "knowledge:ingest-entry",
                             {{"kind", "text-note"}, {"source", {{"appId", "manual"}}},
                              {"content", {{"title", "kept clip note"}, {"text", "a clip"}}},
                              {"assets", {{"videoUrl", clip.string()}}}});
    note_id = note.value("ok", Json::object()).value("entryId", "");
    ASSERT_FALSE(note_id.empty()) << note;
    ASSERT_TRUE(invoke(child, id, "db:save-settings",
                       {{"transcription_endpoint", model.base_url() + "/v1"}, {"transcription_model", "whisper-1"}})
                    .contains("ok"));
    // The note's own job, started as it was saved, is let finish: its transcript saved
    // and the note's meta file saying so, after which it asks the service nothing more
    // (a slow run is still writing it when "kept transcript" shows). A job that read the
    // settings before the service was set ends failed for want of one, which no list
    // retries; the note is then transcribed as the user would ask for it.
    auto note_meta = [&] {
      for (const auto& entry : fs::recursive_directory_iterator(home.home())) {
        if (entry.path().filename() != "meta.json") continue;
        const Json meta = Json::parse(read_all(entry.path()), nullptr, false);
        if (meta.is_object() && meta.value("title", "") == "kept clip note") {
          return std::make_pair(meta, entry.path().parent_path());
        }
      }
      return std::make_pair(Json::object(), fs::path());
    };
    auto note_transcribed = [&] {
      const auto [meta, folder] = note_meta();
      return meta.value("transcriptionStatus", "") == "completed" &&
             read_all(folder / "transcript.md").find("kept transcript") != std::string::npos;
    };
    bool asked = false;
    for (auto deadline = std::chrono::steady_clock::now() + 180s;
         !note_transcribed() && std::chrono::steady_clock::now() < deadline;) {
      const Json meta = note_meta().first;
      if (!asked && meta.value("transcriptionStatus", "") == "failed" &&
          meta.value("transcriptionRetryable", true) == false) {
        asked = true;
        (void)invoke(child, id, "knowledge:transcribe", note_id);
      }
      (void)invoke(child, id, "knowledge:list", nullptr);
      std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(note_transcribed()) << "the note's own transcription never finished";
    rows_begun = true;
    struct Write {
      std::string channel;
      Json payload;
      std::string writes;  // a text only this change writes
    };
    for (const Write& write :
         {Write{"runtime:query", {{"sessionId", session}, {"message", "refused question"}}, "refused question"},
          Write{"knowledge:youtube-regenerate-summaries", nullptr, "refused summary"},
          Write{"knowledge:transcribe", note_id, "refused transcript"}}) {
      ran.insert(write.channel);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept_texts.push_back(write.writes);  // gone through: the restart below shows it
        continue;
      }
      // A chat keeps what the user sent when the turn fails, and what the model had
      // answered as an answer marked incomplete: the session is shown the same before and
      // after the restart.
      if (write.channel == "runtime:query") {
        shown_messages = invoke(child, id, "chat:get-messages", session).value("ok", Json::array()).dump();
      } else {
        refused_texts.push_back(write.writes);
      }
      EXPECT_TRUE(refused.find("No space left on device") != std::string::npos ||
                  refused.find("database or disk is full") != std::string::npos)
          << write.channel << " did not answer the full disk: " << answer;
      if (!shown_messages || write.channel != "runtime:query") {
        EXPECT_EQ(files_holding(write.writes), std::vector<std::string>{})
            << "after " << write.channel << ": " << answer;
      }
    }
    // A wander is answered by its event: its topic is in the history, or refused and
    // nowhere.
    ran.insert("wander:brainstorm");
    Json wander_items = Json::array();
    for (const char* item : {"a", "b", "c"}) {
      wander_items.push_back(Json{{"id", std::string("wander-") + item}, {"title", std::string("kept item ") + item},
                                  {"type", "note"}, {"content", "kept summary"}});
    }
    disk.fill();
    send_channel(child, id, "wander:brainstorm", {{"items", wander_items}});
    std::optional<Json> wandered;
    // An event read while the send waited for its answer is kept by the child.
    for (const Json& event : child.events()) {
      if (event.value("event", "") == "wander:result") wandered = event.value("payload", Json());
    }
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         !wandered && std::chrono::steady_clock::now() < deadline;) {
      auto message = child.read_message(500ms);
      if (message && message->value("event", "") == "wander:result") wandered = message->value("payload", Json());
    }
    ASSERT_TRUE(wandered) << "the wander never answered";
    const Json wander_error = wandered->value("error", Json());
    disk.row_job_ended("wander:brainstorm", wander_error.is_string() ? wander_error.get<std::string>() : "");
    if (wander_error.is_null()) {
      kept_texts.push_back("refused wander idea");
    } else {
      EXPECT_NE(wander_error.get<std::string>().find("No space left on device"), std::string::npos) << *wandered;
      refused_texts.push_back("refused wander idea");
      EXPECT_EQ(invoke(child, id, "wander:list-history", nullptr).dump().find("refused wander idea"), std::string::npos);
    }
    EXPECT_EQ(ran, kModelRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  // Whatever answered success is there; nothing refused came back.
  testing::HeadlessChild restarted(home);
  const std::string messages = invoke(restarted, id, "chat:get-messages", session).value("ok", Json::array()).dump();
  for (const std::string& text : kept_texts) EXPECT_NE(files_holding(text), std::vector<std::string>{}) << text;
  for (const std::string& text : refused_texts) {
    EXPECT_EQ(files_holding(text), std::vector<std::string>{}) << text;
    EXPECT_EQ(messages.find(text), std::string::npos) << text;
  }
  if (shown_messages) {
    EXPECT_EQ(messages, *shown_messages) << "the session of the refused query changed after the restart";
  } else {
    EXPECT_NE(messages.find("refused answer"), std::string::npos) << "the answered query is not in its session";
  }
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The Kestrix, advisor and member skill channels that write a project's exports, the
// profile documents, a task draft, a run or a skill package: on a full disk each is
// refused with the system's error and what the lists show is as it was, or it goes
// through and is there after a restart. The model is played by a small server.
TEST(DurableSavesHeadless, OnAFullDiskEveryKestrixAndAdvisorChangeIsRefusedOrKept) {
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
    const Json body = Json::parse(request.body, nullptr, false);
    // The profile's initialization asks for a writing-style skill and checks its form
    // before it writes anything: it gets one in that form, so its row reaches the disk.
    const bool style_skill = request.body.find("writing-style") != std::string::npos;
    const std::string text =
        style_skill ? "---\nname: writing-style\ndescription: refused style\n---\n\n# Writing Style\n\nrefused style\n"
                    : "refused answer";
    if (!body.is_object() || !body.value("stream", false)) {
      response.set_content(
          Json{{"id", "c"}, {"object", "chat.completion"}, {"model", "stub-model"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", text}}},
                                             {"finish_reason", "stop"}}})}}
              .dump(),
          "application/json");
      return;
    }
    auto chunk = [](Json delta, Json finish) {
      return "data: " +
             Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                  {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                 .dump() +
             "\n\n";
    };
    response.set_content(chunk(Json{{"role", "assistant"}, {"content", text}}, nullptr) +
                             chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                         "text/event-stream");
  });
  model.start();
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  // The avatar dialog, played by a stand-in zenity that prints a picture of the user's.
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  const fs::path picture = home.root() / "avatar.png";
  std::ofstream(picture, std::ios::binary)
      << decode_base64_padded_or_unpadded(std::string_view(kTinyPng).substr(std::string_view(kTinyPng).find(',') + 1))
             .value();
  testing::write_script(bin / "zenity", "echo '" + picture.string() + "'");
  testing::ScopedEnvironment environment;
  environment.set("DISPLAY", ":99");
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  environment.prepend_path(bin);
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  const Json settings{{"workspace_dir", workspace.string()},
                      {"api_endpoint", model.base_url() + "/v1"},
                      {"model_name", "stub-model"},
                      {"ai_model_defaults_initialized_at", "1"}};
  // A finished Kestrix project, for the exports and the team run.
  runtime_records::KestrixStateRecord kestrix;
  runtime_records::KestrixProjectRecord project;
  project.id = "project-kept";
  project.goal = "kept goal";
  project.status = "done";
  project.updated_at = "1";
  kestrix.projects.push_back(std::move(project));
  // A video of the advisor's whose subtitle failed, for the retry and the download.
  const Json videos = Json::array({Json{{"id", "video-kept"}, {"advisorId", "advisor-kept"}, {"title", "kept video"},
                                        {"publishedAt", "1"}, {"status", "failed"}, {"retryCount", 0},
                                        {"videoUrl", "https://www.youtube.com/watch?v=keptvideo03"},
                                        {"createdAt", "1"}, {"updatedAt", "1"}}});
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"kestrixState", write_record_value(kestrix)},
                                    {"advisorVideos", videos},
                                    {"settings", settings}}
                                   .dump();
  std::ofstream(state_file.parent_path() / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  fs::create_directories(workspace / "advisors" / "advisor-kept" / "knowledge");
  std::ofstream(workspace / "advisors" / "advisor-kept" / "config.json")
      << Json{{"id", "advisor-kept"}, {"name", "kept advisor"}, {"personality", "calm"}, {"createdAt", "1"},
              {"updatedAt", "1"}}
             .dump();
  std::ofstream(workspace / "advisors" / "advisor-kept" / "knowledge" / "notes.md")
      << "# Notes\n\nA kept heuristic: open with the reader's question.\n";
  const Json advisor{{"advisorId", "advisor-kept"}};
  std::vector<std::pair<std::string, Json>> lists = {
      {"kestrix:list-projects", nullptr},
      {"kestrix:runner-status", nullptr},
      {"kestrix:runner-list-scheduled", nullptr},
      {"kestrix:runner-list-long-cycle", nullptr},
      {"kestrix:runner-list-job-definitions", nullptr},
      {"kestrix:task-list", nullptr},
      {"kestrix:profile:get-bundle", nullptr},
      {"review:dockets:list", nullptr},
      {"tasks:list", nullptr},
      {"team-runtime:list-sessions", nullptr},
      {"advisors:list", nullptr},
      {"advisors:get-videos", advisor},
      {"advisors:inspect-member-skill", advisor}};
  // What the runner's own passes change as they run or retry is left out: those are
  // its records of a run, not what a channel changed.
  const std::set<std::string> run_fields = {"latestExecution", "lastError",   "lastResult", "lastRunAt",
                                            "lastHeartbeatAt", "lastEnqueuedAt", "updatedAt", "status",
                                            "completedRounds", "nextRunAt",   "nextDueAt"};
  std::function<void(Json&)> without_run_fields = [&](Json& value) {
    if (value.is_object()) {
      for (const std::string& field : run_fields) value.erase(field);
      for (auto& [key, inner] : value.items()) without_run_fields(inner);
    } else if (value.is_array()) {
      for (Json& inner : value) without_run_fields(inner);
      std::sort(value.begin(), value.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    }
  };
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    for (const auto& [channel, payload] : lists) {
      Json value = invoke(child, id, channel, payload).value("ok", Json(nullptr));
      if (channel.starts_with("kestrix:runner-list") || channel == "kestrix:task-list") without_run_fields(value);
      if (channel == "kestrix:runner-status" && value.is_object()) {
        value = Json{{"enabled", value.value("enabled", Json(nullptr))}};
      } else if (channel == "kestrix:profile:get-bundle" && value.is_object()) {
        value = Json{{"files", value.value("files", Json(nullptr))},
                     {"styleProfile", value.value("styleProfile", Json(nullptr))},
                     {"onboardingState", value.value("onboardingState", Json(nullptr))}};
      }
      all[channel] = value;
    }
    // The avatars copied in: none is shown by a list.
    std::vector<std::string> avatars;
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(workspace, missing)) {
      if (entry.path().string().find("avatar") != std::string::npos && entry.is_regular_file()) {
        avatars.push_back(entry.path().filename().string() + "|" + std::to_string(entry.file_size()));
      }
    }
    std::sort(avatars.begin(), avatars.end());
    all["avatars"] = avatars;
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "kestrix:runner-start", Json::object()).contains("ok"));
    const Json task = invoke(child, id, "kestrix:runner-add-scheduled",
                             {{"name", "kept task"}, {"prompt", "write"}, {"mode", "daily"}, {"time", "09:00"}});
    const std::string task_id = task.value("ok", Json::object()).value("task", Json::object()).value("id", "");
    ASSERT_FALSE(task_id.empty()) << task;
    const Json cycle = invoke(child, id, "kestrix:runner-add-long-cycle",
                              {{"name", "kept cycle"}, {"objective", "grow"}, {"stepPrompt", "write"},
                               {"mode", "daily"}, {"time", "09:00"}});
    const std::string cycle_id = cycle.value("ok", Json::object()).value("task", Json::object()).value("id", "");
    ASSERT_FALSE(cycle_id.empty()) << cycle;
    // A one-time run far ahead: its token does not move. One draft waits to be
    // confirmed; the other intent is created on the full disk.
    auto intent = [](const std::string& name) {
      return Json{{"name", name}, {"prompt", name}, {"mode", "once"}, {"runAt", "4102444800000"}};
    };
    const Json kept_token =
        invoke(child, id, "kestrix:task-preview", {{"intent", intent("kept draft")}}).value("ok", Json::object());
    const Json draft = invoke(child, id, "kestrix:task-create",
                              {{"intent", intent("kept draft")}, {"previewToken", kept_token["previewToken"]}});
    const std::string draft_id = draft.value("ok", Json::object()).value("draftId", "");
    ASSERT_FALSE(draft_id.empty()) << draft;
    const Json refused_token =
        invoke(child, id, "kestrix:task-preview", {{"intent", intent("refused draft")}}).value("ok", Json::object());
    // A member skill published, and a second one left as a candidate. The advisors are
    // read from their folders when first listed.
    ASSERT_EQ(invoke(child, id, "advisors:list", nullptr).value("ok", Json::array()).size(), 1u);
    for (int round = 0; round < 2; ++round) {
      const Json published = invoke(child, id, "members:enqueue-distillation", advisor);
      ASSERT_TRUE(published.value("ok", Json::object()).value("success", false)) << published;
    }
    const Json versions = invoke(child, id, "advisors:inspect-member-skill", advisor).value("ok", Json::object());
    std::string first_version;
    for (const Json& version : versions.value("versions", Json::array())) {
      if (first_version.empty()) first_version = version.value("version", "");
    }
    ASSERT_FALSE(first_version.empty()) << versions;
    kept = shown(child, id);

    struct Write {
      std::string channel;
      Json payload;
      // A refusal that records itself on the advisor or video it concerns, which that
      // list then shows (after the restart too), with its own reason where it has one.
      std::string records_failure_in = "";
      std::string reason = "";
    };
    std::set<std::string> ran;
    for (const Write& write : {
             Write{"kestrix:task-create", {{"intent", intent("refused draft")},
                                           {"previewToken", refused_token.value("previewToken", "")}}},
             Write{"kestrix:task-confirm", {{"draftId", draft_id}, {"confirm", true}}},
             Write{"kestrix:orchestration-create-run",
                   {{"goal", "refused orchestration"}, {"userConfirmedTeamPlan", true}, {"projectId", "project-kept"}}},
             Write{"kestrix:media-plan-export", {{"projectId", "project-kept"}}},
             Write{"kestrix:media-plan-render", {{"projectId", "project-kept"}}},
             Write{"kestrix:xhs-package-export", {{"projectId", "project-kept"}}},
             Write{"kestrix:publish-package-export", {{"projectId", "project-kept"}}},
             Write{"kestrix:review-report-export", {{"projectId", "project-kept"}}},
             Write{"kestrix:profile:start-style-definition", {{"source", "manual"}}},
             Write{"kestrix:profile:onboarding-turn", {{"input", "refused onboarding answer"}}},
             Write{"kestrix:profile:complete-style-definition",
                   {{"soulMarkdown", "# Soul\n\nrefused soul\n"},
                    {"userMarkdown", "# User\n\nrefused user\n"},
                    {"creatorProfileMarkdown", "# Creator\n\nrefused creator\n"},
                    {"writingStyleSkillMarkdown",
                     "---\nname: writing-style\ndescription: refused style\n---\n\n# Writing Style\n\nrefused style\n"}}},
             Write{"kestrix:profile:complete-initialization", {{"answers", Json::object()}}},
             Write{"kestrix:runner-run-now", Json::object()},
             Write{"kestrix:runner-run-scheduled-now", {{"taskId", task_id}}},
             Write{"kestrix:runner-run-long-cycle-now", {{"taskId", cycle_id}}},
             Write{"kestrix:runner-stop", Json::object()},
             Write{"advisors:retry-failed", advisor},
             Write{"advisors:select-avatar", Json::object()},
             Write{"members:rollback-skill-version", {{"advisorId", "advisor-kept"}, {"version", first_version}}},
             Write{"advisors:promote-member-skill-candidate", advisor},
             Write{"members:enqueue-distillation", advisor, "advisors:list"},
             Write{"advisors:discard-member-skill-candidate", advisor},
         }) {
      ran.insert(write.channel);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        // Gone through: it is on the disk, and the restart below shows it.
        kept = shown(child, id);
        continue;
      }
      if (write.reason.empty()) {
        EXPECT_TRUE(refused.find("No space left on device") != std::string::npos ||
                    refused.find("database or disk is full") != std::string::npos)
            << write.channel << " did not answer the full disk: " << answer;
      } else {
        EXPECT_EQ(refused, write.reason) << write.channel;
      }
      Json now = shown(child, id);
      if (!write.records_failure_in.empty()) kept[write.records_failure_in] = now[write.records_failure_in];
      EXPECT_EQ(changed_lists(now, kept), "") << "after " << write.channel << ": " << answer;
    }
    EXPECT_EQ(ran, kKestrixAdvisorRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The command line runtime's channels that keep an environment, an execution, an
// escalation's answer or a tool's record: on a full disk each is refused with the
// system's error and the records are as they were, or it goes through and they are
// there after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryCommandLineChangeIsRefusedOrKept) {
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(workspace / "notes.txt") << "kept notes\n";
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  // The executions by id, as the page polls them, and the environments with the tools
  // installed in them.
  std::vector<std::string> executions;
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    for (const std::string& execution : executions) {
      const Json value = invoke(child, id, "cli-runtime:get-execution", {{"executionId", execution}}).value("ok", Json());
      const Json run = value.is_object() ? value.value("execution", Json::object()) : Json::object();
      const Json escalation = value.is_object() ? value.value("escalation", Json::object()) : Json::object();
      all[execution] = value.is_object() && run.is_object()
                           ? Json{{"status", run.value("status", Json())},
                                  {"exitCode", run.value("exitCode", Json())},
                                  {"verificationStatus", run.value("verificationStatus", Json())},
                                  {"escalationStatus", escalation.is_object() ? escalation.value("status", Json()) : Json()}}
                           : Json();
    }
    std::vector<std::string> environments;
    for (const Json& environment : invoke(child, id, "cli-runtime:list-environments", nullptr).value("ok", Json::array())) {
      environments.push_back(environment.value("id", "") + "|" + environment.value("installedToolIds", Json::array()).dump());
    }
    std::sort(environments.begin(), environments.end());
    all["environments"] = environments;
    return all;
  };
  auto execution_of = [](const Json& answer) {
    const Json ok = answer.value("ok", Json::object());
    return ok.is_object() ? ok.value("id", ok.value("execution", Json::object()).value("id", "")) : std::string();
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    // Two copies out of the workspace, each waiting for the user's word, a run still
    // going and one finished.
    std::vector<std::string> escalations;
    for (const char* copy : {"approved-copy", "denied-copy"}) {
      const Json waiting = invoke(child, id, "cli-runtime:execute",
                                  {{"argv", {"cp", (workspace / "notes.txt").string(), (home.root() / copy).string()}},
                                   {"cwd", workspace.string()}});
      executions.push_back(execution_of(waiting));
      escalations.push_back(
          waiting.value("ok", Json::object()).value("metadata", Json::object()).value("escalationId", ""));
      ASSERT_FALSE(escalations.back().empty()) << waiting;
    }
    const Json running = invoke(child, id, "cli-runtime:execute",
                                {{"argv", {"sleep", "60"}}, {"cwd", workspace.string()}, {"usePty", true}});
    executions.push_back(execution_of(running));
    const Json finished =
        invoke(child, id, "cli-runtime:execute", {{"argv", {"sh", "-c", "echo kept run"}}, {"cwd", workspace.string()}});
    executions.push_back(execution_of(finished));
    // A third copy waiting for the user's word, for the cancel: one not yet started is
    // cancelled in the store alone, whatever the earlier rows did to the runs.
    const std::string to_cancel = execution_of(
        invoke(child, id, "cli-runtime:execute",
               {{"argv", {"cp", (workspace / "notes.txt").string(), (home.root() / "cancelled-copy").string()}},
                {"cwd", workspace.string()}}));
    ASSERT_FALSE(to_cancel.empty());
    for (const std::string& execution : executions) ASSERT_FALSE(execution.empty());
    kept = shown(child, id);

    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"cli-runtime:create-environment", {{"scope", "task-ephemeral"}, {"taskId", "refused-task"}}},
             {"cli-runtime:execute", {{"argv", {"sh", "-c", "echo refused run"}}, {"cwd", workspace.string()}}},
             {"cli-runtime:verify", {{"executionId", executions[3]}, {"rules", Json::array()}}},
             {"cli-runtime:inspect", {{"command", "sh"}}},
             {"cli-runtime:diagnose", {{"command", "sh"}}},
             {"cli-runtime:install", {{"installMethod", "npm"}, {"spec", "refused-tool"}}},
             {"cli-runtime:approve-escalation", {{"escalationId", escalations[0]}, {"scope", "once"}}},
             {"cli-runtime:deny-escalation", {{"escalationId", escalations[1]}}},
             {"cli-runtime:cancel-execution", {{"executionId", to_cancel}}},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        if (channel == "cli-runtime:execute" || channel == "cli-runtime:install") executions.push_back(execution_of(answer));
        kept = shown(child, id);
        continue;
      }
      EXPECT_NE(refused.find("No space left on device"), std::string::npos)
          << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    EXPECT_EQ(ran, kCommandLineRows);
    // Each row changes what is stored, so each is refused by the full disk or has written
    // its change before it answered (an answer made before saving leaves nothing a crash
    // would not take back).
    for (const std::string& channel : ran) EXPECT_TRUE(disk.row_reached(channel)) << channel;
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The video workbench's channels, which keep a project file each, and the media job
// channels, which keep the job store and the prepared copies: on a full disk each is
// refused with the system's error and the projects and jobs are as they were, or it
// goes through and is there after a restart. The image service is played by a small
// server that holds the pictures whose prompt begins with "held" until the test ends.
TEST(DurableSavesHeadless, OnAFullDiskEveryVideoWorkbenchAndMediaJobChangeIsRefusedOrKept) {
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool released = false;
  const std::string png_base64 = std::string(kTinyPng).substr(std::string_view(kTinyPng).find(',') + 1);
  testing::StubServer images;
  images.server().Post("/v1/images/generations", [&](const httplib::Request& request, httplib::Response& response) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("prompt", "").starts_with("held")) {
      std::unique_lock lock(gate_mutex);
      gate_changed.wait_for(lock, 300s, [&] { return released; });
    }
    response.set_content(R"({"data":[{"b64_json":")" + png_base64 + "\"}]}", "application/json");
  });
  images.start();
  auto release = [&] {
    std::lock_guard lock(gate_mutex);
    released = true;
    gate_changed.notify_all();
  };
  std::unique_ptr<void, std::function<void(void*)>> release_on_exit(&released, [&](void*) { release(); });
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  // The user's clip, outside the small disk.
  const fs::path clip = home.root() / "clip.mp4";
  {
    platform::process::ProcessOptions options;
    options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "testsrc=d=1", clip.string()};
    options.timeout = 60s;
    auto made = platform::process::run_process(options);
    ASSERT_TRUE(made && made->status.success()) << "could not make the clip";
  }
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
                                     {{"workspace_dir", workspace.string()},
                                      {"image_endpoint", images.base_url() + "/v1"},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();
  const fs::path projects = home.config() / "Vantor" / "video-editor-v2" / "projects";
  // Every project as its file holds it, with the files imported into it, and every job
  // by its attempts and whether it was cancelled: what the runtime does with a job
  // after it is queued is the runtime's, not the channel's.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(projects, missing)) {
      if (entry.path().filename() == "project.json") {
        Json project = Json::parse(read_all(entry.path()), nullptr, false);
        if (project.is_object()) project.erase("updatedAt");
        all[entry.path().parent_path().filename().string()] = project;
      } else if (entry.is_regular_file() && entry.path().parent_path().filename() == "assets") {
        all["assets"].push_back(entry.path().filename().string() + "|" + std::to_string(entry.file_size()));
      }
    }
    std::vector<std::string> jobs;
    const Json listed = invoke(child, id, "generation:list-jobs", nullptr).value("ok", Json::object());
    for (const Json& job : listed.is_array() ? listed : listed.value("jobs", listed.value("items", Json::array()))) {
      jobs.push_back(job.value("jobId", "") + "|" + job.value("attempt", Json::object()).value("attemptNo", Json()).dump() +
                     "|" + (job.value("cancelReason", Json()).is_null() ? "" : "cancelled"));
    }
    std::sort(jobs.begin(), jobs.end());
    all["jobs"] = jobs;
    std::vector<std::string> prepared;
    for (const auto& entry : fs::recursive_directory_iterator(home.home(), missing)) {
      if (entry.path().filename().string().starts_with("video-retalk-source-")) {
        prepared.push_back(entry.path().filename().string() + "|" + std::to_string(entry.file_size()));
      }
    }
    std::sort(prepared.begin(), prepared.end());
    all["prepared"] = prepared;
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    // A project with two clips and a subtitle of two lines, and an automatic edit made
    // from them, still to apply.
    const std::string project =
        invoke(child, id, "videoEditorV2:create-project", {{"title", "kept project"}})["ok"]["project"].value("id", "");
    ASSERT_FALSE(project.empty());
    fs::path project_file;
    for (const auto& entry : fs::recursive_directory_iterator(projects)) {
      if (entry.path().filename() == "project.json") project_file = entry.path();
    }
    Json stored = Json::parse(read_all(project_file));
    auto clip_of = [](const std::string& clip_id, int start, int end) {
      return Json{{"id", clip_id}, {"assetId", "asset-1"}, {"disabled", false}, {"playbackRate", 1},
                  {"sourceStartMs", 0}, {"sourceEndMs", end - start}, {"timelineStartMs", start},
                  {"timelineEndMs", end}, {"transcriptSegmentIds", Json::array()}};
    };
    stored["timeline"]["tracks"][0]["clips"] = Json::array({clip_of("clip-1", 0, 2000), clip_of("clip-2", 2000, 4000)});
    std::ofstream(project_file) << stored.dump();
    const Json subtitled = invoke(child, id, "videoEditorV2:import-srt",
                                  {{"projectId", project},
                                   {"srtContent", "1\n00:00:00,000 --> 00:00:01,500\nkept line one\n\n"
                                                  "2\n00:00:01,500 --> 00:00:03,000\nkept line two\n"}});
    const Json segments =
        subtitled["ok"]["project"].value("transcriptTracks", Json::array()).at(0).value("segments", Json::array());
    ASSERT_EQ(segments.size(), 2u) << subtitled;
    const std::string segment = segments[0].value("id", "");
    const Json planned = invoke(child, id, "videoEditorV2:generate-auto-edit", {{"projectId", project}});
    const Json runs = planned["ok"]["project"].value("autoEditRuns", Json::array());
    ASSERT_FALSE(runs.empty()) << planned;
    const std::string run = runs[0].value("id", "");
    // A finished job to delete, one cancelled to retry and one still at the service to
    // cancel.
    auto submit = [&](const std::string& prompt) {
      const Json submitted = invoke(child, id, "generation:submit-image", {{"prompt", prompt}});
      return submitted.value("ok", Json::object()).value("jobId", "");
    };
    const std::string finished = submit("kept picture");
    ASSERT_FALSE(finished.empty());
    ASSERT_TRUE(invoke(child, id, "generation:await-job", {{"jobId", finished}, {"timeoutMs", 60000}}).contains("ok"));
    const std::string cancelled = submit("held picture to retry");
    ASSERT_TRUE(invoke(child, id, "generation:cancel-job", {{"jobId", cancelled}}).contains("ok"));
    const std::string held = submit("held picture to cancel");
    ASSERT_FALSE(cancelled.empty() || held.empty());
    kept = shown(child, id);

    struct Write {
      std::string channel;
      Json payload;
    };
    std::set<std::string> ran;
    for (const Write& write : {
             Write{"videoEditorV2:create-project", {{"title", "refused project"}}},
             Write{"videoEditorV2:get-or-create-for-manuscript", {{"manuscriptPath", "refused.md"}}},
             Write{"videoEditorV2:import-assets", {{"projectId", project}, {"sourcePaths", {clip.string()}}}},
             Write{"videoEditorV2:import-srt",
                   {{"projectId", project}, {"srtContent", "1\n00:00:00,000 --> 00:00:01,000\nrefused line\n"}}},
             Write{"videoEditorV2:update-srt-segment", {{"projectId", project}, {"segmentId", segment}, {"text", "refused"}}},
             Write{"videoEditorV2:split-srt-segment", {{"projectId", project}, {"segmentId", segment}, {"splitOffsetMs", 500}}},
             Write{"videoEditorV2:merge-srt-segments", {{"projectId", project}, {"segmentId", segment}}},
             Write{"videoEditorV2:trim-timeline-clip", {{"projectId", project}, {"clipId", "clip-1"}, {"sourceStartMs", 100}}},
             Write{"videoEditorV2:split-timeline-clip", {{"projectId", project}, {"clipId", "clip-1"}, {"splitMs", 1000}}},
             Write{"videoEditorV2:reorder-timeline-clip", {{"projectId", project}, {"clipId", "clip-2"}, {"targetIndex", 0}}},
             Write{"videoEditorV2:set-timeline-clip-disabled",
                   {{"projectId", project}, {"clipId", "clip-1"}, {"disabled", true}}},
             Write{"videoEditorV2:undo-timeline", {{"projectId", project}}},
             Write{"videoEditorV2:generate-auto-edit", {{"projectId", project}, {"goal", "refused goal"}}},
             Write{"videoEditorV2:apply-auto-edit", {{"projectId", project}, {"runId", run}}},
             Write{"generation:submit-image", {{"prompt", "refused picture"}}},
             Write{"generation:cancel-job", {{"jobId", held}}},
             Write{"generation:retry-job", {{"jobId", cancelled}}},
             Write{"generation:delete-job", {{"jobId", finished}}},
             Write{"generation:prepare-video-retalk-source", {{"path", clip.string()}}},
         }) {
      ran.insert(write.channel);
      disk.fill();
      const Json answer = invoke(child, id, write.channel, write.payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(refused.find("No space left on device") != std::string::npos ||
                  refused.find("database or disk is full") != std::string::npos)
          << write.channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << write.channel << ": " << answer;
    }
    EXPECT_EQ(ran, kVideoAndMediaJobRows);
    disk.free_space();
    release();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// Channels of the areas that choose theirs in comparisons: the subjects and their
// categories, the skills, the MCP servers, the tool hooks and a memory's archive. On a
// full disk each is refused with the system's error and the lists show what they
// showed, or it goes through and is there after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryChangeOfTheComparingAreasIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  const std::vector<std::pair<std::string, Json>> lists = {
      {"subjects:list", nullptr}, {"subjects:categories:list", nullptr}, {"mcp:list", nullptr},
      {"tools:hooks:list", nullptr}, {"memory:list", nullptr},        {"memory:archived", nullptr},
      {"archives:samples:list", nullptr}};
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    for (const auto& [channel, payload] : lists) {
      Json value = invoke(child, id, channel, payload).value("ok", Json(nullptr));
      if (channel == "mcp:list" && value.is_object()) {
        Json names = Json::array();
        for (const Json& server : value.value("servers", Json::array())) {
          names.push_back(server.value("name", "") + "|" + server.value("command", "") + "|" +
                          (server.value("enabled", false) ? "on" : "off") + "|" +
                          server.value("oauth", Json()).dump());
        }
        value = names;
      }
      all[channel] = value;
    }
    // A skill by its name, whether it is on and the text of its file.
    std::vector<std::string> skills;
    for (const Json& skill : invoke(child, id, "skills:list", nullptr).value("ok", Json::array())) {
      skills.push_back(skill.value("name", "") + "|" + skill.value("disabled", Json(false)).dump() + "|" +
                       skill.value("body", ""));
    }
    std::sort(skills.begin(), skills.end());
    all["skills:list"] = skills;
    return all;
  };
  auto answered = [](const Json& answer, std::initializer_list<const char*> path) {
    Json at = answer.value("ok", Json::object());
    for (const char* key : path) at = at.is_object() ? at.value(key, Json()) : Json();
    return at.is_string() ? at.get<std::string>() : std::string();
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    const std::string category =
        answered(invoke(child, id, "subjects:categories:create", {{"name", "kept category"}}), {"category", "id"});
    const std::string other_category =
        answered(invoke(child, id, "subjects:categories:create", {{"name", "kept category 2"}}), {"category", "id"});
    const std::string subject = answered(invoke(child, id, "subjects:create", {{"name", "kept subject"}}), {"subject", "id"});
    const std::string other_subject =
        answered(invoke(child, id, "subjects:create", {{"name", "kept subject 2"}}), {"subject", "id"});
    const std::string skill = answered(invoke(child, id, "skills:create", {{"name", "kept-skill"}}), {"location"});
    ASSERT_TRUE(invoke(child, id, "skills:create", {{"name", "off-skill"}}).contains("ok"));
    ASSERT_TRUE(invoke(child, id, "skills:disable", {{"name", "off-skill"}}).contains("ok"));
    ASSERT_TRUE(invoke(child, id, "mcp:add", {{"name", "kept-server"}, {"command", "cat"}}).contains("ok"));
    ASSERT_TRUE(invoke(child, id, "mcp:add", {{"name", "off-server"}, {"command", "cat"}}).contains("ok"));
    ASSERT_TRUE(invoke(child, id, "mcp:disable", {{"serverId", "mcp-off-server"}}).contains("ok"));
    const std::string hook = answered(invoke(child, id, "tools:hooks:register", {{"event", "tool"}, {"type", "log"}}), {"hookId"});
    const std::string memory = answered(invoke(child, id, "memory:add", {{"content", "kept memory"}}), {"id"});
    const std::string profile = answered(invoke(child, id, "archives:create", {{"name", "kept profile"}}), {"id"});
    std::vector<std::string> samples;
    for (const char* title : {"kept sample", "kept sample 2"}) {
      samples.push_back(answered(
          invoke(child, id, "archives:samples:create", {{"profileId", profile}, {"title", title}, {"content", title}}),
          {"id"}));
    }
    for (const std::string& made : {category, other_category, subject, other_subject, skill, hook, memory, profile,
                                    samples[0], samples[1]}) {
      ASSERT_FALSE(made.empty());
    }
    kept = shown(child, id);

    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"subjects:create", {{"name", "refused subject"}}},
             {"subjects:update", {{"id", subject}, {"name", "refused name"}}},
             {"subjects:delete", {{"id", other_subject}}},
             {"subjects:categories:update", {{"id", category}, {"name", "refused category"}}},
             {"subjects:categories:delete", {{"id", other_category}}},
             {"skills:create", {{"name", "refused-skill"}}},
             {"skills:disable", {{"name", "kept-skill"}}},
             {"skills:enable", {{"name", "off-skill"}}},
             {"skills:save", {{"location", skill}, {"content", "refused skill text"}}},
             {"skills:uninstall", {{"name", "off-skill"}}},
             {"mcp:save", {{"servers", Json::array({Json{{"name", "kept-server"}, {"command", "refused"}}})}}},
             {"mcp:enable", {{"serverId", "mcp-off-server"}}},
             {"mcp:set-roots", {{"serverId", "mcp-kept-server"}, {"folders", {""}}}},
             {"mcp:delete", {{"serverId", "mcp-kept-server"}}},
             {"tools:hooks:remove", {{"hookId", hook}}},
             {"memory:archive", {{"id", memory}, {"reason", "refused"}}},
             {"memory:rebuild-index", nullptr},
             {"archives:samples:create", {{"profileId", profile}, {"title", "refused sample"}, {"content", "refused"}}},
             {"archives:samples:update", {{"id", samples[0]}, {"title", "refused title"}}},
             {"archives:samples:delete", samples[1]},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(refused.find("No space left on device") != std::string::npos ||
                  refused.find("database or disk is full") != std::string::npos)
          << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    EXPECT_EQ(ran, kComparingAreaRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The manuscripts' file tree and layout, the video package's scene, markers, tracks,
// script and brief, and a post's platform text: on a full disk each is refused with the
// system's error and every file of the manuscripts folder is as it was, or it goes
// through and the folder is so after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryManuscriptTreeAndPackageChangeIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path manuscripts = workspace / "manuscripts";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(manuscripts / "folder");
  for (const char* name : {"to-rename.md", "to-move.md", "to-delete.md", "to-upgrade.md"}) {
    std::ofstream(manuscripts / name) << "# Kept\n\nkept text of " << name << "\n";
  }
  // A draft of two headings and a picture, for the short video made beside it.
  fs::create_directories(manuscripts / "pics");
  std::ofstream(manuscripts / "pics" / "kept.png", std::ios::binary)
      << decode_base64_padded_or_unpadded(std::string_view(kTinyPng).substr(std::string_view(kTinyPng).find(',') + 1))
             .value();
  std::ofstream(manuscripts / "to-video.md")
      << "# Kept opening\n\nA kept sentence. Another one.\n\n## Kept middle\n\n![kept](pics/kept.png)\n\nThe end.\n";
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  // Every file below the manuscripts folder with its text, and every folder.
  auto shown = [&](testing::HeadlessChild&, int&) {
    Json all = Json::object();
    for (const auto& entry : fs::recursive_directory_iterator(manuscripts)) {
      const std::string name = entry.path().lexically_relative(manuscripts).generic_string();
      all[name] = entry.is_regular_file() ? Json(read_all(entry.path())) : Json("folder");
    }
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "Clip"}})
                    .contains("ok"));
    ASSERT_TRUE(invoke(child, id, "manuscripts:create-file", {{"name", "post"}, {"kind", "post"}, {"title", "Post"}})
                    .contains("ok"));
    // Two markers of the video's editor project, one to change and one to delete.
    std::vector<std::string> markers;
    for (const char* label : {"kept marker", "kept marker 2"}) {
      const Json added =
          invoke(child, id, "manuscripts:add-editor-project-marker", {{"filePath", "clip"}, {"frame", 10}, {"label", label}});
      for (const Json& marker :
           added.value("ok", Json::object()).value("state", Json::object()).value("editorProject", Json::object())
               .value("markers", Json::array())) {
        if (marker.value("label", "") == label) markers.push_back(marker.value("id", ""));
      }
    }
    ASSERT_EQ(markers.size(), 2u);
    kept = shown(child, id);
    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"manuscripts:create-file", {{"name", "refused package"}, {"kind", "article"}}},
             {"manuscripts:create-folder", {{"name", "refused folder"}}},
             {"manuscripts:rename", {{"oldPath", "to-rename.md"}, {"newName", "renamed.md"}}},
             {"manuscripts:move", {{"sourcePath", "to-move.md"}, {"targetDir", "folder"}}},
             {"manuscripts:delete", "to-delete.md"},
             {"manuscripts:upgrade-to-package", {{"sourcePath", "to-upgrade.md"}, {"targetKind", "article"}}},
             {"manuscripts:save-layout", {{"refused", "layout"}}},
             {"manuscripts:save-remotion-scene",
              {{"filePath", "clip"},
               {"scene", {{"scenes", Json::array({Json{{"id", "scene-1"}, {"startFrame", 0}, {"durationInFrames", 77}}})}}}}},
             {"manuscripts:update-package-scene-ui", {{"filePath", "clip"}, {"sceneUi", {{"refused", true}}}}},
             {"manuscripts:add-editor-project-marker", {{"filePath", "clip"}, {"frame", 30}, {"label", "refused marker"}}},
             {"manuscripts:update-editor-project-marker",
              {{"filePath", "clip"}, {"markerId", markers[0]}, {"label", "refused label"}}},
             {"manuscripts:delete-editor-project-marker", {{"filePath", "clip"}, {"markerId", markers[1]}}},
             {"manuscripts:add-package-track", {{"filePath", "clip"}, {"kind", "video"}}},
             {"manuscripts:update-package-script", {{"filePath", "clip"}, {"content", "refused script"}}},
             {"manuscripts:save-video-project-brief", {{"filePath", "clip"}, {"content", "refused brief"}}},
             {"manuscripts:save-post-variant", {{"filePath", "post"}, {"platform", "xhs"}, {"content", "refused variant"}}},
             {"manuscripts:make-short-video", {{"filePath", "to-video.md"}}},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_NE(refused.find("No space left on device"), std::string::npos)
          << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    EXPECT_EQ(ran, kManuscriptTreeRows);
    EXPECT_TRUE(disk.row_reached("manuscripts:make-short-video"));
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The video package's timeline tracks and clips, its editor project with its undo and
// redo, its script's confirmation and a post's bindings: on a full disk each is refused
// with the system's error and every file of the manuscripts folder is as it was, or it
// goes through and the folder is so after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryTimelineAndEditorProjectChangeIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path manuscripts = workspace / "manuscripts";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(manuscripts);
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  auto shown = [&](testing::HeadlessChild&, int&) {
    Json all = Json::object();
    for (const auto& entry : fs::recursive_directory_iterator(manuscripts)) {
      const std::string name = entry.path().lexically_relative(manuscripts).generic_string();
      all[name] = entry.is_regular_file() ? Json(read_all(entry.path())) : Json("folder");
    }
    return all;
  };
  auto ok = [](const Json& answer) {
    EXPECT_TRUE(answer.contains("ok") && refusal_of(answer).empty()) << answer;
    return answer.value("ok", Json::object());
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    ok(invoke(child, id, "manuscripts:create-file", {{"name", "clip"}, {"kind", "video"}, {"title", "Clip"}}));
    ok(invoke(child, id, "manuscripts:create-file", {{"name", "post"}, {"kind", "post"}, {"title", "Post"}}));
    // A second video track to move and to delete, three texts on the timeline, two
    // items in the editor project, an undo and a redo step, and a script to confirm.
    ok(invoke(child, id, "manuscripts:add-package-track", {{"filePath", "clip"}, {"kind", "video"}}));
    std::vector<std::string> clips;
    for (const char* text : {"kept text", "kept text 2", "kept text 3"}) {
      clips.push_back(ok(invoke(child, id, "manuscripts:insert-package-text-at-playhead",
                                {{"filePath", "clip"}, {"text", text}}))
                          .value("insertedClipId", ""));
      ASSERT_FALSE(clips.back().empty());
    }
    Json project =
        ok(invoke(child, id, "manuscripts:get-editor-project", {{"filePath", "clip"}})).value("project", Json());
    ASSERT_TRUE(project.is_object() && project.contains("items")) << project;
    project["items"] =
        Json::array({Json{{"id", "item-kept"}, {"type", "text"}, {"fromMs", 0}, {"durationMs", 1000}},
                     Json{{"id", "item-kept-2"}, {"type", "text"}, {"fromMs", 1000}, {"durationMs", 1000}}});
    ok(invoke(child, id, "manuscripts:save-editor-project", {{"filePath", "clip"}, {"project", project}}));
    project["items"][1]["durationMs"] = 2000;
    ok(invoke(child, id, "manuscripts:save-editor-project", {{"filePath", "clip"}, {"project", project}}));
    ok(invoke(child, id, "manuscripts:undo-editor-project", {{"filePath", "clip"}}));
    ok(invoke(child, id, "manuscripts:update-package-script", {{"filePath", "clip"}, {"content", "kept script"}}));
    kept = shown(child, id);

    Json refused_project = project;
    refused_project["items"][0]["durationMs"] = 4000;
    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"manuscripts:move-package-track", {{"filePath", "clip"}, {"trackId", "V1"}, {"direction", "down"}}},
             {"manuscripts:delete-package-track", {{"filePath", "clip"}, {"trackId", "V2"}}},
             {"manuscripts:update-package-track-ui", {{"filePath", "clip"}, {"trackUi", {{"refused", true}}}}},
             {"manuscripts:insert-package-text-at-playhead", {{"filePath", "clip"}, {"text", "refused text"}}},
             {"manuscripts:insert-package-subtitle-at-playhead", {{"filePath", "clip"}, {"text", "refused subtitle"}}},
             {"manuscripts:update-package-clip", {{"filePath", "clip"}, {"clipId", clips[0]}, {"name", "refused"}}},
             {"manuscripts:split-package-clip", {{"filePath", "clip"}, {"clipId", clips[1]}}},
             {"manuscripts:delete-package-clip", {{"filePath", "clip"}, {"clipId", clips[2]}}},
             {"manuscripts:get-editor-project", {{"filePath", "post"}}},
             {"manuscripts:save-editor-project", {{"filePath", "clip"}, {"project", refused_project}}},
             {"manuscripts:apply-editor-commands",
              {{"filePath", "clip"}, {"commands", Json::array({Json{{"type", "add_track"}, {"kind", "audio"}}})}}},
             {"manuscripts:duplicate-editor-project-clip", {{"filePath", "clip"}, {"clipId", "item-kept"}}},
             {"manuscripts:replace-editor-project-clip-asset",
              {{"filePath", "clip"}, {"clipId", "item-kept"}, {"assetId", "refused-asset"}}},
             {"manuscripts:undo-editor-project", {{"filePath", "clip"}}},
             {"manuscripts:redo-editor-project", {{"filePath", "clip"}}},
             {"manuscripts:import-legacy-editor-project", {{"filePath", "clip"}}},
             {"manuscripts:confirm-package-script", {{"filePath", "clip"}}},
             {"manuscripts:update-post-bindings", {{"filePath", "post"}, {"bindings", {{"refused", true}}}}},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_NE(refused.find("No space left on device"), std::string::npos)
          << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    EXPECT_EQ(ran, kManuscriptEditRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The diagnostics' consent and pending reports: on a full disk each change is refused
// with the system's error and the consent and the reports are as they were, or it goes
// through and they are so after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryDiagnosticsChangeIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    const Json settings = invoke(child, id, "db:get-settings", nullptr).value("ok", Json::object());
    Json all = Json::object();
    for (const char* key : {"diagnostics_upload_consent", "diagnostics_auto_send_same_crash"}) {
      all[key] = settings.is_object() ? settings.value(key, Json(nullptr)) : Json(nullptr);
    }
    all["logs:list-pending-reports"] = invoke(child, id, "logs:list-pending-reports", nullptr).value("ok", Json());
    return all;
  };
  auto report_of = [](const Json& answer) {
    return answer.value("ok", Json::object()).value("report", Json::object()).value("id", "");
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    std::vector<std::string> reports;
    for (const char* content : {"kept report", "kept report 2"}) {
      reports.push_back(report_of(
          invoke(child, id, "logs:create-feedback-report", {{"content", content}, {"uploadNow", false}})));
      ASSERT_FALSE(reports.back().empty());
    }
    kept = shown(child, id);
    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"logs:set-upload-consent", {{"consent", "always"}, {"autoSendSameCrash", true}}},
             {"logs:create-feedback-report", {{"content", "refused report"}, {"uploadNow", false}}},
             {"logs:export-bundle", {{"reportId", reports[0]}}},
             {"logs:dismiss-report", {{"reportId", reports[1]}}},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      EXPECT_TRUE(refused.find("No space left on device") != std::string::npos ||
                  refused.find("database or disk is full") != std::string::npos)
          << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    EXPECT_EQ(ran, kDiagnosticsRows);
    disk.free_space();
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// A skill switched on or off, or the diagnostics' upload consent chosen, on a full disk
// is answered as it stands: when the program is killed right after the answer, before
// any later save could run, the restart shows it as the answer said (changed when it
// was answered done, as it was when it was refused).
TEST(DurableSavesHeadless, ASwitchAnsweredOnAFullDiskSurvivesAKillRightAfterIt) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  auto disabled_of = [](testing::HeadlessChild& child, int& id) {
    std::map<std::string, bool> off;
    for (const Json& skill : invoke(child, id, "skills:list", nullptr).value("ok", Json::array())) {
      const Json flag = skill.value("disabled", Json(false));
      off[skill.value("name", "")] = flag.is_boolean() && flag.get<bool>();
    }
    return off;
  };
  auto consent_of = [](testing::HeadlessChild& child, int& id) {
    const Json settings = invoke(child, id, "db:get-settings", nullptr).value("ok", Json::object());
    return settings.is_object() ? settings.value("diagnostics_upload_consent", Json(nullptr)) : Json(nullptr);
  };
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_TRUE(invoke(child, id, "skills:create", {{"name", "on-skill"}}).contains("ok"));
    ASSERT_TRUE(invoke(child, id, "skills:create", {{"name", "off-skill"}}).contains("ok"));
    ASSERT_TRUE(invoke(child, id, "skills:disable", {{"name", "off-skill"}}).contains("ok"));
    EXPECT_EQ(child.finish(60s), 0);
  }
  std::map<std::string, bool> expected;
  Json consent;
  {
    testing::HeadlessChild child(home);
    expected = disabled_of(child, id);
    consent = consent_of(child, id);
    ASSERT_EQ(expected.count("on-skill") + expected.count("off-skill"), 2u);
    ASSERT_FALSE(expected["on-skill"]);
    ASSERT_TRUE(expected["off-skill"]);
    disk.fill();
    for (const auto& [channel, name] :
         {std::pair{"skills:disable", "on-skill"}, std::pair{"skills:enable", "off-skill"}}) {
      const Json answer = invoke(child, id, channel, {{"name", name}});
      const std::string refused = refusal_of(answer);
      if (refused.empty()) {
        expected[name] = std::string(channel) == "skills:disable";
      } else {
        EXPECT_NE(refused.find("No space left on device"), std::string::npos)
            << channel << " did not answer the full disk: " << answer;
      }
    }
    const Json answer = invoke(child, id, "logs:set-upload-consent", {{"consent", "always"}});
    if (const std::string refused = refusal_of(answer); refused.empty()) {
      consent = "always";
    } else {
      EXPECT_NE(refused.find("No space left on device"), std::string::npos)
          << "logs:set-upload-consent did not answer the full disk: " << answer;
    }
    // Leaving the scope without finishing kills the program with SIGKILL, as a crash would.
  }
  disk.free_space();
  testing::HeadlessChild restarted(home);
  const std::map<std::string, bool> after = disabled_of(restarted, id);
  for (const char* name : {"on-skill", "off-skill"}) {
    ASSERT_TRUE(after.contains(name)) << name;
    EXPECT_EQ(after.at(name), expected[name]) << name << " is not as its switch was answered";
  }
  EXPECT_EQ(consent_of(restarted, id), consent) << "the upload consent is not as it was answered";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// A write proposal rejected, a skill kept on for a session, and the listener's WeChat
// login begun and found, each answered on a full disk: killed right after the answers,
// before any later save could run, the restart shows each as its answer said.
TEST(DurableSavesHeadless, AProposalRejectASessionSkillAndAWeixinLoginAnsweredOnAFullDiskSurviveAKill) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  fs::create_directories(workspace / "skills" / "kept-session-skill");
  std::ofstream(workspace / "skills" / "kept-session-skill" / "SKILL.md")
      << "---\nname: kept-session-skill\ndescription: kept\nactivationScope: session\n---\nkept body\n";
  // The sidecar's login, found by the wait in the folder the login's start names.
  fs::create_directories(state_file.parent_path() / "assistant" / "weixin");
  std::ofstream(state_file.parent_path() / "assistant" / "weixin" / "login.json")
      << Json{{"connected", true}, {"accountId", "wx-kept"}, {"userId", "wxid-kept"}}.dump();
  const Json proposal{{"id", "proposal-kept"}, {"filePath", "draft"},         {"baseContent", "# Draft\n"},
                      {"proposedContent", "# Draft\n\nkept proposal\n"}, {"createdAt", "1"}, {"updatedAt", "1"}};
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings", {{"workspace_dir", workspace.string()}}},
                                    {"assistantState",
                                     {{"enabled", false}, {"autoStart", false}, {"weixin", {{"enabled", true}}}}},
                                    {"manuscriptWriteProposals", Json::array({proposal})}}
                                   .dump();
  std::string session;
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    Json all = Json::object();
    all["manuscripts:reject-write-proposal"] =
        invoke(child, id, "manuscripts:get-write-proposal", {{"filePath", "draft"}})
            .value("ok", Json::object())
            .value("proposal", Json());
    const Json sessions = invoke(child, id, "chat:get-sessions", nullptr).value("ok", Json());
    for (const Json& listed : sessions.is_array() ? sessions : sessions.value("sessions", Json::array())) {
      if (listed.value("id", "") == session) all["skills:invoke"] = listed.value("metadata", Json());
    }
    all["weixin"] = invoke(child, id, "assistant:daemon-status", nullptr).value("ok", Json::object()).value("weixin", Json());
    return all;
  };
  // What each channel changes, as `shown` lists it: both WeChat login steps change the login.
  auto shown_as = [](const std::string& channel) {
    return channel.starts_with("assistant:daemon-weixin-login") ? std::string("weixin") : channel;
  };
  int id = 0;
  Json expected;
  {
    testing::HeadlessChild child(home);
    session = invoke(child, id, "chat:create-session", "kept session").value("ok", Json::object()).value("id", "");
    ASSERT_FALSE(session.empty());
    // A skill found in the workspace is off until the user turns it on.
    ASSERT_EQ(refusal_of(invoke(child, id, "skills:enable", {{"name", "kept-session-skill"}})), "");
    EXPECT_EQ(child.finish(60s), 0);
  }
  {
    testing::HeadlessChild child(home);
    expected = shown(child, id);
    ASSERT_TRUE(expected["manuscripts:reject-write-proposal"].is_object()) << expected;
    ASSERT_TRUE(expected["weixin"].is_object()) << expected;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"manuscripts:reject-write-proposal", {{"filePath", "draft"}}},
             {"skills:invoke", {{"name", "kept-session-skill"}, {"sessionId", session}}},
             {"assistant:daemon-weixin-login-start", nullptr},
             {"assistant:daemon-weixin-login-wait", nullptr},
         }) {
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      if (const std::string refused = refusal_of(answer); refused.empty()) {
        if (channel == "skills:invoke") {
          ASSERT_TRUE(answer["ok"].value("persistedToSession", false)) << "the skill was not kept on: " << answer;
        }
        expected[shown_as(channel)] = shown(child, id)[shown_as(channel)];
      } else {
        EXPECT_NE(refused.find("No space left on device"), std::string::npos)
            << channel << " did not answer the full disk: " << answer;
      }
      EXPECT_TRUE(disk.row_reached(channel)) << channel << " answered without reaching the disk: " << answer;
    }
    // Leaving the scope without finishing kills the program with SIGKILL, as a crash would.
  }
  disk.free_space();
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), expected), "") << "not as answered after the kill";
  EXPECT_EQ(restarted.finish(60s), 0);
}

// The brand workspace's brands, products, SKUs and detail pages, and its model index: on
// a full disk each change is refused with the system's error and the brand reads as it
// did, or it goes through and reads so after a restart.
TEST(DurableSavesHeadless, OnAFullDiskEveryBrandWorkspaceChangeIsRefusedOrKept) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  // The brand with its products, SKUs and pages, and the list, without the times.
  auto shown = [&](testing::HeadlessChild& child, int& id) {
    std::function<Json(Json)> timeless = [&](Json value) {
      if (value.is_object()) {
        for (const char* key : {"createdAt", "updatedAt", "indexedAt"}) value.erase(key);
        for (auto& [key, inner] : value.items()) inner = timeless(inner);
      } else if (value.is_array()) {
        for (Json& inner : value) inner = timeless(inner);
      }
      return value;
    };
    Json all = Json::object();
    all["brand-workspace:list"] = timeless(invoke(child, id, "brand-workspace:list", nullptr).value("ok", Json()));
    all["brand-workspace:get"] =
        timeless(invoke(child, id, "brand-workspace:get", {{"id", "brand-kept"}}).value("ok", Json()));
    return all;
  };
  int id = 0;
  Json kept;
  {
    testing::HeadlessChild child(home);
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"brand-workspace:brand:upsert", {{"id", "brand-kept"}, {"name", "kept brand"}}},
             {"brand-workspace:product:upsert",
              {{"id", "product-kept"}, {"brandId", "brand-kept"}, {"name", "kept product"}}},
             {"brand-workspace:sku:upsert", {{"id", "sku-kept"}, {"productId", "product-kept"}, {"name", "kept sku"}}},
             {"brand-workspace:product-detail-page:upsert",
              {{"id", "page-kept"}, {"productId", "product-kept"}, {"platform", "xhs"}, {"title", "kept page"}}},
         }) {
      const Json answer = invoke(child, id, channel, payload);
      ASSERT_TRUE(refusal_of(answer).empty()) << channel << ": " << answer;
    }
    kept = shown(child, id);
    ASSERT_NE(kept["brand-workspace:get"].dump().find("kept page"), std::string::npos) << kept;
    std::set<std::string> ran;
    for (const auto& [channel, payload] : std::vector<std::pair<std::string, Json>>{
             {"brand-workspace:brand:upsert", {{"id", "brand-kept"}, {"name", "refused brand"}}},
             {"brand-workspace:product:upsert",
              {{"id", "product-kept"}, {"brandId", "brand-kept"}, {"name", "refused product"}}},
             {"brand-workspace:sku:upsert", {{"productId", "product-kept"}, {"name", "refused sku"}}},
             {"brand-workspace:product-detail-page:upsert",
              {{"id", "page-kept"}, {"productId", "product-kept"}, {"platform", "xhs"}, {"title", "refused page"}}},
             {"brand-workspace:rebuild-ai-index", nullptr},
         }) {
      ran.insert(channel);
      disk.fill();
      const Json answer = invoke(child, id, channel, payload);
      const std::string refused = refusal_of(answer);
      // The brand is read with room again: a read may refresh the workspace's index first.
      disk.free_space();
      if (refused.empty()) {
        kept = shown(child, id);
        continue;
      }
      // The workspace's database says the full disk as the other database writers do.
      EXPECT_TRUE(refused.find("database or disk is full") != std::string::npos ||
                  refused.find("No space left on device") != std::string::npos)
          << channel << " did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(shown(child, id), kept), "") << "after " << channel << ": " << answer;
    }
    EXPECT_EQ(ran, kBrandRows);
    EXPECT_EQ(child.finish(60s), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_EQ(changed_lists(shown(restarted, id), kept), "") << "after the restart";
  EXPECT_EQ(restarted.finish(60s), 0);
}

}  // namespace
}  // namespace vantor::persistence::durable_saves
