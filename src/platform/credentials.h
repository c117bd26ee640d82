#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// The credential store for secrets the application must keep between runs (bound
// account secrets): one secret text per key. The desktop keychains of other systems
// have no common service here, so the secrets live in one owner-only file in the
// application's own folder (mode 0600, folder 0700, replaced as a whole so a crash
// never leaves it half written), never in the store document or a log.
namespace vantor::platform::credentials {

class CredentialFile {
 public:
  explicit CredentialFile(std::filesystem::path path) : path_(std::move(path)) {}

  // The secret under `key`, or nothing when there is none. A missing file is empty.
  Result<std::optional<std::string>> read(std::string_view key) const;
  Result<void> write(std::string_view key, std::string_view secret) const;
  // Removing a key without an entry succeeds.
  Result<void> remove(std::string_view key) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "credentials.json" in `folder`.
CredentialFile credential_file_in(const std::filesystem::path& folder);

}  // namespace vantor::platform::credentials
