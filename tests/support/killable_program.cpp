#include "support/killable_program.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "support/headless_child.h"

namespace vantor::testing {

KillableProgram::KillableProgram(const TempHome& home, Observer observer) : observer_(std::move(observer)) {
  platform::process::ProcessOptions options;
  options.argv = {vantor_binary_path(), "--headless"};
  options.env = home.variables();
  auto child = platform::process::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error().message());
  child_.emplace(std::move(*child));
  // The drain reads a descriptor of its own, so closing the child's never pulls it from
  // under the read; it ends at the end of the stream, when the program's group is gone.
  const int fd = ::dup(child_->stderr_fd());
  if (fd < 0) return;
  stderr_drain_ = std::thread([fd] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    ::close(fd);
  });
}

KillableProgram::~KillableProgram() {
  if (child_ && !child_->try_wait()) kill();
  if (stderr_drain_.joinable()) stderr_drain_.join();
}

bool KillableProgram::send(int id, const std::string& channel, const Json& payload) {
  const Json line{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}};
  return static_cast<bool>(child_->write_stdin(line.dump() + "\n"));
}

Json KillableProgram::invoke(const std::string& channel, const Json& payload, std::chrono::milliseconds limit) {
  const int id = next_id_++;
  if (!send(id, channel, payload)) return nullptr;
  const std::int64_t deadline = monotonic_ms() + limit.count();
  while (monotonic_ms() < deadline) {
    auto line = read(std::chrono::milliseconds(20));
    // The program answers a line it could not read with a null id; that is no answer
    // to this call, and reading it as a number would throw.
    if (!line) continue;
    const auto answered = line->find("id");
    if (answered != line->end() && answered->is_number_integer() && answered->get<int>() == id) return *line;
  }
  return nullptr;
}

bool KillableProgram::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const std::int64_t deadline = monotonic_ms() + limit.count();
  while (!done()) {
    if (monotonic_ms() >= deadline) return false;
    (void)read(std::chrono::milliseconds(10));
  }
  return true;
}

void KillableProgram::pump_for(std::chrono::milliseconds limit) {
  pump_until([] { return false; }, limit);
}

void KillableProgram::kill() {
  child_->kill_group(SIGKILL);
  child_->wait();
}

std::optional<Json> KillableProgram::read(std::chrono::milliseconds limit) {
  auto text = child_->read_stdout_line(limit);
  if (!text) return std::nullopt;
  auto line = parse_json(*text);
  if (!line || !line->is_object()) return std::nullopt;
  if (observer_) observer_(*line);
  return *line;
}

}  // namespace vantor::testing
