// src/official_account/auth_startup.h
//
// When the sign-in runtime is filled: from the auth cache file at start-up, from the
// settings after the cloud account commands changed them, and the moving of a session
// found in an older store into the cache file. None of these holds the store lock and
// the runtime lock at the same time (the store lock is always taken and released
// first).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "auth/runtime_types.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::official_account {

// Loads `auth-state.json` (a session-less cache takes the session and cached data
// from the settings), writes the session back into the store's settings and fills the
// runtime; emits the snapshot. An unreadable file counts as empty; an unparsable one
// returns the reader's error and leaves the runtime untouched.
Result<auth::AuthStateSnapshot> initialize_auth_runtime(const state::AppHandle& app, AppState& state);

// A session found in the freshly loaded store's settings goes to the cache file and
// is cleared from the settings; nothing happens without one. On a write failure the
// settings stay as they were.
Result<void> migrate_legacy_auth_store(const std::filesystem::path& store_path, store::AppStore& store);

// Rebuilds the runtime from the settings (session, refresh token, cached data; errors
// cleared), emits the snapshot when it changed and a handle is given, and saves the
// cache file in the background, or leaves that write to the caller, who must know it
// reached the disk before answering (the sign-in).
enum class AuthCacheWrite { background, by_caller };
Result<auth::AuthStateSnapshot> sync_auth_runtime_from_settings(const state::AppHandle* app, AppState& state,
                                                                const Json& settings,
                                                                AuthCacheWrite write = AuthCacheWrite::background);

// Whether the background housekeeping should refresh the cached cloud data now.
bool should_run_background_refresh(AppState& state);

// The cloud account's bootstrap of its stored session (`reason` is "app-setup"): a
// JSON value or an error text, "官方账号未登录" when nobody is signed in.
using OfficialAuthBootstrap =
    std::function<Result<Json>(const state::AppHandle& app, AppState& state, std::string_view reason)>;

// Runs the bootstrap once with the reason "app-setup"; a failure other than "not
// signed in" is logged (category "auth", event "startup.official_auth_bootstrap_failed").
void run_official_auth_bootstrap_once(const state::AppHandle& app, AppState& state,
                                      const OfficialAuthBootstrap& bootstrap);

}  // namespace vantor::official_account
