#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/request_records.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

// "cli-runtime:install": a tool installed into a managed environment by the installer's
// command, run through the ordinary execution pipeline (approval policy, confinement,
// logs, events), then detected and recorded.
namespace vantor::commands::cli_runtime {

// The request's tool name trimmed, else a name taken from the package text: its last
// path piece without a version ("@scope/widget@1.2.3" gives "widget") and without its
// last extension ("owner/repo.git" gives "repo"); the trimmed package text when nothing
// is left.
std::string install_tool_name(const vantor::cli_runtime::types::CliInstallRequest& request);

// Runs one install and answers its `CliInstallResult`. A command that waits for the
// user's approval is answered as a success that installed nothing; after the approval
// the caller sends the same install again.
Result<Json> install_tool_value(const state::AppHandle& app, AppState& state,
                                const vantor::cli_runtime::types::CliInstallRequest& request);

}  // namespace vantor::commands::cli_runtime
