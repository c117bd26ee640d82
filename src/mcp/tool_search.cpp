/*
 * Ranks MCP tools against a free-text query and turns the best ones into results that can be
 * written as JSON. The query is split into lower-case tokens, each tool gets a score summed over
 * those tokens, and tools scoring 0 drop out. The list search sorts light entries that point at
 * the caller's tools and copies texts and schemas only for the entries it keeps. Scoring a single
 * tool goes through the same two helpers, so both ways in agree on scores and result contents.
 */
#include "mcp/tool_search.h"

#include <algorithm>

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
  // Filled in place: an initializer list would copy every text twice.
  Json value(Json::value_t::object);
  auto& object = value.get_ref<Json::object_t&>();
  object.emplace("kind", result.kind);
  object.emplace("name", result.name);
  object.emplace("serverId", result.server_id);
  object.emplace("serverName", result.server_name);
  object.emplace("rawToolName", result.raw_tool_name);
  object.emplace("description", result.description);
  object.emplace("availableThisTurn", true);
  // Left out rather than written as null, so a reader can test for the key alone.
  if (result.input_schema) object.emplace("inputSchema", *result.input_schema);
  object.emplace("score", result.score);
  return value;
}

std::vector<std::string> search_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    // Bytes of non-ASCII characters separate tokens too: "café2" gives "caf" and "2".
    if (is_search_token_char(c)) {
      current.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before the next token
      // starts.
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

namespace {

// Each byte as a search token character: ASCII letters lower-cased, digits as they are,
// 0 for every byte that separates tokens.
struct SearchFoldTable {
  unsigned char folded[256] = {};
  constexpr SearchFoldTable() {
    for (int c = '0'; c <= '9'; ++c) folded[c] = static_cast<unsigned char>(c);
    for (int c = 'a'; c <= 'z'; ++c) folded[c] = static_cast<unsigned char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) folded[c] = static_cast<unsigned char>(c - 'A' + 'a');
  }
};
constexpr SearchFoldTable kSearchFold;

// The cast matters where char is signed: a byte above 0x7F would otherwise be a negative index.
unsigned char search_fold(char c) { return kSearchFold.folded[static_cast<unsigned char>(c)]; }

}  // namespace

bool has_search_token(std::string_view text, std::string_view term) {
  // Also keeps the subtraction for last_start from wrapping around and term[0] within bounds.
  if (term.empty() || term.size() > text.size()) return false;
  const auto first = static_cast<unsigned char>(term[0]);
  const std::size_t last_start = text.size() - term.size();
  for (std::size_t start = 0; start <= last_start; ++start) {
    // Only the text is folded, not the term, so a term with an upper-case letter never matches.
    if (search_fold(text[start]) != first) continue;
    if (start > 0 && search_fold(text[start - 1]) != 0) continue;  // inside a longer token
    std::size_t i = 1;
    while (i < term.size() && search_fold(text[start + i]) == static_cast<unsigned char>(term[i])) ++i;
    if (i < term.size()) continue;
    const std::size_t end = start + term.size();
    // The match must also end at a token border. In "Memory.Search", "search" matches at 7 and
    // ends at 13, the text's size; "mem" matches at 0 but is followed by 'o', so the scan goes on.
    if (end == text.size() || search_fold(text[end]) == 0) return true;
  }
  return false;
}

namespace {

// Adds up one value per term, taken from the best place that has it, so a term found in both the
// name and the description counts 5, not 7. A term repeated in the query counts each time. Names
// match on any substring while descriptions and property names need a whole word: "mem" finds a
// tool named "memory" but not one that only describes memory.
std::uint64_t mcp_tool_search_score(const McpToolInfo& tool, const std::vector<std::string>& terms) {
  std::uint64_t score = 0;
  if (terms.empty()) {
    // A query without ASCII letters or digits matches every tool equally, which leaves the order
    // to the tie-breaks of the sort.
    score = 1;
  } else {
    // A word of the name, raw name, server name, description or the first schema
    // property names; looked at only for terms the names do not contain.
    const Json* properties = json_member(&tool.input_schema.get(), "properties");
    auto has_word = [&](std::string_view term) {
      for (std::string_view text : {std::string_view(tool.name), std::string_view(tool.raw_tool_name),
                                     std::string_view(tool.server_name)}) {
        if (has_search_token(text, term)) return true;
      }
      if (tool.description && has_search_token(*tool.description, term)) return true;
      if (properties == nullptr || !properties->is_object()) return false;
      std::size_t taken = 0;
      for (const auto& item : properties->items()) {
        // The count is compared before it is raised, so twelve keys are looked at and the
        // thirteenth ends the loop.
        if (taken++ == kMaxSchemaPropertyNames) break;
        if (has_search_token(item.key(), term)) return true;
      }
      return false;
    };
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
      } else if (has_word(term)) {
        score += 2;
      }
    }
  }
  return score;
}

McpToolSearchResult mcp_tool_search_hit(const McpToolInfo& tool, bool direct, std::uint64_t score) {
  McpToolSearchResult result;
  result.name = tool.name;
  result.server_id = tool.server_id;
  result.server_name = tool.server_name;
  result.raw_tool_name = tool.raw_tool_name;
  result.description = tool.description.value_or("");
  result.direct = direct;
  // A direct tool's schema is already in the turn's tool list, so only deferred hits carry a copy.
  if (!direct) result.input_schema = tool.input_schema.get();
  result.score = score;
  return result;
}

}  // namespace

std::optional<McpToolSearchResult> search_result(const McpToolInfo& tool, bool direct,
                                                 const std::vector<std::string>& terms) {
  const std::uint64_t score = mcp_tool_search_score(tool, terms);
  if (score == 0) return std::nullopt;
  return mcp_tool_search_hit(tool, direct, score);
}

std::vector<McpToolSearchResult> search_mcp_tools(const std::vector<McpToolInfo>& direct_tools,
                                                  const std::vector<McpToolInfo>& deferred_tools,
                                                  std::string_view query, std::size_t limit,
                                                  bool include_direct) {
  const std::vector<std::string> terms = search_tokens(query);
  // Tools are scored and ranked first; only the kept ones become results.
  struct ScoredTool {
    std::uint64_t score;
    bool direct;
    // Points into the caller's vectors, which stay unchanged during the search; the entries do not
    // outlive it.
    const McpToolInfo* tool;
  };
  std::vector<ScoredTool> scored;
  auto score_tools = [&](const std::vector<McpToolInfo>& tools, bool direct) {
    for (const McpToolInfo& tool : tools) {
      if (const std::uint64_t score = mcp_tool_search_score(tool, terms); score > 0) {
        scored.push_back({score, direct, &tool});
      }
    }
  };
  if (include_direct) score_tools(direct_tools, true);
  score_tools(deferred_tools, false);
  // Entries equal in score, kind and name keep their list order, so the same input gives the same
  // ranking.
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredTool& a, const ScoredTool& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.direct != b.direct) return a.direct;
    return a.tool->name < b.tool->name;
  });
  // A limit of 0 still gives one hit, and 500 gives at most 50.
  const std::size_t kept = std::clamp<std::size_t>(limit, 1, kMaxSearchLimit);
  if (scored.size() > kept) scored.resize(kept);
  std::vector<McpToolSearchResult> hits;
  hits.reserve(scored.size());
  for (const ScoredTool& entry : scored) {
    hits.push_back(mcp_tool_search_hit(*entry.tool, entry.direct, entry.score));
  }
  return hits;
}

}  // namespace vantor::mcp
