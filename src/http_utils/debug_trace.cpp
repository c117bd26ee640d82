/*
 * Stamps trace lines and hands them to a replaceable sink, or to standard error while none is set,
 * with separate locks guarding the sink and the writes to standard error.
 */
#include "http_utils/debug_trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "http_utils/text.h"

namespace vantor::http_utils::debug_trace {

namespace {
std::mutex sink_mutex;
Sink& current_sink() {
  static Sink sink;
  return sink;
}
std::mutex stderr_mutex;
std::atomic<StderrEcho> stderr_echo{nullptr};
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink() = std::move(sink);
}

void append_debug_trace_global(std::string_view message) {
  std::string line = fmt::format("{} | {}", text::now_iso(), message);
  Sink sink;
  {
    // Only the copy is made under the lock; the call follows outside it, so a sink that traces or
    // calls set_sink itself does not deadlock on sink_mutex.
    std::lock_guard lock(sink_mutex);
    sink = current_sink();
  }
  if (sink) {
    sink(line);
  } else {
    write_stderr_line(line);
  }
}

void write_stderr_line(std::string_view text) {
  std::lock_guard lock(stderr_mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void set_stderr_echo(StderrEcho echo) { stderr_echo.store(echo); }

void write_diagnostic_stderr_line(std::string_view text) {
  StderrEcho echo = stderr_echo.load();
  if (echo && !echo()) return;
  write_stderr_line(text);
}

}  // namespace vantor::http_utils::debug_trace
