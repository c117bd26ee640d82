#include "cli_runtime/types/environment_records.h"

#include "cli_runtime/types/enum_codec.h"

namespace vantor {

using cli_runtime::types::CliEnvironmentRecord;
using cli_runtime::types::CliRuntimeInventory;

template <>
struct record_io::Schema<CliRuntimeInventory> {
  using R = CliRuntimeInventory;
  static constexpr std::string_view name = "CliRuntimeInventory";
  static constexpr auto fields = std::make_tuple(
      defaulted("node", &R::node), defaulted("python", &R::python), defaulted("uv", &R::uv),
      defaulted("pnpm", &R::pnpm), defaulted("cargo", &R::cargo), defaulted("go", &R::go));
};

template <>
struct record_io::Schema<CliEnvironmentRecord> {
  using R = CliEnvironmentRecord;
  static constexpr std::string_view name = "CliEnvironmentRecord";
  static constexpr auto fields = std::make_tuple(
      defaulted("id", &R::id), defaulted("scope", &R::scope),
      defaulted("rootPath", &R::root_path), defaulted("workspaceRoot", &R::workspace_root),
      defaulted("pathEntries", &R::path_entries), defaulted("runtimes", &R::runtimes),
      defaulted("installedToolIds", &R::installed_tool_ids),
      defaulted("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at),
      defaulted("metadata", &R::metadata));
};

namespace cli_runtime::types {
VANTOR_DEFINE_RECORD_IO(CliRuntimeInventory)
VANTOR_DEFINE_RECORD_IO(CliEnvironmentRecord)
}  // namespace cli_runtime::types

}  // namespace vantor
