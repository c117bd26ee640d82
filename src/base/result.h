#pragma once

#include <expected>
#include <string>

namespace vantor {

// The outcome of an operation that can fail: a value, or the error text the user or
// caller sees, worded exactly as the system words it.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for returning an error: `return fail("状态锁已损坏");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace vantor
