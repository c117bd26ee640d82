#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

// The application update check of "app:check-update": one request to the update server,
// the version comparison, the notice for the front end and the one-time announcement
// "app:update-available", behind a process-wide guard that keeps checks from overlapping
// and runs an unforced check at most once every six hours.
namespace vantor::commands::system {

inline constexpr std::string_view kAppUpdatePath = "/api/updates/app";
inline constexpr std::uint64_t kAppUpdateTimeoutSecs = 10;
inline constexpr std::int64_t kAppUpdateThrottleSecs = 21'600;
inline constexpr const char* kAppUpdateStatePoisoned = "App update state lock is poisoned";

// The download of this platform in the server's answer.
struct VantorAppUpdateAsset {
  std::optional<std::string> url;

  bool operator==(const VantorAppUpdateAsset&) const = default;
};
VANTOR_DECLARE_RECORD_IO(VantorAppUpdateAsset);

// The update server's answer. Every field is optional (null counts as absent), unknown
// keys are skipped; a key given twice or a value of the wrong kind makes it unreadable.
struct VantorAppUpdateResponse {
  std::optional<bool> ready;
  std::optional<bool> update_available;
  std::optional<std::string> version;
  std::optional<std::string> tag;
  std::optional<std::string> release_name;
  std::optional<std::string> release_url;
  std::optional<std::string> published_at;
  std::optional<std::string> notes;
  std::optional<VantorAppUpdateAsset> asset;

  bool operator==(const VantorAppUpdateResponse&) const = default;
};
VANTOR_DECLARE_RECORD_IO(VantorAppUpdateResponse);

// The server's answer as the check uses it; `version` never starts with "v".
struct LatestAppUpdate {
  std::string version;
  std::string html_url;
  std::string name;
  std::string published_at;
  std::string body;
  bool ready = false;
  bool update_available = false;
};

// The guard of the update check. Never saved: a restart forgets it.
struct AppUpdateCheckState {
  bool in_flight = false;
  // Start of the last check that passed the gate.
  std::optional<std::chrono::steady_clock::time_point> last_check_at;
  // The latest version "app:update-available" was last sent for.
  std::string last_notified_version;
};

// The process-wide guard, made on first use.
Guarded<AppUpdateCheckState>& app_update_check_state();

// The update server's base address: VANTOR_UPDATE_BASE_URL from the environment when it
// is set and not blank, else the built-in https address.
std::string app_update_base_url();
// The maker's download page (an https address whose path is "/download"); what the check
// and "app:open-release-page" fall back to.
std::string app_download_page_url();

// Four numbers from a version text: leading "v"/"V" and a "-" suffix dropped, the rest
// split at "."; a component that is not a plain unsigned 64-bit decimal counts as 0.
std::array<std::uint64_t, 4> parse_semver_like(std::string_view text);

// Asks the update server about `current_version`: a 404 is "no release known", a 2xx
// is read as the latest release, anything else fails with "更新源请求失败：HTTP <status>".
// A body that is not a readable answer fails with the reading error whatever the status.
Result<LatestAppUpdate> fetch_latest_app_update(std::string_view current_version);

// One check that passed the gate: {"success": true, "hasUpdate", "notice"}; a found update
// is announced with "app:update-available" once per version (always when forced).
Result<Json> check_app_update(const state::AppHandle& app, bool force);
Result<Json> check_app_update(const state::AppHandle& app, bool force,
                              Guarded<AppUpdateCheckState>& guard);

// The channel "app:check-update" (its request's "force"): the gate (in flight, throttled)
// around one check. Fails only when the guard's lock is poisoned.
Result<Json> run_app_update_channel(const state::AppHandle& app, bool force);
Result<Json> run_app_update_channel(const state::AppHandle& app, bool force, Guarded<AppUpdateCheckState>& guard,
                                    std::chrono::steady_clock::time_point now);

}  // namespace vantor::commands::system
