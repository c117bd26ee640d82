#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"

// restic, the engine every backup goes through, started as a helper program. The
// repository password reaches it through an inherited pipe and the repository location
// through another (a location may carry a login), so neither is ever in an argument list
// or an environment; storage keys are set only in the environment of the one restic
// process that needs them (and of the rclone it starts), never logged.
namespace vantor::backup {

// Where the repository is. `kind` is "folder", "sftp", "rest", "s3" or "rclone";
// `location` the folder, "sftp:user@host:/path", "rest:http://…", "s3:…" or
// "rclone:remote:path" (a bare folder or address is given the prefix of its kind).
struct BackupTarget {
  std::string kind;
  std::string location;
  // SFTP: the port, the private key and the known-hosts file ssh is run with.
  std::optional<int> port;
  std::optional<std::string> identity_file;
  std::optional<std::string> known_hosts_file;
  // rclone: the remote's non-secret settings ("type", "url", "vendor", "user", …), handed
  // to rclone as RCLONE_CONFIG_<REMOTE>_<KEY>.
  std::map<std::string, std::string> rclone_options;

  bool operator==(const BackupTarget&) const = default;
};

// The target in its settings form {kind, location, port?, identityFile?,
// knownHostsFile?, rclone?}.
Json target_to_json(const BackupTarget& target);
// Reads a target from its settings form; refuses an unknown kind, a blank location and
// SFTP hosts, users or files that could be read as ssh options.
Result<BackupTarget> read_target(const Json& value);

// The secrets one restic run needs: the repository password and the storage keys
// ("accessKeyId", "secretAccessKey" for S3; "pass" and other rclone keys for rclone).
struct ResticSecrets {
  std::string password;
  std::map<std::string, std::string> storage_keys;
};

// How a restic run failed, for the caller to decide on.
enum class ResticFailure {
  none,
  not_installed,
  unreachable,     // the target cannot be reached now: retry later
  wrong_password,
  no_repository,   // nothing was initialised there yet
  target_full,
  locked,
  damaged,
  stopped,         // the program is ending or the run was cancelled
  other,
};

struct ResticRun {
  int exit_code = -1;
  std::string stdout_text;
  std::string stderr_text;
  ResticFailure failure = ResticFailure::none;
  bool ok() const { return failure == ResticFailure::none; }
};

struct ResticCall {
  // The restic command and its arguments after the global options ("backup", "--json",
  // …). Never a secret.
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> cwd;
  // Each line restic writes to standard output, as it comes (then not kept in the run's
  // `stdout_text`).
  std::function<void(std::string_view)> on_line;
  std::optional<base::StopFlag> stop;
  std::optional<std::chrono::milliseconds> timeout;
  // restic retries a target that stopped answering for many minutes; once it has retried
  // this long without sending a byte more, the run ends as an unreachable target.
  std::chrono::milliseconds give_up_retrying_after = std::chrono::seconds(30);
};

// The tag every snapshot made here carries, so that retention never touches others'.
inline constexpr std::string_view kSnapshotTag = "vantor";

// A call with these arguments and nothing else set.
ResticCall restic_call(std::vector<std::string> arguments, std::optional<base::StopFlag> stop = std::nullopt);

// The restic program (a copy the application carries, else the one on PATH), or
// nothing when it is not installed.
std::optional<std::filesystem::path> restic_program();

// Runs restic once against the target. Fails only when restic cannot be started; a
// run that ended badly answers its failure kind, with restic's standard error kept.
Result<ResticRun> run_restic(const BackupTarget& target, const ResticSecrets& secrets, const ResticCall& call);

// Takes away the locks that restic runs cut off midway (their program killed) left in
// the repository; the lock of a run still going stays. restic never removes a stale lock
// by itself, and one would keep every run that needs the repository alone (a check, the
// pruning) or, when exclusive, any run at all from starting. A failure here is left for
// the run that follows to say.
void clear_stale_locks(const BackupTarget& target, const ResticSecrets& secrets,
                       std::optional<base::StopFlag> stop = std::nullopt);

// The user's sentence for a failed run: what happened and what to do.
std::string failure_text(ResticFailure failure);

// The failure's name for a screen that words it itself or picks what to offer:
// "not-installed", "unreachable", "wrong-password", "no-repository", "target-full",
// "locked", "damaged", "stopped", "other" (empty for none).
std::string_view failure_kind(ResticFailure failure);

// The runs' failure kind read from what restic wrote (exposed for the tests).
ResticFailure classify_restic_failure(int exit_code, std::string_view stderr_text);

}  // namespace vantor::backup
