#include "support/headless_child.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace vantor::testing {

// The build passes the program's path to this file alone, so that no other object
// depends on where the checkout lies. VANTOR_BINARY names another build of it (the one
// with the sanitizers) for the tests to drive instead, as it does for the page's tests.
const char* vantor_binary_path() {
  static const char* const path = [] {
    const char* named = std::getenv("VANTOR_BINARY");
    return named && *named ? named : VANTOR_BINARY_PATH;
  }();
  return path;
}

const char* second_writer_preload_path() { return VANTOR_SECOND_WRITER_PRELOAD; }

std::string sanitizer_report(const std::string& text) {
  // AddressSanitizer opens its report with a line of "=" and "==PID==ERROR:", the
  // undefined-behaviour checks theirs with "FILE:LINE:COLUMN: runtime error:".
  std::size_t at = std::min(text.find("==ERROR: "), text.find(": runtime error: "));
  if (at == std::string::npos) return "";
  const std::size_t line = text.rfind('\n', at);
  return text.substr(line == std::string::npos ? 0 : line + 1);
}

namespace {

platform::process::ChildProcess start_child(const TempHome& home, const std::vector<std::string>& options_after,
                                            const std::string& binary = vantor_binary_path()) {
  platform::process::ProcessOptions options;
  options.argv = {binary, "--headless"};
  options.argv.insert(options.argv.end(), options_after.begin(), options_after.end());
  options.env = home.variables();
  auto child = platform::process::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}

}  // namespace

// Reads the child's standard error on a thread of its own and keeps its last 64 KiB.
struct HeadlessChild::StderrDrain {
  explicit StderrDrain(int child_stderr) : fd(::dup(child_stderr)) {
    reader = std::thread([this] { run(); });
  }
  ~StderrDrain() {
    finish();
    if (fd >= 0) ::close(fd);
  }

  // Stops the reader and takes what the child has written since its last read.
  void finish() {
    stop.store(true);
    if (reader.joinable()) reader.join();
    char buffer[8192];
    for (pollfd ready{fd, POLLIN, 0}; fd >= 0 && ::poll(&ready, 1, 0) > 0;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      std::lock_guard guard(lock);
      tail.append(buffer, static_cast<std::size_t>(got));
      if (tail.size() > kKept) tail.erase(0, tail.size() - kKept);
    }
  }

  void run() {
    char buffer[8192];
    while (!stop.load() && fd >= 0) {
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled < 0 && errno != EINTR) return;
      if (polled <= 0) continue;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      std::lock_guard guard(lock);
      tail.append(buffer, static_cast<std::size_t>(got));
      if (tail.size() > kKept) tail.erase(0, tail.size() - kKept);
    }
  }

  static constexpr std::size_t kKept = 64 * 1024;
  int fd;
  std::atomic<bool> stop{false};
  mutable std::mutex lock;
  std::string tail;
  std::thread reader;
};

void HeadlessChild::StderrDrainDeleter::operator()(StderrDrain* drain) const { delete drain; }

HeadlessChild::HeadlessChild(const TempHome& home, const std::vector<std::string>& options)
    : child_(start_child(home, options)), stderr_drain_(new StderrDrain(child_.stderr_fd())) {}

HeadlessChild::HeadlessChild(const TempHome& home, const std::vector<std::string>& options, const std::string& binary)
    : child_(start_child(home, options, binary)), stderr_drain_(new StderrDrain(child_.stderr_fd())) {}

HeadlessChild::~HeadlessChild() {
  if (!stderr_drain_) return;
  // A build with the sanitizers reports a memory error or undefined behaviour on
  // standard error; the test fails on it whether or not it looked there.
  stderr_drain_->finish();
  if (const std::string report = sanitizer_report(stderr_tail()); !report.empty()) {
    ADD_FAILURE() << "the program reported:\n" << report;
  }
}

std::string HeadlessChild::stderr_tail() const {
  std::lock_guard guard(stderr_drain_->lock);
  return stderr_drain_->tail;
}

std::chrono::milliseconds HeadlessChild::cpu_time() const {
  std::ifstream file("/proc/" + std::to_string(pid()) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), {});
  // The fields after the command name (which may hold blanks) in its parentheses:
  // state is the 3rd field, utime the 14th and stime the 15th.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("no /proc stat for the child");
  std::istringstream fields(stat.substr(close + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long long user = 0;
  long long system = 0;
  fields >> user >> system;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((user + system) * 1000 / (ticks > 0 ? ticks : 100));
}

void HeadlessChild::send_line(const std::string& line) {
  auto written = child_.write_stdin(line + "\n");
  if (!written) throw std::runtime_error(written.error().message());
}

std::optional<std::string> HeadlessChild::read_line(std::chrono::milliseconds timeout) {
  return child_.read_stdout_line(timeout);
}

std::optional<Json> HeadlessChild::read_message(std::chrono::milliseconds timeout) {
  auto line = read_line(timeout);
  if (!line) return std::nullopt;
  auto parsed = parse_json(*line);
  if (!parsed) throw std::runtime_error("child wrote a line that is not JSON: " + *line);
  return *parsed;
}

Json HeadlessChild::request(const Json& id, const std::string& command, const Json& args,
                            std::chrono::milliseconds timeout) {
  send_line(dump_compact(Json{{"id", id}, {"command", command}, {"args", args}}));
  return answer(id, timeout);
}

bool HeadlessChild::read_into_queues(std::int64_t deadline, const std::string& awaited) {
  std::int64_t left = deadline - monotonic_ms();
  if (left <= 0) throw std::runtime_error("the child sent no " + awaited + " in time");
  auto message = read_message(std::chrono::milliseconds(left));
  if (!message) {
    // Its last words on stderr are what says why (a crash, a refused start, a call
    // still waiting on something).
    const bool ended = child_.stdout_fd() < 0;
    throw std::runtime_error((ended ? "the child's output ended before its " + awaited
                                    : "the child sent no " + awaited + " in time") +
                             "; its stderr ended with: " + stderr_tail());
  }
  const bool event = message->contains("event");
  (event ? events_ : answers_).push_back(std::move(*message));
  return event;
}

Json HeadlessChild::answer(const Json& id, std::chrono::milliseconds timeout) {
  const std::int64_t deadline = monotonic_ms() + timeout.count();
  while (true) {
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if ((*it)["id"] == id) {
        Json found = std::move(*it);
        answers_.erase(it);
        return found;
      }
    }
    read_into_queues(deadline, "answer");
  }
}

Json HeadlessChild::wait_for_event(const std::string& name, const std::function<bool(const Json&)>& matches,
                                   std::chrono::milliseconds timeout) {
  auto wanted = [&](const Json& event) {
    return event.value("event", "") == name && matches(event.value("payload", Json()));
  };
  for (const Json& event : events_) {
    if (wanted(event)) return event;
  }
  const std::int64_t deadline = monotonic_ms() + timeout.count();
  while (true) {
    if (read_into_queues(deadline, name + " event") && wanted(events_.back())) return events_.back();
  }
}

void await_signed_out_start(HeadlessChild& child) {
  // The start's sign-in check clears the account's settings and says so once the store
  // file holds them.
  child.wait_for_event("settings:updated",
                       [](const Json& payload) { return payload.value("source", "") == "official-bootstrap-cleared"; });
}

int HeadlessChild::finish(std::chrono::milliseconds timeout) {
  child_.close_stdin();
  const std::int64_t deadline = monotonic_ms() + timeout.count();
  while (!child_.try_wait()) {
    if (monotonic_ms() >= deadline) {
      child_.kill_group(SIGKILL);
      throw std::runtime_error("the child did not exit at end of input");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto status = child_.wait();
  // A program that ends by a signal (a crash on the way out) says why on its error output.
  if (status.code == -1) {
    std::cerr << "the child ended by signal " << status.signal << "; its stderr ended with: " << stderr_tail() << '\n';
  }
  return status.code;
}

}  // namespace vantor::testing
