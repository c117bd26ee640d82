#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell_context.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "backup/restart.h"
#include "backup/restore_switch.h"
#include "base/async.h"
#include "base/json.h"
#include "base/version.h"
#include "commands/system/opened_files.h"
#include "persistence/store_paths.h"
#include "platform/notifications.h"
#include "platform/process.h"
#include "shell/asset_scope.h"
#include "shell/headless.h"
#include "state/command_registry.h"
#include "workspace/physical_paths.h"
#ifdef VANTOR_DESKTOP_PROGRAM
#include "app/embedded_assets.h"
#include "app/main_context.h"
#include "shell/desktop/desktop_shell.h"
#endif

namespace {

// "asset_file" {path}: what the window's asset scheme would answer for the path, for a
// page shown elsewhere (the browser tests' bridge), under the window's own rule:
// {"file": real path} or the error "forbidden" (outside the scope) or "not found".
void add_asset_file_command(vantor::state::CommandRegistry& registry) {
  auto scope = std::make_shared<std::optional<vantor::shell::AssetScope>>();
  auto made = std::make_shared<std::once_flag>();
  registry.add("asset_file", [scope, made](const vantor::Json& args) -> vantor::Result<vantor::JsonAnswer> {
    std::call_once(*made, [&] {
      scope->emplace(vantor::app::build_shell_context().security.asset_protocol_scope,
                     vantor::shell::current_path_variables(),
                     std::vector<std::filesystem::path>{vantor::persistence::build_store_path().parent_path()},
                     &vantor::workspace::user_folders);
    });
    auto path = args.is_object() ? args.find("path") : args.end();
    if (path == args.end() || !path->is_string()) return vantor::fail("forbidden");
    auto file = (*scope)->resolve(path->get_ref<const std::string&>());
    if (!file) return vantor::fail(file.error() == vantor::shell::AssetRefusal::outside_scope ? "forbidden" : "not found");
    return vantor::JsonAnswer(vantor::Json{{"file", file->string()}});
  });
}

void print_usage() {
  std::fputs("usage: vantor [--version] [--headless [--events=NAME,...]] [FILE or URL ...]\n", stderr);
}

// A program started from the desktop's menu has no terminal: what would only go to
// standard error is shown as a desktop notification as well.
void report_start_failure(const std::string& text) {
  std::fprintf(stderr, "vantor: %s\n", text.c_str());
  (void)vantor::platform::notifications::show_system_notification({"Vantor", text, std::nullopt});
}

#ifndef VANTOR_DESKTOP_PROGRAM
// The window program installed beside this one; it links the GUI toolkit and the web
// engine, which the headless shell never loads.
constexpr const char* kDesktopProgramName = "vantor-desktop";

bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Replaces this process with the window program, same arguments. Returns only when
// there is none to run (a build without WebKitGTK), so the caller serves headless.
void hand_over_to_desktop_program(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const std::string program = (self.parent_path() / kDesktopProgramName).string();
  if (::access(program.c_str(), X_OK) != 0) return;
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  report_start_failure("cannot start " + program + ": " + std::strerror(errno));
}
#endif


// The allocator's limits (see main); bench/manuscripts_bench.cpp sets the same.
constexpr int kHeapBlockLimit = 4 << 20;

}  // namespace

namespace {

// The lines handed to the output, and both standard streams, written out.
void flush_all_output(const std::function<void()>& flush_output) {
  if (flush_output) {
    // A reader that stopped reading would hold the output's writer, and the exit with
    // it, for good: the lines get the answer grace to go out.
    auto flushed = std::make_shared<std::promise<void>>();
    std::future<void> done = flushed->get_future();
    std::thread([flush_output, flushed] {
      flush_output();
      flushed->set_value();
    }).detach();
    (void)done.wait_for(vantor::app::kShutdownAnswerGrace);
  } else {
    std::cout.flush();
  }
  std::cerr.flush();
  std::fflush(nullptr);
}

// What main ends with. Work still busy on the blocking pool past the exit's grace (a
// knowledge build between two files on a loaded machine), or a worker's thread still
// ending (closing what it kept per thread), would run on while the program's static
// objects are torn down, and use what that teardown frees: at times the heap was
// corrupted and the exit aborted. What a normal end writes is written by now (the
// store, the sessions index, the searches' audit), so with such work left the process
// ends here, after the lines handed to the output are out, without that teardown; the
// unfinished work is cut off as a kill would cut it.
int end_of_main(int code, const std::function<void()>& flush_output) {
  if (vantor::base::blocking_pool_size() == 0) return code;
  flush_all_output(flush_output);
  std::_Exit(code);
}

// After a quit asked for by a restart (into a restored home): the program has ended as
// at any quit, its lines are out and the home's lock is let go, then this process
// becomes the same program with the same arguments, on the same standard input and
// output, and that start switches to the restored home. What the quit left running is
// cut off by the exec as by an exit. Returns only when the exec failed.
void restart_program(char** argv, const std::function<void()>& flush_output,
                     std::optional<vantor::platform::InstanceLock>& instance_lock) {
  flush_all_output(flush_output);
  instance_lock.reset();
  // Only the standard descriptors go to the new program: every other one this process
  // holds (a log file, a socket a library opened) closes with the exec.
  std::error_code error;
  std::vector<int> held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    const int fd = std::atoi(name.c_str());
    if (fd > STDERR_FILENO) held.push_back(fd);
  }
  for (const int fd : held) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::execv("/proc/self/exe", argv);
  report_start_failure(std::string("cannot start again after the restore: ") + std::strerror(errno) +
                       ". Start Vantor again to use the restored data.");
}

}  // namespace

int main(int argc, char** argv) {
  // A front end that closed our output or a client that hung up must not end the
  // program without a word: the write fails and the program goes on to a clean exit.
  vantor::platform::process::ignore_broken_pipes();
  // A save of a long manuscript takes and lets go of a few buffers of its size (the
  // request, the escaped text, the answer line). With the allocator's defaults each of
  // them was a fresh mapping, or freeing them handed the heap's top back to the system,
  // so the next save faulted every page in again: that cost more than writing the file.
  // Blocks up to this size come from the heap, and this much free memory at its top is
  // kept for the next one: some memory stays held after a long save (each thread's
  // heap keeps up to that much free at its top), and a save costs about what its
  // writes do. Set before anything is allocated in earnest.
  ::mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
  ::mallopt(M_TRIM_THRESHOLD, vantor::platform::process::kHeapTopKept);
  // Two heaps for all threads rather than one per thread that ever allocated: a long
  // answer's blocks, taken and let go on whichever pool threads its turn ran on, left
  // each of those heaps with pages that a few small live blocks kept from going back
  // (tens of MiB after its session was deleted). Small blocks still come from each
  // thread's own cache without a lock.
  ::mallopt(M_ARENA_MAX, vantor::platform::process::kHeaps);
  // SQLite's page caches take their pages one by one as they are used, instead of
  // touching a block of twenty up front for every connection: the program opens short
  // connections to several databases from several threads, and those blocks, kept by
  // the threads' heaps after the connections close, were most of what the knowledge
  // catalog's larger pages added to the idle program. Set before any database opens.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, static_cast<void*>(nullptr), 0, 0);
  // The desktop window where this build has one and a display is there; else, or with
  // --headless, JSON lines on standard input and output.
  bool headless = false;
  [[maybe_unused]] bool automation = false;
  // The events the headless shell writes, for a reader that listens for these alone (a
  // front end): the others are not even built. All of them without the option.
  std::vector<std::string> events;
  // Files and addresses to open (the menu entry's %U): anything that is not an option,
  // and everything after "--".
  std::vector<std::string> to_open;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_ended || !arg.starts_with('-')) {
      to_open.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    if (arg.starts_with("--events=")) {
      for (std::string_view rest = arg.substr(9); !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        if (comma > 0) events.emplace_back(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
      continue;
    }
#ifdef VANTOR_DESKTOP_PROGRAM
    // Lets WebKitWebDriver drive the window, for the window's end-to-end tests; only
    // this switch turns it on.
    if (arg == "--automation") {
      automation = true;
      continue;
    }
#endif
    if (arg == "--version") {
      std::printf("vantor %s\n", vantor::kAppVersion);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
    std::fprintf(stderr, "vantor: unknown option %s\n", argv[i]);
    print_usage();
    return 2;
  }
#ifndef VANTOR_DESKTOP_PROGRAM
  if (!headless && display_named()) hand_over_to_desktop_program(argc, argv);
#endif
  // One copy per data folder, held until the process ends; a second start says why it
  // does not run, on standard error, as the headless shell's one answer and, for the
  // window program, as a desktop notification.
#ifdef VANTOR_DESKTOP_PROGRAM
  const bool serves_headless = headless || !vantor::shell::desktop::display_available();
#else
  const bool serves_headless = true;
#endif
  {
    std::error_code error;
    to_open = vantor::commands::system::opened_files::arguments_to_open(to_open, std::filesystem::current_path(error));
  }
  // A restore of the whole world is switched to here, before anything opens the home,
  // and only while this copy holds the home's lock: no other copy is using it.
  using Claim = decltype(vantor::app::claim_store_folder());
  auto claimed = [] -> Claim {
    auto claim = vantor::app::claim_store_folder();
    if (!claim || !claim->has_value() || !vantor::backup::home_switch_pending()) return claim;
    auto switched = vantor::backup::finish_home_switch(vantor::app::kInstanceLockFileName);
    if (!switched) std::fprintf(stderr, "vantor: %s\n", switched.error().message().c_str());
    if (!switched || !*switched) return claim;
    // The lock file went aside with the old home: the restored one is claimed afresh.
    claim->reset();
    return vantor::app::claim_store_folder();
  }();
  // Given files while another copy runs on the folder: they open in its window.
  if (!claimed && !to_open.empty() &&
      vantor::commands::system::opened_files::hand_to_running_copy(vantor::persistence::store_folder_path(), to_open)) {
    return 0;
  }
  if (claimed) vantor::commands::system::opened_files::keep(to_open);
  if (!claimed) {
    std::fprintf(stderr, "vantor: %s\n", claimed.error().c_str());
    if (serves_headless) {
      const std::string line = vantor::dump_compact(vantor::Json{{"error", claimed.error()}, {"id", nullptr}});
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
    }
#ifdef VANTOR_DESKTOP_PROGRAM
    if (!serves_headless) {
      (void)vantor::platform::notifications::show_system_notification({"Vantor", claimed.error(), std::nullopt});
    }
#endif
    return vantor::app::kAlreadyRunningExitCode;
  }
  std::optional<vantor::platform::InstanceLock> instance_lock = std::move(*claimed);
#ifdef VANTOR_DESKTOP_PROGRAM
  // The window's context (its configuration, permissions and embedded front end), made
  // once on its own large-stack thread before any shell; a failure there ends the
  // program. The program without a window never builds it: no shell of its own reads it.
  vantor::app::ApplicationContext context =
      vantor::app::create_shell_context(vantor::app::frontend_asset_table());
  if (!serves_headless) {
    auto desktop = vantor::shell::desktop::DesktopShell::create(std::move(context), {.automation = automation});
    if (!desktop) {
      report_start_failure("cannot open the window: " + desktop.error().message());
      return 1;
    }
    auto shell = std::move(*desktop);
    // A logout or a system shutdown closes the window, as the user would, so the exit
    // keeps the answer still being written.
    vantor::platform::process::quit_on_termination_request(
        [weak = std::weak_ptr<vantor::shell::desktop::DesktopShell>(shell)] {
          if (auto held = weak.lock()) held->close();
        });
    // A restart closes the window once the answers in hand, the restart's own among
    // them, have reached the page.
    vantor::backup::set_restart_quit([weak = std::weak_ptr<vantor::shell::desktop::DesktopShell>(shell)] {
      if (auto held = weak.lock()) held->close_once_answered();
    });
    const int code = vantor::app::run_application(
        shell, [&](const vantor::state::CommandRegistry& commands) { return shell->run(commands); });
    if (vantor::backup::restart_requested()) restart_program(argv, nullptr, instance_lock);
    return end_of_main(code, nullptr);
  }
#endif
  std::ios::sync_with_stdio(false);
  auto shell = std::make_shared<vantor::shell::HeadlessShell>(std::cout, std::move(events));
  // The end of input is the user quitting: nothing still running may hold the exit up.
  shell->when_input_ends(&vantor::app::begin_shutdown, vantor::app::kShutdownAnswerGrace);
  // A SIGTERM quits as the end of input does.
  vantor::platform::process::quit_on_termination_request(
      [weak = std::weak_ptr<vantor::shell::HeadlessShell>(shell)] {
        if (auto held = weak.lock()) held->end_input();
      });
  // So does a restart: the lines already read are served first, the lines after it are
  // left unread for the program that starts again.
  vantor::backup::set_restart_quit([weak = std::weak_ptr<vantor::shell::HeadlessShell>(shell)] {
    if (auto held = weak.lock()) held->end_input();
  });
  const int code = vantor::app::run_application(shell, [&](const vantor::state::CommandRegistry& commands) {
    vantor::state::CommandRegistry served = commands;
    add_asset_file_command(served);
    return shell->run(served, std::cin);
  });
  if (vantor::backup::restart_requested()) restart_program(argv, [&] { shell->flush_output(); }, instance_lock);
  return end_of_main(code, [&] { shell->flush_output(); });
}
