#pragma once

// The one-file move of a creator's world to another computer: a plain .tar.zst that any
// machine reads without restic (tar and zstd are enough for everything but the keys).
// It holds the staged world as staging lays it out ("manifest.json" first, then
// "home/..." and "workspace/..."), and, only when the user includes them with a
// passphrase, the secrets as one sealed member "secrets.sealed": a tar of those files,
// encrypted with AES-256-GCM under a key derived from the passphrase by scrypt (random
// salt and nonce per export).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::backup {

inline constexpr const char* kSealedSecretsMember = "secrets.sealed";

struct ArchiveSecrets {
  // Folder the secret files lie in, by the same relative paths as in the staged world.
  std::filesystem::path root;
  std::vector<std::string> files;
  std::string passphrase;
};

// Writes the staged world at `staged` into `target` (replaced whole, through a temporary
// sibling: a failed or killed export leaves no half file under the name). Answers the
// file's size. A full disk is refused in the user's words.
Result<std::uint64_t> write_world_archive(const std::filesystem::path& staged, const std::optional<ArchiveSecrets>& secrets,
                                          const std::filesystem::path& target);

struct ReadArchive {
  Json manifest;
  bool had_secrets = false;
};

// Reads an archive written by `write_world_archive` into `destination`, a folder that
// must not exist yet. Only plain files and folders below the destination are made;
// anything else, a name leading out of it, or more than the limits allow is refused, as
// is a file without a manifest. The sealed secrets are opened with `passphrase`: a
// missing or wrong one is refused in words before anything is written.
Result<ReadArchive> read_world_archive(const std::filesystem::path& archive, const std::optional<std::string>& passphrase,
                                       const std::filesystem::path& destination);

// Seals and opens bytes as the archive's secrets member does.
Result<std::string> seal_bytes(const std::string& plain, const std::string& passphrase);
Result<std::string> open_sealed_bytes(const std::string& sealed, const std::string& passphrase);

}  // namespace vantor::backup
