#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/types/execution_records.h"
#include "store/app_store_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

// What the CLI runtime keeps about executions: the two raw log files of each run, the
// execution records of the store list "cliExecutions" (kept in ascending id order), the
// verification records of "cliVerifications" (kept in ascending `createdAt` order) and
// the snapshot callers poll.
//
// File errors are the operating system's text with its number ("No such file or
// directory (os error 2)"); store errors are the store lock's text.
namespace vantor::cli_runtime::process_store {

// Creates the parent folders and both files, emptying a file that exists.
Result<void> initialize_execution_logs(const std::filesystem::path& stdout_path,
                                       const std::filesystem::path& stderr_path);

// Appends the bytes to the file (created with its folder when missing). An empty chunk
// touches nothing. The file is opened and closed for every chunk.
Result<void> append_execution_log_chunk(const std::filesystem::path& path, std::string_view bytes);

// Both files created or emptied, then each output written into its file.
Result<void> write_execution_logs(const std::filesystem::path& stdout_path,
                                  const std::filesystem::path& stderr_path,
                                  std::string_view stdout_bytes, std::string_view stderr_bytes);

// The last `max_chars` characters (Unicode scalar values) of the file read as UTF-8.
// Only the end of the file is read. Bytes that are not UTF-8 (binary output) read as
// U+FFFD; a character cut short at the very end (an append under way) is left out. A
// missing file reads as empty text.
Result<std::string> read_log_tail_from_path(const std::filesystem::path& path, std::size_t max_chars);

// The execution with this id (first match), its log tails cut to `max_chars`, its
// verification records (oldest first) and its latest escalation request; nothing when
// no execution has the id. Three separate store reads, no lock held while reading files.
Result<std::optional<types::CliExecutionSnapshot>> load_cli_execution_snapshot(
    const AppState& state, std::string_view execution_id, std::size_t max_chars);

// A copy of the stored execution with this id, or nothing.
Result<std::optional<types::CliExecutionRecord>> find_cli_execution(const AppState& state,
                                                                    std::string_view execution_id);

// Replaces the stored record with the same id in place or appends it, then sorts the
// list by id (stable, byte order). Answers the record. For use inside a store write.
types::CliExecutionRecord upsert_execution_record_in_store(store::AppStore& store,
                                                           types::CliExecutionRecord record);

// `upsert_execution_record_in_store` as one store write; answers the stored record.
Result<types::CliExecutionRecord> upsert_cli_execution_record(AppState& state,
                                                              types::CliExecutionRecord record);

// Replaces every stored verification record of the first record's execution by the
// given ones and keeps the list in `createdAt` order. An empty list changes nothing.
Result<std::vector<types::CliVerificationRecord>> replace_cli_verification_records(
    AppState& state, std::vector<types::CliVerificationRecord> records);

}  // namespace vantor::cli_runtime::process_store
