#include "shell/headless.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"

namespace vantor::shell {

namespace {

Json answer_error(const Json& id, std::string text) {
  return Json{{"id", id}, {"error", std::move(text)}};
}

}  // namespace

HeadlessShell::HeadlessShell(std::ostream& out) : out_(out) {}

void HeadlessShell::emit(std::string_view name, const Json& payload) const {
  write_line(Json{{"event", name}, {"payload", payload}});
}

void HeadlessShell::write_line(const Json& message) const {
  std::string line = dump_compact(message);
  std::lock_guard lock(out_mutex_);
  out_ << line << '\n';
  out_.flush();
}

int HeadlessShell::run(const CommandRegistry& commands, std::istream& in) {
  // A tied input stream flushes its output stream before each read, here on the reader
  // thread and without the output lock, racing the answers other threads write.
  in.tie(nullptr);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(commands, line);
  }
  if (input_end_hook_) {
    input_end_hook_();
    std::unique_lock lock(pending_mutex_);
    pending_done_.wait_for(lock, input_end_grace_, [this] { return pending_ == 0; });
    return 0;
  }
  std::unique_lock lock(pending_mutex_);
  pending_done_.wait(lock, [this] { return pending_ == 0; });
  return 0;
}

void HeadlessShell::when_input_ends(std::function<void()> hook, std::chrono::milliseconds grace) {
  input_end_hook_ = std::move(hook);
  input_end_grace_ = grace;
}

void HeadlessShell::handle_line(const CommandRegistry& commands, const std::string& line) {
  auto request = parse_json(line);
  if (!request) {
    write_line(answer_error(nullptr, "request is not JSON: " + request.error()));
    return;
  }
  if (!request->is_object()) {
    write_line(answer_error(nullptr, "request must be a JSON object"));
    return;
  }
  Json id = request->contains("id") ? (*request)["id"] : Json(nullptr);
  auto name = request->find("command");
  if (name == request->end() || !name->is_string()) {
    write_line(answer_error(id, "request names no command"));
    return;
  }
  const std::string command_name = name->get<std::string>();
  const ShellCommand* command = commands.find(command_name);
  if (!command) {
    write_line(answer_error(id, fmt::format("unknown command `{}`", command_name)));
    return;
  }
  Json args = request->contains("args") ? (*request)["args"] : Json::object();

  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  runtime::post_blocking([this, command, command_name, id = std::move(id),
                          args = std::move(args)] {
    Json answer;
    try {
      Result<Json> result = (*command)(args);
      answer = result ? Json{{"id", id}, {"ok", std::move(*result)}}
                      : answer_error(id, std::move(result.error()));
    } catch (const std::exception& error) {
      answer = answer_error(id, fmt::format("command `{}` failed: {}", command_name, error.what()));
    }
    write_line(answer);
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) pending_done_.notify_all();
  });
}

}  // namespace vantor::shell
