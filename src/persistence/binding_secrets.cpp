#include "persistence/binding_secrets.h"

#include "official_support/api_key_texts.h"


namespace vantor::persistence {

namespace {

std::filesystem::path store_folder(const std::filesystem::path& store_path) {
  return store_path.has_parent_path() ? store_path.parent_path() : std::filesystem::path(".");
}

}  // namespace

CredentialFileBindingSecrets::CredentialFileBindingSecrets(const std::filesystem::path& store_path)
    : file_(platform::credentials::credential_file_in(store_folder(store_path))) {}

Result<std::optional<std::string>> CredentialFileBindingSecrets::read_secret(std::string_view key) {
  return file_.read(key);
}

Result<void> CredentialFileBindingSecrets::write_secret(std::string_view key, std::string_view secret) {
  return file_.write(key, secret);
}

Result<void> CredentialFileBindingSecrets::remove_secret(std::string_view key) { return file_.remove(key); }

Result<void> settle_store_binding_secrets(const std::filesystem::path& store_path, store::AppStore& store) {
  // The cloud API key texts kept out of the store file go back into their records.
  auto restored = official_support::restore_official_api_key_texts_from_credentials(
      platform::credentials::credential_file_in(store_folder(store_path)), store.settings);
  if (store.wechat_official_bindings.empty()) return restored;
  CredentialFileBindingSecrets secrets(store_path);
  auto settled = store::settle_binding_secrets(store.wechat_official_bindings, secrets);
  return restored ? settled : restored;
}

}  // namespace vantor::persistence
