#pragma once

#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"

namespace vantor::commands {

// The answer of an area channel handler: the channel is not one of its names, it was
// served with a JSON value (which may hold parts kept as written text, JsonAnswer), or
// it was served and failed with an error text.
class ChannelOutcome {
 public:
  static ChannelOutcome not_mine() { return ChannelOutcome(NotMine{}); }
  static ChannelOutcome value(Json answer) { return ChannelOutcome(JsonAnswer(std::move(answer))); }
  static ChannelOutcome answer(JsonAnswer answer) { return ChannelOutcome(std::move(answer)); }
  // The error keeps its kind, for callers of the dispatcher that decide by it.
  static ChannelOutcome error(vantor::Error text) { return ChannelOutcome(Failed{std::move(text)}); }
  // Value or Error from an operation's result.
  static ChannelOutcome from(Result<Json> result) {
    return result ? value(std::move(*result)) : error(std::move(result.error()));
  }
  static ChannelOutcome from(Result<JsonAnswer> result) {
    return result ? answer(std::move(*result)) : error(std::move(result.error()));
  }

  bool is_not_mine() const { return std::holds_alternative<NotMine>(state_); }
  bool is_value() const { return std::holds_alternative<JsonAnswer>(state_); }
  bool is_error() const { return std::holds_alternative<Failed>(state_); }
  const Json& json() const { return std::get<JsonAnswer>(state_).value(); }
  std::string error_text() const { return std::get<Failed>(state_).text.message(); }

  // The served answer as a Result; must not be called on NotMine.
  Result<Json> into_result() && {
    if (is_error()) return fail(std::move(std::get<Failed>(state_).text));
    return std::move(std::get<JsonAnswer>(state_)).into_value();
  }
  // The same, keeping the parts held as written text.
  Result<JsonAnswer> into_answer() && {
    if (is_error()) return fail(std::move(std::get<Failed>(state_).text));
    return std::move(std::get<JsonAnswer>(state_));
  }

 private:
  struct NotMine {};
  struct Failed {
    vantor::Error text;
  };
  template <class S>
  explicit ChannelOutcome(S state) : state_(std::move(state)) {}

  std::variant<NotMine, JsonAnswer, Failed> state_;
};

}  // namespace vantor::commands
