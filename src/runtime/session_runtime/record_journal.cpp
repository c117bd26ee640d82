#include "runtime/session_runtime/record_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "base/io_error.h"
#include "platform/atomic_file.h"

namespace vantor::runtime::session_runtime {

namespace fs = std::filesystem;

std::string record_journal_header(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format(R"({{"baseBytes":{},"baseFnv1a":"{:016x}"}})", text.size(), hash);
}

fs::path record_journal_path(const fs::path& file) {
  fs::path journal = file;
  journal.replace_extension(".journal.jsonl");
  return journal;
}

std::vector<std::string_view> record_journal_lines(std::string_view journal_text, std::string_view header) {
  std::vector<std::string_view> lines;
  const std::size_t first_end = journal_text.find('\n');
  if (first_end == std::string_view::npos || journal_text.substr(0, first_end) != header) return lines;
  journal_text.remove_prefix(first_end + 1);
  for (std::size_t end = journal_text.find('\n'); end != std::string_view::npos; end = journal_text.find('\n')) {
    lines.push_back(journal_text.substr(0, end));
    journal_text.remove_prefix(end + 1);
  }
  return lines;
}

Result<void> append_record_journal(const fs::path& journal, std::string_view lines, bool fresh) {
  const int flags = fresh ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_WRONLY | O_APPEND | O_CLOEXEC);
  const int fd = ::open(journal.c_str(), flags, 0644);
  if (fd < 0) return fail(last_io_error_text());
  struct stat before {};
  const off_t start = ::fstat(fd, &before) == 0 ? before.st_size : 0;
  auto fail_cut_back = [&](int code) -> Result<void> {
    if (::ftruncate(fd, start) == 0) (void)::fdatasync(fd);
    ::close(fd);
    return fail(io_error_text(std::error_code(code, std::system_category())));
  };
  while (!lines.empty()) {
    const ssize_t written = ::write(fd, lines.data(), lines.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail_cut_back(written < 0 ? errno : EIO);
    lines.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd) != 0) return fail_cut_back(errno);
  if (::close(fd) != 0) return fail(last_io_error_text());
  if (fresh) return persistence::sync_folder(journal.parent_path());
  return {};
}

}  // namespace vantor::runtime::session_runtime
