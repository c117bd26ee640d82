#pragma once

#include <atomic>
#include <cstdint>

// The layout of the file that the test and the preloaded fault shim
// (support/preload/io_faults.cpp) both map: the rules the test arms and what the shim
// counted under them.
namespace vantor::testing::io_faults {

// `entry`: a folder or file made or removed (mkdir, unlink, rmdir).
enum class Operation : std::uint32_t { any, write, sync, rename, entry };

constexpr std::uint32_t kMostRules = 16;

struct Rule {
  Operation operation = Operation::any;
  int error = 0;                        // 0: only counted
  std::atomic<std::int64_t> left{0};    // how many more operations fail
  std::atomic<std::uint64_t> seen{0};   // operations of this kind on a matching path
  std::atomic<std::uint64_t> injected{0};
  char text[256] = {};                  // a path matches when it holds this text
};

struct Control {
  std::atomic<std::uint32_t> armed{0};  // how many of `rules` are in force
  Rule rules[kMostRules];
  // Closes, armed or not, of a descriptor the program's shared table no longer held: a
  // descriptor closed twice, whose second close may have taken another thread's file.
  std::atomic<std::uint64_t> stale_closes{0};
};

static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace vantor::testing::io_faults
