#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The fields of a "cli-runtime:" call that widen what a command may read or write: only
// the user sets them. The agent and programs on this machine run commands as the user
// configured them, inside the workspace.
namespace vantor::commands::cli_runtime {

// The first such field the payload sets, named as the front end writes it:
// "executionMode" (any mode), "env.PATH" (its folders become readable), "cwd" and
// "workspaceRoot" (a folder outside the workspace, or a relative one, once links are
// followed; it becomes the command's own ground), "rules" (a custom-command check of an
// execution that ran unconfined). Nothing when the payload sets none, or when it does not
// read as the channel's request (the channel then fails with the reader's text). Read
// with the records' lenient reader on purpose: every payload the channel's strict reader
// takes reads the same way here, keys the request leaves to others ("maxChars") included.
std::optional<std::string> widening_field(AppState& state, std::string_view channel, const Json& payload);

}  // namespace vantor::commands::cli_runtime
