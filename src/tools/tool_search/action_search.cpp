#include "tools/tool_search/action_search.h"

#include <algorithm>

#include "base/text_helpers.h"
#include "mcp/tool_search.h"

namespace vantor::tools::action_search {
namespace {

constexpr std::size_t kInputSummaryNames = 8;
constexpr std::size_t kMaxActionSearchLimit = 50;

std::vector<std::string> input_summary_of(const catalog::ActionDescriptor& action) {
  std::vector<std::string> names;
  if (action.input_schema == nullptr) return names;
  const Json schema = action.input_schema();
  const Json* properties = json_member(&schema, "properties");
  if (properties == nullptr || !properties->is_object()) return names;
  for (const auto& item : properties->items()) {
    if (names.size() == kInputSummaryNames) break;
    names.push_back(item.key());
  }
  return names;
}

}  // namespace

Json to_json(const ActionSearchResult& result) {
  return Json{{"action", result.action},
              {"namespace", result.namespace_},
              {"description", result.description},
              {"inputSummary", result.input_summary},
              {"mutating", result.mutating},
              {"concurrencySafe", result.concurrency_safe},
              {"runtimeModes", result.runtime_modes},
              {"availableThisTurn", result.available_this_turn},
              {"score", result.score}};
}

bool namespace_matches(std::optional<std::string_view> filter, std::string_view action_namespace) {
  if (!filter) return true;
  if (action_namespace == *filter) return true;
  return action_namespace.size() > filter->size() && action_namespace.starts_with(*filter) &&
         action_namespace[filter->size()] == '.';
}

std::optional<std::uint64_t> action_score(const std::vector<std::string>& terms, std::string_view name,
                                          std::string_view action_namespace, std::string_view description,
                                          const std::vector<std::string>& extra_texts) {
  if (terms.empty()) return 1;
  // A word of the name, namespace, description or extra texts; looked at only for
  // terms the name and namespace do not contain.
  auto has_word = [&](std::string_view term) {
    for (std::string_view text : {name, action_namespace, description}) {
      if (mcp::has_search_token(text, term)) return true;
    }
    return std::ranges::any_of(extra_texts,
                               [&](const std::string& extra) { return mcp::has_search_token(extra, term); });
  };
  const std::string lower_name = ascii_lower(name);
  const std::string lower_namespace = ascii_lower(action_namespace);
  std::uint64_t score = 0;
  for (const std::string& term : terms) {
    if (lower_name.find(term) != std::string::npos) {
      score += 4;
    } else if (lower_namespace.find(term) != std::string::npos) {
      score += 3;
    } else if (has_word(term)) {
      score += 2;
    }
  }
  if (score == 0) return std::nullopt;
  return score;
}

std::vector<ActionSearchResult> search_actions(const std::vector<catalog::ActionDescriptor>& direct_actions,
                                               const std::vector<DeferredActionEntry>& deferred_actions,
                                               std::string_view query,
                                               std::optional<std::string_view> namespace_filter,
                                               std::size_t limit, bool include_direct) {
  const std::size_t kept = std::clamp<std::size_t>(limit, 1, kMaxActionSearchLimit);
  const std::vector<std::string> terms = mcp::search_tokens(query);
  std::vector<ActionSearchResult> results;

  if (include_direct) {
    for (const catalog::ActionDescriptor& action : direct_actions) {
      if (!namespace_matches(namespace_filter, action.namespace_)) continue;
      std::vector<std::string> summary = input_summary_of(action);
      auto score = action_score(terms, action.name, action.namespace_, action.description, summary);
      if (!score) continue;
      ActionSearchResult result;
      result.action = action.name;
      result.namespace_ = action.namespace_;
      result.description = action.description;
      result.input_summary = std::move(summary);
      result.mutating = action.mutating;
      result.concurrency_safe = action.concurrency_safe;
      result.runtime_modes.assign(action.runtime_modes.begin(), action.runtime_modes.end());
      result.available_this_turn = true;
      result.score = *score;
      results.push_back(std::move(result));
    }
  }
  for (const DeferredActionEntry& entry : deferred_actions) {
    if (!namespace_matches(namespace_filter, entry.namespace_)) continue;
    auto score = action_score(terms, entry.name, entry.namespace_, entry.description, {});
    if (!score) continue;
    ActionSearchResult result;
    result.action = entry.name;
    result.namespace_ = entry.namespace_;
    result.description = entry.description;
    result.mutating = entry.mutating;
    result.concurrency_safe = entry.concurrency_safe;
    result.runtime_modes.assign(entry.runtime_modes.begin(), entry.runtime_modes.end());
    result.score = *score;
    results.push_back(std::move(result));
  }

  std::stable_sort(results.begin(), results.end(), [](const ActionSearchResult& a, const ActionSearchResult& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.available_this_turn != b.available_this_turn) return !a.available_this_turn;
    return a.action < b.action;
  });
  if (results.size() > kept) results.resize(kept);
  return results;
}

}  // namespace vantor::tools::action_search
