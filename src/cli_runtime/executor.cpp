#include "cli_runtime/executor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "cli_runtime/events.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/policy.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/pty.h"
#include "cli_runtime/runtime_resolver.h"
#include "cli_runtime/verify.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "platform/fd_write.h"
#include "platform/process.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "workspace/workspace.h"

namespace vantor::cli_runtime::executor {
namespace {

using types::CliExecutionMode;
using types::CliExecutionRecord;
using types::CliExecutionSnapshot;
using types::CliExecutionStatus;
using types::CliVerificationStatus;
using types::CliVerifyRule;

constexpr std::size_t kLogChunkChars = 500;
constexpr std::size_t kPipeReadBytes = 4096;
constexpr std::chrono::milliseconds kPollInterval{100};
// A command may print without end: a run's log keeps the first and the last MiB of
// each stream, and its output events come at most every 100 ms or per 64 KiB,
// so memory, log files and events stay bounded whatever it prints.
constexpr std::size_t kLogHeadBytes = std::size_t{1} << 20;
constexpr std::size_t kLogTailBytes = std::size_t{1} << 20;
constexpr std::size_t kEventBatchBytes = 64 * 1024;
constexpr std::chrono::milliseconds kEventBatchInterval{100};
constexpr std::size_t kCaptureReadBytes = 64 * 1024;
constexpr std::chrono::milliseconds kCallerStopGrace{10000};

constexpr const char* kRegistryPoisoned = "cli background execution registry lock is poisoned";
constexpr const char* kProcessLockPoisoned = "cli execution process lock is poisoned";
constexpr const char* kNotCancellable = "cli execution is not registered as a cancellable background task";

// One watched background process. Shared between the registry, the reaper and any
// caller that refreshes or cancels it.
struct BackgroundCliExecution {
  std::vector<CliVerifyRule> verification_rules;
  std::mutex child_mutex;
  platform::process::ChildProcess child;
  std::mutex reader_mutex[2];
  std::thread readers[2];  // standard output, standard error
  std::atomic<bool> cancel_requested{false};
  // The run's wall limit: passed, the whole group is killed and the run says so.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds time_limit{0};
  std::atomic<bool> timed_out{false};
  // The confined command's watch, when it runs under bwrap.
  std::shared_ptr<platform::sandbox_watch::SandboxWatch> watch;
  // Held by a cancellation from its flag to its stored record and event, and by the
  // finalization for its whole length, so a run that ends while it is being cancelled
  // is recorded in one order: cancellation requested, then cancelled.
  std::mutex outcome_mutex;
  bool finalized = false;                     // under `outcome_mutex`
  std::optional<std::string> finalize_error;  // under `outcome_mutex`: why finalizing failed
  // The first failure to write the run's logs (a full disk): what the run said is then
  // lost, so its record says why instead. Shared with the reader threads.
  struct LogError {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  std::shared_ptr<LogError> log_error = std::make_shared<LogError>();
  // The state the run was launched for; kept alive by `owner` when the launching handle
  // shares it.
  AppState* state = nullptr;
  std::shared_ptr<AppState> owner;

  explicit BackgroundCliExecution(platform::process::ChildProcess started) : child(std::move(started)) {}
  ~BackgroundCliExecution();
};

// Waits for both reader threads, standard output first. Once the process's pipes are
// closed they end, so every byte has been logged and announced when this returns.
void join_background_readers(BackgroundCliExecution& execution) {
  for (int stream = 0; stream < 2; ++stream) {
    std::thread reader;
    {
      std::lock_guard lock(execution.reader_mutex[stream]);
      reader = std::move(execution.readers[stream]);
    }
    if (reader.joinable()) reader.join();
  }
}

// A run dropped without being finalized (a failed launch, program exit) must not leave
// its process or reader threads behind.
BackgroundCliExecution::~BackgroundCliExecution() {
  {
    std::lock_guard lock(child_mutex);
    if (!child.try_wait()) {
      child.kill_group(SIGKILL);
      child.wait();
    }
  }
  join_background_readers(*this);
}

using ExecutionRef = std::shared_ptr<BackgroundCliExecution>;

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, ExecutionRef> executions;
};

// Never destroyed: reaper tasks and reader threads may still reach it while the
// program exits.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

void report(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// A handle that may outlive the call: a copy of a managed handle (sharing its shell
// and state) or the application's own handle. Null for any other handle, whose owner
// the run cannot keep alive.
std::shared_ptr<const state::AppHandle> lasting_handle(const state::AppHandle& app) {
  if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(&app)) {
    return std::make_shared<state::ManagedAppHandle>(managed->shell(), managed->shared_state());
  }
  return state::shared_app_handle(app);
}

// The limits of a run whose request names none, from the settings.
struct ConfiguredLimits {
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  platform::sandbox_watch::SandboxLimits sandbox;
};

Result<ConfiguredLimits> configured_limits(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    const auto whole = [&](const char* key, std::int64_t fallback, std::int64_t most) {
      const auto value = json_whole_i64(json_member(&store.settings, key));
      return value && *value > 0 ? std::min(*value, most) : fallback;
    };
    ConfiguredLimits limits;
    limits.time_limit = std::chrono::seconds(whole(kTimeLimitSetting, kDefaultTimeLimit.count(), 7 * 24 * 3600));
    limits.sandbox.max_processes = static_cast<std::uint64_t>(
        whole(kProcessLimitSetting, static_cast<std::int64_t>(limits.sandbox.max_processes), 1 << 20));
    limits.sandbox.max_memory_bytes =
        static_cast<std::uint64_t>(whole(kMemoryLimitSetting,
                                         static_cast<std::int64_t>(limits.sandbox.max_memory_bytes >> 20), 1 << 30))
        << 20;
    limits.sandbox.max_file_bytes =
        static_cast<std::uint64_t>(whole(kWriteLimitSetting,
                                         static_cast<std::int64_t>(limits.sandbox.max_file_bytes >> 20), 1 << 30))
        << 20;
    return limits;
  });
}

// The metadata and message of a run a sandbox limit ended.
std::string record_limit_breach(CliExecutionRecord& record, platform::sandbox_watch::LimitBreach breach,
                                const platform::sandbox_watch::SandboxLimits& limits) {
  using platform::sandbox_watch::LimitBreach;
  const char* name = breach == LimitBreach::processes            ? "processes"
                     : breach == LimitBreach::memory             ? "memory"
                     : breach == LimitBreach::file_size          ? "fileSize"
                     : breach == LimitBreach::disk_space         ? "diskSpace"
                     : breach == LimitBreach::stopped_supervisor ? "stoppedSupervisor"
                                                                 : "limitsNotApplied";
  std::string message = platform::sandbox_watch::breach_text(breach, limits);
  (*record.metadata)["limitExceeded"] = name;
  (*record.metadata)["limitMessage"] = message;
  return message;
}

Result<CliExecutionMode> configured_execution_mode(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    const Json* value = json_member(&store.settings, "cli_runtime_execution_mode");
    if (value == nullptr || !value->is_string()) return CliExecutionMode::host_compatible;
    const std::string_view text = trim_text(value->get_ref<const std::string&>());
    if (text == "managed") return CliExecutionMode::managed;
    if (text == "unrestricted") return CliExecutionMode::unrestricted;
    return CliExecutionMode::host_compatible;
  });
}

std::string session_key(const std::optional<std::string>& session_id) {
  return session_id && !is_blank(*session_id) ? *session_id : "cli-runtime";
}

std::string status_name(CliExecutionStatus status) {
  switch (status) {
    case CliExecutionStatus::pending: return "Pending";
    case CliExecutionStatus::awaiting_escalation: return "AwaitingEscalation";
    case CliExecutionStatus::running: return "Running";
    case CliExecutionStatus::completed: return "Completed";
    case CliExecutionStatus::failed: return "Failed";
    case CliExecutionStatus::cancelled: return "Cancelled";
  }
  return "";
}

std::string exit_message(CliExecutionStatus status) {
  switch (status) {
    case CliExecutionStatus::completed: return "process exited successfully";
    case CliExecutionStatus::cancelled: return "process cancelled";
    default: return "process exited with non-zero status";
  }
}

std::optional<std::int32_t> exit_code_of(const platform::process::ExitStatus& status) {
  if (status.signal != 0 || status.code < 0) return std::nullopt;
  return status.code;
}

Result<CliExecutionRecord> fail_execution_launch(const state::AppHandle& app, AppState& state,
                                                 CliExecutionRecord record, const std::string& error) {
  record.status = CliExecutionStatus::failed;
  record.finished_at = now_i64();
  auto stored = process_store::upsert_cli_execution_record(state, std::move(record));
  if (!stored) return fail(stored.error());
  events::emit_cli_execution_status(app, *stored, error);
  return fail(error);
}

Result<std::optional<ExecutionRef>> get_background_execution(std::string_view execution_id) {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  auto found = shared.executions.find(std::string(execution_id));
  if (found == shared.executions.end()) return std::optional<ExecutionRef>();
  return std::optional<ExecutionRef>(found->second);
}

// The length of the longest prefix of `bytes` that does not end inside a UTF-8
// sequence; an event never splits a character.
std::size_t whole_utf8_prefix(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t needed = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return back < needed ? size - back : size;
  }
  return size;
}

std::string omitted_marker(std::uint64_t bytes) {
  return fmt::format("\n[... {} bytes of output omitted ...]\n", bytes);
}

// The output events of one stream, coalesced: sent when 64 KiB have gathered or 100 ms
// have passed. Once the first MiB has been sent, only the time rule holds and each
// event carries the latest 64 KiB, behind a marker of what was skipped.
class OutputEventBatcher {
 public:
  OutputEventBatcher(const state::AppHandle* app, const CliExecutionRecord& record, std::string stream)
      : app_(app), record_(record), stream_(std::move(stream)), last_sent_(std::chrono::steady_clock::now()) {}

  void add(std::string_view bytes) {
    if (!app_ || bytes.empty()) return;
    pending_.append(bytes);
    if (sent_ >= kLogHeadBytes && pending_.size() > 2 * kEventBatchBytes) {
      const std::size_t cut = pending_.size() - kEventBatchBytes;
      skipped_ += cut;
      pending_.erase(0, cut);
    }
    if (sent_ < kLogHeadBytes && pending_.size() >= kEventBatchBytes) {
      send();
    } else {
      tick();
    }
  }

  // Sends what gathered once the interval has passed.
  void tick() {
    if (!pending_.empty() && std::chrono::steady_clock::now() - last_sent_ >= kEventBatchInterval) send();
  }

  // The stream ended: everything still gathered goes out.
  void finish() {
    if (!pending_.empty()) send(/*whole=*/true);
  }

 private:
  void send(bool whole = false) {
    std::size_t length = whole ? pending_.size() : whole_utf8_prefix(pending_);
    if (length == 0) return;
    std::string content;
    if (skipped_ > 0) {
      // Whatever continuation bytes the cut left at the front belong to the skipped part.
      std::size_t start = 0;
      while (start < length && (static_cast<unsigned char>(pending_[start]) & 0xC0) == 0x80) ++start;
      content = omitted_marker(skipped_ + start);
      content.append(pending_, start, length - start);
      skipped_ = 0;
    } else {
      content.assign(pending_, 0, length);
    }
    pending_.erase(0, length);
    sent_ += length;
    last_sent_ = std::chrono::steady_clock::now();
    events::emit_cli_execution_log(*app_, record_, stream_, utf8_lossy(content));
  }

  const state::AppHandle* app_;
  const CliExecutionRecord& record_;
  std::string stream_;
  std::string pending_;
  std::uint64_t sent_ = 0;
  std::uint64_t skipped_ = 0;
  std::chrono::steady_clock::time_point last_sent_;
};

// One output stream of a run as its log keeps it: the first MiB as it comes, then only
// the last MiB, written behind the head with a marker of how much was dropped. A
// running command's log has its end rewritten at most once a second, so a look at a
// long run still shows how its output goes on.
class BoundedOutputLog {
 public:
  explicit BoundedOutputLog(std::filesystem::path path) : path_(std::move(path)) {}

  Result<void> add(std::string_view bytes) {
    total_ += bytes.size();
    if (head_ < kLogHeadBytes) {
      const std::size_t take = std::min(bytes.size(), kLogHeadBytes - head_);
      if (auto written = process_store::append_execution_log_chunk(path_, bytes.substr(0, take)); !written) {
        return written;
      }
      head_ += take;
      bytes.remove_prefix(take);
    }
    if (bytes.empty()) return {};
    tail_.append(bytes);
    if (tail_.size() > 2 * kLogTailBytes) tail_.erase(0, tail_.size() - kLogTailBytes);
    tail_changed_ = true;
    return {};
  }

  // The log's end brought up to date once a second has passed since it last was.
  Result<void> refresh() {
    if (!tail_changed_ || std::chrono::steady_clock::now() - last_rewrite_ < kTailRewriteInterval) return {};
    return rewrite_end();
  }

  Result<void> finish() {
    if (!tail_changed_) return {};
    auto written = rewrite_end();
    tail_.clear();
    tail_.shrink_to_fit();
    return written;
  }

 private:
  static constexpr std::chrono::seconds kTailRewriteInterval{1};

  Result<void> rewrite_end() {
    tail_changed_ = false;
    last_rewrite_ = std::chrono::steady_clock::now();
    const std::string_view tail =
        std::string_view(tail_).substr(tail_.size() > kLogTailBytes ? tail_.size() - kLogTailBytes : 0);
    const std::uint64_t dropped = total_ - head_ - tail.size();
    std::string end = dropped > 0 ? omitted_marker(dropped) : std::string();
    end += tail;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(last_os_error());
    Result<void> written;
    if (::ftruncate(fd, static_cast<off_t>(head_)) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
      written = fail(last_os_error());
    } else {
      written = platform::write_all_to_fd(fd, end);
    }
    ::close(fd);
    return written;
  }

  std::filesystem::path path_;
  std::uint64_t total_ = 0;
  std::size_t head_ = 0;
  std::string tail_;
  bool tail_changed_ = false;
  std::chrono::steady_clock::time_point last_rewrite_{};
};

// Copies one output pipe of a background run into its log file and announces what it
// read, coalesced. Owns the pipe end and closes it when the stream ends.
std::thread spawn_execution_log_reader(std::shared_ptr<const state::AppHandle> app, CliExecutionRecord record,
                                       std::string stream, std::filesystem::path path, int fd,
                                       std::shared_ptr<BackgroundCliExecution::LogError> log_error) {
  return std::thread([app = std::move(app), record = std::move(record), stream = std::move(stream),
                      path = std::move(path), fd, log_error = std::move(log_error)] {
    char buffer[kPipeReadBytes];
    OutputEventBatcher announced(app.get(), record, stream);
    BoundedOutputLog log(path);
    const auto report_log_error = [&](const Result<void>& written) {
      if (!written) {
        report(fmt::format("[cli runtime] failed to append {} log for {}: {}", stream, record.id, written.error()));
        std::lock_guard guard(log_error->mutex);
        if (!log_error->text) log_error->text = written.error().message();
      }
    };
    try {
      while (true) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(kEventBatchInterval.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
          announced.tick();
          report_log_error(log.refresh());
          continue;
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
          if (errno == EINTR) continue;
          report(fmt::format("[cli runtime] failed to read {} output for {}: {}", stream, record.id,
                             last_io_error_text()));
          break;
        }
        if (count == 0) break;
        const std::string_view bytes(buffer, static_cast<std::size_t>(count));
        report_log_error(log.add(bytes));
        report_log_error(log.refresh());
        announced.add(bytes);
      }
      report_log_error(log.finish());
      announced.finish();
    } catch (const std::exception& error) {
      // A reader that fails ends like one whose stream ended; the run is still finalized.
      report(fmt::format("[cli runtime] failed to read {} output for {}: {}", stream, record.id, error.what()));
    }
    ::close(fd);
  });
}

// The end of a finalization, under the run's outcome lock: the final record stored,
// verified when it has rules and was not cancelled, and announced.
Result<std::optional<CliExecutionRecord>> close_background_execution(const state::AppHandle& app,
                                                                     std::string_view execution_id,
                                                                     BackgroundCliExecution& run,
                                                                     platform::process::ExitStatus status) {
  AppState& state = *run.state;
  auto stored = process_store::find_cli_execution(state, execution_id);
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<CliExecutionRecord>();
  CliExecutionRecord record = std::move(**stored);
  const bool cancelled = run.cancel_requested.load() || record.status == CliExecutionStatus::cancelled;
  const bool has_rules = !run.verification_rules.empty();
  // A confined run reports a signal as an exit code; its launch rules tell.
  if (const Json* launch = json_member(record.metadata ? &*record.metadata : nullptr, "sandbox")) {
    if (auto launch_rules = sandbox::launch_rules_from_metadata(*launch)) {
      status = sandbox::command_exit_status(*launch_rules, status);
    }
  }
  record.exit_code = exit_code_of(status);
  if (!record.finished_at) record.finished_at = now_i64();
  if (cancelled) {
    record.status = CliExecutionStatus::cancelled;
    if (has_rules) record.verification_status = CliVerificationStatus::skipped;
  } else {
    record.status = record.exit_code == 0 ? CliExecutionStatus::completed : CliExecutionStatus::failed;
  }
  std::string message = exit_message(record.status);
  if (!cancelled) {
    const auto breach = run.watch ? run.watch->finish(status) : platform::sandbox_watch::LimitBreach::none;
    if (!record.metadata || !record.metadata->is_object()) record.metadata = Json::object();
    if (run.timed_out.load()) {
      record.exit_code = std::nullopt;
      record.status = CliExecutionStatus::failed;
      (*record.metadata)["timedOut"] = true;
      (*record.metadata)["timeLimitMs"] = run.time_limit.count();
      message = fmt::format("process exceeded its time limit of {} seconds and was stopped",
                            run.time_limit.count() / 1000);
    } else if (breach != platform::sandbox_watch::LimitBreach::none) {
      record.exit_code = std::nullopt;
      record.status = CliExecutionStatus::failed;
      message = record_limit_breach(record, breach, run.watch->limits());
    }
    std::lock_guard guard(run.log_error->mutex);
    if (run.log_error->text) (*record.metadata)["logError"] = *run.log_error->text;
  }
  auto saved = process_store::upsert_cli_execution_record(state, std::move(record));
  if (!saved) return fail(saved.error());
  record = std::move(*saved);
  if (!cancelled && has_rules) {
    auto outcome = verify::run_cli_verification(state, record, run.verification_rules);
    if (!outcome) return fail(outcome.error());
    events::emit_cli_verification_finished(app, outcome->execution, outcome->summary);
    record = std::move(outcome->execution);
    message = std::move(outcome->summary);
  }
  events::emit_cli_execution_status(app, record, message);
  return std::optional<CliExecutionRecord>(std::move(record));
}

Result<std::optional<CliExecutionRecord>> finalize_background_execution(const state::AppHandle& app,
                                                                        std::string_view execution_id,
                                                                        const ExecutionRef& execution,
                                                                        platform::process::ExitStatus status) {
  join_background_readers(*execution);
  std::lock_guard outcome(execution->outcome_mutex);
  execution->finalized = true;
  auto finalized = close_background_execution(app, execution_id, *execution, status);
  // Whoever waits on this run rather than on the registry learns that it failed.
  if (!finalized) execution->finalize_error = finalized.error().message();
  return finalized;
}

void spawn_background_reaper(std::shared_ptr<const state::AppHandle> app, std::string execution_id) {
  base::post_blocking([app = std::move(app), execution_id = std::move(execution_id)] {
    while (true) {
      auto refreshed = refresh_cli_execution(*app, execution_id);
      if (!refreshed) {
        report(fmt::format("[cli runtime] failed to refresh background execution {}: {}", execution_id,
                           refreshed.error()));
        return;
      }
      if (*refreshed) return;
      auto registered = get_background_execution(execution_id);
      if (!registered) {
        report(fmt::format("[cli runtime] failed to inspect background execution {}: {}", execution_id,
                           registered.error()));
        return;
      }
      if (!*registered) return;
      // The program's shutdown ends the wait early; the run stays as stored.
      if (!base::sleep_for(kPollInterval)) return;
    }
  });
}

Result<ExecutionRef> launch_background_execution(const state::AppHandle& app, AppState& state,
                                                 const types::CliExecuteRequest& request,
                                                 const CliExecutionRecord& record, const std::filesystem::path& cwd,
                                                 const std::map<std::string, std::string>& env,
                                                 const sandbox::CliSandboxSpec& launch_rules,
                                                 const std::filesystem::path& stdout_path,
                                                 const std::filesystem::path& stderr_path,
                                                 std::chrono::milliseconds time_limit) {
  if (auto ready = process_store::initialize_execution_logs(stdout_path, stderr_path); !ready) {
    return fail(ready.error());
  }
  std::shared_ptr<platform::sandbox_watch::SandboxWatch> watch;
  auto child = pty::spawn_cli_terminal(request.argv, cwd, env, launch_rules, &watch);
  if (!child) return fail(child.error());
  // The readers own copies of the pipe ends and close them when their stream ends.
  const int out_fd = child->stdout_fd() >= 0 ? ::fcntl(child->stdout_fd(), F_DUPFD_CLOEXEC, 0) : -1;
  if (out_fd < 0) return fail("cli background execution missing stdout pipe");
  const int err_fd = child->stderr_fd() >= 0 ? ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0) : -1;
  if (err_fd < 0) {
    ::close(out_fd);
    return fail("cli background execution missing stderr pipe");
  }

  auto execution = std::make_shared<BackgroundCliExecution>(std::move(*child));
  execution->verification_rules = request.verification_rules;
  execution->state = &state;
  execution->watch = std::move(watch);
  execution->time_limit = time_limit;
  execution->deadline = std::chrono::steady_clock::now() + time_limit;
  auto handle = lasting_handle(app);
  if (const auto* managed = dynamic_cast<const state::ManagedAppHandle*>(handle.get())) {
    if (managed->shared_state().get() == &state) execution->owner = managed->shared_state();
  }
  execution->readers[0] =
      spawn_execution_log_reader(handle, record, "stdout", stdout_path, out_fd, execution->log_error);
  execution->readers[1] =
      spawn_execution_log_reader(handle, record, "stderr", stderr_path, err_fd, execution->log_error);
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.executions[record.id] = execution;
  }
  events::emit_cli_execution_status(app, record, "process running in background");
  // The reaper needs a handle and a state that outlive this call; without them the
  // run is finalized by whoever refreshes it.
  if (handle && execution->owner) spawn_background_reaper(std::move(handle), record.id);
  return execution;
}

}  // namespace

std::vector<std::string> split_log_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  std::string current;
  std::size_t chars = 0;
  std::size_t index = 0;
  while (index < text.size()) {
    const auto lead = static_cast<unsigned char>(text[index]);
    const std::size_t length = utf8_char_length(text, index);
    current.append(text.substr(index, length));
    index += length;
    ++chars;
    if (lead == '\n' || chars == kLogChunkChars) {
      chunks.push_back(std::move(current));
      current.clear();
      chars = 0;
    }
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::string execution_failure_summary(const CliExecutionSnapshot& snapshot) {
  const CliExecutionRecord& record = snapshot.execution;
  if (record.status == CliExecutionStatus::awaiting_escalation) {
    return "cli execution requires escalation before it can continue";
  }
  // A run stopped at its time limit says so before any output it left behind.
  const Json* metadata = record.metadata ? &*record.metadata : nullptr;
  if (const Json* timed_out = json_member(metadata, "timedOut"); timed_out && *timed_out == true) {
    const auto limit = json_whole_i64(json_member(metadata, "timeLimitMs")).value_or(0);
    return fmt::format("cli execution timed out after {} seconds and was stopped", limit / 1000);
  }
  if (const Json* limit = json_member(metadata, "limitMessage"); limit && limit->is_string()) {
    return "cli execution stopped: " + limit->get<std::string>();
  }
  if (record.verification_status == CliVerificationStatus::failed) {
    for (const auto& verification : snapshot.verifications) {
      if (verification.status != CliVerificationStatus::failed) continue;
      const std::string_view summary = trim_text(verification.summary);
      if (!summary.empty()) return std::string(summary);
      break;
    }
  }
  if (auto tail = trim_text(snapshot.stderr_tail); !tail.empty()) return std::string(tail);
  if (auto tail = trim_text(snapshot.stdout_tail); !tail.empty()) return std::string(tail);
  if (record.status == CliExecutionStatus::failed) {
    return record.exit_code ? fmt::format("cli execution failed with exit code {}", *record.exit_code)
                            : std::string("cli execution failed");
  }
  if (record.status == CliExecutionStatus::cancelled) return "cli execution was cancelled";
  return "cli execution did not complete successfully: " + status_name(record.status);
}

Result<CliCapturedOutput> run_local_command_capture(const std::vector<std::string>& argv,
                                                    const std::filesystem::path& cwd,
                                                    const std::map<std::string, std::string>& env,
                                                    const sandbox::CliSandboxSpec& launch_rules,
                                                    std::chrono::milliseconds time_limit,
                                                    std::optional<base::StopFlag> stop) {
  auto plan = sandbox::prepare_cli_launch(launch_rules, argv, env, cwd);
  if (!plan) return fail(plan.error());
  auto options = pty::launch_options(*plan, cwd);
  options.timeout = time_limit;
  options.stop = std::move(stop);
  auto output = platform::process::run_process(options);
  if (!output) return fail(output.error());
  CliCapturedOutput captured;
  captured.stdout_bytes = std::move(output->stdout_text);
  captured.stderr_bytes = std::move(output->stderr_text);
  captured.timed_out = output->timed_out;
  captured.cancelled = output->stopped;
  captured.exit_code = output->timed_out || output->stopped
                           ? std::nullopt
                           : exit_code_of(sandbox::command_exit_status(launch_rules, output->status));
  return captured;
}

void end_background_executions() {
  std::vector<ExecutionRef> running;
  {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    for (const auto& [id, execution] : shared.executions) running.push_back(execution);
  }
  for (const ExecutionRef& execution : running) {
    std::lock_guard lock(execution->child_mutex);
    execution->child.kill_group(SIGKILL);
  }
}

namespace {

// Runs a foreground command to its end as its output arrives: each stream goes to its
// bounded log and to coalesced output events, so nothing of it is held whole. The
// returned output's byte fields stay empty; the logs hold what was kept.
Result<CliCapturedOutput> run_foreground_streamed(const state::AppHandle& app, const CliExecutionRecord& record,
                                                  const std::vector<std::string>& argv,
                                                  const std::filesystem::path& cwd,
                                                  const std::map<std::string, std::string>& env,
                                                  const sandbox::CliSandboxSpec& launch_rules,
                                                  std::chrono::milliseconds time_limit,
                                                  const std::optional<base::StopFlag>& stop,
                                                  const std::filesystem::path& stdout_path,
                                                  const std::filesystem::path& stderr_path) {
  if (auto ready = process_store::initialize_execution_logs(stdout_path, stderr_path); !ready) {
    return fail(ready.error());
  }
  auto plan = sandbox::prepare_cli_launch(launch_rules, argv, env, cwd);
  if (!plan) return fail(plan.error());
  auto spawned = platform::process::ChildProcess::spawn(pty::launch_options(*plan, cwd));
  if (!spawned) return fail(spawned.error());
  platform::process::ChildProcess& child = *spawned;
  child.close_stdin();

  struct Stream {
    int fd;
    BoundedOutputLog log;
    OutputEventBatcher events;
    bool open = true;
  };
  Stream streams[2] = {{child.stdout_fd(), BoundedOutputLog(stdout_path), OutputEventBatcher(&app, record, "stdout")},
                       {child.stderr_fd(), BoundedOutputLog(stderr_path), OutputEventBatcher(&app, record, "stderr")}};
  for (Stream& stream : streams) {
    stream.open = stream.fd >= 0;
    if (stream.open) ::fcntl(stream.fd, F_SETFL, ::fcntl(stream.fd, F_GETFL) | O_NONBLOCK);
  }

  CliCapturedOutput captured;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  const auto must_end = [&] {
    if ((stop && stop->stop_requested()) || base::process_stop_flag().stop_requested()) {
      captured.cancelled = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      captured.timed_out = true;
      return true;
    }
    return false;
  };
  std::optional<std::string> write_error;
  std::string buffer(kCaptureReadBytes, '\0');
  // Waits are cut into short slices so a stop request is seen at once.
  constexpr int kSliceMs = 50;
  while ((streams[0].open || streams[1].open) && !must_end()) {
    pollfd entries[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (Stream& stream : streams) {
      if (!stream.open) continue;
      entries[count] = {stream.fd, POLLIN, 0};
      polled[count++] = &stream;
    }
    const int ready = ::poll(entries, count, kSliceMs);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t index = 0; index < count; ++index) {
      Stream& stream = *polled[index];
      if (ready > 0 && entries[index].revents != 0) {
        while (true) {
          const ssize_t got = ::read(stream.fd, buffer.data(), buffer.size());
          if (got > 0) {
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
            if (auto added = stream.log.add(bytes); !added && !write_error) write_error = added.error().message();
            stream.events.add(bytes);
            if (static_cast<std::size_t>(got) < buffer.size()) break;
            continue;
          }
          if (got < 0 && errno == EINTR) continue;
          if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) stream.open = false;
          break;
        }
      }
      stream.events.tick();
    }
  }
  // Both outputs can close before the child ends; the time limit and a stop still hold.
  while (!captured.timed_out && !captured.cancelled && !child.try_wait()) {
    if (must_end()) break;
    child.wait_for_exit(std::chrono::milliseconds(kSliceMs));
  }
  if (captured.timed_out || captured.cancelled) child.kill_group(SIGKILL);
  const platform::process::ExitStatus status = child.wait();
  if (plan->watch) captured.limit_breach = plan->watch->finish(status);
  for (Stream& stream : streams) {
    if (auto finished = stream.log.finish(); !finished && !write_error) write_error = finished.error().message();
    stream.events.finish();
  }
  if (write_error) return fail(*write_error);
  captured.exit_code = captured.timed_out || captured.cancelled ||
                               captured.limit_breach != platform::sandbox_watch::LimitBreach::none
                           ? std::nullopt
                           : exit_code_of(sandbox::command_exit_status(launch_rules, status));
  return captured;
}

// `execute_cli_command`; a background run it starts is also handed to `watched`, so a
// caller that waits for its end can tell when it has been finalized by anyone.
Result<CliExecutionRecord> execute_watched(const state::AppHandle& app, AppState& state,
                                           types::CliExecuteRequest request, ExecutionRef* watched) {
  if (!request.execution_mode) {
    auto mode = configured_execution_mode(state);
    if (!mode) return fail(mode.error());
    request.execution_mode = *mode;
  }
  if (request.argv.empty()) return fail("cli execute requires at least one argv token");
  auto limits = configured_limits(state);
  if (!limits) return fail(limits.error());

  const bool has_cwd = request.cwd && !is_blank(*request.cwd);
  runtime_resolver::CliEnvironmentResolveRequest resolve;
  resolve.environment_id = request.environment_id;
  resolve.task_id = request.task_id;
  resolve.tool_id = request.tool_id;
  resolve.isolate_task = request.task_id.has_value();
  if (request.task_id) {
    resolve.scope = types::CliEnvironmentScope::task_ephemeral;
  } else if (has_cwd) {
    resolve.scope = types::CliEnvironmentScope::workspace_local;
  }
  // One login-shell snapshot serves the whole request: the environment's refresh and
  // the command's own variables (it used to run the login shell twice per command).
  const auto host_shell = path_env::load_host_shell_snapshot();
  auto resolution = runtime_resolver::resolve_cli_environment(state, resolve, &host_shell);
  if (!resolution) return fail(resolution.error());
  const types::CliEnvironmentRecord& environment = resolution->environment;

  const std::string execution_id = make_id("cli-exec");
  auto store_folder = workspace::store_root(state);
  if (!store_folder) return fail(store_folder.error());
  const auto logs_folder = *store_folder / "cli-runtime" / "logs";
  {
    std::error_code error;
    std::filesystem::create_directories(logs_folder, error);
    if (error) return fail(os_error(error));
  }
  const auto stdout_path = logs_folder / (execution_id + ".stdout.log");
  const auto stderr_path = logs_folder / (execution_id + ".stderr.log");

  const auto effective = path_env::build_effective_environment(host_shell, &environment, request.env);
  // The command gets the variables every program may see and the ones its caller set,
  // never this program's or the login shell's whole environment (keys, tokens).
  const std::map<std::string, std::string> child_env = path_env::command_environment(effective.env, request.env);
  // Programs are looked up for the sandbox on the PATH of the environment, not on one
  // the request names.
  const auto lookup_env = path_env::merge_execution_env(host_shell.env, environment, std::nullopt);
  const std::filesystem::path cwd =
      has_cwd ? std::filesystem::path(std::string(trim_text(*request.cwd))) : std::filesystem::path(environment.root_path);

  auto check = policy::authorize_cli_execution(state, execution_id, request, environment, cwd);
  if (!check) return fail(check.error());
  auto launch_rules = sandbox::build_cli_sandbox_spec(request, environment, cwd, lookup_env, check->requested_permissions);
  // A run for a task, or from another environment, may still reach the active workspace
  // (its folder inside it, a granted path): that workspace's skills stay read-only too.
  if (!request.confinement) {
    if (auto active = runtime_resolver::active_space_workspace_root(state); active && active->is_absolute()) {
      const std::string skills = utf8_lossy((*active / "skills").lexically_normal().native());
      auto& read_only = launch_rules.read_only_paths;
      if (std::find(read_only.begin(), read_only.end(), skills) == read_only.end()) read_only.push_back(skills);
    }
  }
  launch_rules.limits = limits->sandbox;
  const auto time_limit = request.time_limit.value_or(limits->time_limit);

  CliExecutionRecord record;
  record.id = execution_id;
  record.session_id = session_key(request.session_id);
  record.task_id = request.task_id;
  record.runtime_id = request.runtime_id;
  record.environment_id = environment.id;
  record.tool_id = request.tool_id;
  record.command = request.argv;
  record.cwd = utf8_lossy(cwd.native());
  record.status = check->allowed ? CliExecutionStatus::running : CliExecutionStatus::awaiting_escalation;
  record.stdout_path = utf8_lossy(stdout_path.native());
  record.stderr_path = utf8_lossy(stderr_path.native());
  record.verification_status = CliVerificationStatus::unknown;
  record.started_at = now_i64();
  Json metadata{{"effectiveEnvironment", effective.metadata_value()},
                {"hostShell", host_shell.metadata_value()},
                {"sandbox", sandbox::sandbox_metadata(launch_rules)},
                {"stderrPath", *record.stderr_path},
                {"stdoutPath", *record.stdout_path}};
  if (check->escalation) {
    metadata["escalationId"] = check->escalation->id;
    metadata["escalationStatus"] = std::string(types::as_str(check->escalation->status));
    if (check->approved_by_escalation) {
      metadata["approvedByEscalationId"] = check->escalation->id;
      const Json* scope = json_member(check->escalation->metadata ? &*check->escalation->metadata : nullptr,
                                      "approvedScope");
      metadata["approvedScope"] = scope != nullptr ? *scope : Json();
    }
  }
  record.metadata = std::move(metadata);

  auto stored = process_store::upsert_cli_execution_record(state, std::move(record));
  if (!stored) return fail(stored.error());
  record = std::move(*stored);
  events::emit_cli_execution_started(app, record);

  if (!check->allowed) {
    events::emit_cli_execution_status(app, record, "cli escalation required before command can continue");
    if (check->escalation) events::emit_cli_escalation_requested(app, record, *check->escalation);
    return record;
  }

  if (request.use_pty) {
    // A caller that names its own limit stops its background run itself when it passes
    // (and says so); this limit is then only the backstop behind it.
    const auto background_limit = request.time_limit ? *request.time_limit + kCallerStopGrace : time_limit;
    auto launched = launch_background_execution(app, state, request, record, cwd, child_env, launch_rules, stdout_path,
                                                stderr_path, background_limit);
    if (!launched) return fail_execution_launch(app, state, std::move(record), launched.error().message());
    if (watched != nullptr) *watched = std::move(*launched);
    return record;
  }

  auto captured = run_foreground_streamed(app, record, request.argv, cwd, child_env, launch_rules, time_limit,
                                          request.stop, stdout_path, stderr_path);
  if (!captured) return fail_execution_launch(app, state, std::move(record), captured.error().message());

  record.exit_code = captured->exit_code;
  record.finished_at = now_i64();
  record.status = captured->cancelled      ? CliExecutionStatus::cancelled
                  : record.exit_code == 0 ? CliExecutionStatus::completed
                                          : CliExecutionStatus::failed;
  std::string message = exit_message(record.status);
  if (captured->cancelled) {
    if (!request.verification_rules.empty()) record.verification_status = CliVerificationStatus::skipped;
    auto saved = process_store::upsert_cli_execution_record(state, std::move(record));
    if (!saved) return fail(saved.error());
    record = std::move(*saved);
    events::emit_cli_execution_status(app, record, message);
    return record;
  }
  if (captured->timed_out) {
    (*record.metadata)["timedOut"] = true;
    (*record.metadata)["timeLimitMs"] = time_limit.count();
    message = fmt::format("process exceeded its time limit of {} seconds and was stopped", time_limit.count() / 1000);
  } else if (captured->limit_breach != platform::sandbox_watch::LimitBreach::none) {
    message = record_limit_breach(record, captured->limit_breach, launch_rules.limits);
  }
  if (!request.verification_rules.empty()) {
    auto outcome = verify::run_cli_verification(state, record, request.verification_rules);
    if (!outcome) return fail(outcome.error());
    events::emit_cli_verification_finished(app, outcome->execution, outcome->summary);
    record = std::move(outcome->execution);
    message = std::move(outcome->summary);
  } else {
    auto saved = process_store::upsert_cli_execution_record(state, std::move(record));
    if (!saved) return fail(saved.error());
    record = std::move(*saved);
  }
  events::emit_cli_execution_status(app, record, message);
  return record;
}

}  // namespace

Result<CliExecutionRecord> execute_cli_command(const state::AppHandle& app, AppState& state,
                                               types::CliExecuteRequest request) {
  return execute_watched(app, state, std::move(request), nullptr);
}

Result<std::optional<CliExecutionRecord>> refresh_cli_execution(const state::AppHandle& app,
                                                                std::string_view execution_id) {
  auto found = get_background_execution(execution_id);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<CliExecutionRecord>();
  const ExecutionRef execution = **found;
  std::optional<platform::process::ExitStatus> status;
  {
    std::lock_guard lock(execution->child_mutex);
    status = execution->child.try_wait();
    if (!status && std::chrono::steady_clock::now() >= execution->deadline && !execution->timed_out.exchange(true)) {
      execution->child.kill_group(SIGKILL);
    }
  }
  if (!status) return std::optional<CliExecutionRecord>();
  {
    // Whoever removes the entry finalizes the run, exactly once.
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    auto entry = shared.executions.find(std::string(execution_id));
    if (entry == shared.executions.end() || entry->second != execution) return std::optional<CliExecutionRecord>();
    shared.executions.erase(entry);
  }
  return finalize_background_execution(app, execution_id, execution, *status);
}

Result<CliExecutionRecord> cancel_cli_execution(const state::AppHandle& app, AppState& state,
                                                std::string_view execution_id) {
  auto not_found = [&] { return fail(fmt::format("cli execution not found: {}", execution_id)); };
  auto stored = process_store::find_cli_execution(state, execution_id);
  if (!stored) return fail(stored.error());
  if (!*stored) return not_found();
  CliExecutionRecord record = std::move(**stored);
  if (types::is_final(record.status)) return record;
  // The cancel is on disk before it is told, and before a running command is stopped: on
  // a full disk the record is put back and the cancel refused, the command left running.
  const CliExecutionRecord before = record;
  auto save_cancelled = [&](CliExecutionRecord cancelled) -> Result<CliExecutionRecord> {
    auto kept = process_store::upsert_cli_execution_record(state, std::move(cancelled));
    if (!kept) return kept;
    if (auto saved = persistence::persist_store_now(state); !saved) {
      (void)process_store::upsert_cli_execution_record(state, before);
      return fail(std::move(saved.error()));
    }
    return kept;
  };
  if (record.status != CliExecutionStatus::running) {
    record.status = CliExecutionStatus::cancelled;
    record.finished_at = now_i64();
    auto saved = save_cancelled(std::move(record));
    if (!saved) return fail(saved.error());
    events::emit_cli_execution_status(app, *saved, "process cancelled before start");
    return std::move(*saved);
  }

  auto found = get_background_execution(execution_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(kNotCancellable);
  const ExecutionRef execution = **found;
  {
    std::unique_lock outcome(execution->outcome_mutex);
    // Finalized meanwhile: the stored record is final and answered as it is.
    if (!execution->finalized) {
      record.status = CliExecutionStatus::cancelled;
      record.finished_at = now_i64();
      if (!execution->verification_rules.empty()) record.verification_status = CliVerificationStatus::skipped;
      auto saved = save_cancelled(std::move(record));
      if (!saved) return fail(saved.error());
      execution->cancel_requested.store(true);
      {
        std::lock_guard lock(execution->child_mutex);
        // The whole group goes, so helpers the command started do not linger.
        execution->child.kill_group(SIGKILL);
      }
      events::emit_cli_execution_status(app, *saved, "process cancellation requested");
    }
  }
  (void)refresh_cli_execution(app, execution_id);
  auto latest = process_store::find_cli_execution(state, execution_id);
  if (!latest) return fail(latest.error());
  if (!*latest) return not_found();
  return std::move(**latest);
}

Result<std::size_t> active_background_execution_count() {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  return shared.executions.size();
}

Result<CliExecutionSnapshot> run_managed_cli_command(const state::AppHandle& app, AppState& state,
                                                     const types::CliExecuteRequest& request,
                                                     std::size_t tail_limit) {
  ExecutionRef watched;
  auto started = execute_watched(app, state, request, &watched);
  if (!started) return fail(started.error());
  CliExecutionRecord record = std::move(*started);
  const std::string id = record.id;

  if (record.status == CliExecutionStatus::awaiting_escalation) {
    auto snapshot = process_store::load_cli_execution_snapshot(state, id, tail_limit);
    if (!snapshot) return fail(snapshot.error());
    if (!*snapshot) return fail("cli execution not found after launch: " + id);
    return fail(execution_failure_summary(**snapshot));
  }

  if (record.status == CliExecutionStatus::running) {
    auto configured = configured_limits(state);
    if (!configured) return fail(configured.error());
    const auto time_limit = request.time_limit.value_or(configured->time_limit);
    const std::int64_t deadline = monotonic_ms() + time_limit.count();
    while (true) {
      auto refreshed = refresh_cli_execution(app, id);
      if (!refreshed) return fail(refreshed.error());
      if (*refreshed) break;
      // Another caller (normally the reaper) may have finalized the run: later refreshes
      // answer nothing, so the run itself says when its end is stored, or why it is not.
      if (watched) {
        std::lock_guard outcome(watched->outcome_mutex);
        if (watched->finalized) {
          if (watched->finalize_error) return fail(*watched->finalize_error);
          break;
        }
      } else {
        break;  // not started by this call: the snapshot shows where it stands
      }
      if ((request.stop && request.stop->stop_requested()) || base::process_stop_flag().stop_requested()) {
        (void)cancel_cli_execution(app, state, id);
        return fail("cli execution was cancelled");
      }
      if (monotonic_ms() >= deadline) {
        (void)cancel_cli_execution(app, state, id);
        return fail(fmt::format("cli execution timed out after {} seconds and was stopped",
                                time_limit.count() / 1000));
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  auto snapshot = process_store::load_cli_execution_snapshot(state, id, tail_limit);
  if (!snapshot) return fail(snapshot.error());
  if (!*snapshot) return fail("cli execution not found after completion: " + id);
  const CliExecutionRecord& finished = (*snapshot)->execution;
  if (finished.status == CliExecutionStatus::failed || finished.status == CliExecutionStatus::cancelled ||
      finished.verification_status == CliVerificationStatus::failed) {
    return fail(execution_failure_summary(**snapshot));
  }
  return std::move(**snapshot);
}

}  // namespace vantor::cli_runtime::executor
