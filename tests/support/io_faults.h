#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/io_faults_layout.h"

namespace vantor::testing {

// The path of the library that, preloaded into the program, fails chosen file
// operations (see support/preload/io_faults.cpp).
const char* io_faults_preload_path();

// File operations of the programs started while this object lives that fail on the
// test's word: a write, a sync or a rename of a file whose path holds a given text
// answers a given error number, as a failing or full disk would. The rules can be armed
// and cleared while the program runs. The control file lies in `folder`, which must not
// be on a disk the test fills.
class IoFaults {
 public:
  using Operation = io_faults::Operation;
  static constexpr std::int64_t kAlways = std::int64_t{1} << 40;

  explicit IoFaults(const std::filesystem::path& folder);
  ~IoFaults();
  IoFaults(const IoFaults&) = delete;
  IoFaults& operator=(const IoFaults&) = delete;

  // Makes the next `times` operations of this kind on a path holding `text` fail with
  // `error`; gives the rule's number, for `seen` and `injected`. An error of 0 only counts.
  std::uint32_t fail(Operation operation, int error, const std::string& text, std::int64_t times = kAlways);
  std::uint32_t watch(const std::string& text) { return fail(Operation::any, 0, text, 0); }
  // Lifts every rule; the counts start again.
  void clear();
  std::uint64_t seen(std::uint32_t rule) const;
  std::uint64_t injected(std::uint32_t rule) const;
  // How often the programs closed a descriptor that their shared descriptor table no
  // longer held (see support/io_faults_layout.h).
  std::uint64_t stale_closes() const;

 private:
  std::filesystem::path file_;
  io_faults::Control* control_ = nullptr;
  std::optional<std::string> preload_before_;
  std::optional<std::string> control_before_;
  std::optional<std::string> asan_before_;
};

}  // namespace vantor::testing
