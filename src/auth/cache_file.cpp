#include "auth/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "http_utils/debug_trace.h"
#include "record_io/codec.h"
#include "runtime/async.h"

namespace vantor::record_io {

template <>
struct Schema<auth::AuthCacheRecord> {
  using R = auth::AuthCacheRecord;
  static constexpr std::string_view name = "AuthCacheRecord";
  static constexpr bool whole_default = true;
  static constexpr auto fields =
      std::make_tuple(optional("session", &R::session), optional("points", &R::points),
                      defaulted("models", &R::models), defaulted("callRecords", &R::call_records),
                      defaulted("updatedAt", &R::updated_at), defaulted("updatedAtMs", &R::updated_at_ms));
};

}  // namespace vantor::record_io

namespace vantor::auth {

VANTOR_DEFINE_RECORD_IO(AuthCacheRecord)

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

Result<void> write_all(int fd, std::string_view contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// A uniquely named owner-only sibling, flushed, then renamed over the target, so a
// crash leaves the old file or the new one whole and two writers never share a file.
Result<void> write_private_file(const std::filesystem::path& target, std::string_view contents) {
  std::filesystem::path temporary =
      target.parent_path() / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                                         temporary_counter.fetch_add(1));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  auto written = write_all(fd, contents);
  if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
  if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = fail(std::strerror(errno));
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

Result<std::filesystem::path> auth_cache_path_from_store_path(const std::filesystem::path& store_path) {
  std::filesystem::path folder = store_path.parent_path();
  if (folder.empty()) return fail("Vantor store root is unavailable");
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(error.message());
    // The folder holds sign-in tokens: owner-only.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  return folder / kAuthCacheFileName;
}

std::string auth_cache_text(const AuthCacheRecord& record) { return dump_pretty(record_io::to_ordered(record)); }

Result<AuthCacheRecord> parse_auth_cache_text(std::string_view text) {
  return record_io::from_text<AuthCacheRecord>(text);
}

Result<void> persist_auth_cache(const std::filesystem::path& store_path, const AuthCacheRecord& record) {
  auto path = auth_cache_path_from_store_path(store_path);
  if (!path) return fail(path.error());
  return write_private_file(*path, auth_cache_text(record));
}

void schedule_auth_cache_persist(std::filesystem::path store_path, AuthCacheRecord record) {
  runtime::post_blocking([store_path = std::move(store_path), record = std::move(record)] {
    if (auto saved = persist_auth_cache(store_path, record); !saved) {
      http_utils::debug_trace::write_stderr_line(fmt::format("[Vantor auth cache persist] {}", saved.error()));
    }
  });
}

}  // namespace vantor::auth
