#include "platform/clipboard.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "platform/desktop_session.h"
#include "platform/process.h"

namespace vantor::platform::clipboard {

namespace {

// The helpers read their input, hand the selection to a background copy of themselves
// and end; this bounds the wait for that first part.
constexpr auto kClipboardHelperLimit = std::chrono::seconds(10);

// After the helper ended: what it wrote on its standard error. Only read when it
// failed, because a successful helper leaves a background copy holding the pipe open.
std::string read_all_remaining(int fd) {
  std::string collected;
  char buffer[4096];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      collected.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  return collected;
}

Result<void> run_clipboard_helper(const std::vector<std::string>& argv, std::string_view bytes) {
  process::ProcessOptions options;
  options.argv = argv;
  auto spawned = process::ChildProcess::spawn(options);
  if (!spawned) return fail(spawned.error());
  process::ChildProcess& child = *spawned;
  // A helper that fails early stops reading; its error output then tells why.
  (void)child.write_stdin(bytes);
  child.close_stdin();

  const auto deadline = std::chrono::steady_clock::now() + kClipboardHelperLimit;
  std::optional<process::ExitStatus> status;
  while (!(status = child.try_wait())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill_group(SIGKILL);
      child.wait();
      return fail(fmt::format("{} did not finish within {} seconds", argv.front(),
                              kClipboardHelperLimit.count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status->success()) return {};
  std::string detail(trim_text(utf8_lossy(read_all_remaining(child.stderr_fd()))));
  if (!detail.empty()) return fail(detail);
  if (status->signal != 0) return fail(fmt::format("{} was ended by signal {}", argv.front(), status->signal));
  return fail(fmt::format("{} failed with exit status {}", argv.front(), status->code));
}

}  // namespace

std::vector<std::vector<std::string>> clipboard_commands(std::string_view mime_type, bool wayland, bool x11) {
  std::vector<std::vector<std::string>> commands;
  if (wayland) commands.push_back({"wl-copy", "--type", std::string(mime_type)});
  if (x11) commands.push_back({"xclip", "-selection", "clipboard", "-t", std::string(mime_type), "-i"});
  return commands;
}

Result<void> set_clipboard_data(std::string_view bytes, std::string_view mime_type) {
  auto commands = clipboard_commands(mime_type, desktop_session::wayland_session(),
                                     desktop_session::x11_session());
  for (const auto& argv : commands) {
    // A Wayland session often also runs X programs; take the first helper installed.
    if (desktop_session::find_program(argv.front())) return run_clipboard_helper(argv, bytes);
  }
  return fail(std::string(kNoDesktopSessionText));
}

Result<std::string> read_clipboard_text() {
  std::vector<std::vector<std::string>> commands;
  if (desktop_session::wayland_session()) commands.push_back({"wl-paste", "--no-newline"});
  if (desktop_session::x11_session()) commands.push_back({"xclip", "-selection", "clipboard", "-o"});
  for (const auto& argv : commands) {
    if (!desktop_session::find_program(argv.front())) continue;
    process::ProcessOptions options;
    options.argv = argv;
    options.timeout = kClipboardHelperLimit;
    auto output = process::run_process(options);
    if (!output) return fail(output.error());
    if (output->timed_out) {
      return fail(fmt::format("{} did not finish within {} seconds", argv.front(), kClipboardHelperLimit.count()));
    }
    if (!output->status.success()) {
      std::string detail(trim_text(utf8_lossy(output->stderr_text)));
      return fail(detail.empty() ? fmt::format("{} failed with exit status {}", argv.front(), output->status.code)
                                 : detail);
    }
    return std::move(output->stdout_text);
  }
  return fail(std::string(kNoDesktopSessionText));
}

}  // namespace vantor::platform::clipboard
