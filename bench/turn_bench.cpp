// One interactive chat turn of 20 tool rounds (a small workspace read each) and a final
// answer, in a session whose history holds 500 messages, against an instant loopback
// model that streams its answers over keep-alive connections. The baseline sends the
// same 21 request bodies with a bare libcurl handle and reads the same streamed answers,
// so the difference is the turn's own work: history, prompt, tool list, tool calls,
// events and the session's bundle. The second peer is the official `openai` npm package
// under node (bench/openai_peer_rounds.cjs, installed by bench/install_peers.sh): the
// same 21 streamed requests to the same model, each answer read event by event.
// BM_TurnAgainstOpenaiPackage(Settled) keep that peer running and alternate it with the
// turn in every iteration, giving the ratio of each pair: the figures to quote, since
// the two sides then meet the same load.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include "helpers/prompt_library.h"
#include "http_utils/debug_trace.h"
#include "loopback_http.h"
#include "memory/prompt.h"
#include "persistence/store_access.h"
#include "interactive_runtime/messages/message_bundle.h"
#include "interactive_runtime/openai_runtime.h"
#include "interactive_runtime/prompt/turn_system_prompt.h"
#include "interactive_runtime_shared/canonical_messages.h"
#include "session_runtime/bundles.h"
#include "session_runtime/runtime_files.h"
#include "session_runtime/session_files.h"
#include "session_runtime/session_resources.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/workspace.h"

namespace {

namespace fs = std::filesystem;
using vantor::Json;

constexpr int kToolRounds = 20;
constexpr std::size_t kHistoryMessages = 500;

int count_tool_messages(const std::string& body) {
  int count = 0;
  for (std::size_t at = body.find("\"role\":\"tool\""); at != std::string::npos;
       at = body.find("\"role\":\"tool\"", at + 1)) {
    ++count;
  }
  return count;
}

// The streamed answer to a request: a read of the next note while the turn has had
// fewer than 20 tool rounds, then the final text.
std::string streamed_answer(const std::string& body) {
  const int done = count_tool_messages(body);
  std::string events;
  if (done < kToolRounds) {
    const Json arguments{{"action", "read"}, {"path", "notes/n" + std::to_string(done) + ".md"}};
    const Json call{{"choices",
                     {{{"delta",
                        {{"tool_calls",
                          {{{"index", 0},
                            {"id", "call_" + std::to_string(done)},
                            {"type", "function"},
                            {"function", {{"name", "resource"}, {"arguments", arguments.dump()}}}}}}}}}}}};
    events = "data: " + call.dump() + "\n\ndata: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n";
  } else {
    events = "data: {\"choices\":[{\"delta\":{\"content\":\"All notes read.\"},\"finish_reason\":\"stop\"}]}\n\n";
  }
  events += "data: [DONE]\n\n";
  return vantor::bench::LoopbackHttpServer::ok_response("text/event-stream", events);
}

// A keep-alive HTTP/1.1 model that answers at once and keeps the bodies of the latest
// turn for the baseline.
class LoopbackModel {
 public:
  LoopbackModel() : server_([this](const std::string& body) { return answer(body); }) {}

  std::string base_url() const { return server_.base_url(); }
  std::vector<std::string> turn_bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  void recording(bool on) { recording_ = on; }

 private:
  std::string answer(const std::string& body) {
    if (recording_) {
      std::lock_guard lock(mutex_);
      if (count_tool_messages(body) == 0) bodies_.clear();
      bodies_.push_back(body);
    }
    return streamed_answer(body);
  }

  std::atomic<bool> recording_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  vantor::bench::LoopbackHttpServer server_;  // last: it calls back into the members above
};

LoopbackModel& model() {
  static LoopbackModel instance;
  return instance;
}

class QuietHandle : public vantor::state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// A workspace with the 20 notes and a session whose bundle holds 500 messages.
struct TurnWorld {
  fs::path root = fs::temp_directory_path() / ("vantor-turn-bench-" + std::to_string(::getpid()));
  std::unique_ptr<vantor::AppState> state;
  std::vector<std::unique_ptr<vantor::AppState>> retired;
  std::vector<Json> history;

  TurnWorld() {
    fs::remove_all(root);
    for (std::size_t i = 0; i < kHistoryMessages; ++i) {
      const bool user = i % 2 == 0;
      history.push_back(vantor::interactive_runtime_shared::canonical_text_message(
          user ? "user" : "assistant", (user ? "Question " : "Answer with some length to it, ") + std::to_string(i)));
    }
    reset();
  }
  // Removes the files once the states' background saves have had their time.
  void close() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    fs::remove_all(root);
  }
  // A fresh store and session files, so that every turn starts from the same session.
  // Earlier states stay alive: a background save of theirs may still be running. Every
  // call makes a new workspace folder too, which a user never does between two turns:
  // the memory index and the folder checks start cold each time.
  void reset() {
    if (state) retired.push_back(std::move(state));
    const fs::path home = root / std::to_string(retired.size());
    fs::create_directories(home / "ws" / "notes");
    for (int i = 0; i < kToolRounds; ++i) {
      std::ofstream(home / "ws" / "notes" / ("n" + std::to_string(i) + ".md")) << "# Note " << i
                                                                                 << "\n\nA short note to read.\n";
    }
    vantor::store::AppStore store;
    store.settings = Json{{"workspace_dir", (home / "ws").string()}};
    store.active_space_id = "default";
    vantor::store::ChatSessionRecord session;
    session.id = "s1";
    session.title = "bench";
    store.chat_sessions.push_back(session);
    initial = store;
    state = std::make_unique<vantor::AppState>(home / "state" / "vantor-state.json", std::move(store));
    (void)vantor::session_runtime::save_session_bundle_messages(*state, "s1", "openai", "default",
                                                                         "bench-model", history);
  }
  // The session alone made new, in the same program state and workspace, as a user's
  // later turns find them: the store goes back to what it held before the first turn,
  // and the session's files are removed and its 500-message bundle written again.
  void reset_session() {
    if (!state) {
      reset();
      return;
    }
    (void)vantor::persistence::with_store_mut(*state, [&](vantor::store::AppStore& store) { store = initial; });
    (void)vantor::session_runtime::remove_session_bundle(*state, "s1");
    (void)vantor::session_runtime::save_session_bundle_messages(*state, "s1", "openai", "default",
                                                                         "bench-model", history);
  }
  vantor::store::AppStore initial;
};

// Closed by the turn benchmark itself, never destroyed at exit.
TurnWorld& world() {
  static auto* instance = new TurnWorld();
  return *instance;
}

vantor::ai_model_manager::AiResolvedRoute bench_route() {
  vantor::ai_model_manager::AiResolvedRoute route;
  route.protocol = "openai";
  route.base_url = model().base_url();
  route.model = "bench-model";
  route.api_key = "sk-bench";
  return route;
}

void quiet_traces() { vantor::http_utils::debug_trace::set_sink([](const std::string&) {}); }

// The median of per-pass times in milliseconds, as a counter beside the mean: on this
// shared machine a few passes that meet a slow disk or a busy core move the mean, not it.
class PassTimes {
 public:
  void add(double milliseconds) { times_.push_back(milliseconds); }
  template <class Body>
  decltype(auto) time(Body body) {
    const auto started = std::chrono::steady_clock::now();
    struct Adder {
      PassTimes& times;
      std::chrono::steady_clock::time_point started;
      ~Adder() {
        times.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
      }
    } adder{*this, started};
    return body();
  }
  void report(benchmark::State& state) {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    const std::size_t mid = times_.size() / 2;
    state.counters["median_ms"] = times_.size() % 2 ? times_[mid] : (times_[mid - 1] + times_[mid]) / 2;
  }

 private:
  std::vector<double> times_;
};

// One turn of the bench's session; false (the bench told why) when it failed.
template <class Route>
bool run_bench_turn(benchmark::State& state, const QuietHandle& handle, const Route& route) {
  auto answer = vantor::interactive_runtime::run_openai_interactive_chat_runtime(
      handle, *world().state, std::string("s1"), route, "Read all the notes.", std::nullopt, "default");
  if (!answer) {
    state.SkipWithError(answer.error().message().c_str());
    return false;
  }
  benchmark::DoNotOptimize(answer);
  return true;
}

void BM_InteractiveTurn20ToolRounds(benchmark::State& state) {
  quiet_traces();
  QuietHandle handle;
  const auto route = bench_route();
  model().recording(true);
  PassTimes passes;
  for (auto _ : state) {
    state.PauseTiming();
    world().reset();
    state.ResumeTiming();
    if (!passes.time([&] { return run_bench_turn(state, handle, route); })) break;
  }
  model().recording(false);
  world().close();
  state.counters["rounds"] = kToolRounds + 1;
  passes.report(state);
}

// The same turn as a user's later turns pay it: one program state and one workspace
// across the iterations (made, and left alone for the 3 s the folder and file checks
// ask before they trust what they saw), the session reset before each turn.
void BM_InteractiveTurn20ToolRoundsSettled(benchmark::State& state) {
  quiet_traces();
  QuietHandle handle;
  const auto route = bench_route();
  world().reset();
  (void)vantor::interactive_runtime::run_openai_interactive_chat_runtime(
      handle, *world().state, std::string("s1"), route, "Read all the notes.", std::nullopt, "default");
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  PassTimes passes;
  for (auto _ : state) {
    state.PauseTiming();
    world().reset_session();
    state.ResumeTiming();
    if (!passes.time([&] { return run_bench_turn(state, handle, route); })) break;
  }
  world().close();
  state.counters["rounds"] = kToolRounds + 1;
  passes.report(state);
}

// What the turn pays after each round to store the session's history: one message
// more than the last save of a 500-message session, which goes to the bundle's journal
// as one synced record (and, once the journal holds 125 of them, the bundle written
// whole).
void BM_SessionBundleSaveOfOneRound(benchmark::State& state) {
  world().reset();
  std::vector<Json> messages = world().history;
  int round = 0;
  for (auto _ : state) {
    messages.push_back(vantor::interactive_runtime_shared::canonical_text_message(
        "user", "one more message of round " + std::to_string(round++)));
    auto saved = vantor::session_runtime::save_session_bundle_messages(*world().state, "s1", "openai",
                                                                                 "default", "bench-model", messages);
    if (!saved) state.SkipWithError(saved.error().message().c_str());
  }
  world().close();
}

// The same save as the turn makes it: the turn only appends to its list, so each save
// vouches for the messages the one before wrote and compares none of them again.
void time_vouched_round_saves(benchmark::State& state) {
  std::vector<Json> messages = world().history;
  vantor::session_runtime::SavedMessageList saved;
  int round = 0;
  for (auto _ : state) {
    messages.push_back(vantor::interactive_runtime_shared::canonical_text_message(
        "user", "one more message of round " + std::to_string(round++)));
    auto written = vantor::session_runtime::save_session_bundle_messages(
        *world().state, "s1", "openai", "default", "bench-model", messages, &saved);
    if (!written) state.SkipWithError(written.error().message().c_str());
  }
  world().close();
}

void BM_SessionBundleSaveOfOneRoundVouched(benchmark::State& state) {
  world().reset();
  time_vouched_round_saves(state);
}

// The same save in a store whose two session indexes list 199 other sessions, as a user
// with many chats has them: each save writes both indexes again.
[[gnu::noinline]] void save_other_sessions(int count) {
  const std::vector<Json> two = {world().history[0], world().history[1]};
  for (int i = 0; i < count; ++i) {
    (void)vantor::session_runtime::save_session_bundle_messages(
        *world().state, "other-" + std::to_string(i), "openai", "default", "bench-model", two);
  }
}

void BM_SessionBundleSaveOfOneRoundVouchedBeside199Sessions(benchmark::State& state) {
  world().reset();
  save_other_sessions(199);
  time_vouched_round_saves(state);
}

// The peer of the save above: the same round's bundle reloaded, parsed, printed and
// replaced whole (synced), as every save did before it wrote only what changed.
void BM_WholeBundleRewriteOfOneRound(benchmark::State& state) {
  namespace rt = vantor::session_runtime;
  world().reset();
  std::vector<Json> messages = world().history;
  auto path = rt::session_runtime_bundle_path(*world().state, "s1");
  if (!path) {
    state.SkipWithError(path.error().message().c_str());
    return;
  }
  int round = 0;
  for (auto _ : state) {
    messages.push_back(vantor::interactive_runtime_shared::canonical_text_message(
        "user", "one more message of round " + std::to_string(round++)));
    auto loaded = rt::load_session_runtime_bundle(*world().state, "s1");
    if (!loaded || !loaded->has_value()) {
      state.SkipWithError("no bundle to rewrite");
      break;
    }
    (*loaded)->messages = messages;
    (*loaded)->message_count = static_cast<std::int64_t>(messages.size());
    auto written = rt::replace_file_text(*path, rt::session_runtime_bundle_text(**loaded));
    if (!written) state.SkipWithError(written.error().message().c_str());
  }
  world().close();
}

// Two parts of a round's own work on their own, in the bench session: the system
// prompt, built anew every round, and the tool list, asked for without a kept list (a
// turn's first round, which copies the list the last turn built for the same plan) or
// taken from the turn's kept list while the plan stands, as the turn's rounds do. Both
// record the plan every round.
void BM_RoundSystemPrompt(benchmark::State& state) {
  world().reset();
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantor::interactive_runtime::interactive_runtime_turn_system_prompt(
        *world().state, std::string_view("s1"), "default", "Read all the notes."));
  }
  world().close();
}

void BM_RoundToolListBuiltWhole(benchmark::State& state) {
  world().reset();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vantor::interactive_runtime::interactive_runtime_tools_for_mode(*world().state, "default", "s1"));
  }
  world().close();
}

void BM_RoundToolListKept(benchmark::State& state) {
  world().reset();
  vantor::interactive_runtime::TurnToolList kept;
  for (auto _ : state) {
    vantor::interactive_runtime::refresh_turn_tool_list(*world().state, "default", "s1", kept);
    benchmark::DoNotOptimize(kept.text.data());
  }
  world().close();
}

// The workspace folder, asked for several times a round: right after its folders were
// made (the bench turn's case), once they have been left alone for a few seconds (a
// user's workspace), and the peer, one bare stat of the folder.
void BM_RoundWorkspaceRootJustMade(benchmark::State& state) {
  world().reset();
  for (auto _ : state) benchmark::DoNotOptimize(vantor::workspace::workspace_root(*world().state));
  world().close();
}

void BM_RoundWorkspaceRootSettled(benchmark::State& state) {
  world().reset();
  (void)vantor::workspace::workspace_root(*world().state);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  for (auto _ : state) benchmark::DoNotOptimize(vantor::workspace::workspace_root(*world().state));
  world().close();
}

void BM_BareStatOfTheWorkspace(benchmark::State& state) {
  world().reset();
  const std::string folder = vantor::workspace::workspace_root(*world().state).value().string();
  for (auto _ : state) {
    struct stat info {};
    benchmark::DoNotOptimize(::stat(folder.c_str(), &info));
  }
  world().close();
}

// The memory section of the system prompt in a settled workspace whose store holds 200
// memories, a few of which the round's message recalls: asked again on the thread of
// the last ask (the next round of a turn), and on a new thread each time (a user's next
// turn, which the program usually serves on another worker).
void fill_memories(vantor::AppState& app) {
  (void)vantor::persistence::with_store_mut(app, [](vantor::store::AppStore& store) {
    store.memories.clear();
    for (int i = 0; i < 200; ++i) {
      vantor::store::UserMemoryRecord memory;
      memory.id = "memory-" + std::to_string(i);
      memory.content = i % 20 == 0 ? "notes are read in the morning " + std::to_string(i)
                                   : "a remembered fact number " + std::to_string(i);
      memory.type = "fact";
      memory.created_at = 1'700'000'000'000 + i;
      store.memories.push_back(std::move(memory));
    }
  });
}

void BM_RoundMemorySection(benchmark::State& state) {
  world().reset();
  fill_memories(*world().state);
  (void)vantor::memory::prompt::build_memory_prompt_section(*world().state, "default", "s1", 8, "Read all the notes.");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vantor::memory::prompt::build_memory_prompt_section(*world().state, "default", "s1", 8, "Read all the notes."));
  }
  world().close();
}

void BM_TurnMemorySectionOnANewThread(benchmark::State& state) {
  world().reset();
  fill_memories(*world().state);
  (void)vantor::memory::prompt::build_memory_prompt_section(*world().state, "default", "s1", 8, "Read all the notes.");
  for (auto _ : state) {
    std::thread turn([] {
      benchmark::DoNotOptimize(vantor::memory::prompt::build_memory_prompt_section(*world().state, "default", "s1", 8,
                                                                                    "Read all the notes."));
    });
    turn.join();
  }
  world().close();
}

// The bare thread start and join of the bench above.
void BM_NewThreadAlone(benchmark::State& state) {
  for (auto _ : state) {
    std::thread turn([] { benchmark::ClobberMemory(); });
    turn.join();
  }
}

// The session resources section of a round's prompt, walked afresh from the store as a
// round does, in the session as the bench turn leaves it (its 20 tool results).
void BM_RoundSessionResources(benchmark::State& state) {
  quiet_traces();
  QuietHandle handle;
  world().reset();
  if (!run_bench_turn(state, handle, bench_route())) return;
  for (auto _ : state) {
    auto section = vantor::persistence::with_store(*world().state, [](const vantor::store::AppStore& store) {
      return vantor::session_runtime::session_resources_prompt_for_session(store, "s1", 8);
    });
    benchmark::DoNotOptimize(section);
  }
  world().close();
}

// The system prompt's template, read every round.
void BM_RoundPromptTemplateRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vantor::helpers::load_vantor_prompt("runtime/pi/system_base.txt"));
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The same 21 exchanges: each body posted on one reused handle, each streamed answer
// split into its events and their JSON parsed.
void BM_BareLibcurl21Exchanges(benchmark::State& state) {
  const std::vector<std::string> bodies = model().turn_bodies();
  if (bodies.size() != kToolRounds + 1) {
    state.SkipWithError("run the turn benchmark first");
    return;
  }
  CURL* easy = curl_easy_init();
  const std::string url = model().base_url() + "/chat/completions";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: text/event-stream");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  headers = curl_slist_append(headers, "Expect:");
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  PassTimes passes;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& body : bodies) {
      answer.clear();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("libcurl failed");
      for (std::size_t at = answer.find("data: "); at != std::string::npos; at = answer.find("data: ", at + 6)) {
        const std::size_t end = answer.find('\n', at);
        const std::string data = answer.substr(at + 6, end - at - 6);
        if (data != "[DONE]") benchmark::DoNotOptimize(nlohmann::json::parse(data));
      }
    }
    passes.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  state.counters["rounds"] = kToolRounds + 1;
  passes.report(state);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

// The checkout: VANTOR_SOURCE_DIR, else two folders above the one holding this program
// (build/bench/turn_bench).
fs::path source_dir() {
  if (const char* dir = std::getenv("VANTOR_SOURCE_DIR")) return dir;
  return fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
}

// The same 21 exchanges made by the `openai` package under node, timed there per pass.
void BM_OpenaiPackage21Exchanges(benchmark::State& state) {
  const std::vector<std::string> bodies = model().turn_bodies();
  if (bodies.size() != kToolRounds + 1) {
    state.SkipWithError("run the turn benchmark first");
    return;
  }
  const fs::path root = source_dir();
  if (!fs::exists(root / ".cache" / "bench-peers" / "node_modules" / "openai")) {
    state.SkipWithError("the openai package is missing: run bench/install_peers.sh");
    return;
  }
  const fs::path bodies_file = fs::temp_directory_path() / ("vantor-turn-bodies-" + std::to_string(::getpid()) + ".json");
  std::ofstream(bodies_file) << Json(bodies).dump();
  const std::string command = "node '" + (root / "bench" / "openai_peer_rounds.cjs").string() + "' '" +
                              model().base_url() + "' '" + bodies_file.string() + "' " +
                              std::to_string(state.max_iterations);
  std::string output;
  if (FILE* peer = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), peer)) > 0) output.append(buffer, got);
    ::pclose(peer);
  }
  fs::remove(bodies_file);
  const Json report = Json::parse(output, nullptr, false);
  if (!report.is_object() || !report.contains("millis") || report["millis"].size() < static_cast<std::size_t>(state.max_iterations)) {
    state.SkipWithError(("the node peer failed: " + output).c_str());
    return;
  }
  std::size_t pass = 0;
  PassTimes passes;
  for (auto _ : state) {
    const double millis = report["millis"][pass++].get<double>();
    passes.add(millis);
    state.SetIterationTime(millis / 1000.0);
  }
  state.counters["rounds"] = kToolRounds + 1;
  passes.report(state);
}

// The `openai` package under node kept running beside the benchmark (the peer script's
// serve mode), making one pass over the recorded 21 exchanges whenever asked.
class OpenaiPackagePeer {
 public:
  // Empty when the package is missing or node does not start.
  static std::unique_ptr<OpenaiPackagePeer> start(const std::vector<std::string>& bodies, std::string& why) {
    const fs::path root = source_dir();
    if (!fs::exists(root / ".cache" / "bench-peers" / "node_modules" / "openai")) {
      why = "the openai package is missing: run bench/install_peers.sh";
      return nullptr;
    }
    auto peer = std::unique_ptr<OpenaiPackagePeer>(new OpenaiPackagePeer());
    peer->bodies_file_ =
        fs::temp_directory_path() / ("vantor-turn-bodies-" + std::to_string(::getpid()) + "-serve.json");
    std::ofstream(peer->bodies_file_) << Json(bodies).dump();
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
      why = "no pipe for the node peer";
      return nullptr;
    }
    const std::string script = (root / "bench" / "openai_peer_rounds.cjs").string();
    const std::string base = model().base_url();
    const std::string file = peer->bodies_file_.string();
    peer->pid_ = ::fork();
    if (peer->pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execlp("node", "node", script.c_str(), base.c_str(), file.c_str(), "serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    peer->to_ = ::fdopen(to_child[1], "w");
    peer->from_ = ::fdopen(from_child[0], "r");
    if (peer->line() != "ready") {
      why = "the node peer did not start";
      return nullptr;
    }
    return peer;
  }
  ~OpenaiPackagePeer() {
    if (to_) {
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    fs::remove(bodies_file_, ignored);
  }
  // One pass, in the milliseconds node measured; negative when the peer failed.
  double pass() {
    std::fputs("go\n", to_);
    std::fflush(to_);
    const std::string text = line();
    return text.empty() ? -1.0 : std::stod(text);
  }

 private:
  OpenaiPackagePeer() = default;
  std::string line() {
    std::string text;
    for (int c = std::fgetc(from_); c != EOF && c != '\n'; c = std::fgetc(from_)) text.push_back(static_cast<char>(c));
    return text;
  }
  fs::path bodies_file_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The turn and one pass of the `openai` package over the same exchanges, in turn in every
// iteration, so both meet the same load; the ratio of each pair is given as ratio_min /
// ratio_median / ratio_max. Fresh: a new program state and workspace for every turn, as
// BM_InteractiveTurn20ToolRounds; settled: one state and workspace, the session reset
// before each turn, as BM_InteractiveTurn20ToolRoundsSettled.
void turn_against_openai_package(benchmark::State& state, bool settled) {
  quiet_traces();
  QuietHandle handle;
  const auto route = bench_route();
  world().reset();
  model().recording(true);
  if (!run_bench_turn(state, handle, route)) return;
  model().recording(false);
  std::string why;
  auto peer = OpenaiPackagePeer::start(model().turn_bodies(), why);
  if (!peer) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  std::vector<double> turns, peers, ratios;
  for (auto _ : state) {
    state.PauseTiming();
    if (settled) {
      world().reset_session();
    } else {
      world().reset();
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    if (!run_bench_turn(state, handle, route)) break;
    const double turn = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    const double other = peer->pass();
    state.ResumeTiming();
    if (other <= 0) {
      state.SkipWithError("the node peer failed");
      break;
    }
    turns.push_back(turn);
    peers.push_back(other);
    ratios.push_back(turn / other);
  }
  peer.reset();
  world().close();
  if (ratios.empty()) return;
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  };
  state.counters["turn_median_ms"] = median(turns);
  state.counters["peer_median_ms"] = median(peers);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

void BM_TurnAgainstOpenaiPackage(benchmark::State& state) { turn_against_openai_package(state, false); }
void BM_TurnAgainstOpenaiPackageSettled(benchmark::State& state) { turn_against_openai_package(state, true); }

}  // namespace

BENCHMARK(BM_InteractiveTurn20ToolRounds)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InteractiveTurn20ToolRoundsSettled)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibcurl21Exchanges)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenaiPackage21Exchanges)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnAgainstOpenaiPackage)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnAgainstOpenaiPackageSettled)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundSystemPrompt)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundWorkspaceRootJustMade)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundWorkspaceRootSettled)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareStatOfTheWorkspace)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundMemorySection)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TurnMemorySectionOnANewThread)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewThreadAlone)->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundSessionResources)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundPromptTemplateRead)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundToolListBuiltWhole)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundToolListKept)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionBundleSaveOfOneRound)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionBundleSaveOfOneRoundVouched)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionBundleSaveOfOneRoundVouchedBeside199Sessions)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeBundleRewriteOfOneRound)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
