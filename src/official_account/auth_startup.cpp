#include "official_account/auth_startup.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/cache_file.h"
#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "auth/session_tokens.h"
#include "auth/settings_data.h"
#include "auth/settings_projection.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/debug_trace.h"
#include "logging/logging.h"
#include "persistence/store_access.h"
#include "platform/damaged_file.h"

namespace vantor::official_account {

namespace {

constexpr std::int64_t kRefreshLeadMs = 300'000;
constexpr std::int64_t kCachedDataMaxAgeMs = 60'000;

std::optional<std::int64_t> next_refresh_at(const std::optional<Json>& session) {
  auto expiry = auth::session_expires_at_ms(session);
  if (!expiry) return std::nullopt;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  return *expiry < min + kRefreshLeadMs ? min : *expiry - kRefreshLeadMs;
}

// The cache file's record; a file that cannot be opened or read (missing, no
// permission) reads as the empty record. A damaged one (not UTF-8, not a cache record)
// fails as before, but would be written over by the next sign-in change: it is set aside
// first and told.
Result<auth::AuthCacheRecord> read_cache_record(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return auth::AuthCacheRecord{};
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) return auth::AuthCacheRecord{};
  file.close();
  std::string text = contents.str();
  if (!is_valid_utf8(text)) {
    platform::set_aside_and_report(path, platform::SetAside::move, "not UTF-8 text",
                                   "read as an empty sign-in cache; the next sign-in change writes the file anew");
    return auth::AuthCacheRecord{};
  }
  auto record = auth::parse_auth_cache_text(text);
  if (record) return record;
  platform::set_aside_and_report(path, platform::SetAside::move, record.error().message(),
                                 "the sign-in starts anonymous; the next sign-in change writes the file anew");
  return record;
}

std::optional<Json> parsed_any(const Json& settings, std::string_view key) {
  auto raw = payload_string(settings, key);
  if (!raw) return std::nullopt;
  auto parsed = parse_json(*raw);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

Result<auth::AuthStateSnapshot> initialize_auth_runtime(const state::AppHandle& app, AppState& state) {
  auto path = auth::auth_cache_path_from_store_path(state.store_path);
  if (!path) return fail(path.error());
  auto loaded = read_cache_record(*path);
  if (!loaded) return fail(loaded.error());
  auth::AuthCacheRecord record = std::move(*loaded);

  if (!record.session) {
    auto filled = persistence::with_store_mut(state, [&](store::AppStore& store) {
      const Json& settings = store.settings;
      if (auto session = auth::official_settings_session(settings)) record.session = std::move(session);
      record.points = parsed_any(settings, "vantor_auth_points_json");
      record.models = auth::settings_json_array(settings, "vantor_official_models_json");
      record.call_records = auth::settings_json_array(settings, "vantor_auth_call_records_json");
    });
    if (!filled) return fail(filled.error());
  }

  const auto refresh_token = auth::session_refresh_token(record.session);
  const auto session_for_settings = auth::projected_session(record.session, refresh_token);
  auto written = persistence::with_store_mut(state, [&](store::AppStore& store) {
    auth::write_cache_data_to_settings(store.settings, record);
    auth::write_session_to_settings(store.settings, session_for_settings);
  });
  if (!written) return fail(written.error());

  auto snapshot = auth::runtime_slot(state).with(
      [&](auth::AuthRuntimeState& runtime) {
        runtime.session = record.session;
        runtime.points = record.points;
        runtime.models = record.models;
        runtime.call_records = record.call_records;
        runtime.secrets.refresh_token = refresh_token;
        runtime.last_refresh_at = trim_text(record.updated_at).empty()
                                      ? std::nullopt
                                      : std::optional<std::string>(record.updated_at);
        runtime.next_refresh_at_ms = next_refresh_at(record.session);
        runtime.status = auth::status_for_session(record.session, refresh_token);
        return auth::auth_state_snapshot_from_runtime(runtime);
      },
      auth::kAuthRuntimePoisoned);
  if (!snapshot) return snapshot;

  auth::log_auth_runtime(state, "init",
                         fmt::format("status={} cacheSession={} refreshToken={} models={} records={}",
                                     auth::auth_status_trace(snapshot->status), record.session.has_value(),
                                     refresh_token.has_value(), record.models.size(), record.call_records.size()));
  auth::emit_auth_snapshot(app, *snapshot);
  return snapshot;
}

Result<void> migrate_legacy_auth_store(const std::filesystem::path& store_path, store::AppStore& store) {
  auto session = auth::official_settings_session(store.settings);
  if (!session) return {};
  auth::AuthCacheRecord record = auth::cache_record_from_settings(store.settings);
  if (auto saved = auth::persist_auth_cache(store_path, record); !saved) return saved;
  auth::clear_persisted_auth_fields(store.settings, session);
  http_utils::debug_trace::write_stderr_line(fmt::format(
      "{} | [auth] migrate legacySession=true persistedToFile=true refreshToken={} cacheModels={} cacheRecords={}",
      now_iso(), auth::session_refresh_token(session).has_value(), record.models.size(), record.call_records.size()));
  return {};
}

Result<auth::AuthStateSnapshot> sync_auth_runtime_from_settings(const state::AppHandle* app, AppState& state,
                                                                const Json& settings, AuthCacheWrite write) {
  auth::AuthCacheRecord record = auth::cache_record_from_settings(settings);
  const auto session = auth::official_settings_session(settings);
  const auto refresh_token = auth::session_refresh_token(session);
  const auto projected = auth::projected_session(session, refresh_token);

  struct Outcome {
    auth::AuthStateSnapshot snapshot;
    bool changed = false;
  };
  auto outcome = auth::runtime_slot(state).with(
      [&](auth::AuthRuntimeState& runtime) {
        auth::AuthStateSnapshot before = auth::auth_state_snapshot_from_runtime(runtime);
        // A grant the service revoked leaves settings without a session or a refresh
        // token: another write of those settings (a second renewal, any settings change)
        // still says "sign in again", not merely signed out.
        const bool still_revoked =
            runtime.status == auth::AuthStatus::ReauthRequired && !projected && !refresh_token;
        runtime.session = projected;
        runtime.points = record.points;
        runtime.models = record.models;
        runtime.call_records = record.call_records;
        runtime.secrets.refresh_token = refresh_token;
        runtime.last_refresh_at = record.updated_at;
        runtime.next_refresh_at_ms = next_refresh_at(session);
        if (!still_revoked) {
          runtime.degraded_reason.reset();
          runtime.last_error.reset();
          runtime.last_error_kind.reset();
          runtime.status = auth::status_for_session(projected, refresh_token);
        }
        auth::AuthStateSnapshot after = auth::auth_state_snapshot_from_runtime(runtime);
        bool changed = !(after == before);
        return Outcome{std::move(after), changed};
      },
      auth::kAuthRuntimePoisoned);
  if (!outcome) return fail(outcome.error());

  if (outcome->changed) {
    const auth::AuthStateSnapshot& snapshot = outcome->snapshot;
    auth::log_auth_runtime(
        state, "sync",
        fmt::format("status={} session={} refreshToken={} models={} records={}",
                    auth::auth_status_trace(snapshot.status), snapshot.session.has_value(), refresh_token.has_value(),
                    snapshot.models.size(), snapshot.call_records.size()));
    if (app) auth::emit_auth_snapshot(*app, snapshot);
  }
  if (write == AuthCacheWrite::background) auth::schedule_auth_cache_persist(state.store_path, std::move(record));
  return std::move(outcome->snapshot);
}

bool should_run_background_refresh(AppState& state) {
  auto decision = auth::runtime_slot(state).with(
      [](const auth::AuthRuntimeState& runtime) {
        if (runtime.session) {
          if (runtime.status == auth::AuthStatus::ReauthRequired) return false;
        } else if (!runtime.secrets.refresh_token || runtime.status == auth::AuthStatus::ReauthRequired) {
          return false;
        }
        if (runtime.status == auth::AuthStatus::Restoring) return true;
        const std::int64_t now = now_ms();
        if (runtime.next_refresh_at_ms && *runtime.next_refresh_at_ms <= now) return true;
        if (runtime.points && runtime.points->is_object()) {
          for (std::string_view key : {"refreshedAtMs", "refreshedAt", "sourceUpdatedAt"}) {
            auto it = runtime.points->find(key);
            if (it == runtime.points->end()) continue;
            auto refreshed = auth::parse_time_candidate_ms(*it);
            if (!refreshed) continue;
            if (*refreshed <= 0) return true;
            std::int64_t age = now - *refreshed;  // both are positive here, so no overflow
            return age >= kCachedDataMaxAgeMs;
          }
        }
        return true;
      },
      auth::kAuthRuntimePoisoned);
  return decision.value_or(false);
}

void run_official_auth_bootstrap_once(const state::AppHandle& app, AppState& state,
                                      const OfficialAuthBootstrap& bootstrap) {
  if (!bootstrap) return;
  auto outcome = bootstrap(app, state, "app-setup");
  if (outcome || outcome.error().is(ErrorKind::signed_out)) return;
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Warn, "auth",
                            "startup.official_auth_bootstrap_failed",
                            fmt::format("[Vantor official auth bootstrap] {}", outcome.error()),
                            Json{{"error", outcome.error().message()}});
}

}  // namespace vantor::official_account
