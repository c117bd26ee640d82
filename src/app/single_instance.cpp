#include "app/single_instance.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

#include "logging/panic_hook.h"
#include "platform/keeper_mode.h"
#include "persistence/store_paths.h"

namespace vantor::app {

namespace {

namespace fs = std::filesystem;

// How far a process's start, as the system tells it (the boot time in whole seconds and
// clock ticks since), may lie after the start its receipt names and still be the one
// that wrote it.
constexpr std::int64_t kStartSlackMs = 2000;

std::optional<std::int64_t> parse_int(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What the file holds; nothing when reading it fails. The files read are a process's
// under /proc: one that ends while they are read fails the read (its stream buffer throws
// then), and is gone.
std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// When the system booted, in epoch milliseconds.
std::optional<std::int64_t> boot_time_ms() {
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("btime ", 0) == 0) {
      auto seconds = parse_int(std::string_view(line).substr(6));
      if (seconds) return *seconds * 1000;
    }
  }
  return std::nullopt;
}

// When process `pid` started, in epoch milliseconds.
std::optional<std::int64_t> process_start_ms(const fs::path& proc, std::int64_t boot_ms) {
  const std::string stat = read_whole(proc / "stat");
  // The command name is in parentheses and may hold anything: fields count from its end.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // After the name come the state (field 3) … the start time (field 22).
  for (int n = 3; n <= 22; ++n) {
    if (!(fields >> field)) return std::nullopt;
  }
  auto ticks = parse_int(field);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || per_second <= 0) return std::nullopt;
  return boot_ms + *ticks * 1000 / per_second;
}

// Whether the process runs one of this program's files (one replaced by an update
// still counts: the system names it "… (deleted)"). The keeper a copy starts its
// helpers under is not a copy: a killed copy's keeper is still ending the helpers a
// moment after the copy is gone, and uses nothing of the data folder.
bool runs_this_program(const fs::path& proc) {
  std::error_code error;
  const std::string name = fs::read_symlink(proc / "exe", error).filename().string();
  return !error && name.starts_with("vantor") && !name.starts_with(platform::process::kKeeperProgramName);
}

// The store folder a process with this environment uses, as `build_store_path` finds
// it; nothing when it cannot be told.
std::optional<fs::path> store_folder_of(const fs::path& proc) {
  const std::string environment = read_whole(proc / "environ");
  if (environment.empty()) return std::nullopt;
  std::optional<fs::path> home;
  std::optional<fs::path> config;
  std::string_view rest = environment;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    auto value_of = [&](std::string_view key) -> std::optional<fs::path> {
      if (entry.size() <= key.size() || entry.substr(0, key.size()) != key) return std::nullopt;
      fs::path path(entry.substr(key.size()));
      if (!path.is_absolute()) return std::nullopt;
      return path;
    };
    if (auto value = value_of("HOME=")) home = value;
    if (auto value = value_of("XDG_CONFIG_HOME=")) config = value;
  }
  if (config) return *config / "Vantor";
  if (home) return *home / ".config" / "Vantor";
  return std::nullopt;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const bool same = fs::equivalent(a, b, error);
  return !error && same;
}

// An older copy takes no lock; it only marks the store folder's runtime-state receipt
// "running" from its start until it ends. A receipt saying so is believed only while a
// process of this program that uses this folder, and started no later than the
// receipt says, is alive: a copy that was killed, or a process id that another program
// took over since, does not keep anyone out.
std::optional<pid_t> older_copy_running_on(const fs::path& store_folder) {
  const auto receipt = logging::panic_hook::load_runtime_state(store_folder);
  if (!receipt || !receipt->unclean_shutdown) return std::nullopt;
  constexpr std::string_view kBootPrefix = "boot-";
  if (receipt->boot_id.rfind(kBootPrefix, 0) != 0) return std::nullopt;
  const auto started = parse_int(std::string_view(receipt->boot_id).substr(kBootPrefix.size()));
  const auto boot_ms = boot_time_ms();
  if (!started || !boot_ms) return std::nullopt;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const auto pid = parse_int(entry.path().filename().string());
    if (!pid || *pid <= 0 || *pid == self) continue;
    if (!runs_this_program(entry.path())) continue;
    const auto process_started = process_start_ms(entry.path(), *boot_ms);
    if (!process_started || *process_started > *started + kStartSlackMs) continue;
    const auto folder = store_folder_of(entry.path());
    if (!folder || !same_folder(*folder, store_folder)) continue;
    return static_cast<pid_t>(*pid);
  }
  return std::nullopt;
}

std::string already_running_message(std::optional<pid_t> holder, const fs::path& store_folder) {
  const std::string named = holder ? fmt::format(" (process {})", *holder) : std::string();
  return fmt::format(
      "Vantor is already running{} on the data folder {}: only one copy may use it at a time, so this one "
      "does not start. Switch to the running copy, or close it and start again.",
      named, store_folder.string());
}

}  // namespace

std::expected<std::optional<platform::InstanceLock>, std::string> claim_store_folder(
    const std::filesystem::path& store_folder) {
  const std::filesystem::path lock_file = store_folder / kInstanceLockFileName;
  auto lock = platform::InstanceLock::acquire(lock_file);
  if (!lock && lock.error().held_elsewhere) {
    return std::unexpected(already_running_message(lock.error().holder, store_folder));
  }
  // Checked with the lock held, so two copies of this version starting together cannot
  // both pass while an older one runs.
  if (auto older = older_copy_running_on(store_folder)) {
    return std::unexpected(already_running_message(older, store_folder));
  }
  if (lock) return std::optional<platform::InstanceLock>(std::move(*lock));
  std::cerr << "[Vantor startup] the lock file " << lock_file.string() << " cannot be used (" << lock.error().error
            << "); starting without the check that no other copy runs\n";
  return std::optional<platform::InstanceLock>();
}

std::expected<std::optional<platform::InstanceLock>, std::string> claim_store_folder() {
  return claim_store_folder(persistence::build_store_path().parent_path());
}

}  // namespace vantor::app
