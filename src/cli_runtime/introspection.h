#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_runtime/types/tool_records.h"

// A ready tool's help text turned into a manifest of its commands.
namespace vantor::cli_runtime::introspection {

// How long one help run may take before its process group is killed; a run cut short
// counts as one that printed nothing.
inline constexpr std::chrono::milliseconds kHelpProbeLimit{10'000};

// The manifest ("cli-manifest-" id) read from the tool's help ("--help", "help", "-h",
// "help --all", the first that prints anything), or nothing when the tool is not ready,
// has no resolved path or printed no help. The help runs with this process's own
// environment, like the version probe, in an empty temporary folder; `variables` does
// not change that. Never fails.
std::optional<types::CliToolManifestRecord> build_cli_tool_manifest(
    const types::CliToolRecord& tool, const std::map<std::string, std::string>& variables,
    std::chrono::milliseconds limit = kHelpProbeLimit);

// The commands of the first "Commands:"-style section of a help text (at most 24).
std::vector<types::CliManifestCommand> parse_help_commands(std::string_view help_text);

}  // namespace vantor::cli_runtime::introspection
