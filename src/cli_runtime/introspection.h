#pragma once

#include <map>
#include <optional>
#include <string>

#include "cli_runtime/types/tool_records.h"

// A ready tool's help text turned into a manifest of its commands.
// Filled in with help introspection.
namespace vantor::cli_runtime::introspection {

// The manifest ("cli-manifest-" id) read from the tool's help, or nothing when no help
// could be read. Never fails.
std::optional<types::CliToolManifestRecord> build_cli_tool_manifest(
    const types::CliToolRecord& tool, const std::map<std::string, std::string>& variables);

}  // namespace vantor::cli_runtime::introspection
