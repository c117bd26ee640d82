/*
 * Ties a journal of record lines to one exact text of a base file and keeps track of where its
 * records end. The header functions make the first line, and the line reader returns records only
 * when that line matches byte for byte. Each append starts from the end the previous one returned,
 * so the caller carries that value from call to call. An append made without syncing is completed
 * by the sync function with the same two ends. After a failed write or sync, both put zeros over
 * the new lines and cut the file back to its old length.
 */
#include "persistence/record_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "base/fnv1a.h"
#include "base/io_error.h"
#include "platform/atomic_file.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

std::string record_journal_header(std::string_view text) { return record_journal_header(std::vector{text}); }

// The hash runs on from piece to piece, so where the text is split makes no difference: "ab" and
// "c" give the same line as "abc", with baseBytes 3.
std::string record_journal_header(const std::vector<std::string_view>& pieces) {
  std::uint64_t hash = kFnv1aStart;
  std::size_t size = 0;
  for (const std::string_view piece : pieces) {
    hash = fnv1a_64(piece, hash);
    size += piece.size();
  }
  return fmt::format(R"({{"baseBytes":{},"baseFnv1a":"{:016x}"}})", size, hash);
}

fs::path record_journal_path(const fs::path& file) {
  fs::path journal = file;
  journal.replace_extension(".journal.jsonl");
  return journal;
}

// The lines returned are views into `journal_text`, so its buffer must outlive them.
std::vector<std::string_view> record_journal_lines(std::string_view journal_text, std::string_view header) {
  std::vector<std::string_view> lines;
  const std::size_t first_end = journal_text.find('\n');
  if (first_end == std::string_view::npos || journal_text.substr(0, first_end) != header) return lines;
  journal_text.remove_prefix(first_end + 1);
  // The zero room after the last record holds no line feed, so the search ends there just as it
  // does at a cut line.
  for (std::size_t end = journal_text.find('\n'); end != std::string_view::npos; end = journal_text.find('\n')) {
    lines.push_back(journal_text.substr(0, end));
    journal_text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

// The zero bytes a journal keeps past its records for those to come.
constexpr std::size_t kJournalRoom = 64 * 1024;

// Carries on after short or interrupted writes. On false, errno holds the reason for the caller,
// with EIO for a write of zero bytes, which sets none itself.
bool write_all_at(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
  return true;
}

}  // namespace

Result<RecordJournalEnd> append_record_journal(const fs::path& journal, std::string_view lines, bool fresh,
                                               RecordJournalEnd end, bool synced) {
  // Without `fresh` the file is not created: a journal that has gone missing is an error, not an
  // empty start.
  const int flags = fresh ? (O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDWR | O_CLOEXEC);
  const int fd = ::open(journal.c_str(), flags, 0644);
  if (fd < 0) return fail(last_os_error());
  if (fresh) end = RecordJournalEnd{};
  struct stat info {};
  // A length other than `end.size` means the file is not as the last append left it, so `end.used`
  // cannot be relied on as the place to write.
  if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) != end.size) {
    const int code = errno != 0 ? errno : EIO;
    ::close(fd);
    return fail(os_error(std::error_code(code, std::system_category())));
  }
  RecordJournalEnd next{end.used + lines.size(), end.size};
  // Lines that do not fit go out with the next stretch of zeros in the same write.
  std::string grown;
  std::string_view out = lines;
  // A fresh journal given 100 bytes ends at used 100, size 65636; 200 more bytes fit in the zeros
  // and give used 300 with the size unchanged.
  if (next.used > end.size) {
    grown.reserve(lines.size() + kJournalRoom);
    grown.append(lines).append(kJournalRoom, '\0');
    out = grown;
    next.size = next.used + kJournalRoom;
  }
  // The error code comes in by value because the clean-up calls may overwrite errno. With used
  // 65600, size 65636 and 50 bytes of lines, 36 bytes are zeroed and the truncation drops the
  // rest.
  const auto fail_zeroed = [&](int code) -> Result<RecordJournalEnd> {
    // What went in of a failed write is zeroed again, or cut off where the file grew.
    const std::string zeros(std::min(lines.size(), end.size > end.used ? end.size - end.used : 0), '\0');
    (void)write_all_at(fd, zeros.data(), zeros.size(), static_cast<off_t>(end.used));
    if (::ftruncate(fd, static_cast<off_t>(end.size)) == 0) (void)::fdatasync(fd);
    ::close(fd);
    return fail(os_error(std::error_code(code, std::system_category())));
  };
  if (!write_all_at(fd, out.data(), out.size(), static_cast<off_t>(end.used))) return fail_zeroed(errno);
  if (synced && ::fdatasync(fd) != 0) return fail_zeroed(errno);
  if (::close(fd) != 0) return fail(last_os_error());
  if (fresh && synced) {
    // Syncing a file does not make its name in the folder durable, so a new journal needs this
    // second sync.
    if (auto synced = platform::sync_folder(journal.parent_path()); !synced) return fail(synced.error());
  }
  return next;
}

Result<void> sync_record_journal(const fs::path& journal, RecordJournalEnd from, RecordJournalEnd to, bool fresh) {
  const int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(last_os_error());
  }
  // The sync covers the file's data whichever descriptor wrote it, so a newly opened one serves
  // for the earlier append.
  if (::fdatasync(fd) != 0) {
    const int code = errno;
    // The lines count for nothing, as after an append whose sync failed.
    const std::size_t written = to.used > from.used ? to.used - from.used : 0;
    // Only bytes inside the old length need zeros; the truncation below removes what lies past it.
    const std::string zeros(std::min(written, from.size > from.used ? from.size - from.used : 0), '\0');
    (void)write_all_at(fd, zeros.data(), zeros.size(), static_cast<off_t>(from.used));
    if (::ftruncate(fd, static_cast<off_t>(from.size)) == 0) (void)::fdatasync(fd);
    ::close(fd);
    return fail(os_error(std::error_code(code, std::system_category())));
  }
  if (::close(fd) != 0) return fail(last_os_error());
  if (fresh) {
    if (auto synced = platform::sync_folder(journal.parent_path()); !synced) return fail(synced.error());
  }
  return {};
}

}  // namespace vantor::persistence
