#pragma once

// The texts of the command-line runtime's vocabularies and the codec that reads them.
// Include only in .cpp files (it pulls in the whole JSON library through record_io).
//
// Every vocabulary value may also be given as an object with the text as its single
// key and null as its value ({"ready": null}); the shared enumeration codec reads both.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_runtime/types/enums.h"
#include "record_io/codec.h"

namespace vantor {

#define VANTOR_CLI_ENUM_NAMES(Type, ...)                                 \
  template <>                                                            \
  struct record_io::EnumNames<::vantor::cli_runtime::types::Type> {                 \
    using E = ::vantor::cli_runtime::types::Type;                        \
    static constexpr std::string_view name = #Type;                      \
    static constexpr std::array values{__VA_ARGS__};                     \
  }
#define VANTOR_CLI_ENUM_CASE(value) std::pair{E::value, std::string_view(#value)}

VANTOR_CLI_ENUM_NAMES(CliToolSource, VANTOR_CLI_ENUM_CASE(system),
                      VANTOR_CLI_ENUM_CASE(app_managed),
                      VANTOR_CLI_ENUM_CASE(workspace_managed),
                      VANTOR_CLI_ENUM_CASE(user_declared));
VANTOR_CLI_ENUM_NAMES(CliToolHealth, VANTOR_CLI_ENUM_CASE(unknown), VANTOR_CLI_ENUM_CASE(ready),
                      VANTOR_CLI_ENUM_CASE(missing), VANTOR_CLI_ENUM_CASE(broken));
VANTOR_CLI_ENUM_NAMES(CliResolvedFrom, VANTOR_CLI_ENUM_CASE(unknown),
                      VANTOR_CLI_ENUM_CASE(host_shell_path),
                      VANTOR_CLI_ENUM_CASE(extra_bin_path),
                      VANTOR_CLI_ENUM_CASE(managed_environment),
                      VANTOR_CLI_ENUM_CASE(explicit_path));
VANTOR_CLI_ENUM_NAMES(CliInstallMethod, VANTOR_CLI_ENUM_CASE(manual), VANTOR_CLI_ENUM_CASE(npm),
                      VANTOR_CLI_ENUM_CASE(pnpm), VANTOR_CLI_ENUM_CASE(python),
                      VANTOR_CLI_ENUM_CASE(uv), VANTOR_CLI_ENUM_CASE(cargo),
                      VANTOR_CLI_ENUM_CASE(go), VANTOR_CLI_ENUM_CASE(binary));
VANTOR_CLI_ENUM_NAMES(CliOutputParser, VANTOR_CLI_ENUM_CASE(text), VANTOR_CLI_ENUM_CASE(json),
                      VANTOR_CLI_ENUM_CASE(lines));
VANTOR_CLI_ENUM_NAMES(CliEnvironmentScope, VANTOR_CLI_ENUM_CASE(app_global),
                      VANTOR_CLI_ENUM_CASE(workspace_local),
                      VANTOR_CLI_ENUM_CASE(task_ephemeral));
VANTOR_CLI_ENUM_NAMES(CliEscalationReason, VANTOR_CLI_ENUM_CASE(dangerous_command),
                      VANTOR_CLI_ENUM_CASE(path_outside_workspace),
                      VANTOR_CLI_ENUM_CASE(sensitive_path),
                      VANTOR_CLI_ENUM_CASE(network_access),
                      VANTOR_CLI_ENUM_CASE(global_install),
                      VANTOR_CLI_ENUM_CASE(elevated_privilege));
VANTOR_CLI_ENUM_NAMES(CliEscalationStatus, VANTOR_CLI_ENUM_CASE(pending),
                      VANTOR_CLI_ENUM_CASE(approved), VANTOR_CLI_ENUM_CASE(denied));
VANTOR_CLI_ENUM_NAMES(CliExecutionStatus, VANTOR_CLI_ENUM_CASE(pending),
                      VANTOR_CLI_ENUM_CASE(awaiting_escalation), VANTOR_CLI_ENUM_CASE(running),
                      VANTOR_CLI_ENUM_CASE(completed), VANTOR_CLI_ENUM_CASE(failed),
                      VANTOR_CLI_ENUM_CASE(cancelled));
VANTOR_CLI_ENUM_NAMES(CliVerificationStatus, VANTOR_CLI_ENUM_CASE(unknown),
                      VANTOR_CLI_ENUM_CASE(pending), VANTOR_CLI_ENUM_CASE(passed),
                      VANTOR_CLI_ENUM_CASE(failed), VANTOR_CLI_ENUM_CASE(skipped));
VANTOR_CLI_ENUM_NAMES(CliVerifierKind, VANTOR_CLI_ENUM_CASE(exit_code),
                      VANTOR_CLI_ENUM_CASE(file_exists), VANTOR_CLI_ENUM_CASE(output_contains),
                      VANTOR_CLI_ENUM_CASE(json_schema), VANTOR_CLI_ENUM_CASE(custom_command));

#undef VANTOR_CLI_ENUM_CASE
#undef VANTOR_CLI_ENUM_NAMES

}  // namespace vantor
