#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace vantor {

namespace base::detail {

// The first parameter of a call operator that is no template.
template <class M>
struct FirstParameter {};
template <class C, class R, class A, class... Rest>
struct FirstParameter<R (C::*)(A, Rest...)> {
  using type = A;
};
template <class C, class R, class A, class... Rest>
struct FirstParameter<R (C::*)(A, Rest...) const> {
  using type = A;
};
template <class C, class R, class A, class... Rest>
struct FirstParameter<R (C::*)(A, Rest...) noexcept> {
  using type = A;
};
template <class C, class R, class A, class... Rest>
struct FirstParameter<R (C::*)(A, Rest...) const noexcept> {
  using type = A;
};

// True only for a callable that plainly cannot change the value: its call operator is
// no template and takes the value by const reference or by copy. Anything else (a
// generic lambda, a function pointer, a std::function) counts as a change.
template <class F, class T>
constexpr bool only_reads() {
  using Plain = std::remove_cvref_t<F>;
  if constexpr (requires { &Plain::operator(); }) {
    using Call = decltype(&Plain::operator());
    if constexpr (requires { typename FirstParameter<Call>::type; }) {
      using A = typename FirstParameter<Call>::type;
      return std::is_same_v<A, const T&> || std::is_same_v<std::remove_cv_t<A>, T>;
    } else {
      return false;
    }
  } else {
    return false;
  }
}

inline std::uint64_t next_instance() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace base::detail

// A value with its own mutex, reached only through a callback that runs under the
// lock. When an exception escapes a callback the lock counts as poisoned, as the value
// may be half changed: every later use fails with the caller's own error text instead
// of seeing it.
//
// Every callback that may change the value moves a write count, under the lock and
// before the callback runs, so a reader that remembers the count it saw can tell that
// nothing was changed since, or that exactly one known change was made.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `function(value)` under the lock; `poisoned_error` when the lock is poisoned.
  // The function's own result is passed back (wrapped in Result unless it is one). A
  // function that may change the value moves the write count first.
  template <class F>
  auto with(F&& function, std::string poisoned_error) {
    if constexpr (base::detail::only_reads<F, T>()) {
      return run(std::as_const(value_), std::forward<F>(function), std::move(poisoned_error), false);
    } else {
      return run(value_, std::forward<F>(function), std::move(poisoned_error), true);
    }
  }
  template <class F>
  auto with(F&& function, std::string poisoned_error) const {
    return run(value_, std::forward<F>(function), std::move(poisoned_error), false);
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // How many callbacks that may change the value have run (or begun). Exact when read
  // inside a callback of this value; elsewhere a count that may already be behind.
  std::uint64_t writes() const { return writes_.load(std::memory_order_relaxed); }

  // A number no other Guarded of this process has, so a count kept for one value is
  // never taken for another's.
  std::uint64_t instance() const { return instance_; }

 private:
  template <class R>
  struct IsResult : std::false_type {};
  template <class V>
  struct IsResult<Result<V>> : std::true_type {};

  template <class V, class F>
  auto run(V& value, F&& function, std::string poisoned_error, bool changes) const {
    using R = std::invoke_result_t<F, V&>;
    using Out = std::conditional_t<IsResult<R>::value, R, Result<R>>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return Out(std::unexpected(std::move(poisoned_error)));
    // Only ever moved under the lock, so a plain load and store suffice.
    if (changes) writes_.store(writes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    try {
      if constexpr (std::is_void_v<R>) {
        function(value);
        return Out();
      } else {
        return Out(function(value));
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  mutable std::atomic<std::uint64_t> writes_{0};
  const std::uint64_t instance_ = base::detail::next_instance();
  T value_{};
};

}  // namespace vantor
