#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "logging/config.h"
#include "logging/event.h"

// Receipts of how a run ended. The runtime-state receipt says "unclean" from start-up
// until a clean exit, so the next start can tell that the run was killed. A panic (an
// exception that escapes to an edge or ends the program, or a fatal SIGSEGV, SIGBUS or
// SIGABRT) appends a crash record to logs/current/crash.ndjson and queues a pending
// "panic" report.
namespace vantor::logging::panic_hook {

struct PanicInfo {
  std::string message;   // the exception's text, or "panic"
  std::string location;  // "file:line" when known, else "<unknown>"
};

// The message and location of an escaping exception: the text of a std::exception, a
// thrown std::string or C string; "panic" for anything else.
PanicInfo panic_info_from_exception(std::exception_ptr error);

// Adds a hook for `root` in front of the hooks installed before. The first call also
// takes over std::terminate and the SIGSEGV, SIGBUS and SIGABRT handlers; their
// previous handlers still run afterwards. The configuration is not kept.
void install_panic_hook(const std::filesystem::path& root, const config::LoggingConfig& config,
                        const event::LogBuildMetadata& build);

// Runs the installed hooks for a panic that an edge caught (a command, a channel
// handler, a background loop): crash record and pending report. The process goes on,
// so the runtime-state receipt stays unclean.
void report_panic(const PanicInfo& info);

// Where the receipt of the store folder `root` is: diagnostic-reports/runtime-state.json.
std::filesystem::path runtime_state_path(const std::filesystem::path& root);

// The receipt in diagnostic-reports/runtime-state.json, or nothing when it is missing
// or not a valid receipt.
std::optional<event::RuntimeStateReceipt> load_runtime_state(const std::filesystem::path& root);

// Writes a fresh "unclean" receipt; answers whether the previous run ended uncleanly.
Result<bool> mark_runtime_started(const std::filesystem::path& root);

// Marks the receipt clean, keeping its bootId and startedAt (a fresh receipt when none
// is readable).
Result<void> mark_runtime_clean_shutdown(const std::filesystem::path& root);

}  // namespace vantor::logging::panic_hook
