#pragma once

#include <map>
#include <string>
#include <string_view>

#include "cli_runtime/types/enums.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/execution_records.h"

// What keeps an install inside a managed environment's folder, and the one-line outcome
// of an install that its answer and its finished event carry.
namespace vantor::commands::cli_runtime {

// The variables of an install command in the environment: HOME and the cache, config
// and package folders of npm, pip, uv, cargo and go below the environment's root, and
// npm's audit, funding and update notices off. Ordered by name; creates no folder.
std::map<std::string, std::string> managed_install_env(const vantor::cli_runtime::types::CliEnvironmentRecord& environment);

// The summary of an install of `tool_name` whose command ended with `status`; only a
// completed command looks at whether the tool was then detected ready.
std::string install_summary(std::string_view tool_name, vantor::cli_runtime::types::CliExecutionStatus status,
                            vantor::cli_runtime::types::CliToolHealth health);

// The same for the install's execution; a failed one also says why: the last lines of
// its error output (npm's "ENOENT: no such file or directory, open ..."), else its exit
// code, so the answer names the reason that is otherwise only in the execution's log.
std::string install_summary(std::string_view tool_name, const vantor::cli_runtime::types::CliExecutionRecord& execution,
                            vantor::cli_runtime::types::CliToolHealth health);

// Why a failed execution failed, in one line of at most 300 characters; empty when
// its error output holds nothing and it has no exit code.
std::string install_failure_reason(const vantor::cli_runtime::types::CliExecutionRecord& execution);

}  // namespace vantor::commands::cli_runtime
