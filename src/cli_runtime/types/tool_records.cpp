#include "cli_runtime/types/tool_records.h"

#include "cli_runtime/types/enum_codec.h"

namespace vantor {

using cli_runtime::types::CliManifestCommand;
using cli_runtime::types::CliToolManifestRecord;
using cli_runtime::types::CliToolRecord;

VANTOR_RECORD(CliToolRecord, "CliToolRecord",
    defaulted("id", &R::id), defaulted("name", &R::name), defaulted("executable", &R::executable),
    defaulted("resolvedPath", &R::resolved_path), defaulted("resolvedFrom", &R::resolved_from),
    defaulted("environmentId", &R::environment_id), defaulted("source", &R::source),
    defaulted("installMethod", &R::install_method), defaulted("installSpec", &R::install_spec),
    defaulted("version", &R::version), defaulted("health", &R::health),
    defaulted("manifestId", &R::manifest_id), defaulted("lastCheckedAt", &R::last_checked_at),
    defaulted("effectivePathPreview", &R::effective_path_preview),
    defaulted("searchedPathEntriesCount", &R::searched_path_entries_count),
    defaulted("isInDefaultDetectCatalog", &R::is_in_default_detect_catalog),
    defaulted("metadata", &R::metadata));

VANTOR_RECORD(CliManifestCommand, "CliManifestCommand",
    defaulted("name", &R::name), defaulted("summary", &R::summary));

VANTOR_RECORD(CliToolManifestRecord, "CliToolManifestRecord",
    defaulted("id", &R::id), defaulted("toolId", &R::tool_id), defaulted("toolName", &R::tool_name),
    defaulted("version", &R::version), defaulted("supportsJsonOutput", &R::supports_json_output),
    defaulted("supportsVersionFlag", &R::supports_version_flag),
    defaulted("preferredParser", &R::preferred_parser), defaulted("commands", &R::commands),
    defaulted("generatedAt", &R::generated_at), defaulted("helpExcerpt", &R::help_excerpt));

namespace cli_runtime::types {
VANTOR_DEFINE_RECORD_IO(CliToolRecord)
VANTOR_DEFINE_RECORD_IO(CliManifestCommand)
VANTOR_DEFINE_RECORD_IO(CliToolManifestRecord)
}  // namespace cli_runtime::types

}  // namespace vantor
