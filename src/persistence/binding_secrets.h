#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/credentials.h"
#include "store/app_store.h"

namespace vantor::persistence {

// The bound accounts' secrets kept in the credential file beside the store file, so the
// store document itself never holds them.
class CredentialFileBindingSecrets final : public store::BindingSecretStore {
 public:
  explicit CredentialFileBindingSecrets(const std::filesystem::path& store_path);

  Result<std::optional<std::string>> read_secret(std::string_view key) override;
  Result<void> write_secret(std::string_view key, std::string_view secret) override;
  Result<void> remove_secret(std::string_view key) override;

 private:
  platform::credentials::CredentialFile file_;
};

// After the store was loaded: secrets an older store file held move to the credential
// file, and the bindings and the cloud API key records take theirs from it.
Result<void> settle_store_binding_secrets(const std::filesystem::path& store_path, store::AppStore& store);

}  // namespace vantor::persistence
