// src/auth/cache_file.h
//
// `auth-state.json` beside the store file: the cloud session with its tokens and the
// cached cloud data, so a sign-in survives a restart without the store file ever
// holding a token. Readable and writable by its owner only; written whole through a
// temporary sibling and a rename.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "auth/settings_projection.h"
#include "base/result.h"

namespace vantor::auth {

inline constexpr std::string_view kAuthCacheFileName = "auth-state.json";

// The cache file's path beside the store file; its folder is created (owner-only)
// when missing. "Vantor store root is unavailable" for a path without a folder.
Result<std::filesystem::path> auth_cache_path_from_store_path(const std::filesystem::path& store_path);

// The file text: keys session, points, models, callRecords, updatedAt, updatedAtMs in
// this order, two-space indentation, no final line break.
std::string auth_cache_text(const AuthCacheRecord& record);
// Reads the file text; every key may be missing, unknown keys are skipped, a key
// given twice or a value of the wrong type fails with the reader's error text.
Result<AuthCacheRecord> parse_auth_cache_text(std::string_view text);

// Writes the record as the whole file (mode 0600).
Result<void> persist_auth_cache(const std::filesystem::path& store_path, const AuthCacheRecord& record);

// `persist_auth_cache` as a job on the blocking pool; returns at once. A failure is
// printed as "[Vantor auth cache persist] <error>" on standard error. Jobs are not
// ordered: of two running at once, the later write decides.
void schedule_auth_cache_persist(std::filesystem::path store_path, AuthCacheRecord record);

}  // namespace vantor::auth
