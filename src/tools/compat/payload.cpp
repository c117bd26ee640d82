/*
 * Prepares model arguments for translation by lifting nested payload fields to the top level and
 * giving editor action names one spelling.
 */
#include "tools/compat/payload.h"

#include <array>
#include <ranges>

#include "base/text_helpers.h"

namespace vantor::tools::compat {
namespace {

// Matched as whole tokens, so other hyphenated actions keep their hyphens. A new hyphenated editor
// command must be added here and the array size raised.
constexpr std::array<std::string_view, 31> kEditorCommandTokens = {
    "clip-add",           "text-add",           "track-add",           "clip-move",
    "focus-clip",         "focus-item",         "panel-open",          "clip-split",
    "marker-add",         "script-read",        "ffmpeg-edit",         "clip-update",
    "clip-delete",        "project-read",       "track-delete",        "subtitle-add",
    "script-update",      "selection-set",      "playhead-seek",       "track-reorder",
    "marker-update",      "marker-delete",      "script-confirm",      "clip-duplicate",
    "timeline-zoom-set",  "timeline-zoom-read", "clip-replace-asset",  "timeline-scroll-set",
    "clip-toggle-enabled", "timeline-scroll-read", "clip-insert-at-playhead"};

}  // namespace

Json flatten_payload_fields(const Json& arguments) {
  Json flattened = arguments;
  if (!arguments.is_object()) return flattened;
  auto payload = arguments.find("payload");
  if (payload == arguments.end() || !payload->is_object()) return flattened;
  // Iterates over the original and inserts into the copy, so the insertions can't disturb the
  // loop. Outer keys win: {"a":1,"payload":{"a":2,"b":3}} gains "b":3 and keeps "a":1.
  for (const auto& [key, value] : payload->items()) {
    if (!flattened.contains(key)) flattened[key] = value;
  }
  return flattened;
}

std::string normalize_action_token(std::string_view text) {
  std::string token(trim_text(text));
  for (std::string_view command : kEditorCommandTokens) {
    // The comparison is case-sensitive: " clip-add " gives "clip_add", but "Clip-Add" is merely
    // trimmed.
    if (token == command) {
      std::ranges::replace(token, '-', '_');
      break;
    }
  }
  return token;
}

}  // namespace vantor::tools::compat
