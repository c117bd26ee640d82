/*
 * Turns each round of executed tool calls into one comparable string and raises a stop notice when
 * a round gives the same string as the one before. Digests carry canonical arguments and a
 * shortened result, the round signature joins their text forms, and the guard keeps the last
 * signature between calls. Rounds must therefore be reported in the order they ran. A raised
 * notice stays in the guard until it is taken.
 */
#include "runtime/interactive_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text_helpers.h"

namespace vantor::runtime::interactive_loop {

Json to_value_json(const InteractiveToolOutcomeDigest& digest) {
  return Json{{"name", digest.name},
              {"arguments", digest.arguments},
              {"success", digest.success},
              {"summary", digest.summary}};
}

// Assembled by hand because a `Json` object would sort its keys and put "arguments" before "name".
// The strings still pass through `dump_compact`, which quotes and escapes them.
std::string to_json_text(const InteractiveToolOutcomeDigest& digest) {
  std::string text = "{\"name\":";
  text += dump_compact(Json(digest.name));
  text += ",\"arguments\":";
  text += dump_compact(digest.arguments);
  text += digest.success ? ",\"success\":true" : ",\"success\":false";
  text += ",\"summary\":";
  text += dump_compact(Json(digest.summary));
  text += '}';
  return text;
}

Json canonicalize_value(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(canonicalize_value(element));
    return out;
  }
  if (value.is_object()) {
    // Byte order of the keys, stable: `Json` objects already sort this way, but the
    // order is spelled out here so the canonical form never depends on the container.
    std::vector<std::pair<std::string_view, const Json*>> members;
    // The views and pointers borrow from `value`, which outlives this vector.
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, member] : members) out[std::string(key)] = canonicalize_value(*member);
    return out;
  }
  return value;
}

InteractiveToolOutcomeDigest build_interactive_tool_outcome_digest(std::string_view tool_name,
                                                                   const Json& arguments,
                                                                   bool success,
                                                                   std::string_view result_text) {
  // Results that differ only after the kept characters give equal digests, and so can count as a
  // repeat.
  return InteractiveToolOutcomeDigest{
      .name = std::string(tool_name),
      .arguments = canonicalize_value(arguments),
      .success = success,
      .summary = text_snippet(result_text, kOutcomeSummaryChars),
  };
}

std::string interactive_round_signature(std::span<const InteractiveToolOutcomeDigest> digests) {
  // The compact dumps never fail (invalid UTF-8 is replaced), so no fallback is needed.
  std::string signature = "[";
  for (const auto& digest : digests) {
    // The opening bracket alone is size 1, so anything longer already holds a digest.
    if (signature.size() > 1) signature += ',';
    signature += to_json_text(digest);
  }
  signature += ']';
  return signature;
}

std::optional<std::string> InteractiveLoopGuard::observe_tool_round(
    std::span<const InteractiveToolOutcomeDigest> digests) {
  // With rounds A, empty, A the second A is not a repeat. A notice still pending is left alone.
  if (digests.empty()) {
    previous_round_signature.reset();
    return std::nullopt;
  }
  std::string signature = interactive_round_signature(digests);
  const bool repeated = previous_round_signature && *previous_round_signature == signature;
  // Stored only after the comparison, and on a repeat too, so a third equal round raises the
  // notice again.
  previous_round_signature = std::move(signature);
  if (!repeated) return std::nullopt;
  pending_notice = std::string(kLoopGuardStopNotice);
  return pending_notice;
}

std::optional<std::string> InteractiveLoopGuard::take_pending_notice() {
  // Moving the optional out would leave it engaged; the exchange really empties it.
  return std::exchange(pending_notice, std::nullopt);
}

}  // namespace vantor::runtime::interactive_loop
