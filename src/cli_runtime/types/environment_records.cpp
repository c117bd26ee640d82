#include "cli_runtime/types/environment_records.h"

#include "cli_runtime/types/enum_codec.h"

namespace vantor {

using cli_runtime::types::CliEnvironmentRecord;
using cli_runtime::types::CliRuntimeInventory;

VANTOR_RECORD(CliRuntimeInventory, "CliRuntimeInventory",
    defaulted("node", &R::node), defaulted("python", &R::python), defaulted("uv", &R::uv),
    defaulted("pnpm", &R::pnpm), defaulted("cargo", &R::cargo), defaulted("go", &R::go));

VANTOR_RECORD(CliEnvironmentRecord, "CliEnvironmentRecord",
    defaulted("id", &R::id), defaulted("scope", &R::scope), defaulted("rootPath", &R::root_path),
    defaulted("workspaceRoot", &R::workspace_root), defaulted("pathEntries", &R::path_entries),
    defaulted("runtimes", &R::runtimes), defaulted("installedToolIds", &R::installed_tool_ids),
    defaulted("createdAt", &R::created_at), defaulted("updatedAt", &R::updated_at),
    defaulted("metadata", &R::metadata));

namespace cli_runtime::types {
VANTOR_DEFINE_RECORD_IO(CliRuntimeInventory)
VANTOR_DEFINE_RECORD_IO(CliEnvironmentRecord)
}  // namespace cli_runtime::types

}  // namespace vantor
