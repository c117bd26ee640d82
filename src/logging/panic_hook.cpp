/*
 * Records crashes by two paths, each leaving a crash record and a pending report. Caught
 * exceptions and std::terminate go through `run_hooks`, which may lock and allocate; fatal signals
 * go through `on_fatal_signal`, which works from texts that `install_panic_hook` rendered
 * beforehand. Both fatal paths share `g_fatal_recorded`, so that one death is recorded once, and
 * both leave the runtime-state receipt clean. `mark_runtime_started` has to run before
 * `install_panic_hook`, because the receipt kept for the signal path is rendered from the one then
 * on disk.
 */
#include "logging/panic_hook.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/clock.h"
#include "logging/file_io.h"
#include "logging/redaction.h"
#include "logging/upload_queue.h"

namespace vantor::logging::panic_hook {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownLocation = "<unknown>";
// Bounds only the hooks the signal path serves, since its table has a fixed size; `g_hooks` may
// grow beyond it.
constexpr std::size_t kMaxHooks = 16;
// A deeper stack is cut to its innermost 64 frames, as the frame arrays have a fixed size.
constexpr int kMaxFrames = 64;
constexpr std::size_t kCrashTextLimit = 16384;


fs::path crash_log_path(const fs::path& root) { return root / "logs" / "current" / "crash.ndjson"; }

event::RuntimeStateReceipt fresh_receipt() {
  return event::RuntimeStateReceipt{make_id("boot"),
                                    now_iso(), true};
}

Result<void> write_receipt(const fs::path& root, const event::RuntimeStateReceipt& receipt) {
  return file_io::write_file(runtime_state_path(root), dump_pretty(event::to_json(receipt)));
}

// What the fatal-signal path needs of one hook, rendered in advance: a signal handler
// may only make async-signal-safe calls, so it formats nothing it cannot format by hand
// and allocates nothing.
struct SignalTexts {
  std::vector<std::string> folders;  // made with mkdir, parents first
  std::string crash_path;
  std::string pending_prefix;  // ".../pending/diagnostic-report-"
  std::string record_suffix;   // `,"build":{…},"privacy":"local"}` and a line feed
  std::string receipt_path;
  std::string clean_receipt;
};

struct Hook {
  fs::path root;
  event::LogBuildMetadata build;
};

// Guards `g_hooks` only. The signal path must not wait for a lock that the interrupted thread may
// hold, so it reads the atomic table below instead.
std::mutex g_hooks_mutex;
std::vector<Hook> g_hooks;  // newest first

// Slots fill in installation order, oldest first, the reverse of `g_hooks`. The first
// `g_signal_count` of them are published.
std::array<std::atomic<const SignalTexts*>, kMaxHooks> g_signal_texts{};
std::atomic<std::size_t> g_signal_count{0};
// Set by whichever fatal path comes first. The abort at the end of `on_terminate` raises SIGABRT,
// and this flag keeps the signal handler from recording that death again.
std::atomic<bool> g_fatal_recorded{false};
std::once_flag g_process_handlers_once;
std::terminate_handler g_previous_terminate = nullptr;
// Same order as `kFatalSignals`: the index of a signal there finds its former action here.
struct sigaction g_previous_actions[3];
constexpr int kFatalSignals[3] = {SIGSEGV, SIGBUS, SIGABRT};

std::string capture_backtrace() {
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text.push_back('\n');
    // `backtrace_symbols` answers null when it cannot allocate; the bare addresses are then
    // written instead. Otherwise it returns one block holding all the strings, so the single free
    // below releases everything, and freeing null does nothing.
    if (symbols) {
      text += symbols[i];
    } else {
      text += fmt::format("{}", frames[i]);
    }
  }
  std::free(symbols);
  return text;
}

void record_with_hook(const Hook& hook, const PanicInfo& raw_info, const std::string& backtrace,
                      bool process_ends) {
  // An exception's text can quote a request with its token, and a backtrace names the
  // binary under the user's home folder: the crash log is a log file like the others.
  PanicInfo info{redaction::redact_text_local(raw_info.message, kCrashTextLimit),
                 redaction::redact_text_local(raw_info.location, kCrashTextLimit)};
  event::LogEventRecord record;
  record.ts = now_iso();
  record.level = event::LogLevel::Error;
  record.source = event::LogSource::Crash;
  record.category = "crash";
  record.event = "panic";
  record.message = info.message;
  record.retryable = false;
  // The backtrace arrives raw and is redacted here, as a string inside the JSON value.
  record.fields = redaction::redact_json_local(
      Json{{"location", info.location}, {"backtrace", backtrace}}, kCrashTextLimit);
  record.build = hook.build;
  record.privacy = event::LogPrivacy::Local;
  // With an error code `create_directories` does not throw for a file system error. A folder that
  // could not be made shows up as a failed append, whose result is dropped too.
  std::error_code ignored;
  fs::path crash = crash_log_path(hook.root);
  fs::create_directories(crash.parent_path(), ignored);
  (void)file_io::append_file(crash, event::to_line(record) + "\n");

  event::DiagnosticReportRecord report;
  report.id = fmt::format("diagnostic-report-{}", upload_queue::next_report_millis());
  report.trigger = "panic";
  report.status = "pending";
  report.created_at = now_iso();
  report.updated_at = now_iso();
  // Built from the redacted `info`, not from `raw_info`, since the report is a file as well.
  report.summary = fmt::format("panic at {}: {}", info.location, info.message);
  report.include_advanced_context = false;
  report.last_error = info.message;
  report.metadata = Json{{"location", info.location}, {"panic", true}};
  (void)upload_queue::persist_report(hook.root, "pending", report);
  // Only an end of the process counts as the end of the run: after a panic that an
  // edge caught the program goes on, and a later kill must still be noticed.
  if (process_ends) (void)mark_runtime_clean_shutdown(hook.root);
}

// The hook of a program without our own: the panic on standard error.
void print_panic(const PanicInfo& info) {
  std::string text = fmt::format("vantor panicked at {}:\n{}\n", info.location,
                                 redaction::redact_text_local(info.message, kCrashTextLimit));
  std::fputs(text.c_str(), stderr);
}

// Copies the hooks under the lock and writes after releasing it, so slow file work does not hold
// up an installation. One backtrace is taken for all hooks, so their records show the same stack.
void run_hooks(const PanicInfo& info, bool process_ends) {
  std::vector<Hook> hooks;
  {
    std::lock_guard lock(g_hooks_mutex);
    hooks = g_hooks;
  }
  std::string backtrace = capture_backtrace();
  for (const Hook& hook : hooks) {
    try {
      record_with_hook(hook, info, backtrace, process_ends);
    } catch (...) {
      // A hook that cannot write loses its records; the next one still runs.
    }
  }
  print_panic(info);
}

// Runs the hooks with `process_ends` set, then the former terminate handler. Nothing may escape
// from here, so a failure while recording is swallowed; the abort covers a former handler that is
// absent or returns.
[[noreturn]] void on_terminate() {
  g_fatal_recorded.store(true);
  try {
    auto error = std::current_exception();
    // There is no current exception when std::terminate was called directly, for instance for a
    // joinable std::thread being destroyed.
    PanicInfo info = error ? panic_info_from_exception(error) : PanicInfo{"panic", kUnknownLocation};
    run_hooks(info, true);
  } catch (...) {
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// A fixed buffer that the signal path formats into.
class SignalBuffer {
 public:
  void add(const char* text) { add(text, std::strlen(text)); }
  void add(const std::string& text) { add(text.data(), text.size()); }
  // Cuts off what does not fit: one byte stays reserved for the terminating null, so at most 8191
  // characters are held and `data()` can serve as a C path.
  void add(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && size_ + 1 < sizeof data_; ++i) data_[size_++] = text[i];
    data_[size_] = '\0';
  }
  void add_decimal(std::uint64_t value) {
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are added backwards: 120 is collected as 0, 2, 1 and
    // written as "120". The do loop runs once even for 0, which gives "0"; 24 places suffice for
    // the 20 digits of the largest 64-bit value.
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (count) add(&digits[--count], 1);
  }
  void add_hex(std::uintptr_t value) {
    add("0x");
    char digits[24];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value);
    while (count) add(&digits[--count], 1);
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  void clear() {
    size_ = 0;
    data_[0] = '\0';
  }

 private:
  char data_[8192];
  std::size_t size_ = 0;
};

void write_fd(int fd, const char* data, std::size_t size) {
  // `write` may take only part of the data or be interrupted by another signal, so the loop goes
  // on from where it stopped. Any other error gives up silently, as nobody could handle it here.
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// `flags` chooses between O_APPEND, which keeps earlier crash records, and O_TRUNC, which replaces
// the file. A file that cannot be opened is skipped so that the remaining ones still get written.
void write_path(const char* path, const SignalBuffer& buffer, int flags) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) return;
  write_fd(fd, buffer.data(), buffer.size());
  ::close(fd);
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// Static storage keeps these three 8 KB buffers off the alternate signal stack. They need no lock
// because only the thread that wins the exchange on `g_fatal_recorded` uses them.
SignalBuffer g_line;
SignalBuffer g_report;
SignalBuffer g_path;

// Writes by hand what `record_with_hook` builds with the JSON library, so a change to the fields
// of either record has to be made in both places. The signal is then passed on to its former
// action.
void on_fatal_signal(int signal, siginfo_t*, void*) {
  int saved_errno = errno;
  if (!g_fatal_recorded.exchange(true)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Epoch milliseconds: 1700000000 s and 250000000 ns give 1700000000250. A clock set before
    // 1970 counts as 0 instead of wrapping to a huge unsigned number.
    std::uint64_t millis = now.tv_sec < 0 ? 0
                                          : static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                                static_cast<std::uint64_t>(now.tv_nsec / 1000000);
    void* frames[kMaxFrames];
    int frame_count = ::backtrace(frames, kMaxFrames);

    std::size_t count = std::min(g_signal_count.load(), kMaxHooks);
    // Walks the slots backwards, so the newest hook comes first as in `run_hooks`. Testing before
    // decrementing lets the unsigned index stop at 0, and a count of 0 skips the loop.
    for (std::size_t i = count; i-- > 0;) {
      const SignalTexts* texts = g_signal_texts[i].load();
      if (!texts) continue;
      // A folder that already exists makes mkdir fail, which is harmless and ignored.
      for (const auto& folder : texts->folders) ::mkdir(folder.c_str(), 0777);

      g_line.clear();
      // The pieces are joined without JSON escaping, which holds because they are digits, fixed
      // names and prepared JSON. Any free text added here would need escaping first.
      g_line.add("{\"ts\":\"");
      g_line.add_decimal(millis);
      g_line.add("\",\"level\":\"error\",\"source\":\"crash\",\"category\":\"crash\",\"event\":\"panic\",\"message\":\"fatal signal ");
      g_line.add(signal_name(signal));
      g_line.add("\",\"retryable\":false,\"fields\":{\"backtrace\":\"");
      for (int frame = 0; frame < frame_count; ++frame) {
        // Adds a backslash and an n, not a line feed: the record has to stay on one line of the
        // NDJSON file.
        if (frame) g_line.add("\\n");
        g_line.add_hex(reinterpret_cast<std::uintptr_t>(frames[frame]));
      }
      g_line.add("\",\"location\":\"");
      g_line.add(kUnknownLocation);
      g_line.add("\"}");
      // The text so far ends with the closed "fields" object; the suffix brings the remaining
      // members, the closing brace and the line feed.
      g_line.add(texts->record_suffix);
      write_path(texts->crash_path.c_str(), g_line, O_APPEND);

      std::uint64_t id = static_cast<std::uint64_t>(upload_queue::next_report_millis());
      g_path.clear();
      g_path.add(texts->pending_prefix);
      g_path.add_decimal(id);
      g_path.add(".json");
      g_report.clear();
      g_report.add("{\n  \"id\": \"diagnostic-report-");
      g_report.add_decimal(id);
      g_report.add("\",\n  \"trigger\": \"panic\",\n  \"status\": \"pending\",\n  \"createdAt\": \"");
      g_report.add_decimal(millis);
      g_report.add("\",\n  \"updatedAt\": \"");
      g_report.add_decimal(millis);
      g_report.add("\",\n  \"summary\": \"panic at ");
      g_report.add(kUnknownLocation);
      g_report.add(": fatal signal ");
      g_report.add(signal_name(signal));
      g_report.add("\",\n  \"includeAdvancedContext\": false,\n  \"lastError\": \"fatal signal ");
      g_report.add(signal_name(signal));
      g_report.add("\",\n  \"metadata\": {\n    \"location\": \"");
      g_report.add(kUnknownLocation);
      g_report.add("\",\n    \"panic\": true\n  }\n}");
      write_path(g_path.data(), g_report, O_TRUNC);

      // The line buffer is free again once the crash record is written, so it carries the receipt
      // to `write_path`.
      g_line.clear();
      g_line.add(texts->clean_receipt);
      write_path(texts->receipt_path.c_str(), g_line, O_TRUNC);
    }
    g_line.clear();
    g_line.add("vantor: fatal signal ");
    g_line.add(signal_name(signal));
    g_line.add("\n");
    write_fd(STDERR_FILENO, g_line.data(), g_line.size());
  }
  // Hand the signal to the handler that was there before (by default: end the process
  // with this signal, leaving a core dump where the system keeps them).
  for (std::size_t i = 0; i < 3; ++i) {
    // Only the current signal gets its former action back. It stays blocked while this handler
    // runs, so the `raise` below is delivered to that action after the return.
    if (kFatalSignals[i] == signal) ::sigaction(signal, &g_previous_actions[i], nullptr);
  }
  errno = saved_errno;
  ::raise(signal);
}

void install_process_handlers() {
  // Loads the unwinder now: its first use allocates, which a signal handler must not.
  void* frames[4];
  ::backtrace(frames, 4);

  // The former handler is kept because `on_terminate` calls it last.
  g_previous_terminate = std::set_terminate(on_terminate);

  // A stack overflow leaves no stack to run the handler on.
  static std::vector<char> alternate_stack(std::max<std::size_t>(SIGSTKSZ, 65536));
  // The system keeps using this memory after the call, which is why the vector is static.
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK makes the handler run on the alternate stack, and SA_SIGINFO selects the
  // three-argument form of handler.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < 3; ++i) ::sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
}

const SignalTexts* render_signal_texts(const fs::path& root, const event::LogBuildMetadata& build) {
  // Never freed, since a signal may arrive at any moment and the handler reads it without a lock.
  auto* texts = new SignalTexts();  // kept for the life of the process
  for (const fs::path& folder : {root, root / "logs", root / "logs" / "current",
                                 upload_queue::reports_root(root),
                                 upload_queue::reports_root(root) / "pending"}) {
    texts->folders.push_back(folder.string());
  }
  texts->crash_path = crash_log_path(root).string();
  texts->pending_prefix = (upload_queue::reports_root(root) / "pending").string() + "/diagnostic-report-";
  // An ordered object keeps "build" ahead of "privacy", the order in which the suffix is to
  // continue the record.
  OrderedJson tail = OrderedJson::object();
  tail["build"] = event::to_json(build);
  tail["privacy"] = "local";
  std::string tail_text = dump_compact(tail);  // {"build":…,"privacy":"local"}
  // Replaces the opening brace with a comma: {"build":X,"privacy":"local"} becomes
  // ,"build":X,"privacy":"local"} and so continues an object that is already open.
  texts->record_suffix = "," + tail_text.substr(1) + "\n";
  texts->receipt_path = runtime_state_path(root).string();
  // Takes the boot id and start time of the receipt on disk, so a later signal writes this run's
  // receipt back with only the flag changed. Without a readable receipt a fresh one stands in.
  event::RuntimeStateReceipt receipt = load_runtime_state(root).value_or(fresh_receipt());
  receipt.unclean_shutdown = false;
  texts->clean_receipt = dump_pretty(event::to_json(receipt));
  return texts;
}

}  // namespace

fs::path runtime_state_path(const fs::path& root) { return upload_queue::reports_root(root) / "runtime-state.json"; }

PanicInfo panic_info_from_exception(std::exception_ptr error) {
  PanicInfo info{"panic", kUnknownLocation};
  // Rethrowing a null exception_ptr is undefined, so it leaves early with the default texts.
  if (!error) return info;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (const std::string& text) {
    info.message = text;
  } catch (const char* text) {
    // A thrown null pointer is also caught as a C string, and building a std::string from it would
    // be undefined.
    info.message = text ? text : "panic";
  } catch (...) {
  }
  return info;
}

void install_panic_hook(const fs::path& root, const config::LoggingConfig&,
                        const event::LogBuildMetadata& build) {
  {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks.insert(g_hooks.begin(), Hook{root, build});
  }
  std::size_t slot = g_signal_count.load();
  // Past the sixteenth hook no signal texts are made; that hook still runs for caught exceptions
  // and std::terminate.
  if (slot < kMaxHooks) {
    // The texts are stored before the count goes up, so a handler that sees the new count also
    // finds the pointer.
    g_signal_texts[slot].store(render_signal_texts(root, build));
    g_signal_count.store(slot + 1);
  }
  // Comes after the texts are published, so the first signal handled already has something to
  // write.
  std::call_once(g_process_handlers_once, install_process_handlers);
}

void report_panic(const PanicInfo& info) { run_hooks(info, false); }

std::optional<event::RuntimeStateReceipt> load_runtime_state(const fs::path& root) {
  auto text = file_io::read_file(runtime_state_path(root));
  if (!text) return std::nullopt;
  auto receipt = event::read_runtime_state_receipt(*text);
  if (!receipt) return std::nullopt;
  return *receipt;
}

Result<bool> mark_runtime_started(const fs::path& root) {
  if (auto made = upload_queue::ensure_report_dirs(root); !made) return fail(made.error());
  // Has to be read before `write_receipt` replaces the file, or the trace of the previous run
  // would be lost.
  auto previous = load_runtime_state(root);
  // A missing or unreadable receipt counts as not unclean, so a first run answers false.
  bool previous_unclean = previous && previous->unclean_shutdown;
  if (auto written = write_receipt(root, fresh_receipt()); !written) return fail(written.error());
  return previous_unclean;
}

Result<void> mark_runtime_clean_shutdown(const fs::path& root) {
  if (auto made = upload_queue::ensure_report_dirs(root); !made) return made;
  event::RuntimeStateReceipt receipt = load_runtime_state(root).value_or(fresh_receipt());
  receipt.unclean_shutdown = false;
  return write_receipt(root, receipt);
}

}  // namespace vantor::logging::panic_hook
