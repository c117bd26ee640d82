#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::testing {

// The path of the `vantor` program the tests drive: VANTOR_BINARY when set (another build
// of it, such as the one with the sanitizers), else the one this build made.
const char* vantor_binary_path();

// The first sanitizer report in `text` (what a child wrote to standard error), from the
// line that opens it to the end, or empty when there is none.
std::string sanitizer_report(const std::string& text);

// The path of the library that, preloaded into the program, plays a second writer
// changing a file right after the program's own write of it (see
// support/preload/second_writer.cpp).
const char* second_writer_preload_path();

// The built `vantor --headless` as a child process with a temporary home, spoken to in
// JSON lines.
class HeadlessChild {
 public:
  // `options` follow "--headless" on the command line.
  explicit HeadlessChild(const TempHome& home, const std::vector<std::string>& options = {});
  // The same with another copy of the program, at `binary`.
  HeadlessChild(const TempHome& home, const std::vector<std::string>& options, const std::string& binary);
  // Fails the running test when the child's standard error holds a sanitizer report.
  ~HeadlessChild();
  HeadlessChild(HeadlessChild&&) = default;
  HeadlessChild& operator=(HeadlessChild&&) = default;

  // Writes one raw line to the child's standard input.
  void send_line(const std::string& line);
  // Sends {"id","command","args"} and returns the answer line with that id; events
  // and other answers read meanwhile are kept for `events()` / later calls.
  Json request(const Json& id, const std::string& command, const Json& args = Json::object(),
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The answer line with `id` to a request already sent (e.g. one of several sent at once
  // with `send_line`), read as `request` reads it.
  Json answer(const Json& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next line of standard output as the child wrote it, or nothing after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next line of standard output as JSON, or nothing after `timeout`.
  std::optional<Json> read_message(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The first event named `name` whose payload `matches` accepts, read or already seen;
  // answers read meanwhile are kept for later calls.
  Json wait_for_event(const std::string& name, const std::function<bool(const Json&)>& matches,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Closes standard input and waits for the exit code.
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const std::vector<Json>& events() const { return events_; }
  // The child's process id, e.g. to read its /proc entries.
  pid_t pid() const { return child_.pid(); }
  // The processor time the child has used so far, its own threads' in user and system
  // mode. Comparing two pieces of work by it holds on a loaded machine, where the wall
  // time of each follows whatever else runs.
  std::chrono::milliseconds cpu_time() const;

  // The last part of what the child wrote to standard error. The stream is read all the
  // time: a child whose diagnostics fill the pipe would otherwise stop at its next write
  // to it, holding whatever lock it held.
  std::string stderr_tail() const;

 private:
  struct StderrDrain;
  struct StderrDrainDeleter {
    void operator()(StderrDrain* drain) const;
  };

  // Reads the next message into `events_` or `answers_` (true for an event); throws,
  // naming `awaited`, when `deadline` passes or the output ends first.
  bool read_into_queues(std::int64_t deadline, const std::string& awaited);

  platform::process::ChildProcess child_;
  // Declared after the child, so it stops reading before the child's streams close.
  std::unique_ptr<StderrDrain, StderrDrainDeleter> stderr_drain_;
  std::vector<Json> events_;
  std::vector<Json> answers_;
};

// Waits until a signed-out start has written what it writes beside the first answers:
// the sign-in state cleared into the store file, the sign-in cache and the model
// configuration. A test comparing those files before and after its calls takes its
// first look only after this.
void await_signed_out_start(HeadlessChild& child);

}  // namespace vantor::testing
