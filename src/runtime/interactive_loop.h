#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // held by value

#include "base/json.h"

// The loop guard of an interactive chat turn: after every round of tool calls the chat
// runtime reports what was called and how it ended; a round that repeats the previous
// one exactly makes the guard hand back a stop notice, which the runtime gives the
// model at the start of the next round and then lets it answer once more without tools.
namespace vantor::runtime::interactive_loop {

// The notice a repeated round produces.
inline constexpr std::string_view kLoopGuardStopNotice =
    "你已经重复执行了同样的工具调用且结果没有推进。不要继续调用工具。基于已有结果直接给出最终答复；如果仍有缺口，请明确指出缺口。";

// How many characters of a call's result text a digest keeps.
inline constexpr std::size_t kOutcomeSummaryChars = 240;

// What one executed tool call of an interactive turn amounted to, as the loop guard
// compares rounds: the tool's name, its arguments (in canonical form), whether it
// succeeded, and a short snippet of its result text.
struct InteractiveToolOutcomeDigest {
  std::string name;
  Json arguments;
  bool success = false;
  std::string summary;

  bool operator==(const InteractiveToolOutcomeDigest&) const = default;
};

// The JSON value form {"arguments", "name", "success", "summary"}.
Json to_value_json(const InteractiveToolOutcomeDigest& digest);
// The compact text form: keys "name", "arguments", "success", "summary" in that order.
std::string to_json_text(const InteractiveToolOutcomeDigest& digest);

// A copy of `value` whose objects, at every depth, hold their members ordered by key as
// byte strings; arrays keep their order and scalars are copied as they are. Two values
// with the same members in another key order have equal canonical forms and texts.
Json canonicalize_value(const Json& value);

// The digest of one executed call: the arguments in canonical form and, as summary, the
// result text with line feeds as blanks, trimmed, cut to its first 240 characters.
InteractiveToolOutcomeDigest build_interactive_tool_outcome_digest(std::string_view tool_name,
                                                                   const Json& arguments,
                                                                   bool success,
                                                                   std::string_view result_text);

// The guard of one turn; created empty with the turn and used only by its thread.
struct InteractiveLoopGuard {
  // The signature of the last non-empty round observed.
  std::optional<std::string> previous_round_signature;
  // The stop notice set by the last repeat and not yet taken by the runtime.
  std::optional<std::string> pending_notice;

  // Reports one round's digests, in execution order. Returns the stop notice when the
  // round equals the previous non-empty round (same calls, order, canonical arguments,
  // success flags and summaries) and leaves it pending; an empty round forgets the
  // previous one and returns nothing.
  std::optional<std::string> observe_tool_round(std::span<const InteractiveToolOutcomeDigest> digests);

  // Takes the pending notice at the start of a round, leaving none.
  std::optional<std::string> take_pending_notice();
};

// The signature a round is compared by: the compact JSON text of the array of the
// digests' text forms.
std::string interactive_round_signature(std::span<const InteractiveToolOutcomeDigest> digests);

}  // namespace vantor::runtime::interactive_loop
