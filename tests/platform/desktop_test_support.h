// Shared by the desktop tests (dialogs, clipboard): a private X server and scoped
// environment variables. Header-only, kept beside the desktop tests that use it.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_session.h"
#include "platform/process.h"

namespace vantor::testing {

// Sets (or, with nothing, removes) environment variables while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Puts `folder` in front of PATH.
  void prepend_path(const std::filesystem::path& folder) {
    const char* old = std::getenv("PATH");
    set("PATH", folder.string() + (old ? ":" + std::string(old) : std::string()));
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes an executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// A private Xvfb server on the first free display number; while it lives DISPLAY
// names it and WAYLAND_DISPLAY is unset. `available()` is false when Xvfb is not
// installed or did not come up.
class XvfbDisplay {
 public:
  XvfbDisplay() {
    if (!platform::desktop_session::find_program("Xvfb")) return;
    platform::process::ProcessOptions options;
    // Xvfb picks the display itself and writes its number to standard output once it
    // accepts clients; its chatter on standard error is dropped so it never blocks.
    options.argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", "Xvfb", "-displayfd", "1",
                    "-nolisten", "tcp", "-screen", "0", "320x240x24"};
    auto spawned = platform::process::ChildProcess::spawn(options);
    if (!spawned) return;
    server_.emplace(std::move(*spawned));
    auto number = server_->read_stdout_line(std::chrono::seconds(20));
    if (!number || number->empty()) return;
    display_ = ":" + *number;
    environment_.set("DISPLAY", display_);
    environment_.set("WAYLAND_DISPLAY", std::nullopt);
  }
  ~XvfbDisplay() {
    if (server_) {
      server_->kill_group(SIGTERM);
      server_->wait();
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool available() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::optional<platform::process::ChildProcess> server_;
  std::string display_;
  ScopedEnvironment environment_;
};

}  // namespace vantor::testing
