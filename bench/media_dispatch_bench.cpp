// The media dispatcher over 10,000 jobs of which 2,000 are due (250 for each of the
// eight stages, four providers, mixed priorities) and 8,000 are completed:
// - one dispatcher tick (the video time-out and lease recovery sweeps, the chat
//   follow-ups and the eight stage passes) with every in-flight slot taken, so the
//   candidates are read and ordered but none is leased or handed to a worker; against
//   the same ten SELECTs run on one already open connection;
// - the 300-job list of the job list channel; against the same id, job, attempt,
//   artifact and event SELECTs on one already open connection;
// - a completed job's update event, read from its rows into its text, beside the job
//   channels' value of it written out as a shell writes a value;
// - image jobs end to end through `vantor --headless` (the program a user runs, its own
//   stores, spoken to in JSON lines) on an image provider on 127.0.0.1 that answers at
//   once: one job from submit to its "completed" update, and 200 submitted one after
//   another until the last is completed; against a plain loop doing the same work for
//   each job with the same result (the provider asked, the picture written and hashed,
//   every row the job store writes), one SQLite transaction per state change.
// VANTOR_BINARY names another build of the program to drive; runs of two builds
// alternated in one go compare them under the same load.
//
// The catalogue benches time one rewrite of the media catalogue (each stored image
// waits for one) beside a plain atomic write of the same bytes.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json_text.h"
#include "loopback_http.h"
#include "knowledge/media_asset_import.h"
#include "knowledge/meta_file_lock.h"
#include "persistence/store_access.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/job_store.h"
#include "media_runtime/projections.h"
#include "state/app_state.h"
#include "platform/process.h"
#include "state/managed_handle.h"
#include "workspace/local_files.h"

namespace {

using namespace vantor;
using namespace vantor::media_runtime;

constexpr int kJobs = 10000;
constexpr int kDue = 2000;
constexpr int kProviders = 4;

struct StageSeed {
  const char* kind;
  const char* status;
};
constexpr StageSeed kDueStages[] = {{"image", "queued"},          {"video", "queued"}, {"video_sequence", "queued"},
                                    {"audio", "queued"},          {"audio_sequence", "queued"},
                                    {"voice_clone", "queued"},    {"video", "polling"}, {"video", "downloading"}};
constexpr const char* kPriorities[] = {"interactive", "batch", "background"};
constexpr const char* kFinalKinds[] = {"image", "video", "audio", "voice_clone"};

// Drops every event: nothing is leased in the measured tick, so nothing is announced.
class SilentHandle final : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

struct DispatchBenchWorld {
  std::filesystem::path root;
  std::shared_ptr<AppState> state;
  std::shared_ptr<const state::AppHandle> app;
  SharedRuntimeSlots full_slots = std::make_shared<Guarded<RuntimeSlots>>();
  std::filesystem::path database;

  ~DispatchBenchWorld() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

void seed_jobs(SQLite::Database& db) {
  const std::int64_t now = now_i64();
  db.exec("BEGIN");
  SQLite::Statement job(db,
                        "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, provider_model, "
                        "request_json, result_json, current_attempt_no, created_at, updated_at, completed_at) "
                        "VALUES (?1, ?2, 'generation_studio', ?3, ?4, ?5, 'model-1', ?6, ?7, 1, ?8, ?9, ?10)");
  SQLite::Statement attempt(db,
                            "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, idempotency_key, "
                            "created_at, updated_at) VALUES (?1, ?2, 1, ?3, ?4, ?5, ?5)");
  SQLite::Statement event(db,
                          "INSERT INTO media_job_events (event_id, job_id, attempt_id, event_type, message, "
                          "payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  SQLite::Statement artifact(db,
                             "INSERT INTO media_job_artifacts (artifact_id, job_id, kind, relative_path, absolute_path, "
                             "mime_type, preview_url, metadata_json, created_at) "
                             "VALUES (?1, ?2, 'media', ?3, ?4, 'image/png', ?5, '{\"width\":1024}', ?6)");
  for (int i = 0; i < kJobs; ++i) {
    const bool due = i < kDue;
    const std::string id = "media-job-" + std::to_string(1700000000000LL + i);
    const std::string attempt_id = id + "-attempt";
    // Due jobs are a minute old (young enough for the video time-out); completed jobs
    // were updated last, so they head the job list.
    const std::string created = std::to_string(due ? now - 60'000 + i : now - 3'600'000 + i);
    const std::string updated = std::to_string(due ? now - 60'000 + i : now - 30'000 + i);
    const char* kind = due ? kDueStages[i % 8].kind : kFinalKinds[i % 4];
    const char* status = due ? kDueStages[i % 8].status : "completed";
    job.bind(1, id);
    job.bind(2, kind);
    job.bind(3, kPriorities[i % 3]);
    job.bind(4, status);
    job.bind(5, "provider-" + std::to_string(i % kProviders));
    job.bind(6, R"({"aspectRatio":"16:9","prompt":"a lighthouse at dawn, job )" + std::to_string(i) + R"(","size":"1024x1024"})");
    if (due) {
      job.bind(7);
      job.bind(10);
    } else {
      job.bind(7, R"({"images":[{"path":"out.png"}]})");
      job.bind(10, updated);
    }
    job.bind(8, created);
    job.bind(9, updated);
    job.exec();
    job.reset();

    attempt.bind(1, attempt_id);
    attempt.bind(2, id);
    attempt.bind(3, status);
    attempt.bind(4, id + "-key");
    attempt.bind(5, created);
    attempt.exec();
    attempt.reset();

    const int events = due ? 1 : 3;
    const char* types[] = {"accepted", "persisting", "completed"};
    for (int e = 0; e < events; ++e) {
      event.bind(1, id + "-event-" + std::to_string(e));
      event.bind(2, id);
      event.bind(3, attempt_id);
      event.bind(4, types[e]);
      event.bind(5, "Media generation job " + std::string(types[e]));
      event.bind(6, R"({"step":)" + std::to_string(e) + "}");
      event.bind(7, std::to_string(std::stoll(created) + e));
      event.exec();
      event.reset();
    }
    if (!due) {
      artifact.bind(1, id + "-artifact");
      artifact.bind(2, id);
      artifact.bind(3, "media/" + id + ".png");
      artifact.bind(4, "/ws/media/" + id + ".png");
      artifact.bind(5, "file:///ws/media/" + id + ".png");
      artifact.bind(6, updated);
      artifact.exec();
      artifact.reset();
    }
  }
  db.exec("COMMIT");
  // A running application writes often, so its log is restarted and the pages are read
  // from the database file itself.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

const DispatchBenchWorld& world() {
  static const DispatchBenchWorld built = [] {
    DispatchBenchWorld w;
    char pattern[] = "/tmp/vantor-media-dispatch-bench-XXXXXX";
    w.root = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (w.root / "ws").string()}};
    store.active_space_id = "default";
    w.state = std::make_shared<AppState>(w.root / "config" / "vantor-state.json", std::move(store));
    w.app = std::make_shared<state::ManagedAppHandle>(std::make_shared<SilentHandle>(), w.state);
    auto db = open_media_runtime_connection(*w.state);
    if (!db) std::abort();
    seed_jobs(**db);
    w.database = *media_runtime_root(*w.state) / "media_jobs.sqlite";
    // Every slot of every provider is taken: the passes read and order their
    // candidates, and lease none.
    (void)w.full_slots->with(
        [](RuntimeSlots& slots) {
          for (int p = 0; p < kProviders; ++p) {
            const std::string key = "provider-" + std::to_string(p);
            slots.image_submit_in_flight[key] = kImageSubmitPerProvider;
            slots.video_submit_in_flight[key] = kVideoSubmitPerProvider;
            slots.audio_submit_in_flight[key] = kAudioSubmitPerProvider;
            slots.voice_clone_submit_in_flight[key] = kVoiceCloneSubmitPerProvider;
            slots.video_download_in_flight[key] = kVideoDownloadPerProvider;
          }
          slots.video_poll_in_flight = kVideoPollGlobal;
        },
        "poisoned");
    return w;
  }();
  return built;
}

// Steps through every row and touches every column, as a reader of the rows would.
std::int64_t drain(SQLite::Statement& statement) {
  std::int64_t touched = 0;
  while (statement.executeStep()) {
    for (int c = 0; c < statement.getColumnCount(); ++c) touched += statement.getColumn(c).getBytes();
  }
  statement.reset();
  return touched;
}

void BM_DispatcherTick(benchmark::State& state) {
  const auto& w = world();
  const WorkerLauncher never = [](std::string_view, const std::shared_ptr<const state::AppHandle>&, LoadedJob,
                                  const SharedRuntimeSlots&) { std::abort(); };
  for (auto _ : state) dispatch_media_generation_pass(w.app, w.full_slots, never);
}
BENCHMARK(BM_DispatcherTick)->Unit(benchmark::kMillisecond);

void BM_TickSelectsBaseline(benchmark::State& state) {
  const auto& w = world();
  SQLite::Database db(w.database.string(), SQLite::OPEN_READWRITE);
  SQLite::Statement by_retry(db, candidate_query_text(1, false));
  SQLite::Statement by_poll(db, candidate_query_text(1, true));
  SQLite::Statement timed_out(db,
                              "SELECT j.job_id, a.created_at, j.created_at FROM media_jobs j JOIN media_job_attempts a "
                              "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
                              "WHERE j.kind = 'video' AND j.status IN ('queued', 'polling') AND a.lease_owner IS NULL "
                              "ORDER BY j.created_at ASC, j.job_id ASC");
  SQLite::Statement expired(db,
                            "SELECT j.job_id FROM media_jobs j JOIN media_job_attempts a "
                            "ON a.job_id = j.job_id AND a.attempt_no = j.current_attempt_no "
                            "WHERE COALESCE(a.lease_expires_at, 0) > 0 AND a.lease_expires_at <= ? "
                            "AND j.status IN ('submitting', 'polling', 'downloading', 'binding', 'cancel_requested')");
  for (auto _ : state) {
    const std::int64_t now = now_i64();
    std::int64_t touched = drain(timed_out);
    expired.bind(1, now);
    touched += drain(expired);
    for (const auto& stage : kDueStages) {
      const bool poll = std::string_view(stage.status) == "polling";
      SQLite::Statement& select = poll ? by_poll : by_retry;
      select.bind(1, stage.kind);
      select.bind(2, stage.status);
      select.bind(3, now);
      select.bind(4, now);
      select.bind(5, kCandidateQueryLimit);
      touched += drain(select);
    }
    benchmark::DoNotOptimize(touched);
  }
}
BENCHMARK(BM_TickSelectsBaseline)->Unit(benchmark::kMillisecond);

void BM_ListThreeHundredJobs(benchmark::State& state) {
  const auto& w = world();
  MediaJobListRequest request;
  request.limit = 300;
  for (auto _ : state) {
    auto listed = list_media_jobs(*w.state, request);
    if (!listed || (*listed)["items"].size() != 300) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListThreeHundredJobs)->Unit(benchmark::kMillisecond);

void BM_ListSelectsBaseline(benchmark::State& state) {
  const auto& w = world();
  SQLite::Database db(w.database.string(), SQLite::OPEN_READWRITE);
  SQLite::Statement ids(db,
                        "SELECT job_id FROM media_jobs WHERE 1 AND archived_at IS NULL "
                        "ORDER BY updated_at DESC, job_id DESC LIMIT ?1");
  SQLite::Statement job(db, "SELECT * FROM media_jobs WHERE job_id = ?");
  SQLite::Statement attempt(db, "SELECT * FROM media_job_attempts WHERE job_id = ? AND attempt_no = ?");
  SQLite::Statement artifacts(db,
                              "SELECT * FROM media_job_artifacts WHERE job_id = ? ORDER BY created_at ASC, "
                              "artifact_id ASC");
  SQLite::Statement events(db,
                           "SELECT event_type, message, payload_json, created_at FROM media_job_events WHERE "
                           "job_id = ?1 ORDER BY created_at DESC, event_id DESC LIMIT ?2");
  for (auto _ : state) {
    std::vector<std::string> listed;
    ids.bind(1, 300);
    while (ids.executeStep()) listed.push_back(ids.getColumn(0).getString());
    ids.reset();
    std::int64_t touched = 0;
    for (const auto& id : listed) {
      job.bind(1, id);
      touched += drain(job);
      attempt.bind(1, id);
      attempt.bind(2, 1);
      touched += drain(attempt);
      artifacts.bind(1, id);
      touched += drain(artifacts);
      events.bind(1, id);
      events.bind(2, 12);
      touched += drain(events);
    }
    benchmark::DoNotOptimize(touched);
  }
}
BENCHMARK(BM_ListSelectsBaseline)->Unit(benchmark::kMillisecond);

// The text of one completed job's "generation:job-updated" event, as the event is sent
// (read from the rows into its text) and as the job channels' value of it, written as a
// shell writes a value; on one open connection, for 100 jobs in turn.
void BM_JobUpdateEventText(benchmark::State& state) {
  const auto& w = world();
  auto db = open_media_runtime_connection(*w.state);
  if (!db) std::abort();
  for (auto _ : state) {
    for (int n = 0; n < 100; ++n) {
      auto text = job_projection_text_with_connection(**db, "media-job-" + std::to_string(1700000000000LL + kDue + n));
      if (!text) std::abort();
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK(BM_JobUpdateEventText)->Unit(benchmark::kMillisecond);

void BM_JobUpdateEventFromValue(benchmark::State& state) {
  const auto& w = world();
  auto db = open_media_runtime_connection(*w.state);
  if (!db) std::abort();
  for (auto _ : state) {
    for (int n = 0; n < 100; ++n) {
      auto value = get_job_projection_with_connection(**db, "media-job-" + std::to_string(1700000000000LL + kDue + n));
      if (!value) std::abort();
      std::string text;
      append_json_text(text, *value);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK(BM_JobUpdateEventFromValue)->Unit(benchmark::kMillisecond);

// --- Image jobs end to end, through the program a user runs and through a plain loop ---

constexpr const char* kOnePixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
constexpr int kRoundJobs = 200;

// The image provider both sides ask: it answers every request at once with one picture.
std::string image_answer(const std::string&) {
  return bench::LoopbackHttpServer::ok_response("application/json",
                                                std::string(R"({"data":[{"b64_json":")") + kOnePixelPng + "\"}]}");
}

// The program to drive: VANTOR_BINARY when set (another build of it, to compare), else
// the one built beside this bench.
std::string program_path() {
  if (const char* named = std::getenv("VANTOR_BINARY"); named && *named) return named;
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "vantor").string();
}

double process_cpu_ms(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// `vantor --headless` on a home of its own whose settings name the loopback image
// provider, spoken to in JSON lines as the desktop shell's page speaks to it. Its
// standard error is read all along and dropped, so its log lines never fill the pipe.
class HeadlessProgram {
 public:
  HeadlessProgram(const std::filesystem::path& home, const std::string& endpoint) {
    const std::filesystem::path config = home / ".config";
    std::filesystem::create_directories(config / "Vantor");
    std::filesystem::create_directories(home / "tmp");
    std::ofstream(config / "Vantor" / "vantor-state.json")
        << Json{{"settings",
                 {{"image_endpoint", endpoint}, {"image_model", "gpt-image-1"}, {"image_api_key", "sk-bench"}}}}
               .dump();
    platform::process::ProcessOptions options;
    options.argv = {program_path(), "--headless"};
    options.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", config.string()},
                   {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                   {"XDG_CACHE_HOME", (home / ".cache").string()},
                   {"TMPDIR", (home / "tmp").string()}};
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) {
      std::fprintf(stderr, "cannot start %s: %s\n", options.argv[0].c_str(), child.error().message().c_str());
      std::abort();
    }
    child_ = std::make_unique<platform::process::ChildProcess>(std::move(*child));
    drain_ = std::thread([fd = child_->stderr_fd()] {
      char buffer[8192];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~HeadlessProgram() {
    child_->close_stdin();
    if (!child_->wait_for_exit(std::chrono::seconds(30))) child_->kill_group(SIGKILL);
    drain_.join();
  }

  pid_t pid() const { return child_->pid(); }

  // Submits one image job and returns its id once the channel has answered.
  std::string submit(const std::string& prompt) {
    const int id = next_id_++;
    const Json request = {{"id", id},
                          {"command", "ipc_invoke"},
                          {"args", {{"channel", "generation:submit-image"}, {"payload", {{"prompt", prompt}}}}}};
    if (!child_->write_stdin(request.dump() + "\n")) std::abort();
    for (;;) {
      const Json message = next_message();
      if (message.contains("event") || message.value("id", -1) != id) continue;
      const std::string job = message.contains("ok") ? message["ok"].value("jobId", "") : "";
      if (job.empty()) {
        std::fprintf(stderr, "submit refused: %s\n", message.dump().c_str());
        std::abort();
      }
      return job;
    }
  }

  // Reads on until every job in `jobs` has had its "completed" update.
  bool wait_completed(const std::vector<std::string>& jobs) {
    auto all_done = [&] {
      return std::all_of(jobs.begin(), jobs.end(), [&](const std::string& job) { return completed_.contains(job); });
    };
    while (!all_done()) {
      if (next_message(std::chrono::seconds(60)).is_null()) return false;
    }
    return true;
  }

 private:
  // The next line as JSON, noting each "completed" update on the way; null when none
  // came in time.
  Json next_message(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto line = child_->read_stdout_line(limit);
    if (!line) return Json();
    auto message = parse_json(*line);
    if (!message || !message->is_object()) return Json::object();
    if (message->value("event", "") == "generation:job-updated") {
      const Json& payload = (*message)["payload"];
      if (payload.value("status", "") == "completed") completed_.insert(payload.value("jobId", ""));
    }
    return std::move(*message);
  }

  std::unique_ptr<platform::process::ChildProcess> child_;
  std::thread drain_;
  int next_id_ = 1;
  std::set<std::string> completed_;
};

struct HeadlessWorld {
  bench::LoopbackHttpServer provider{image_answer};
  std::filesystem::path root;
  std::unique_ptr<HeadlessProgram> program;
  int prompts = 0;

  HeadlessWorld() {
    char pattern[] = "/tmp/vantor-media-headless-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    program = std::make_unique<HeadlessProgram>(root / "home", provider.base_url());
  }
  ~HeadlessWorld() {
    program.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string submit() { return program->submit("a fox " + std::to_string(++prompts)); }
};

// One job from its submit to its "completed" update, the program idle before it.
void BM_OneImageJobSubmitToDone(benchmark::State& state) {
  HeadlessWorld w;
  if (!w.program->wait_completed({w.submit()})) state.SkipWithError("the first job never completed");
  for (auto _ : state) {
    if (!w.program->wait_completed({w.submit()})) state.SkipWithError("a job never completed");
  }
}
BENCHMARK(BM_OneImageJobSubmitToDone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// 200 jobs submitted one after another, from the first submit to the last job's
// "completed" update; with the program's processor time, what its submits take and how
// long the jobs run after the last submit is answered.
void BM_TwoHundredImageJobs(benchmark::State& state) {
  HeadlessWorld w;
  if (!w.program->wait_completed({w.submit()})) state.SkipWithError("the first job never completed");
  double cpu_ms = 0;
  double submit_ms = 0;
  double tail_ms = 0;
  for (auto _ : state) {
    const double cpu_before = process_cpu_ms(w.program->pid());
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> jobs;
    for (int n = 0; n < kRoundJobs; ++n) jobs.push_back(w.submit());
    const auto answered = std::chrono::steady_clock::now();
    if (!w.program->wait_completed(jobs)) state.SkipWithError("the jobs never completed");
    const auto done = std::chrono::steady_clock::now();
    submit_ms += std::chrono::duration<double, std::milli>(answered - started).count();
    tail_ms += std::chrono::duration<double, std::milli>(done - answered).count();
    cpu_ms += process_cpu_ms(w.program->pid()) - cpu_before;
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu_ms / rounds;
  state.counters["submits_ms"] = submit_ms / rounds;
  state.counters["after_submits_ms"] = tail_ms / rounds;
}
BENCHMARK(BM_TwoHundredImageJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

size_t append_body(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// The plain peer of the 200 jobs: one loop doing what the program does for an image job,
// with the same result on disk, and nothing more. Per job, in the job database's own
// tables and indexes (WAL and synchronous NORMAL, as the job store), one transaction per
// state change with statements prepared once: the submit (job, attempt, "accepted"
// event), the lease, then the provider asked over one kept connection, its picture
// decoded, written under a neutral name, moved to its own and hashed; the stored image
// (artifact carrying the asset, "persisting", "artifact_persisted" event), the result,
// and the completion (result, status, attempt, "completed" event).
void BM_TwoHundredImageJobsPlainLoop(benchmark::State& state) {
  bench::LoopbackHttpServer provider{image_answer};
  char pattern[] = "/tmp/vantor-media-plain-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    AppState app_state(root / "config" / "vantor-state.json", std::move(store));
    if (!open_media_runtime_connection(app_state)) std::abort();  // makes the file with its schema
    const std::filesystem::path generated = root / "ws" / "media" / "generated";
    std::filesystem::create_directories(generated);
    SQLite::Database db((*media_runtime_root(app_state) / "media_jobs.sqlite").string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA synchronous=NORMAL");
    SQLite::Statement job(db,
                          "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, provider_model, "
                          "request_json, current_attempt_no, created_at, updated_at) VALUES (?1, 'image', "
                          "'generation_studio', 'interactive', 'queued', 'openai-compatible', 'gpt-image-1', ?2, 1, ?3, ?3)");
    SQLite::Statement attempt(db,
                              "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, idempotency_key, "
                              "created_at, updated_at) VALUES (?1, ?2, 1, 'queued', ?3, ?4, ?4)");
    SQLite::Statement event(db,
                            "INSERT INTO media_job_events (event_id, job_id, attempt_id, event_type, message, "
                            "payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    SQLite::Statement job_status(db, "UPDATE media_jobs SET status = ?2, updated_at = ?3 WHERE job_id = ?1");
    SQLite::Statement attempt_status(db,
                                     "UPDATE media_job_attempts SET status = ?2, lease_owner = ?3, lease_expires_at = ?4, "
                                     "updated_at = ?5 WHERE attempt_id = ?1");
    SQLite::Statement artifact(db,
                               "INSERT INTO media_job_artifacts (artifact_id, job_id, kind, relative_path, absolute_path, "
                               "mime_type, preview_url, metadata_json, created_at) "
                               "VALUES (?1, ?2, 'media', ?3, ?4, 'image/png', ?5, ?6, ?7)");
    SQLite::Statement result(db, "UPDATE media_jobs SET result_json = ?2, updated_at = ?3 WHERE job_id = ?1");
    SQLite::Statement completed(db,
                                "UPDATE media_jobs SET result_json = ?2, status = 'completed', updated_at = ?3, "
                                "completed_at = ?3 WHERE job_id = ?1");
    SQLite::Statement attempt_done(db,
                                   "UPDATE media_job_attempts SET status = 'completed', lease_owner = NULL, "
                                   "lease_expires_at = NULL, response_json = ?2, updated_at = ?3 WHERE attempt_id = ?1");
    auto run = [](SQLite::Statement& statement) {
      statement.exec();
      statement.reset();
    };
    auto stamp = [] { return std::to_string(now_i64()); };

    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
    const std::string url = provider.base_url() + "/images/generations";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    const std::string request_body = R"({"model":"gpt-image-1","n":1,"prompt":"a fox","response_format":"b64_json"})";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_body.c_str());

    double cpu_ms = 0;
    int round = 0;
    for (auto _ : state) {
      ++round;
      const double cpu_before = thread_cpu_ms();
      for (int n = 0; n < kRoundJobs; ++n) {
        const std::string id = "media-job-" + std::to_string(round) + "-" + std::to_string(n);
        const std::string attempt_id = id + "-attempt";
        {
          SQLite::Transaction submit(db);
          job.bind(1, id);
          job.bind(2, R"({"prompt":"a fox"})");
          job.bind(3, stamp());
          run(job);
          attempt.bind(1, attempt_id);
          attempt.bind(2, id);
          attempt.bind(3, id + "-key");
          attempt.bind(4, stamp());
          run(attempt);
          event.bind(1, id + "-e0");
          event.bind(2, id);
          event.bind(3, attempt_id);
          event.bind(4, "accepted");
          event.bind(5, "Media generation job accepted");
          event.bind(6, R"({"prompt":"a fox"})");
          event.bind(7, stamp());
          run(event);
          submit.commit();
        }
        {
          SQLite::Transaction lease(db);
          job_status.bind(1, id);
          job_status.bind(2, "submitting");
          job_status.bind(3, stamp());
          run(job_status);
          attempt_status.bind(1, attempt_id);
          attempt_status.bind(2, "submitting");
          attempt_status.bind(3, "media-runtime:image-submit");
          attempt_status.bind(4, now_i64() + 1'200'000);
          attempt_status.bind(5, stamp());
          run(attempt_status);
          lease.commit();
        }

        std::string answer;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        if (curl_easy_perform(curl) != CURLE_OK) std::abort();
        auto parsed = parse_json(answer);
        if (!parsed) std::abort();
        auto bytes = decode_base64_padded_or_unpadded((*parsed)["data"][0]["b64_json"].get<std::string>());
        if (!bytes) std::abort();
        const std::string name = "media-" + id + "-1.png";
        const std::filesystem::path incoming = generated / (name + ".incoming");
        std::ofstream(incoming, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        std::filesystem::rename(incoming, generated / name);
        auto hash = workspace::file_content_hash(generated / name);
        if (!hash) std::abort();

        const std::string asset = R"({"absolutePath":")" + (generated / name).string() + R"(","contentHash":")" +
                                  *hash + R"(","id":")" + id +
                                  R"(","mimeType":"image/png","model":"gpt-image-1","previewUrl":"vantor-media://)" +
                                  id + R"(","prompt":"a fox","provider":"openai-compatible","relativePath":"generated/)" +
                                  name + R"("})";
        const std::string assets = R"({"assets":[)" + asset + R"(],"progress":{"completedImages":1,"expectedImages":1}})";
        {
          SQLite::Transaction stored(db);
          artifact.bind(1, id + "-artifact");
          artifact.bind(2, id);
          artifact.bind(3, "generated/" + name);
          artifact.bind(4, (generated / name).string());
          artifact.bind(5, "vantor-media://" + id);
          artifact.bind(6, asset);
          artifact.bind(7, stamp());
          run(artifact);
          job_status.bind(1, id);
          job_status.bind(2, "persisting");
          job_status.bind(3, stamp());
          run(job_status);
          attempt_status.bind(1, attempt_id);
          attempt_status.bind(2, "persisting");
          attempt_status.bind(3, "media-runtime:image-submit");
          attempt_status.bind(4, now_i64() + 1'200'000);
          attempt_status.bind(5, stamp());
          run(attempt_status);
          event.bind(1, id + "-e1");
          event.bind(2, id);
          event.bind(3, attempt_id);
          event.bind(4, "artifact_persisted");
          event.bind(5, "Image 1/1 persisted");
          event.bind(6, R"({"asset":)" + asset + R"(,"completedImages":1,"expectedImages":1})");
          event.bind(7, stamp());
          run(event);
          stored.commit();
        }
        {
          SQLite::Transaction progress(db);
          result.bind(1, id);
          result.bind(2, assets);
          result.bind(3, stamp());
          run(result);
          progress.commit();
        }
        {
          SQLite::Transaction done(db);
          completed.bind(1, id);
          completed.bind(2, assets);
          completed.bind(3, stamp());
          run(completed);
          attempt_done.bind(1, attempt_id);
          attempt_done.bind(2, assets);
          attempt_done.bind(3, stamp());
          run(attempt_done);
          event.bind(1, id + "-e2");
          event.bind(2, id);
          event.bind(3, attempt_id);
          event.bind(4, "completed");
          event.bind(5, "Image generation completed");
          event.bind(6, R"({"completedImages":1,"expectedImages":1})");
          event.bind(7, stamp());
          run(event);
          done.commit();
        }
      }
      cpu_ms += thread_cpu_ms() - cpu_before;
    }
    state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_TwoHundredImageJobsPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


// One media catalogue write with 800 assets in the store, one of them new and the oldest
// gone since the last write (as a stream of stored images with a trimmed library makes
// it), or only one appended, beside their peer: the plain atomic write of the same bytes.
struct CatalogWorld {
  std::filesystem::path root;
  std::shared_ptr<AppState> state;
  int next = 0;

  CatalogWorld() {
    char pattern[] = "/tmp/vantor-media-catalog-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_shared<AppState>(root / "config" / "vantor-state.json", std::move(store));
    persistence::with_store_mut(*state, [&](store::AppStore& s) {
      for (int n = 0; n < 800; ++n) s.media_assets.push_back(asset());
    });
  }
  ~CatalogWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  store::MediaAssetRecord asset() {
    store::MediaAssetRecord record;
    record.id = "media-" + std::to_string(++next);
    record.source = "generated";
    record.prompt = "a fox in the snow, watercolour, soft morning light";
    record.provider = "openai-compatible";
    record.provider_template = "openai-images";
    record.model = "gpt-image-1";
    record.mime_type = "image/png";
    record.content_hash = std::string(64, 'a');
    record.relative_path = "generated/" + record.id + ".png";
    record.absolute_path = (root / "ws" / "media" / *record.relative_path).string();
    record.preview_url = "vantor-media://" + record.id;
    record.created_at = "2026-12-19T16:00:00.000Z";
    record.updated_at = record.created_at;
    record.exists = true;
    return record;
  }
  void persist() {
    auto library = knowledge::media_library_access();
    if (!library || !library->persist_media_workspace_catalog(*state)) std::abort();
  }
};

void BM_CatalogWriteOneChangeOf800(benchmark::State& state) {
  CatalogWorld w;
  w.persist();
  for (auto _ : state) {
    state.PauseTiming();
    persistence::with_store_mut(*w.state, [&](store::AppStore& s) {
      s.media_assets.erase(s.media_assets.begin());
      s.media_assets.push_back(w.asset());
    });
    state.ResumeTiming();
    w.persist();
  }
}
BENCHMARK(BM_CatalogWriteOneChangeOf800)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// The same with one record appended since the last write and none removed, as a stream
// of stored images makes it.
void BM_CatalogWriteOneAppendTo800(benchmark::State& state) {
  CatalogWorld w;
  w.persist();
  for (auto _ : state) {
    state.PauseTiming();
    persistence::with_store_mut(*w.state, [&](store::AppStore& s) { s.media_assets.push_back(w.asset()); });
    state.ResumeTiming();
    w.persist();
  }
}
BENCHMARK(BM_CatalogWriteOneAppendTo800)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_CatalogPlainAtomicWrite(benchmark::State& state) {
  CatalogWorld w;
  w.persist();
  const std::filesystem::path file = w.root / "ws" / "media" / "catalog.json";
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    if (!knowledge::write_text_file_atomically(w.root / "ws" / "media" / "plain.json", bytes)) std::abort();
  }
}
BENCHMARK(BM_CatalogPlainAtomicWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
