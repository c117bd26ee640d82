// Saving and loading a large store (10,000 chat sessions, 200,000 messages) through the
// persistence layer, beside the JSON library dumping and parsing the same content as
// one document: the baseline the layer's own cost is measured against. Also the start
// of the real program on that store, against its start on an empty one.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai_model_manager/legacy_config.h"
#include "base/guarded.h"
#include "persistence/session_files.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "platform/process.h"
#include "record_io/codec.h"
#include "runtime_records/collab.h"
#include "store/app_store.h"

namespace {

namespace fs = std::filesystem;
using vantor::store::AppStore;

constexpr int kSessions = 10000;
constexpr int kMessagesPerSession = 20;

vantor::store::AppStore generated_store() {
  vantor::store::AppStore store;
  store.settings = vantor::Json{{"theme", "dark"}, {"workspace_dir", "/tmp/ws"}};
  store.active_space_id = "default";
  store.chat_sessions.reserve(kSessions);
  store.chat_messages.reserve(static_cast<std::size_t>(kSessions) * kMessagesPerSession);
  for (int s = 0; s < kSessions; ++s) {
    vantor::store::ChatSessionRecord session;
    session.id = "session-" + std::to_string(1700000000000LL + s);
    session.title = "会话 " + std::to_string(s);
    session.created_at = std::to_string(1700000000000LL + s);
    session.updated_at = session.created_at;
    session.metadata = vantor::Json{{"provider", "openai"}, {"model", "gpt-4o"}};
    for (int m = 0; m < kMessagesPerSession; ++m) {
      vantor::store::ChatMessageRecord message;
      message.id = "message-" + std::to_string(s) + "-" + std::to_string(m);
      message.session_id = session.id;
      message.role = m % 2 ? "assistant" : "user";
      message.content = "这是第 " + std::to_string(m) + " 条消息, with some English text to read back.";
      message.created_at = std::to_string(1700000000000LL + s * 100 + m);
      store.chat_messages.push_back(std::move(message));
    }
    store.chat_sessions.push_back(std::move(session));
  }
  return store;
}

const vantor::store::AppStore& store() {
  static const vantor::store::AppStore value = generated_store();
  return value;
}

fs::path bench_folder() {
  static const fs::path folder = fs::temp_directory_path() / ("vantor-store-bench-" + std::to_string(::getpid()));
  return folder;
}

fs::path store_path() { return bench_folder() / "vantor-state.json"; }

// The whole store, sessions and messages inline, as the library alone writes it.
const std::string& one_document() {
  static const std::string text = vantor::record_io::to_ordered(store()).dump(2);
  return text;
}

// The store file's document alone: everything but the sessions and their records.
const std::string& main_document() {
  static const std::string text = [] {
    vantor::store::AppStore main = store();
    main.chat_sessions.clear();
    main.chat_messages.clear();
    return vantor::record_io::to_ordered(main).dump(2);
  }();
  return text;
}

// The first save into an empty folder: every file is written.
void BM_StoreSaveFull(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path path = bench_folder() / ("full-" + std::to_string(round++)) / "vantor-state.json";
    state.ResumeTiming();
    benchmark::DoNotOptimize(vantor::persistence::persist_store(path, store()));
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(path.parent_path(), ignored);
    state.ResumeTiming();
  }
}

void BM_StoreSaveBaselineDump(benchmark::State& state) {
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(one_document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}

// One message's text changed; with argument 1 also its session's `updatedAt`, as a
// chat turn leaves it, which rewrites the sessions index (one file for all sessions).
// Every other session is as the last save left it.
void BM_StoreSaveAfterOneMessage(benchmark::State& state) {
  const bool session_touched = state.range(0) != 0;
  vantor::store::AppStore changing = store();
  const fs::path path = bench_folder() / ("incremental-" + std::to_string(state.range(0))) / "vantor-state.json";
  (void)vantor::persistence::persist_store(path, changing);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    const std::size_t session = static_cast<std::size_t>(round * 7919 % kSessions);
    changing.chat_messages[session * kMessagesPerSession].content = "edited " + std::to_string(round);
    if (session_touched) changing.chat_sessions[session].updated_at = std::to_string(1800000000000LL + round);
    state.ResumeTiming();
    auto saved = vantor::persistence::persist_store(path, changing);
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
}

// The same change as the running program mostly meets it: the store as start-up loads
// it (the 10,000 sessions from the index, their histories still on disk) with one
// session opened, whose message changes with its `updatedAt`.
void BM_StoreSaveAfterOneMessageOfAnOpenedSession(benchmark::State& state) {
  const fs::path path = bench_folder() / "opened" / "vantor-state.json";
  (void)vantor::persistence::persist_store(path, store());
  vantor::store::AppStore changing = vantor::persistence::load_store(path);
  const std::string opened = changing.chat_sessions[kSessions / 2].id;
  if (auto entries = vantor::persistence::load_session_file(path, opened)) {
    vantor::persistence::apply_session_file_entries_to_store(changing, std::move(*entries));
  }
  (void)vantor::persistence::persist_store(path, changing);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    changing.chat_messages.front().content = "edited " + std::to_string(round);
    changing.chat_sessions[kSessions / 2].updated_at = std::to_string(1800000000000LL + round);
    state.ResumeTiming();
    auto saved = vantor::persistence::persist_store(path, changing);
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
}

// The store of a running program: 200 sessions, one of them open with a 500-message
// history (each message with its transcript line). With argument 1 the other 199 are
// open too (20 messages each); with 0 their histories are still only on disk, as
// start-up leaves them until a session is opened. Each round is what a chat send
// leaves: one more message and its transcript line in the long session, whose
// `updatedAt` moves on; the save that follows is measured. Beside it, the plain dump
// of the same store's main document.
constexpr int kRoundSessions = 200;
constexpr int kRoundHistory = 20;
constexpr int kRoundLongHistory = 500;

vantor::runtime_records::SessionTranscriptRecord transcript_line(const vantor::store::ChatMessageRecord& message,
                                                                std::int64_t at) {
  vantor::runtime_records::SessionTranscriptRecord line;
  line.id = "transcript-" + message.id;
  line.session_id = message.session_id;
  line.record_type = "message";
  line.role = message.role;
  line.content = message.content;
  line.payload = vantor::Json{{"attachment", nullptr}, {"displayContent", ""}, {"metadata", nullptr}};
  line.created_at = at;
  return line;
}

vantor::store::AppStore round_store(bool all_open) {
  vantor::store::AppStore store;
  store.settings = vantor::Json{{"theme", "dark"}, {"workspace_dir", "/tmp/ws"}, {"model_name", "gpt-4o"}};
  store.active_space_id = "default";
  for (int s = 0; s < kRoundSessions; ++s) {
    vantor::store::ChatSessionRecord session;
    session.id = "session-" + std::to_string(1700000000000LL + s);
    session.title = "会话 " + std::to_string(s);
    session.created_at = std::to_string(1700000000000LL + s);
    session.updated_at = session.created_at;
    session.metadata = vantor::Json{{"provider", "openai"}, {"model", "gpt-4o"}};
    const int history = s == 0 ? kRoundLongHistory : all_open ? kRoundHistory : 0;
    for (int m = 0; m < history; ++m) {
      vantor::store::ChatMessageRecord message;
      message.id = "message-" + std::to_string(s) + "-" + std::to_string(m);
      message.session_id = session.id;
      message.role = m % 2 ? "assistant" : "user";
      message.content = "这是第 " + std::to_string(m) + " 条消息, with some English text to read back.";
      message.created_at = std::to_string(1700000000000LL + s * 1000 + m);
      store.session_transcript_records.push_back(transcript_line(message, 1700000000000LL + s * 1000 + m));
      store.chat_messages.push_back(std::move(message));
    }
    store.chat_sessions.push_back(std::move(session));
  }
  return store;
}

// One user message sent in the first session, as a chat send stores it.
void send_one_message(vantor::store::AppStore& changing, int round) {
  vantor::store::ChatMessageRecord message;
  message.id = "sent-" + std::to_string(round);
  message.session_id = changing.chat_sessions.front().id;
  message.role = "user";
  message.content = "第 " + std::to_string(round) + " 个问题";
  message.created_at = std::to_string(1800000000000LL + round);
  changing.session_transcript_records.push_back(transcript_line(message, 1800000000000LL + round));
  changing.chat_messages.push_back(std::move(message));
  changing.chat_sessions.front().updated_at = std::to_string(1800000000000LL + round);
}

// Saves the store once, then times one save after each message sent, as the program
// saves: from behind the store lock.
void time_sends_and_saves(benchmark::State& state, vantor::Guarded<vantor::store::AppStore>& shared, const fs::path& path) {
  (void)vantor::persistence::persist_shared_store(path, shared, "poisoned");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    (void)shared.with([&](vantor::store::AppStore& changing) { send_one_message(changing, round); }, "poisoned");
    state.ResumeTiming();
    auto saved = vantor::persistence::persist_shared_store(path, shared, "poisoned");
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
}

void BM_SaveAfterASendInA500MessageSession(benchmark::State& state) {
  vantor::Guarded<vantor::store::AppStore> shared(round_store(state.range(0) != 0));
  const fs::path path = bench_folder() / ("round-" + std::to_string(state.range(0))) / "vantor-state.json";
  time_sends_and_saves(state, shared, path);
}

// The same send in a store that also holds 5,000 memories with their history, as a
// long-used assistant's does: the store file's part does not change with the send, and
// the save should not pay for it.
void BM_SaveAfterASendBeside5000Memories(benchmark::State& state) {
  vantor::store::AppStore seeded = round_store(false);
  for (int m = 0; m < 5000; ++m) {
    vantor::store::UserMemoryRecord memory;
    memory.id = "memory-" + std::to_string(1700000000000LL + m);
    memory.content = "记忆 " + std::to_string(m) + ": the user likes oolong tea and runs at the weekend";
    memory.type = "fact";
    memory.tags = {"topic" + std::to_string(m % 10)};
    memory.space_id = "default";
    memory.source = vantor::Json{{"kind", "tool"}};
    memory.confidence = 0.75;
    memory.created_at = 1700000000000LL + m;
    memory.updated_at = memory.created_at;
    memory.status = "active";
    memory.revision = 1;
    vantor::store::MemoryHistoryRecord entry;
    entry.id = "memory-history-" + memory.id;
    entry.memory_id = memory.id;
    entry.origin_id = memory.id;
    entry.action = "create";
    entry.timestamp = memory.created_at;
    seeded.memories.push_back(std::move(memory));
    seeded.memory_history.push_back(std::move(entry));
  }
  vantor::Guarded<vantor::store::AppStore> shared(std::move(seeded));
  const fs::path path = bench_folder() / "round-memories" / "vantor-state.json";
  time_sends_and_saves(state, shared, path);
  std::error_code ignored;
  state.counters["document_mb"] = static_cast<double>(fs::file_size(path, ignored)) / 1e6;
}

// The long answer of a streamed turn: 3 MiB of text with multi-byte characters, quotes
// and line breaks, as the stream bench's answer is.
const std::string& long_answer() {
  static const std::string text = [] {
    std::string answer;
    for (int line = 0; answer.size() < (3u << 20); ++line) {
      answer += "第 " + std::to_string(line) + " 行 of a \"long\" streamed answer\n";
    }
    answer.resize(3u << 20);
    while ((static_cast<unsigned char>(answer.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(answer.back()) >= 0xC0) {
      answer.pop_back();  // never end inside a character
    }
    return answer;
  }();
  return text;
}

// The save after a streamed turn: a new session whose question was saved before the
// answer came, then the 3 MiB answer with its transcript line, saved at once from behind
// the store lock as the turn does.
void BM_SaveAfterALongAnswer(benchmark::State& state) {
  vantor::Guarded<vantor::store::AppStore> shared(round_store(false));
  const fs::path path = bench_folder() / "long-answer" / "vantor-state.json";
  (void)vantor::persistence::persist_shared_store(path, shared, "poisoned");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    const std::string session_id = "long-" + std::to_string(round);
    auto message = [&](std::string role, std::string content) {
      vantor::store::ChatMessageRecord record;
      record.id = role + "-" + session_id;
      record.session_id = session_id;
      record.role = std::move(role);
      record.content = std::move(content);
      record.created_at = std::to_string(1800000000000LL + round);
      return record;
    };
    (void)shared.with(
        [&](vantor::store::AppStore& changing) {
          vantor::store::ChatSessionRecord session;
          session.id = session_id;
          session.title = "长回答";
          session.created_at = std::to_string(1800000000000LL + round);
          session.updated_at = session.created_at;
          changing.chat_sessions.insert(changing.chat_sessions.begin(), session);
          auto question = message("user", "写长一点");
          changing.session_transcript_records.push_back(transcript_line(question, 1800000000000LL + round));
          changing.chat_messages.push_back(std::move(question));
        },
        "poisoned");
    (void)vantor::persistence::persist_shared_store(path, shared, "poisoned");
    (void)shared.with(
        [&](vantor::store::AppStore& changing) {
          // Each round's answer is a text of its own, as each turn's is.
          auto answer = message("assistant", std::to_string(round) + long_answer());
          changing.session_transcript_records.push_back(transcript_line(answer, 1800000000001LL + round));
          changing.chat_messages.push_back(std::move(answer));
          changing.chat_sessions.front().updated_at = std::to_string(1800000000001LL + round);
        },
        "poisoned");
    state.ResumeTiming();
    auto saved = vantor::persistence::persist_shared_store(path, shared, "poisoned");
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
}

// What such a save cannot do without: the answer written into the session file and the
// artifact file twice each (its message and its transcript line), by write(2) into
// files that exist, with the JSON escaping left out.
void BM_SaveAfterALongAnswerBaselineWrites(benchmark::State& state) {
  const fs::path folder = bench_folder() / "long-answer-baseline";
  fs::create_directories(folder);
  const std::string twice = long_answer() + long_answer();
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (const char* name : {"session.jsonl", "artifacts.json"}) {
      const fs::path file = folder / (std::to_string(round) + name);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      benchmark::DoNotOptimize(::write(fd, twice.data(), twice.size()));
      ::close(fd);
    }
  }
}

void BM_RoundStoreMainDocumentDump(benchmark::State& state) {
  vantor::store::AppStore main = round_store(true);
  main.chat_sessions.clear();
  main.chat_messages.clear();
  main.session_transcript_records.clear();
  const nlohmann::ordered_json value = vantor::record_io::to_ordered(main);
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}

void BM_MainDocumentBaselineDump(benchmark::State& state) {
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(main_document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}

void BM_StoreLoad(benchmark::State& state) {
  (void)vantor::persistence::persist_store(store_path(), store());
  for (auto _ : state) benchmark::DoNotOptimize(vantor::persistence::load_store(store_path()));
}

// Start-up load plus every session's history read back from its file.
void BM_StoreLoadWithHistory(benchmark::State& state) {
  (void)vantor::persistence::persist_store(store_path(), store());
  for (auto _ : state) {
    vantor::store::AppStore loaded = vantor::persistence::load_store(store_path());
    // Merged in one pass: opening sessions one by one rebuilds the identity sets each time.
    std::vector<vantor::persistence::SessionFileEntry> all;
    for (const auto& session : loaded.chat_sessions) {
      if (auto entries = vantor::persistence::load_session_file(store_path(), session.id)) {
        all.insert(all.end(), std::make_move_iterator(entries->begin()), std::make_move_iterator(entries->end()));
      }
    }
    vantor::persistence::apply_session_file_entries_to_store(loaded, std::move(all));
    benchmark::DoNotOptimize(loaded);
  }
}

void BM_StoreLoadBaselineParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(one_document()));
}

// ---- Start-up of the program --------------------------------------------------

// `build/src/vantor` beside this program's `build/bench`, unless VANTOR_BINARY names it.
fs::path vantor_binary() {
  if (const char* named = std::getenv("VANTOR_BINARY")) return named;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "vantor";
}

// A home folder for the program: its store folder holds the 10,000-session store, or
// nothing but the model configuration (which spares the start asking the cloud service
// for default models).
fs::path prepared_home(bool with_store) {
  const fs::path home = bench_folder() / (with_store ? "home-full" : "home-empty");
  const fs::path vantor = home / ".config" / "Vantor";
  fs::create_directories(vantor);
  fs::create_directories(home / "tmp");
  std::ofstream(vantor / "model-config.json")
      << vantor::dump_pretty(vantor::ai_model_manager::legacy_config::settings_to_model_config(vantor::Json::object()));
  if (with_store) (void)vantor::persistence::persist_store(vantor / "vantor-state.json", store());
  return home;
}

// Starts the program, waits for its answer to the first channel call and returns the
// time that took; the program is then told to quit and waited for.
std::optional<std::chrono::nanoseconds> start_to_first_answer(const fs::path& home, std::string& error) {
  vantor::platform::process::ProcessOptions options;
  options.argv = {vantor_binary().string(), "--headless"};
  options.env = {{"HOME", home.string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                 {"XDG_CACHE_HOME", (home / ".cache").string()},
                 {"TMPDIR", (home / "tmp").string()}};
  const auto started = std::chrono::steady_clock::now();
  auto child = vantor::platform::process::ChildProcess::spawn(options);
  if (!child) {
    error = child.error().message();
    return std::nullopt;
  }
  if (auto written = child->write_stdin(R"({"id":1,"command":"ipc_invoke","args":{"channel":"nope:x"}})"
                                        "\n");
      !written) {
    error = written.error().message();
    child->kill_group(SIGKILL);
    child->wait();
    return std::nullopt;
  }
  std::optional<std::chrono::nanoseconds> took;
  while (auto line = child->read_stdout_line(std::chrono::seconds(30))) {
    if (line->find("\"id\":1") != std::string::npos) {
      took = std::chrono::steady_clock::now() - started;
      break;
    }
  }
  if (!took) error = "the program gave no answer";
  child->close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!child->try_wait()) {
    if (std::chrono::steady_clock::now() > deadline) {
      child->kill_group(SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  child->wait();
  return took;
}

void BM_StartupToFirstAnswer(benchmark::State& state) {
  const bool with_store = state.range(0) != 0;
  const fs::path home = prepared_home(with_store);
  std::string error;
  // The first start makes the logs, the receipt and the other files of a first run.
  if (!start_to_first_answer(home, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto took = start_to_first_answer(home, error);
    if (!took) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*took).count());
  }
  state.SetLabel(with_store ? "10,000 sessions" : "empty store");
}

// A team store as the collaboration runtime grows it (200 sessions, 2,000 members,
// 20,000 tasks, 100,000 progress reports, a 67 MB store file): each round adds a task
// and a report and moves one task on, and the save from behind the store lock that
// follows is measured. Beside it, the whole store document of the same store written as
// one text, which is what every such save cost before it kept its pieces.
vantor::store::AppStore team_store() {
  vantor::store::AppStore store;
  store.settings = vantor::Json{{"theme", "dark"}, {"workspace_dir", "/tmp/ws"}};
  store.active_space_id = "default";
  for (int s = 0; s < 200; ++s) {
    vantor::runtime_records::CollabSessionRecord session;
    session.id = "collab-session-" + std::to_string(s);
    session.status = "active";
    store.collab_sessions.push_back(session);
    for (int m = 0; m < 10; ++m) {
      vantor::runtime_records::CollabMemberRecord member;
      member.id = "collab-member-" + std::to_string(s) + "-" + std::to_string(m);
      member.session_id = session.id;
      member.status = "idle";
      store.collab_members.push_back(member);
    }
    for (int t = 0; t < 100; ++t) {
      vantor::runtime_records::CollabTaskRecord task;
      task.id = "collab-task-" + std::to_string(s) + "-" + std::to_string(t);
      task.session_id = session.id;
      task.member_id = "collab-member-" + std::to_string(s) + "-" + std::to_string(t % 10);
      task.title = "task";
      task.status = "completed";
      store.collab_tasks.push_back(task);
      for (int r = 0; r < 5; ++r) {
        vantor::runtime_records::CollabProgressReportRecord report;
        report.id = "collab-report-" + task.id + "-" + std::to_string(r);
        report.session_id = session.id;
        report.member_id = *task.member_id;
        report.task_id = task.id;
        report.report_type = "periodic";
        report.status = "reported";
        report.summary = "progress";
        store.collab_progress_reports.push_back(report);
      }
    }
  }
  return store;
}

void BM_TeamStoreSaveAfterATaskAndAReport(benchmark::State& state) {
  vantor::Guarded<vantor::store::AppStore> shared(team_store());
  const fs::path path = bench_folder() / "team" / "vantor-state.json";
  (void)vantor::persistence::persist_shared_store(path, shared, "poisoned");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    (void)shared.with(
        [&](vantor::store::AppStore& changing) {
          vantor::runtime_records::CollabTaskRecord task;
          task.id = "collab-task-added-" + std::to_string(round);
          task.session_id = changing.collab_sessions.back().id;
          task.title = "draft the outline";
          task.status = "todo";
          vantor::runtime_records::CollabProgressReportRecord report;
          report.id = "collab-report-added-" + std::to_string(round);
          report.session_id = task.session_id;
          report.task_id = task.id;
          report.summary = "halfway";
          changing.collab_tasks.push_back(std::move(task));
          changing.collab_progress_reports.push_back(std::move(report));
          changing.collab_tasks[static_cast<std::size_t>(round * 7919 % 20000)].status = "running";
        },
        "poisoned");
    state.ResumeTiming();
    auto saved = vantor::persistence::persist_shared_store(path, shared, "poisoned");
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
  std::error_code ignored;
  state.counters["document_mb"] = static_cast<double>(fs::file_size(path, ignored)) / 1e6;
}

void BM_TeamStoreWholeDocument(benchmark::State& state) {
  const vantor::store::AppStore store = team_store();
  for (auto _ : state) benchmark::DoNotOptimize(vantor::store::write_store_document(store));
}

BENCHMARK(BM_StoreSaveFull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreSaveBaselineDump)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreSaveAfterOneMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StoreSaveAfterOneMessageOfAnOpenedSession)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MainDocumentBaselineDump)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAfterASendInA500MessageSession)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SaveAfterASendBeside5000Memories)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SaveAfterALongAnswer)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SaveAfterALongAnswerBaselineWrites)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RoundStoreMainDocumentDump)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeamStoreSaveAfterATaskAndAReport)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TeamStoreWholeDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreLoadWithHistory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreLoadBaselineParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartupToFirstAnswer)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code error;
  fs::remove_all(bench_folder(), error);
  return 0;
}
