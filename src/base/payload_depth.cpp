/*
 * Walks a JSON payload to measure its nesting and to find NUL characters in its keys and texts.
 * Both walks keep their own stack of pending nodes, so deep input takes heap memory rather than
 * call stack. The stacks point into the payload, which must stay unchanged meanwhile.
 */
#include "base/payload_depth.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantor {

std::size_t json_nesting_depth(const Json& value) {
  std::size_t deepest = 0;
  // The root container is level 1: {"a": [1]} gives 2, and a bare number gives 0.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [node, level] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, level);
    for (const Json& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return deepest;
}

Result<void> check_payload_depth(const Json& payload) {
  // A depth of exactly the limit passes.
  if (json_nesting_depth(payload) <= kMaxPayloadDepth) return {};
  return fail(fmt::format("payload nests too deeply: more than {} levels of arrays and objects",
                          kMaxPayloadDepth));
}

namespace {

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string place_text(const Json::json_pointer& place) {
  // The root's pointer is empty text, which would leave the message without a place.
  std::string text = place.to_string();
  return text.empty() ? "/" : text;
}

}  // namespace

Result<void> check_payload_has_no_nul(const Json& payload) {
  std::vector<std::pair<const Json*, Json::json_pointer>> pending{{&payload, Json::json_pointer()}};
  while (!pending.empty()) {
    // Moved out before the pop, which destroys the entry.
    auto [node, place] = std::move(pending.back());
    pending.pop_back();
    if (node->is_string()) {
      if (holds_nul(node->get_ref<const std::string&>())) {
        return fail(fmt::format("payload holds a NUL character at {}", place_text(place)));
      }
    } else if (node->is_object()) {
      for (const auto& [key, child] : node->items()) {
        // Names the object holding the key, not the key itself, so the NUL stays out of the
        // message.
        if (holds_nul(key)) return fail(fmt::format("payload holds a NUL character at {}", place_text(place)));
        if (child.is_structured() || child.is_string()) pending.emplace_back(&child, place / key);
      }
    } else if (node->is_array()) {
      for (std::size_t index = 0; index < node->size(); ++index) {
        const Json& child = (*node)[index];
        if (child.is_structured() || child.is_string()) pending.emplace_back(&child, place / index);
      }
    }
  }
  return {};
}

}  // namespace vantor
