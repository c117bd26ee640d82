/*
 * Turns a model tool call, given as a name and JSON arguments, into one internal call.
 * normalize_tool_call picks a branch by the name: skill and editor aliases are translated here,
 * other families go to their own translators, and a few names pass through with their arguments
 * unchanged. The skill and query translations end in one of two "workflow" builders,
 * app_cli_action_call for a structured action or app_cli_legacy_command_call for a command line.
 * Both builders record the call's origin through compat_metadata_value. No state is kept between
 * calls, so the result depends on the name and arguments alone.
 */
#include "tools/compat/normalize.h"

#include <array>

#include "base/text_helpers.h"
#include "tools/compat/app_cli_aliases.h"
#include "tools/compat/file_tools.h"
#include "tools/compat/payload.h"
#include "tools/compat/vantor_alias.h"
#include "tools/compat/vantor_fs.h"

namespace vantor::tools::compat {
namespace {

NormalizedToolCall empty_call() { return {"", Json::object()}; }

// Gives the text untrimmed and in its original case, so the comparisons in skill_alias_call need
// the exact spelling. A missing or non-string action reads as empty text.
std::string skill_action_text(const Json& arguments) {
  if (!arguments.is_object()) return {};
  auto action = arguments.find("action");
  return action != arguments.end() && action->is_string() ? action->get<std::string>() : std::string();
}

// "list" and "invoke" have structured actions; other values become a command line. The action as
// the model sent it goes into "__compat" as the legacy command, whatever command it turns into.
NormalizedToolCall skill_alias_call(const Json& arguments) {
  const std::string action = skill_action_text(arguments);
  if (action == "list") return app_cli_action_call("skills.list", arguments, "skill", action);
  if (action == "invoke") return app_cli_action_call("skills.invoke", arguments, "skill", action);
  std::string command;
  // These four need their own branch because the general rule below would give a different command
  // or none of the "ai" ones: "ai_roles_list" has to become "ai roles-list", not "skills
  // ai-roles-list".
  if (action == "ai_roles_list") {
    command = "ai roles-list";
  } else if (action == "market_install") {
    command = "skills market-install";
  } else if (action == "detect_protocol") {
    command = "ai detect-protocol";
  } else if (action == "test_connection") {
    command = "ai test-connection";
  } else {
    command = "skills " + action;
    // Command words are hyphenated where action names use underscores: "market_search" gives
    // "skills market-search".
    std::ranges::replace(command, '_', '-');
  }
  return app_cli_legacy_command_call(command, arguments, "skill", action);
}

// Lifts the nested payload's fields to the top level, then rewrites the action to its underscore
// form. Without a string action the flattened object goes out as it is, with no "__compat" added.
NormalizedToolCall editor_alias_call(const Json& arguments) {
  if (!arguments.is_object()) return {"editor", Json::object()};
  Json flattened = flatten_payload_fields(arguments);
  auto action = flattened.find("action");
  if (action != flattened.end() && action->is_string()) {
    // A copy is needed here, because the assignment to flattened["action"] below overwrites the
    // string this is read from.
    const std::string raw = action->get<std::string>();
    const std::string token = normalize_action_token(raw);
    flattened["action"] = token;
    // Metadata is added when the token itself changed, not for mere trimming: "clip-add" becomes
    // "clip_add" and is recorded, while " clip_add " becomes "clip_add" without a record.
    if (trim_text(raw) != token) {
      if (auto compat = compat_metadata_value("editor", raw, token)) flattened["__compat"] = *compat;
    }
  }
  return {"editor", std::move(flattened)};
}

// One query operation and its translation. A row fills either action or command;
// app_cli_action_or_legacy_call tests action first, so a row with both would ignore its command.
struct QueryTokenRow {
  std::string_view token;
  std::string_view action;   // structured action, or empty
  std::string_view command;  // legacy command line, when no action
};

// Tokens are matched whole and with case. The command lines are written out because they don't
// follow from the token by one rule: "chat.sessions.list" keeps its last word, but
// "kestrix.projects.list" becomes "kestrix projects".
constexpr std::array<QueryTokenRow, 11> kQueryTokens = {{
    {"memory.search", "memory.search", ""},
    {"kestrix.profile.bundle", "kestrix.profile.bundle", ""},
    {"kestrix.profile.completeStyleDefinition", "kestrix.profile.completeStyleDefinition", ""},
    {"work.list", "", "work list"},
    {"spaces.list", "", "spaces list"},
    {"advisors.list", "", "advisors list"},
    {"knowledge.search", "", "knowledge search"},
    {"settings.summary", "", "settings summary"},
    {"chat.sessions.list", "", "chat sessions list"},
    {"kestrix.projects.list", "", "kestrix projects"},
    {"kestrix.profile.onboarding", "", "kestrix profile-onboarding"},
}};

// A tool whose name alone fixes the query operation, so the model sends no operation of its own.
struct FixedQueryTool {
  std::string_view tool;
  std::string_view operation;
};

// Each operation here is also a token in kQueryTokens. Keep the two tables in step, since a token
// that kQueryTokens lacks is turned into "help" by app_cli_action_or_legacy_call.
constexpr std::array<FixedQueryTool, 8> kFixedQueryTools = {{
    {"vantor_list_spaces", "spaces.list"},
    {"vantor_list_advisors", "advisors.list"},
    {"vantor_search_memory", "memory.search"},
    {"vantor_list_work_items", "work.list"},
    {"vantor_search_knowledge", "knowledge.search"},
    {"vantor_list_chat_sessions", "chat.sessions.list"},
    {"vantor_get_settings_summary", "settings.summary"},
    {"vantor_list_kestrix_projects", "kestrix.projects.list"},
}};

}  // namespace

std::optional<Json> compat_metadata_value(OptText legacy_tool_name, OptText legacy_command,
                                          OptText translated_action) {
  Json metadata = Json::object();
  if (legacy_tool_name && !is_blank(*legacy_tool_name)) metadata["legacyToolName"] = *legacy_tool_name;
  if (legacy_command && !is_blank(*legacy_command)) metadata["legacyCommand"] = *legacy_command;
  if (translated_action && !is_blank(*translated_action)) {
    metadata["translatedAction"] = *translated_action;
  }
  // Returning nothing instead of an empty object lets the builders leave "__compat" out
  // altogether.
  if (metadata.empty()) return std::nullopt;
  return metadata;
}

// The action doubles as the translated action in the metadata, so a non-blank action yields
// "__compat" even when both legacy names are absent. An empty payload object is still stored; null
// or an array is left out.
NormalizedToolCall app_cli_action_call(std::string_view action, const Json& payload,
                                       OptText legacy_tool_name, OptText legacy_command) {
  Json arguments = Json::object();
  arguments["action"] = action;
  if (payload.is_object()) arguments["payload"] = payload;
  if (auto compat = compat_metadata_value(legacy_tool_name, legacy_command, action)) {
    arguments["__compat"] = std::move(*compat);
  }
  return {"workflow", std::move(arguments)};
}

NormalizedToolCall app_cli_legacy_command_call(std::string_view command, const Json& payload,
                                               OptText legacy_tool_name, OptText legacy_command) {
  Json arguments = Json::object();
  arguments["command"] = command;
  if (payload.is_object()) arguments["payload"] = payload;
  // A command line is no structured action, so none is recorded, and with both legacy names absent
  // or blank the call carries no "__compat".
  if (auto compat = compat_metadata_value(legacy_tool_name, legacy_command, std::nullopt)) {
    arguments["__compat"] = std::move(*compat);
  }
  return {"workflow", std::move(arguments)};
}

NormalizedToolCall app_cli_action_or_legacy_call(std::string_view token, const Json& payload) {
  for (const QueryTokenRow& row : kQueryTokens) {
    if (row.token != token) continue;
    if (!row.action.empty()) return app_cli_action_call(row.action, payload, "query", token);
    return app_cli_legacy_command_call(row.command, payload, "query", token);
  }
  // The unknown token survives as "legacyCommand", so the receiver of "help" can still see what
  // was asked for.
  return app_cli_legacy_command_call("help", payload, "query", token);
}

Json with_action_payload(std::string_view action, const Json& payload, OptText legacy_tool_name,
                         OptText legacy_command) {
  Json object = Json::object();
  object["action"] = action;
  // The payload's members are laid over the action, as the translated tool reads them.
  if (payload.is_object()) object.update(payload);
  // Set after the payload is merged, so this metadata replaces a "__compat" the payload brought
  // along. It names the action passed in even when the payload's own "action" won: "export" over
  // {"action":"x"} gives action "x" with translatedAction "export".
  if (auto compat = compat_metadata_value(legacy_tool_name, legacy_command, action)) {
    object["__compat"] = std::move(*compat);
  }
  return object;
}

NormalizedToolCall passthrough(std::string_view name, const Json& arguments) {
  return {std::string(name), arguments.is_object() ? arguments : Json::object()};
}

void copy_universal(Json& target, const Json& source, std::string_view key) {
  copy_universal_as(target, source, key, key);
}

void copy_universal_as(Json& target, const Json& source, std::string_view from_key,
                       std::string_view to_key) {
  if (!source.is_object()) return;
  auto found = source.find(from_key);
  // Assignment replaces a value the target already holds under that key, so the last copy wins
  // when two source keys share a destination.
  if (found != source.end()) target[std::string(to_key)] = *found;
}

void copy_if_present(Json& target, const Json& source, std::string_view key) {
  copy_universal_as(target, source, key, key);
}

// The tested names don't overlap, so the order of the branches has no effect on the result. A new
// alias also needs a row in the canonical name table if its canonical name differs from its own.
NormalizedToolCall normalize_tool_call(std::string_view name, const Json& arguments) {
  if (name == "Read" || name == "List" || name == "Search" || name == "Write") {
    return file_tool_call(name, arguments);
  }
  // Both names share one translator, which writes "Operate" into "__compat" for either of them.
  if (name == "Operate" || name == "Vantor") return normalize_vantor_call(arguments);
  if (name == "workflow" || name == "app_cli") return normalize_app_cli_call(arguments);
  if (name == "resource" || name == "vantor_fs") return normalize_vantor_fs_call(arguments);
  if (name == "editor" || name == "vantor_editor") return editor_alias_call(arguments);
  if (name == "shell" || name == "bash" || name == "Bash") return passthrough("shell", arguments);
  if (name == "tool_search") return passthrough("tool_search", arguments);
  if (name == "skill" || name == "vantor_skill") return skill_alias_call(arguments);
  if (name == "mcp" || name == "vantor_mcp") return mcp_to_app_cli(arguments);
  if (name == "runtime_control" || name == "vantor_runtime_control") return runtime_to_app_cli(arguments);
  if (name == "profile_doc" || name == "vantor_profile_doc") return profile_doc_to_app_cli(arguments);
  if (name == "query" || name == "vantor_app_query") return app_query_direct(arguments);
  if (name == "kestrix_update_profile_doc") return profile_update(arguments);
  if (name == "kestrix_update_creator_profile") return creator_profile_update(arguments);
  if (name == "knowledge_glob") return knowledge_fs_call("list", arguments);
  if (name == "knowledge_grep") return knowledge_fs_call("search", arguments);
  if (name == "knowledge_read") return knowledge_fs_call("read", arguments);
  if (name == "vantor_read_path") return fs_call("read", arguments);
  if (name == "vantor_list_directory") return fs_call("list", arguments);
  // The name selects the operation here: "vantor_list_spaces" is handled as "spaces.list", with
  // the model's arguments passed on beside it.
  for (const FixedQueryTool& tool : kFixedQueryTools) {
    if (tool.tool == name) return app_query(tool.operation, arguments);
  }
  return empty_call();
}

}  // namespace vantor::tools::compat
