#include "base/payload_depth.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantor {

std::size_t json_nesting_depth(const Json& value) {
  std::size_t deepest = 0;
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
  if (json_nesting_depth(payload) <= kMaxPayloadDepth) return {};
  return fail(fmt::format("payload nests too deeply: more than {} levels of arrays and objects",
                          kMaxPayloadDepth));
}

}  // namespace vantor
