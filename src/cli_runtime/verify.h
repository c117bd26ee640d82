#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/execution_records.h"
#include "cli_runtime/types/request_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Post-run checks of a finished execution: one verification record per rule, an
// overall status and a one-line summary for the user.
namespace vantor::cli_runtime::verify {

struct CliVerificationOutcome {
  types::CliExecutionRecord execution;  // as stored, with its new verification status
  std::vector<types::CliVerificationRecord> verifications;  // in rule order
  std::string summary;
};

// A check command that hangs must not hold the verification (and its caller) forever.
inline constexpr std::chrono::milliseconds kCustomCommandTimeLimit{10 * 60 * 1000};

// Evaluates the rules against the execution's exit code, files and logs, stores the
// execution's overall status and replaces its verification records (an empty rule list
// leaves earlier records in place). A rule that does not hold is no error; an
// unfinished execution ("cli execution is not finished yet"), an unreadable log, a
// custom command that cannot start and a store failure are. A custom command runs
// confined like the execution and fails its rule when the command policy finds that
// it needs more than the workspace, or when it outlives the time limit.
Result<CliVerificationOutcome> run_cli_verification(
    AppState& state, types::CliExecutionRecord execution, const std::vector<types::CliVerifyRule>& rules,
    std::chrono::milliseconds custom_command_time_limit = kCustomCommandTimeLimit);

// The path unchanged when absolute, else joined to `base`.
std::filesystem::path resolve_rule_path(const std::filesystem::path& base, std::string_view path);

// The whole file as text, bytes that are not UTF-8 replaced by U+FFFD (a character cut
// short at the very end left out); no path or a missing file is empty text, any other
// read failure its error text.
Result<std::string> read_optional_text(const std::optional<std::string>& path);

// "stdout" or "stderr" (trimmed, any case) chooses one stream; anything else both,
// joined by a line feed when neither is empty.
std::string select_output_stream(std::string_view stdout_text, std::string_view stderr_text,
                                 const std::optional<std::string>& stream);

types::CliVerificationRecord verification_record(std::string_view execution_id, types::CliVerifierKind verifier,
                                                 types::CliVerificationStatus status, std::string summary,
                                                 Json detail);

}  // namespace vantor::cli_runtime::verify
