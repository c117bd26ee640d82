#pragma once

// Configuration records of the store lists "mcpServers", "skills" and "runtimeHooks".
//
// Written with every key in declaration order (absent values as null). On reading, the
// keys that are not optional are required ("missing field `k`" names the first missing
// one in table order); optional keys read null as absent; unknown keys are skipped.
// An MCP server is also read from parsed values (a payload's `server` or `servers`).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>  // the records hold JSON values by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

// One configured MCP server.
struct McpServerRecord {
  std::string id;
  std::string name;
  bool enabled = false;
  std::string transport;  // "stdio", "streamable-http" or "sse"; not checked here
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> cwd;
  std::optional<std::string> url;
  std::optional<Json> oauth;  // further settings; the client reads `vantor`, `policy`, `mcp`

  bool operator==(const McpServerRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(McpServerRecord);

// One skill known to the application.
struct SkillRecord {
  std::string name;
  std::string description;
  std::string location;
  std::string body;
  std::optional<std::string> source_scope;
  std::optional<bool> is_builtin;
  std::optional<bool> disabled;
  // The skill folder its text was read from.
  std::optional<std::string> folder;
  // What the user turned on: the SHA-256 of the text and the folder it was in then. A
  // text or folder that no longer matches turns the skill off until the user turns it
  // on again.
  std::optional<std::string> enabled_hash;
  std::optional<std::string> enabled_folder;
  // Set while the skill is off for such a change: "text" or "folder", with the text the
  // user had turned on.
  std::optional<std::string> change;
  std::optional<std::string> previous_body;

  bool operator==(const SkillRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SkillRecord);

// One registered runtime hook.
struct RuntimeHookRecord {
  std::string id;
  std::string event;
  std::string type;
  std::optional<std::string> matcher;
  std::optional<bool> enabled;

  bool operator==(const RuntimeHookRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeHookRecord);

}  // namespace vantor::runtime_records
