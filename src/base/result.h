#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vantor {

// What kind of failure an error is, for the callers that decide what to do next by it
// (answer "canceled", leave a job alone, say nothing). Only failures a caller tells
// apart have a kind of their own; every other error is `other`.
enum class ErrorKind {
  other,
  // The thing asked for is not there: no handler for a channel, nothing to claim.
  not_found,
  // The thing is not the caller's to touch (a lease another worker holds).
  refused,
  // The user called the action off (closed a dialog, stopped a generation).
  cancelled,
  // A service outside this program failed to answer the request.
  outside_failure,
  // The call needs the user's cloud account and nobody is signed in.
  signed_out,
  // The thing changed since the caller read it: a save naming the version it replaces
  // found another one.
  conflict,
};

// The error of a Result: the text the user or caller sees, worded exactly as the system
// words it, and its kind. It is the text itself, so whatever shows, stores, compares or
// passes the text on keeps doing so; what a caller decides goes by `kind()`, never by
// the wording. Passed on whole (`fail(result.error())`) it keeps its kind; a new text
// made from it (`"..." + result.error()`) is a new error of kind `other`.
class Error : public std::string {
 public:
  Error(std::string text, ErrorKind kind = ErrorKind::other) : std::string(std::move(text)), kind_(kind) {}
  Error(const char* text, ErrorKind kind = ErrorKind::other) : std::string(text), kind_(kind) {}

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

 private:
  ErrorKind kind_;
};

// The outcome of an operation that can fail: a value, or the error.
template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error: `return fail("状态锁已损坏");`. A text alone is an
// error of kind `other`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}
inline std::unexpected<std::string> fail(const char* message) { return std::unexpected<std::string>(message); }

// Passes an error on with its kind: `if (!read) return fail(std::move(read.error()));`
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// A new error of a kind: `return fail(ErrorKind::not_found, "...");`
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

}  // namespace vantor
