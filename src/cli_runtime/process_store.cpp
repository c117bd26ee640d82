#include "cli_runtime/process_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
  if (error) return fail(os_error(error));
  return {};
}

Result<void> create_empty(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error());
  ::close(fd);
  return {};
}

// Every character of the lossy decoding takes one to four bytes, so the last
// `max_chars` characters lie within the last 4 * max_chars bytes. Three more bytes let
// the window start on a character boundary and three more make up for a character cut
// off at the end of the file. Logs are mostly ASCII, so a window of two bytes per
// character is tried first.
constexpr std::size_t kBoundaryBytes = 3;
constexpr std::size_t kFirstBytesPerChar = 2;
constexpr std::size_t kMaxBytesPerChar = 4;

std::size_t tail_window_bytes(std::size_t max_chars, std::size_t bytes_per_char, std::size_t file_size) {
  if (max_chars >= file_size / bytes_per_char) return file_size;
  return std::min(max_chars * bytes_per_char + 2 * kBoundaryBytes, file_size);
}

// Reads [offset, offset + length) of the file; a file that shrank gives fewer bytes.
Result<std::string> read_range(int fd, std::size_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t count = ::pread(fd, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
      continue;
    }
    if (count == 0) break;
    if (errno == EINTR) continue;
    return fail(last_os_error());
  }
  bytes.resize(filled);
  return bytes;
}

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of the sequence a lead byte announces, and the range its second byte must
// fall in; 0 for a byte that starts no multi-byte character.
struct LeadByte {
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

LeadByte lead_byte(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// The bytes of a character that the end of the text cuts short (a writer is still
// appending it): a lead byte and fitting continuation bytes, fewer than it announces.
std::size_t cut_trailing_sequence(std::string_view bytes) {
  const std::size_t reach = std::min(bytes.size(), kBoundaryBytes);
  for (std::size_t back = 1; back <= reach; ++back) {
    const std::size_t at = bytes.size() - back;
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (is_continuation_byte(static_cast<char>(byte))) continue;
    const LeadByte lead = lead_byte(byte);
    if (lead.length <= back) return 0;
    for (std::size_t next = at + 1; next < bytes.size(); ++next) {
      const auto follower = static_cast<unsigned char>(bytes[next]);
      const bool second = next == at + 1;
      const unsigned char low = second ? lead.second_low : 0x80;
      const unsigned char high = second ? lead.second_high : 0xBF;
      if (follower < low || follower > high) return 0;
    }
    return back;
  }
  return 0;
}

// Walks back from the end of the text over at most `max_chars` character starts (bytes
// that are not continuation bytes); answers where the walk stopped and how many it met.
std::pair<std::size_t, std::size_t> last_char_starts(std::string_view text, std::size_t max_chars) {
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < max_chars) {
    --start;
    if (!is_continuation_byte(text[start])) ++taken;
  }
  return {start, taken};
}

// The last `max_chars` characters of the file's bytes [offset, offset + length), or
// nothing when the window holds fewer and does not reach the start of the file.
Result<std::optional<std::string>> tail_in_window(int fd, std::size_t offset, std::size_t length,
                                                  std::size_t max_chars) {
  auto bytes = read_range(fd, offset, length);
  if (!bytes) return fail(bytes.error());
  std::string_view raw = *bytes;
  if (offset > 0) {
    // A window that begins inside a character starts at the next character instead;
    // after three continuation bytes the next byte begins one in any case.
    std::size_t skip = 0;
    while (skip < kBoundaryBytes && skip < raw.size() && is_continuation_byte(raw[skip])) ++skip;
    raw.remove_prefix(skip);
  }
  // A character cut short at the end is left for the next read; anything else that is
  // not UTF-8 (binary output) shows as U+FFFD, so a log never makes a snapshot fail.
  raw.remove_suffix(cut_trailing_sequence(raw));
  const bool whole_file = offset == 0;
  // The usual case, valid text: the tail is the bytes from the `max_chars`-th
  // character start from the end, checked without decoding the rest of the window.
  const auto [raw_start, raw_taken] = last_char_starts(raw, max_chars);
  if (is_valid_utf8(raw.substr(raw_start))) {
    if (raw_taken == max_chars || whole_file) return std::optional<std::string>(std::string(raw.substr(raw_start)));
    if (raw_start == 0) return std::optional<std::string>();
  }
  const std::string text = utf8_lossy(raw);
  const auto [start, taken] = last_char_starts(text, max_chars);
  if (taken < max_chars && !whole_file) return std::optional<std::string>();
  return std::optional<std::string>(text.substr(start));
}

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
  if (fd < 0) return fail(last_os_error());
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return fail(last_os_error());
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(last_os_error());
  if (S_ISDIR(info.st_mode)) return fail(os_error(std::error_code(EISDIR, std::generic_category())));
  if (max_chars == 0) return std::string();

  // Only the end of the log is read: a long run's output may be far larger than any tail.
  const auto file_size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
  for (const std::size_t bytes_per_char : {kFirstBytesPerChar, kMaxBytesPerChar}) {
    const std::size_t window = tail_window_bytes(max_chars, bytes_per_char, file_size);
    auto tail = tail_in_window(fd, file_size - window, window, max_chars);
    if (!tail) return fail(tail.error());
    if (*tail) return std::move(**tail);
  }
  return std::string();
}

Result<std::optional<CliExecutionRecord>> find_cli_execution(const AppState& state,
                                                             std::string_view execution_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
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

  auto verifications = persistence::with_store(state, [&](const store::AppStore& store) {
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

  auto escalation = persistence::with_store(state, [&](const store::AppStore& store) {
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

namespace {

// Whether `a` sorts before `b` as std::string's `<` says (bytes compared as unsigned),
// eight bytes at a time: stored ids share a long prefix ("cli-exec-17…"), and checking
// the order of every stored record on each write was most of a write's time.
bool id_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t at = 0;
  for (; at + 8 <= common; at += 8) {
    std::uint64_t left;
    std::uint64_t right;
    std::memcpy(&left, a.data() + at, sizeof left);
    std::memcpy(&right, b.data() + at, sizeof right);
    if (left != right) return __builtin_bswap64(left) < __builtin_bswap64(right);
  }
  for (; at < common; ++at) {
    if (a[at] != b[at]) return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]);
  }
  return a.size() < b.size();
}

bool ids_in_order(const std::vector<CliExecutionRecord>& records) {
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (id_before(records[i].id, records[i - 1].id)) return false;
  }
  return true;
}

}  // namespace

CliExecutionRecord upsert_execution_record_in_store(store::AppStore& store, CliExecutionRecord record) {
  auto& records = store.cli_executions;
  const auto by_id = [](const CliExecutionRecord& a, const CliExecutionRecord& b) { return id_before(a.id, b.id); };
  // The list is normally already in order: then the record's place is found by binary
  // search instead of re-sorting thousands of records on every write. The first of
  // equal ids is the one replaced, as a stable sort would keep it first.
  if (ids_in_order(records)) {
    auto at = std::lower_bound(records.begin(), records.end(), record.id,
                               [](const CliExecutionRecord& stored, const std::string& id) {
                                 return id_before(stored.id, id);
                               });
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
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    return upsert_execution_record_in_store(store, std::move(record));
  });
}

Result<std::vector<CliVerificationRecord>> replace_cli_verification_records(
    AppState& state, std::vector<CliVerificationRecord> records) {
  if (records.empty()) return records;
  const std::string execution_id = records.front().execution_id;
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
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
