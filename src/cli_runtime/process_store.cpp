#include "cli_runtime/process_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "platform/fd_write.h"

namespace vantor::cli_runtime::process_store {
namespace {

using types::CliExecutionRecord;
using types::CliExecutionSnapshot;
using types::CliVerificationRecord;

Result<void> create_parent(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return fail(io_error_text(error));
  return {};
}

Result<void> create_empty(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_io_error_text());
  ::close(fd);
  return {};
}

// The whole file; nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(last_io_error_text());
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      content.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) break;
    if (errno == EINTR) continue;
    auto error = last_io_error_text();
    ::close(fd);
    return fail(std::move(error));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

Result<std::string> tail_of(const std::optional<std::string>& path, std::size_t max_chars) {
  if (!path) return std::string();
  return read_log_tail_from_path(*path, max_chars);
}

}  // namespace

Result<void> initialize_execution_logs(const std::filesystem::path& stdout_path,
                                       const std::filesystem::path& stderr_path) {
  if (auto made = create_parent(stdout_path); !made) return made;
  if (auto made = create_parent(stderr_path); !made) return made;
  if (auto made = create_empty(stdout_path); !made) return made;
  return create_empty(stderr_path);
}

Result<void> append_execution_log_chunk(const std::filesystem::path& path, std::string_view bytes) {
  if (bytes.empty()) return {};
  if (auto made = create_parent(path); !made) return made;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_io_error_text());
  auto written = platform::write_all_to_fd(fd, bytes);
  ::close(fd);
  return written;
}

Result<void> write_execution_logs(const std::filesystem::path& stdout_path,
                                  const std::filesystem::path& stderr_path,
                                  std::string_view stdout_bytes, std::string_view stderr_bytes) {
  if (auto done = initialize_execution_logs(stdout_path, stderr_path); !done) return done;
  if (auto done = append_execution_log_chunk(stdout_path, stdout_bytes); !done) return done;
  return append_execution_log_chunk(stderr_path, stderr_bytes);
}

Result<std::string> read_log_tail_from_path(const std::filesystem::path& path, std::size_t max_chars) {
  auto content = read_whole_file(path);
  if (!content) return fail(content.error());
  if (!*content) return std::string();
  const std::string& text = **content;
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  if (max_chars == 0) return std::string();
  // Walk back from the end over `max_chars` character starts.
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < max_chars) {
    --start;
    if (!is_continuation_byte(text[start])) ++taken;
  }
  return text.substr(start);
}

Result<std::optional<CliExecutionRecord>> find_cli_execution(const AppState& state,
                                                             std::string_view execution_id) {
  return persistence::with_store(state, [&](const AppStore& store) {
    std::optional<CliExecutionRecord> found;
    for (const auto& record : store.cli_executions) {
      if (record.id == execution_id) {
        found = record;
        break;
      }
    }
    return found;
  });
}

Result<std::optional<CliExecutionSnapshot>> load_cli_execution_snapshot(const AppState& state,
                                                                        std::string_view execution_id,
                                                                        std::size_t max_chars) {
  auto record = find_cli_execution(state, execution_id);
  if (!record) return fail(record.error());
  if (!*record) return std::optional<CliExecutionSnapshot>();
  CliExecutionSnapshot snapshot;
  snapshot.execution = std::move(**record);
  auto stdout_tail = tail_of(snapshot.execution.stdout_path, max_chars);
  if (!stdout_tail) return fail(stdout_tail.error());
  auto stderr_tail = tail_of(snapshot.execution.stderr_path, max_chars);
  if (!stderr_tail) return fail(stderr_tail.error());
  snapshot.stdout_tail = std::move(*stdout_tail);
  snapshot.stderr_tail = std::move(*stderr_tail);

  auto verifications = persistence::with_store(state, [&](const AppStore& store) {
    std::vector<CliVerificationRecord> found;
    for (const auto& verification : store.cli_verifications) {
      if (verification.execution_id == execution_id) found.push_back(verification);
    }
    return found;
  });
  if (!verifications) return fail(verifications.error());
  std::stable_sort(verifications->begin(), verifications->end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  snapshot.verifications = std::move(*verifications);

  auto escalation = persistence::with_store(state, [&](const AppStore& store) {
    std::optional<types::CliEscalationRequestRecord> latest;
    for (const auto& request : store.cli_escalations) {
      if (request.execution_id != execution_id) continue;
      // The last of several sharing the greatest time wins.
      if (!latest || request.created_at >= latest->created_at) latest = request;
    }
    return latest;
  });
  if (!escalation) return fail(escalation.error());
  snapshot.escalation = std::move(*escalation);
  return std::optional<CliExecutionSnapshot>(std::move(snapshot));
}

CliExecutionRecord upsert_execution_record_in_store(AppStore& store, CliExecutionRecord record) {
  auto& records = store.cli_executions;
  const auto by_id = [](const CliExecutionRecord& a, const CliExecutionRecord& b) { return a.id < b.id; };
  // The list is normally already in order: then the record's place is found by binary
  // search instead of re-sorting thousands of records on every write. The first of
  // equal ids is the one replaced, as a stable sort would keep it first.
  if (std::is_sorted(records.begin(), records.end(), by_id)) {
    auto at = std::lower_bound(records.begin(), records.end(), record.id,
                               [](const CliExecutionRecord& stored, const std::string& id) { return stored.id < id; });
    if (at != records.end() && at->id == record.id) {
      *at = record;
    } else {
      records.insert(at, record);
    }
    return record;
  }
  auto existing = std::find_if(records.begin(), records.end(),
                               [&](const CliExecutionRecord& stored) { return stored.id == record.id; });
  if (existing != records.end()) {
    *existing = record;
  } else {
    records.push_back(record);
  }
  std::stable_sort(records.begin(), records.end(), by_id);
  return record;
}

Result<CliExecutionRecord> upsert_cli_execution_record(AppState& state, CliExecutionRecord record) {
  return persistence::with_store_mut(state, [&](AppStore& store) {
    return upsert_execution_record_in_store(store, std::move(record));
  });
}

Result<std::vector<CliVerificationRecord>> replace_cli_verification_records(
    AppState& state, std::vector<CliVerificationRecord> records) {
  if (records.empty()) return records;
  const std::string execution_id = records.front().execution_id;
  auto stored = persistence::with_store_mut(state, [&](AppStore& store) {
    auto& list = store.cli_verifications;
    std::erase_if(list, [&](const CliVerificationRecord& record) {
      return record.execution_id == execution_id;
    });
    list.insert(list.end(), records.begin(), records.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
    return true;
  });
  if (!stored) return fail(stored.error());
  return records;
}

}  // namespace vantor::cli_runtime::process_store
