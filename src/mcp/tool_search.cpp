#include "mcp/tool_search.h"

#include <algorithm>
#include <set>

#include "base/text_helpers.h"

namespace vantor::mcp {
namespace {

constexpr std::size_t kMaxSchemaPropertyNames = 12;
constexpr std::size_t kMaxSearchLimit = 50;

bool is_search_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Json to_json(const McpToolSearchResult& result) {
  return Json{{"kind", result.kind},
              {"name", result.name},
              {"serverId", result.server_id},
              {"serverName", result.server_name},
              {"rawToolName", result.raw_tool_name},
              {"description", result.description},
              {"availableThisTurn", result.available_this_turn},
              {"score", result.score}};
}

std::vector<std::string> search_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (is_search_token_char(c)) {
      current.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::optional<McpToolSearchResult> search_result(const McpToolInfo& tool, bool available_this_turn,
                                                 const std::vector<std::string>& terms) {
  std::uint64_t score = 0;
  if (terms.empty()) {
    score = 1;
  } else {
    std::set<std::string, std::less<>> words;
    const std::string text =
        tool.name + " " + tool.raw_tool_name + " " + tool.server_name + " " + tool.description.value_or("");
    for (std::string& token : search_tokens(text)) words.insert(std::move(token));
    if (const Json* properties = json_member(&tool.input_schema, "properties");
        properties != nullptr && properties->is_object()) {
      std::size_t taken = 0;
      for (const auto& item : properties->items()) {
        if (taken++ == kMaxSchemaPropertyNames) break;
        for (std::string& token : search_tokens(item.key())) words.insert(std::move(token));
      }
    }
    const std::string name = ascii_lower(tool.name);
    const std::string raw = ascii_lower(tool.raw_tool_name);
    const std::string server = ascii_lower(tool.server_name);
    for (const std::string& term : terms) {
      if (name.find(term) != std::string::npos) {
        score += 5;
      } else if (raw.find(term) != std::string::npos) {
        score += 4;
      } else if (server.find(term) != std::string::npos) {
        score += 3;
      } else if (words.contains(term)) {
        score += 2;
      }
    }
  }
  if (score == 0) return std::nullopt;
  McpToolSearchResult result;
  result.name = tool.name;
  result.server_id = tool.server_id;
  result.server_name = tool.server_name;
  result.raw_tool_name = tool.raw_tool_name;
  result.description = tool.description.value_or("");
  result.available_this_turn = available_this_turn;
  result.score = score;
  return result;
}

std::vector<McpToolSearchResult> search_mcp_tools(const std::vector<McpToolInfo>& direct_tools,
                                                  const std::vector<McpToolInfo>& deferred_tools,
                                                  std::string_view query, std::size_t limit,
                                                  bool include_direct) {
  const std::vector<std::string> terms = search_tokens(query);
  std::vector<McpToolSearchResult> hits;
  if (include_direct) {
    for (const McpToolInfo& tool : direct_tools) {
      if (auto hit = search_result(tool, true, terms)) hits.push_back(std::move(*hit));
    }
  }
  for (const McpToolInfo& tool : deferred_tools) {
    if (auto hit = search_result(tool, false, terms)) hits.push_back(std::move(*hit));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const McpToolSearchResult& a, const McpToolSearchResult& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.available_this_turn != b.available_this_turn) return a.available_this_turn;
    return a.name < b.name;
  });
  const std::size_t kept = std::clamp<std::size_t>(limit, 1, kMaxSearchLimit);
  if (hits.size() > kept) hits.resize(kept);
  return hits;
}

}  // namespace vantor::mcp
