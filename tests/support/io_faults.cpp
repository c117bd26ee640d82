/*
 * Sets up a control block in a shared file mapping and points the environment at it and at the
 * preloaded library, so that rules can change while the programs run. The constructor saves three
 * variables before altering them and the destructor puts them back. `fail` fills a slot and then
 * publishes it through `armed`, `clear` withdraws the slots, and the counters are read straight
 * from the mapping.
 */
#include "support/io_faults.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantor::testing {

const char* io_faults_preload_path() { return VANTOR_IO_FAULTS_PRELOAD; }

namespace {

// Copied at once, as a later setenv may invalidate getenv's pointer; unset (nullopt) stays
// distinct from set but empty.
std::optional<std::string> variable(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

IoFaults::IoFaults(const std::filesystem::path& folder) : file_(folder / "io-faults.control") {
  std::filesystem::create_directories(folder);
  const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Memory mapped past a file's end cannot be used, so the emptied file is first grown to the full
  // size.
  if (fd < 0 || ::ftruncate(fd, sizeof(io_faults::Control)) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("the fault control file could not be made: " + std::string(std::strerror(errno)));
  }
  void* at = ::mmap(nullptr, sizeof(io_faults::Control), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) throw std::runtime_error("the fault control file could not be mapped");
  // The file starts zeroed, which is the layout's state with no rule armed.
  control_ = static_cast<io_faults::Control*>(at);
  // Nothing in the environment changes until the mapping has succeeded, because a constructor that
  // throws runs no destructor to restore it.
  preload_before_ = variable("LD_PRELOAD");
  control_before_ = variable("VANTOR_IO_FAULTS");
  asan_before_ = variable("ASAN_OPTIONS");
  const std::string preload =
      preload_before_ && !preload_before_->empty() ? *preload_before_ + ":" + io_faults_preload_path()
                                                   : std::string(io_faults_preload_path());
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  ::setenv("VANTOR_IO_FAULTS", file_.c_str(), 1);
  // A program built with the address sanitizer wants its runtime first among the
  // libraries; the shim only passes calls on, so the order does not matter to it.
  const std::string asan = asan_before_ ? *asan_before_ + ":verify_asan_link_order=0" : "verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
}

IoFaults::~IoFaults() {
  restore("LD_PRELOAD", preload_before_);
  restore("VANTOR_IO_FAULTS", control_before_);
  restore("ASAN_OPTIONS", asan_before_);
  ::munmap(control_, sizeof(io_faults::Control));
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

std::uint32_t IoFaults::fail(Operation operation, int error, const std::string& text, std::int64_t times) {
  const std::uint32_t at = control_->armed.load();
  // Slots run from 0 to 15, and a text may have at most 255 bytes, which leaves a zero at its end;
  // an empty text would be found in every path.
  if (at >= io_faults::kMostRules || text.empty() || text.size() >= sizeof(io_faults::Rule::text)) {
    throw std::runtime_error("no room for the fault rule on " + text);
  }
  io_faults::Rule& rule = control_->rules[at];
  rule.operation = operation;
  rule.error = error;
  rule.left.store(times);
  rule.seen.store(0);
  rule.injected.store(0);
  std::memset(rule.text, 0, sizeof rule.text);
  std::memcpy(rule.text, text.data(), text.size());
  // Stored last with release order, so a reader that acquires the new count sees the rule
  // complete.
  control_->armed.store(at + 1, std::memory_order_release);
  return at;
}

void IoFaults::clear() {
  // The next `fail` starts at slot 0 again, so numbers handed out earlier then name newer rules.
  control_->armed.store(0, std::memory_order_release);
  for (auto& rule : control_->rules) rule.left.store(0);
}

std::uint64_t IoFaults::seen(std::uint32_t rule) const { return control_->rules[rule].seen.load(); }
std::uint64_t IoFaults::injected(std::uint32_t rule) const { return control_->rules[rule].injected.load(); }
std::uint64_t IoFaults::stale_closes() const { return control_->stale_closes.load(); }

}  // namespace vantor::testing
