#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/compat/normalize.h"

namespace vantor::tools::compat {

// The "workflow" tool (also "app_cli"): a structured call keeps its action (editor
// tokens normalised); a command line that the command table knows becomes its
// structured action with the flags it names; any other line stays a legacy command.
NormalizedToolCall normalize_app_cli_call(const Json& arguments);

// The MCP management tool ("mcp", "vantor_mcp") by its "action" word.
NormalizedToolCall mcp_to_app_cli(const Json& arguments);

// The runtime-control tool ("runtime_control", "vantor_runtime_control") by its
// "action" word.
NormalizedToolCall runtime_to_app_cli(const Json& arguments);

// The query tool ("query", "vantor_app_query"): its "operation" with "query",
// "status" and "limit".
NormalizedToolCall app_query_direct(const Json& arguments);

// A fixed query tool: the given operation with "query", "status" and "limit".
NormalizedToolCall app_query(std::string_view operation, const Json& arguments);

// The profile-document tool ("profile_doc", "vantor_profile_doc"): read, bundle or
// update; anything else is the command "help kestrix".
NormalizedToolCall profile_doc_to_app_cli(const Json& arguments);

// "kestrix_update_profile_doc": an update of the named document.
NormalizedToolCall profile_update(const Json& arguments);

// "kestrix_update_creator_profile": an update of the creator profile document.
NormalizedToolCall creator_profile_update(const Json& arguments);

// The value of a flag among the words of a command line: the word after a word equal
// to one of the names, or the rest of a word "name=value"; the first word that gives a
// value wins. A name as the last word ends the scan without a value.
std::optional<std::string> extract_flag_value(std::span<const std::string> words,
                                              std::span<const std::string_view> names);

// One of the profile document types "soul", "agent", "creator_profile" or "user" (the
// fallback) for a document name such as "/Soul.md" or "CreatorProfile.markdown".
std::string profile_doc_type(std::string_view name);

// The words of a command line split as a POSIX shell splits them (quotes, backslashes,
// comments); nothing when a quote is left open.
std::optional<std::vector<std::string>> split_command_words(std::string_view line);

}  // namespace vantor::tools::compat
