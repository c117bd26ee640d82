#pragma once

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace vantor {

// A value with its own mutex, reached only through a callback that runs under the
// lock. When an exception escapes a callback the lock counts as poisoned, as the value
// may be half changed: every later use fails with the caller's own error text instead
// of seeing it.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `function(value)` under the lock; `poisoned_error` when the lock is poisoned.
  // The function's own result is passed back (wrapped in Result unless it is one).
  template <class F>
  auto with(F&& function, std::string poisoned_error) {
    return run(value_, std::forward<F>(function), std::move(poisoned_error));
  }
  template <class F>
  auto with(F&& function, std::string poisoned_error) const {
    return run(value_, std::forward<F>(function), std::move(poisoned_error));
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  template <class R>
  struct IsResult : std::false_type {};
  template <class V>
  struct IsResult<Result<V>> : std::true_type {};

  template <class V, class F>
  auto run(V& value, F&& function, std::string poisoned_error) const {
    using R = std::invoke_result_t<F, V&>;
    using Out = std::conditional_t<IsResult<R>::value, R, Result<R>>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return Out(std::unexpected(std::move(poisoned_error)));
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
  T value_{};
};

}  // namespace vantor
