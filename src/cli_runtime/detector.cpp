#include "cli_runtime/detector.h"

namespace vantor::cli_runtime::detector {

std::string normalize_tool_id(std::string_view) { return "cli-tool-unknown"; }
CliSearchPath effective_path_entries(const Variables&) { return {}; }
CliExecutableResolution resolve_executable(std::string_view, const Variables&,
                                           const std::optional<std::vector<std::string>>&) {
  return {};
}
std::optional<std::filesystem::path> find_executable(std::string_view, const Variables&,
                                                     const std::optional<std::vector<std::string>>&) {
  return std::nullopt;
}
std::optional<std::string> probe_version(const std::filesystem::path&) { return std::nullopt; }
types::CliToolRecord detect_tool_with_managed_paths(std::string_view, const Variables&,
                                                    const std::optional<std::vector<std::string>>&, bool) {
  types::CliToolRecord record;
  record.health = types::CliToolHealth::missing;
  return record;
}
types::CliToolRecord detect_tool_with_shell_probe(std::string_view command, const Variables& variables,
                                                  const std::optional<std::vector<std::string>>& managed, bool probe,
                                                  const std::optional<std::string>&) {
  return detect_tool_with_managed_paths(command, variables, managed, probe);
}
std::vector<types::CliToolRecord> discover_all_commands(const Variables&, const std::optional<std::string>&,
                                                        std::size_t) {
  return {};
}
types::CliRuntimeInventory detect_runtime_inventory(const Variables&) { return {}; }

}  // namespace vantor::cli_runtime::detector
