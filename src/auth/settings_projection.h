// src/auth/settings_projection.h
//
// The bridge between the sign-in runtime (and its cache file) and the settings
// object, where the rest of the program reads the cloud session and the cached cloud
// data. Pure functions on a JSON value: nothing fails, and a settings value that is
// not an object is never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/runtime_types.h"
#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::auth {

// The auth data that survives a restart in `auth-state.json`.
struct AuthCacheRecord {
  std::optional<Json> session;
  std::optional<Json> points;
  std::vector<Json> models;
  std::vector<Json> call_records;
  std::string updated_at;        // decimal epoch milliseconds
  std::int64_t updated_at_ms = 0;

  bool operator==(const AuthCacheRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(AuthCacheRecord);

// The JSON list stored as text under `key`; empty for anything else.
std::vector<Json> settings_json_array(const Json& settings, std::string_view key);

// Session, points (only an object), models and call records of the settings, stamped
// with the current time.
AuthCacheRecord cache_record_from_settings(const Json& settings);

// The session's compact text under `vantor_auth_session_json`; "" without one.
void write_session_to_settings(Json& settings, const std::optional<Json>& session);

// Writes what the record holds: a present session, present points, non-empty model
// and call-record lists. Absent or empty parts leave their keys alone.
void write_cache_data_to_settings(Json& settings, const AuthCacheRecord& record);

// A copy of the settings carrying the runtime's live session (with its refresh token)
// and cached cloud data. The caller holds the runtime locked.
Json project_settings_for_runtime(const Json& settings, const AuthRuntimeState& runtime);

// Before a store save: blanks the stored session, every copy of the session's access
// token or AI key in the official source, `api_key` and `video_api_key`, and removes
// the tokens and keys of the per-realm sessions in `vantor_auth_sessions_json`.
void clear_persisted_auth_fields(Json& settings, const std::optional<Json>& session);

}  // namespace vantor::auth
