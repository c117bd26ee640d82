// src/commands/assistant_daemon/ipc_secret.h
//
// The local listener's secret. Any program on this machine can reach the listener's
// port, a command confined to the workspace with the network allowed among them; the
// browser IPC routes act with the front end's channels, so they answer only a caller
// that presents the secret made at the listener's start. The front end is given it
// through a channel only it may call, and the browser extension reads it from a file in
// the application's folder that only the user may read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::assistant_daemon {

// The file beside the store file that holds the secret (mode 0600).
inline constexpr std::string_view kIpcSecretFileName = "listener-ipc-secret";

// Makes a new secret for the listener of `state` (32 random bytes as 64 hex digits),
// writes it as the whole of the secret file and keeps it; the secret of an earlier start
// no longer opens the routes. The file's error text when it cannot be written.
Result<std::string> issue_listener_ipc_secret(AppState& state);

// Forgets the secret of `state` and removes its file, as a stopped listener needs none.
void withdraw_listener_ipc_secret(AppState& state);

// The secret in force for `state`, if its listener was started.
std::optional<std::string> current_listener_ipc_secret(const AppState& state);

// Whether `presented` is the secret in force, compared in constant time for secrets of
// the same length; false when none is in force.
bool listener_ipc_secret_matches(const AppState& state, std::string_view presented);

// Whether `presented` equals `expected`, compared in constant time for texts of the same
// length; false when `expected` is empty.
bool same_secret(std::string_view expected, std::string_view presented);

// A new secret of 32 random bytes as 64 hex digits.
Result<std::string> new_random_secret();

// The secret an "Authorization: Bearer <secret>" header value carries; nothing for any
// other value.
std::optional<std::string> bearer_secret(std::string_view header_value);

// Where the secret file of `state` lies.
Result<std::filesystem::path> listener_ipc_secret_path(const AppState& state);

}  // namespace vantor::commands::assistant_daemon
