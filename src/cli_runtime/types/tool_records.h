#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Records hold free JSON values by value, so they need the complete JSON type.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "cli_runtime/types/enums.h"
#include "record_io/record_io.h"

namespace vantor::cli_runtime::types {

// One command-line tool known to the runtime: an element of the store list "cliTools".
// Every key is written on every write (null for an absent value); on reading no key is
// required and a missing key keeps the default below.
struct CliToolRecord {
  std::string id;          // "cli-tool-" and a slug of the command name
  std::string name;
  std::string executable;  // the command that runs the tool
  std::optional<std::string> resolved_path;
  std::optional<CliResolvedFrom> resolved_from;
  std::optional<std::string> environment_id;  // managed environment the tool belongs to
  CliToolSource source = CliToolSource::system;
  std::optional<CliInstallMethod> install_method;
  std::optional<std::string> install_spec;  // trimmed package name handed to the installer
  std::optional<std::string> version;       // text of the version probe
  CliToolHealth health = CliToolHealth::unknown;
  std::optional<std::string> manifest_id;
  std::optional<std::int64_t> last_checked_at;  // epoch milliseconds
  std::vector<std::string> effective_path_preview;  // leading PATH entries searched
  std::optional<std::uint64_t> searched_path_entries_count;
  bool is_in_default_detect_catalog = false;
  std::optional<Json> metadata;  // detection and install details
};
VANTOR_DECLARE_RECORD_IO(CliToolRecord);

// One sub-command found in a tool's help text.
struct CliManifestCommand {
  std::string name;
  std::string summary;  // its one-line description
};
VANTOR_DECLARE_RECORD_IO(CliManifestCommand);

// The help-derived command manifest of one tool: an element of "cliManifests".
struct CliToolManifestRecord {
  std::string id;       // "cli-manifest-" and the tool id less "cli-tool-"
  std::string tool_id;  // the CliToolRecord described
  std::string tool_name;
  std::optional<std::string> version;
  bool supports_json_output = false;
  bool supports_version_flag = false;
  CliOutputParser preferred_parser = CliOutputParser::text;
  std::vector<CliManifestCommand> commands;  // in the order of the help text
  std::int64_t generated_at = 0;              // epoch milliseconds
  std::optional<std::string> help_excerpt;
};
VANTOR_DECLARE_RECORD_IO(CliToolManifestRecord);

}  // namespace vantor::cli_runtime::types
