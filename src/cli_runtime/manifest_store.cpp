#include "cli_runtime/manifest_store.h"

#include "persistence/store_access.h"

namespace vantor::cli_runtime::manifest_store {
namespace {
constexpr const char* kUnavailable = "cli tool registry is not available";
}  // namespace

Result<std::optional<types::CliToolRecord>> find_cli_tool_by_id(const AppState&, std::string_view) {
  return fail(kUnavailable);
}
Result<std::optional<types::CliToolRecord>> find_cli_tool_by_command(const AppState&, std::string_view) {
  return fail(kUnavailable);
}
Result<std::vector<types::CliToolRecord>> list_cli_tool_records(const AppState&) { return fail(kUnavailable); }
Result<types::CliToolRecord> upsert_cli_tool_record(AppState&, types::CliToolRecord) { return fail(kUnavailable); }
Result<std::optional<types::CliToolManifestRecord>> find_cli_tool_manifest_by_tool_id(const AppState&,
                                                                                     std::string_view) {
  return fail(kUnavailable);
}
Result<types::CliToolManifestRecord> upsert_cli_tool_manifest(AppState&, types::CliToolManifestRecord) {
  return fail(kUnavailable);
}

}  // namespace vantor::cli_runtime::manifest_store
