#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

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
  // The call names a channel no handler serves (the page tells an older back end by it).
  unknown_channel,
  // The call needs a setting the user has not filled in (a service address, a model).
  unconfigured,
  // A run ended before doing what it had to (a required step or tool call left undone).
  incomplete,
  // The other side speaks what this program cannot read, or was asked in a protocol
  // this program does not speak (an answer that is no JSON, an unknown runtime protocol).
  unsupported,
  // Another holder has the lock the call needs (a database another writer holds);
  // asking again later may do.
  busy,
};

// The part of a chat run a failure of this program's own came from.
enum class FailedPart {
  // A tool the model called.
  tool,
  // The workspace's files or folders.
  workspace,
  // The answer was shown, and the disk did not take it.
  unsaved_answer,
};

// What a failure's cause said, as its caller read it off the answer, the system call or
// the database rather than out of the text made from it. Every fact is absent when it
// was not there.
struct ErrorFacts {
  // The answer's HTTP status.
  std::optional<std::uint16_t> http_status;
  // The code the service named for its refusal ("invalid_grant", "insufficient_quota").
  std::optional<std::string> provider_code;
  // The service's own words for the failure, as its answer gave them.
  std::optional<std::string> provider_message;
  // How long the service asked to be left alone (its Retry-After).
  std::optional<std::chrono::milliseconds> retry_after;
  // The HTTP client's (libcurl's) code when the transfer itself failed, no answer read.
  std::optional<int> transport_code;
  // The service answered, and nothing usable was in the answer.
  bool empty_answer = false;
  // The lower layer's own words alone, for a failure told with more around them (the
  // operating system's reason a program did not start).
  std::optional<std::string> cause_text;
  // The operating system's error number (errno) of a failed file or system call.
  std::optional<int> os_errno;
  // SQLite's extended result code of a failed statement or connection (SQLITE_FULL, ...).
  std::optional<int> sqlite_code;
  // Which part of a chat run failed, for a failure of this program's own that is titled
  // by it rather than by a service's answer.
  std::optional<FailedPart> part;

  bool operator==(const ErrorFacts&) const = default;
};

// The error of a Result: its kind, the facts of its cause (a service's answer, the
// system's errno, SQLite's code) and the text the user or caller sees, worded exactly as
// the system words it (`message()`). What a caller decides goes by `kind()` and
// `facts()`, never by the wording (tests/error_text_decision_test.cpp looks for
// decisions on the text). It is no string: code that shows or stores the words asks for
// them. Passed on whole (`fail(result.error())`) it keeps its kind and facts; a new text
// made from it (`"..." + result.error().message()`) is a new error of kind `other`:
// `Error(text, error)` keeps them with the new text.
class Error {
 public:
  Error(std::string text, ErrorKind kind = ErrorKind::other) : text_(std::move(text)), kind_(kind) {}
  Error(const char* text, ErrorKind kind = ErrorKind::other) : text_(text), kind_(kind) {}
  Error(std::string text, ErrorKind kind, ErrorFacts facts)
      : text_(std::move(text)), kind_(kind), facts_(std::make_shared<const ErrorFacts>(std::move(facts))) {}
  // A new text for the same failure: the kind and facts of `cause` stay.
  Error(std::string text, const Error& cause) : text_(std::move(text)), kind_(cause.kind_), facts_(cause.facts_) {}

  // A failed file or system call: `before` (what was being done, ending in its own
  // separator, "failed to read x: "), the error number and any words that follow the
  // system's reason ("）。请重试。"); the reason is worded only when the message is asked
  // for (base/io_error.h).
  static Error system_failure(std::string before, int os_errno, std::string after = {});

  // The words shown to the user or stored, exactly as the system words them.
  std::string message() const;
  std::string text() const { return message(); }

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }
  // The answer's facts; all absent for a failure no outside answer told of.
  const ErrorFacts& facts() const {
    static const ErrorFacts kNone;
    return facts_ ? *facts_ : kNone;
  }
  std::optional<std::uint16_t> http_status() const { return facts().http_status; }
  std::optional<int> os_errno() const { return facts().os_errno; }
  std::optional<int> sqlite_code() const { return facts().sqlite_code; }
  // The same failure: the same kind, words and facts. An error is never equal to a text:
  // what a caller decides goes by the kind and the facts, not by the words.
  bool operator==(const Error& other) const {
    return kind_ == other.kind_ && facts() == other.facts() && message() == other.message();
  }
  bool operator==(const char*) const = delete;
  bool operator==(const std::string&) const = delete;
  bool operator==(std::string_view) const = delete;

  // The same failure with `fact` added to the facts it has.
  template <class Change>
  Error with_facts(Change change) const {
    ErrorFacts changed = facts();
    change(changed);
    Error made(text_, kind_, std::move(changed));
    made.after_reason_ = after_reason_;
    made.system_reason_ = system_reason_;
    return made;
  }

 private:
  // The whole text, or for a system failure the words before the system's reason.
  std::string text_;
  // For a system failure, the words after the system's reason.
  std::string after_reason_;
  ErrorKind kind_;
  // Shared and never changed once made, so passing an error on copies no facts.
  std::shared_ptr<const ErrorFacts> facts_;
  // The message ends in the system's reason for `facts().os_errno`, worded when asked.
  bool system_reason_ = false;
};

// The words of an error where it is shown: a log line, a test's failure.
std::ostream& operator<<(std::ostream& out, const Error& error);

// The name an answer to the page carries for the kind: "other", "not_found", ...
inline std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::other: return "other";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::refused: return "refused";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::outside_failure: return "outside_failure";
    case ErrorKind::signed_out: return "signed_out";
    case ErrorKind::conflict: return "conflict";
    case ErrorKind::unknown_channel: return "unknown_channel";
    case ErrorKind::unconfigured: return "unconfigured";
    case ErrorKind::incomplete: return "incomplete";
    case ErrorKind::unsupported: return "unsupported";
    case ErrorKind::busy: return "busy";
  }
  return "other";
}

// The outcome of an operation that can fail: a value, or the error.
template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error: `return fail("状态锁已损坏");`. A text alone is an
// error of kind `other`.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(const char* message) { return std::unexpected<Error>(Error(message)); }

// Passes an error on with its kind: `if (!read) return fail(std::move(read.error()));`
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// A new error of a kind: `return fail(ErrorKind::not_found, "...");`
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

}  // namespace vantor

// The words of an error in a formatted text: `fmt::format("读取失败：{}", read.error())`.
template <>
struct fmt::formatter<vantor::Error> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const vantor::Error& error, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
