#include "cli_runtime/introspection.h"

namespace vantor::cli_runtime::introspection {

std::optional<types::CliToolManifestRecord> build_cli_tool_manifest(const types::CliToolRecord&,
                                                                     const std::map<std::string, std::string>&) {
  return std::nullopt;
}

}  // namespace vantor::cli_runtime::introspection
