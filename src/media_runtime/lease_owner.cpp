#include "media_runtime/lease_owner.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

namespace vantor::media_runtime {

namespace {

constexpr std::string_view kOwnerPrefix = "media-runtime:";

// The start time of process `pid` in clock ticks since boot (field 22 of its stat
// file); nothing when there is no such process, or only its exit status is left (a
// zombie runs nothing any more).
std::optional<std::uint64_t> process_start_ticks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // The command name in parentheses may hold spaces; the fields count from its end.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
    if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

// The first 12 hexadecimal digits of the kernel's id of this boot; "0" where it cannot
// be read.
std::string boot_mark() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  std::string digits;
  for (char c : id) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() == 12) break;
  }
  return digits.empty() ? "0" : digits;
}

struct RunMark {
  long pid = 0;
  std::uint64_t start = 0;
  std::string boot;
  std::string text;  // "<pid>.<start>.<boot>.<random>"
};

const RunMark& this_run() {
  static const RunMark mark = [] {
    RunMark built;
    built.pid = static_cast<long>(::getpid());
    built.start = process_start_ticks(built.pid).value_or(0);
    built.boot = boot_mark();
    std::random_device device;
    built.text = fmt::format("{}.{}.{}.{:08x}", built.pid, built.start, built.boot, device());
    return built;
  }();
  return mark;
}

// The run part of an owner text, split; nothing when it is not of that form.
std::optional<RunMark> parse_run(std::string_view run) {
  RunMark parsed;
  parsed.text = std::string(run);
  std::string_view rest = run;
  auto next = [&rest]() -> std::optional<std::string_view> {
    if (rest.empty()) return std::nullopt;
    const auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    return part;
  };
  auto pid = next();
  auto start = next();
  auto boot = next();
  if (!pid || !start || !boot || rest.empty()) return std::nullopt;
  auto as_number = [](std::string_view digits, auto& value) {
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  if (!as_number(*pid, parsed.pid) || parsed.pid <= 0 || !as_number(*start, parsed.start)) return std::nullopt;
  parsed.boot = std::string(*boot);
  return parsed;
}

}  // namespace

std::string lease_owner_for_stage(std::string_view stage) {
  return std::string(kOwnerPrefix) + std::string(stage) + "@" + this_run().text;
}

std::optional<std::string> lease_owner_stage(std::string_view owner) {
  if (owner.substr(0, kOwnerPrefix.size()) != kOwnerPrefix) return std::nullopt;
  std::string_view rest = owner.substr(kOwnerPrefix.size());
  rest = rest.substr(0, rest.find('@'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

LeaseOwnerState lease_owner_state(std::string_view owner) {
  const auto at = owner.find('@');
  if (at == std::string_view::npos) return LeaseOwnerState::kGone;
  auto run = parse_run(owner.substr(at + 1));
  if (!run) return LeaseOwnerState::kGone;
  const RunMark& self = this_run();
  if (run->text == self.text) return LeaseOwnerState::kThisRun;
  // Process ids and start times count only within the boot they were read in.
  if (run->boot != self.boot) return LeaseOwnerState::kGone;
  if (auto start = process_start_ticks(run->pid)) {
    return *start == run->start ? LeaseOwnerState::kAlive : LeaseOwnerState::kGone;
  }
  // Where stat files cannot be read, a process that exists is taken as the owner: a
  // lease is never taken from a run that may still hold it.
  if (::access("/proc/self/stat", R_OK) != 0 &&
      (::kill(static_cast<pid_t>(run->pid), 0) == 0 || errno == EPERM)) {
    return LeaseOwnerState::kAlive;
  }
  return LeaseOwnerState::kGone;
}

}  // namespace vantor::media_runtime
