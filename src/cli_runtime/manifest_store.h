#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/types/tool_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The command-line tools the runtime knows (store list "cliTools") and the manifests
// read from their help texts ("cliManifests"). Every call is one hold of the store lock.
// Filled in with the tool registry.
namespace vantor::cli_runtime::manifest_store {

// A copy of the first tool whose id is exactly `tool_id`, or nothing.
Result<std::optional<types::CliToolRecord>> find_cli_tool_by_id(const AppState& state, std::string_view tool_id);
// A copy of the first tool whose `executable` or `name` equals the trimmed command;
// nothing (without touching the store) for a blank command.
Result<std::optional<types::CliToolRecord>> find_cli_tool_by_command(const AppState& state,
                                                                     std::string_view command);
// Copies of every stored tool in stored order.
Result<std::vector<types::CliToolRecord>> list_cli_tool_records(const AppState& state);
// Replaces the tool with the same id or appends it, keeping the list sorted by id.
Result<types::CliToolRecord> upsert_cli_tool_record(AppState& state, types::CliToolRecord record);
// A copy of the first manifest of the tool, or nothing.
Result<std::optional<types::CliToolManifestRecord>> find_cli_tool_manifest_by_tool_id(const AppState& state,
                                                                                     std::string_view tool_id);
// Stores the manifest and answers it as stored.
Result<types::CliToolManifestRecord> upsert_cli_tool_manifest(AppState& state,
                                                              types::CliToolManifestRecord manifest);

}  // namespace vantor::cli_runtime::manifest_store
