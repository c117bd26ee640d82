#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/catalog/action_descriptor.h"
#include "tools/registry_plan.h"

namespace vantor::tools::action_search {

// One action found by tool search.
struct ActionSearchResult {
  std::string action;
  std::string namespace_;
  std::string description;
  std::vector<std::string> input_summary;  // first 8 input property names; direct actions only
  bool mutating = false;
  bool concurrency_safe = false;
  std::vector<std::string> runtime_modes;
  bool available_this_turn = false;
  std::uint64_t score = 0;
};

// {"action", "availableThisTurn", "concurrencySafe", "description", "inputSummary",
// "mutating", "namespace", "runtimeModes", "score"}.
Json to_json(const ActionSearchResult& result);

// Whether a namespace passes the filter: no filter, the same namespace, or one below
// it ("memory" passes "memory" and "memory.long", not "memoryx"). Case-sensitive.
bool namespace_matches(std::optional<std::string_view> filter, std::string_view action_namespace);

// The score of one action for the query terms: per term 4 when the lower-cased name
// contains it, else 3 when the lower-cased namespace does, else 2 when a word of the
// name, namespace, description or extra texts equals it. No terms: 1. Nothing for 0.
std::optional<std::uint64_t> action_score(const std::vector<std::string>& terms, std::string_view name,
                                          std::string_view action_namespace, std::string_view description,
                                          const std::vector<std::string>& extra_texts);

// The deferred actions, and the direct ones too when `include_direct`, that pass the
// namespace filter and match the query; best first (deferred before direct on equal
// scores, then by name), at most the limit clamped to 1..50.
std::vector<ActionSearchResult> search_actions(const std::vector<catalog::ActionDescriptor>& direct_actions,
                                               const std::vector<DeferredActionEntry>& deferred_actions,
                                               std::string_view query,
                                               std::optional<std::string_view> namespace_filter,
                                               std::size_t limit, bool include_direct);

}  // namespace vantor::tools::action_search
