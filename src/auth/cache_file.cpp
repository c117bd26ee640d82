#include "auth/cache_file.h"

#include <fmt/format.h>

#include "base/async.h"
#include "http_utils/debug_trace.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(auth::AuthCacheRecord, "AuthCacheRecord",
    optional("session", &R::session), optional("points", &R::points), defaulted("models", &R::models),
    defaulted("callRecords", &R::call_records), defaulted("updatedAt", &R::updated_at),
    defaulted("updatedAtMs", &R::updated_at_ms));

}  // namespace vantor

namespace vantor::auth {

VANTOR_DEFINE_RECORD_IO(AuthCacheRecord)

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
  // Owner-only and replaced as a whole: it holds the sign-in tokens.
  return platform::replace_file_atomically(*path, auth_cache_text(record));
}

void schedule_auth_cache_persist(std::filesystem::path store_path, AuthCacheRecord record) {
  base::post_blocking([store_path = std::move(store_path), record = std::move(record)] {
    if (auto saved = persist_auth_cache(store_path, record); !saved) {
      http_utils::debug_trace::write_stderr_line(fmt::format("[Vantor auth cache persist] {}", saved.error()));
    }
  });
}

}  // namespace vantor::auth
