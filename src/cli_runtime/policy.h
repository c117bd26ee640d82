#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/escalation_records.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/request_records.h"
#include "store/app_store_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Whether a command may run now or must wait for the user's approval: the command
// policy (what a command needs beyond the workspace), the authorization of one
// execution against earlier approvals, and the user's answer to an escalation request.
namespace vantor::cli_runtime::policy {

// ---------------------------------------------------------------------------------------
// Command policy finding

// What a command needs beyond the workspace. Built only by `build_policy_finding`.
struct CliPolicyFinding {
  std::string command_preview;      // argv as given, joined with one space
  std::string command_fingerprint;  // 16 lowercase hex digits
  types::CliPermissionGrantSet requested_permissions;
  // One Chinese line per needed permission: elevation, global install, network, writes
  // outside the workspace (in this order).
  std::vector<std::string> permission_summary;
  std::string description;  // the summary lines joined with "；"
  // "elevated-privilege", "global-install", "network-access", "outside-workspace-write",
  // one per summary line and in the same order.
  std::vector<std::string> triggered_rules;
  std::optional<std::string> workspace_root;
  // elevated_privilege, else global_install, else path_outside_workspace, else
  // network_access.
  types::CliEscalationReason reason = types::CliEscalationReason::network_access;
};

// Nothing when the command needs nothing beyond the workspace. Reads only the request's
// `argv` and `env`; consults no file, only the home folder for "~". Without a workspace
// root no write outside it is detected. Never fails.
//
// The fingerprint is the first 16 hex digits of the SHA-256 of the argv (joined with
// U+001F), the cwd, the four flags and the outside paths; when the request adds
// variables, they are appended in key order, so an approval never covers the same argv
// run with a different PATH or LD_PRELOAD.
std::optional<CliPolicyFinding> build_policy_finding(const types::CliExecuteRequest& request,
                                                     const std::optional<std::filesystem::path>& workspace_root,
                                                     const std::filesystem::path& cwd);

// The workspace the policy checks writes against: the environment's own `workspaceRoot`
// when it has one, else the active space's workspace folder from the store; nothing
// when the store cannot be read.
std::optional<std::filesystem::path> active_policy_workspace_root(const AppState& state,
                                                                  const types::CliEnvironmentRecord& environment);

// The finding's permissions under `active_policy_workspace_root`, or the empty set.
types::CliPermissionGrantSet collect_cli_requested_permissions(const AppState& state,
                                                               const types::CliExecuteRequest& request,
                                                               const types::CliEnvironmentRecord& environment,
                                                               const std::filesystem::path& cwd);

// The vector without a leading "sudo", "su" or "doas" (trimmed, any ASCII case) and
// whether one was removed. The wrapper's own options are not skipped.
std::pair<std::vector<std::string>, bool> strip_privilege_wrapper(const std::vector<std::string>& argv);

// True when the trimmed text begins with "http://" or "https://", in any ASCII case.
bool is_url_like(std::string_view text);

// True when any argument after the first, trimmed and ASCII-lowered, is one of the words.
bool has_subcommand(const std::vector<std::string>& argv, const std::vector<std::string_view>& words);

// True when any argument (the first included), trimmed, is exactly "-i" or "--in-place".
bool has_flag(const std::vector<std::string>& argv);

// The path a command argument names, taken from `cwd` when relative, "~" and "~/" read
// as the home folder, normalized lexically. Nothing for a blank text, a flag or a URL.
std::optional<std::filesystem::path> resolve_path_candidate(const std::filesystem::path& cwd,
                                                            std::string_view candidate);

// "." dropped, ".." removing the component before it (kept only where nothing is left
// to remove: "/.." stays "/..", "a/../.." becomes ".."); nothing on disk is consulted.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// True when `root` is a component-wise prefix of `path`, both normalized lexically
// (/ws holds /ws and /ws/a, not /wsx).
bool path_within_root(const std::filesystem::path& path, const std::filesystem::path& root);

// ---------------------------------------------------------------------------------------
// Execution authorization

struct CliPolicyCheckResult {
  // The approval that let the command through, or the new request it waits on.
  std::optional<types::CliEscalationRequestRecord> escalation;
  // What the command needs beyond the workspace; handed to the sandbox launch rules.
  types::CliPermissionGrantSet requested_permissions;
  bool allowed = true;
  bool approved_by_escalation = false;
};

// Whether the execution `execution_id` may run now. Without a finding it may, and
// nothing is stored. With one, the newest approval of the same fingerprint that covers
// the session lets it through (a "once" approval is found and used up under one hold of
// the store lock, so two runs never share it); otherwise a pending escalation request
// with a review docket is filed and the answer is not allowed. Fails only with a store
// or docket error.
Result<CliPolicyCheckResult> authorize_cli_execution(AppState& state, std::string_view execution_id,
                                                     const types::CliExecuteRequest& request,
                                                     const types::CliEnvironmentRecord& environment,
                                                     const std::filesystem::path& cwd);

// Whether a stored request is an approval usable for this fingerprint under this session
// key: approved, same "commandFingerprint", and "approvedScope" "always", or "session"
// for the same session key, or "once" for the same session key and not yet used.
bool escalation_matches_fingerprint(const types::CliEscalationRequestRecord& escalation,
                                    std::string_view session_key, std::string_view fingerprint);

// The metadata member `key` as a signed 64-bit integer; nothing for a missing key, a
// fraction, a text or an integer beyond the range.
std::optional<std::int64_t> metadata_i64(const std::optional<Json>& metadata, std::string_view key);

// Puts the request into the store's "cliEscalations" (replacing the one with its id, or
// appended) and keeps that list sorted by id. Answers the request. For use inside a
// store update.
types::CliEscalationRequestRecord upsert_escalation_record_in_store(store::AppStore& store,
                                                                     types::CliEscalationRequestRecord escalation);

// ---------------------------------------------------------------------------------------
// Escalation approval and denial

// The answer of an approval or denial.
struct CliEscalationResolution {
  types::CliEscalationRequestRecord escalation;
  std::optional<types::CliExecutionRecord> execution;
  bool changed = false;  // false when the request was already resolved
};

// Approves with the scope trimmed and lowered ("once", "session" or "always", else the
// error "scope must be one of once, session, always"). Starts nothing: the caller runs
// the command again.
Result<CliEscalationResolution> approve_cli_escalation(AppState& state,
                                                       const types::CliApproveEscalationRequest& request);

// Resolves the pending request `escalation_id` (approved or denied, with the scope and
// note given) and moves its execution: to pending from awaiting_escalation when
// approved, to cancelled when denied. The pending check and the save of the resolution
// are one hold of the store lock, so only one of two simultaneous answers resolves it;
// a request that is no longer pending is answered as stored with `changed` false.
// Fails with "cli escalation not found: <id>" or a store error.
Result<CliEscalationResolution> resolve_cli_escalation_inner(AppState& state, std::string_view escalation_id,
                                                             bool approved, const std::optional<std::string>& scope,
                                                             const std::optional<std::string>& note);

}  // namespace vantor::cli_runtime::policy
