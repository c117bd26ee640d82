/*
 * Asks the update server for the newest release and turns its answer into a JSON notice for the
 * front end. A channel call first meets the gate in run_app_update_channel; one that passes goes
 * on to check_app_update, which fetches, compares versions and may announce the result. The gate's
 * flag and time and the last announced version share one guarded state, which is not held while
 * the request runs, so a slow server does not block a second caller: it gets the in-flight answer
 * at once. A failed check becomes an answer with "success": false, while a gate that cannot be
 * read is an error.
 */
#include "commands/app_update/app_update.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "commands/system/system.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_requests.h"
#include "http_utils/url_encoding.h"
#include "platform/host.h"
#include "record_io/codec.h"
#include "voice_service/voice_http.h"

// Without deployment values the build points at names under the reserved ".invalid"
// top-level domain, which never resolve: a build made without an update server asks
// nobody and the check fails as an unreachable server.
#ifndef VANTOR_UPDATE_BASE_URL
#define VANTOR_UPDATE_BASE_URL "https://updates.vantor.invalid"
#endif
#ifndef VANTOR_DOWNLOAD_PAGE_URL
#define VANTOR_DOWNLOAD_PAGE_URL "https://vantor.invalid/download"
#endif

namespace vantor {

VANTOR_RECORD(commands::system::VantorAppUpdateAsset, "VantorAppUpdateAsset", optional("url", &R::url));

VANTOR_RECORD(commands::system::VantorAppUpdateResponse, "VantorAppUpdateResponse",
    optional("ready", &R::ready), optional("updateAvailable", &R::update_available),
    optional("version", &R::version), optional("tag", &R::tag), optional("releaseName", &R::release_name),
    optional("releaseUrl", &R::release_url), optional("publishedAt", &R::published_at),
    optional("notes", &R::notes), optional("asset", &R::asset));

}  // namespace vantor

namespace vantor::commands::system {

VANTOR_DEFINE_RECORD_IO(VantorAppUpdateAsset)
VANTOR_DEFINE_RECORD_IO(VantorAppUpdateResponse)

namespace {

// Drops a whole run of leading letters, so "vV1.2" gives "1.2". The result is a view into `text`
// and must not outlive it.
std::string_view without_leading_v(std::string_view text) {
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

// Trimming comes first, because a leading space would stop the "v" from being found: " v1.2.0"
// becomes "1.2.0".
std::string clean_version(std::string_view text) { return std::string(without_leading_v(trim_text(text))); }

std::uint64_t version_component(std::string_view component) {
  // std::from_chars accepts no plus sign, so one is removed by hand: "+7" counts as 7, "++7" as 0.
  if (component.starts_with('+')) component.remove_prefix(1);
  if (component.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(component.data(), component.data() + component.size(), value);
  // Both tests are needed: the error code catches text without digits and overflow, the end
  // pointer catches digits followed by something else, so "3rc1" counts as 0 and not as 3.
  if (error != std::errc() || end != component.data() + component.size()) return 0;
  return value;
}

Json notice_object(std::string_view current_version, const LatestAppUpdate& latest) {
  return Json{{"currentVersion", current_version}, {"latestVersion", latest.version},
              {"htmlUrl", latest.html_url},         {"name", latest.name},
              {"publishedAt", latest.published_at}, {"body", latest.body}};
}

// `ready` and `update_available` keep their false defaults, so check_app_update reports no update
// whatever version is named here. A missing version is no failure on this path; it stays empty.
LatestAppUpdate no_release_known(VantorAppUpdateResponse response) {
  LatestAppUpdate latest;
  latest.version = response.version ? clean_version(*response.version) : "";
  latest.html_url = response.release_url.value_or(app_download_page_url());
  latest.name = response.release_name.value_or("");
  latest.published_at = response.published_at.value_or("");
  latest.body = response.notes.value_or("");
  return latest;
}

Result<LatestAppUpdate> latest_release(VantorAppUpdateResponse response) {
  // A version that is given but blank does not fall back to the tag.
  std::string version = clean_version(response.version ? *response.version : response.tag.value_or(""));
  // Also reached when the text is nothing but "v", since cleaning leaves it empty.
  if (version.empty()) return fail("更新源没有返回有效版本号");
  LatestAppUpdate latest;
  latest.version = std::move(version);
  // The platform's download wins over the release page, even when it is unusable.
  std::optional<std::string> page =
      response.asset && response.asset->url ? response.asset->url : response.release_url;
  // A rejected asset address leads straight to the download page; `release_url` is not tried in
  // its place, even if it is valid.
  latest.html_url = page && is_http_url(*page) ? *page : app_download_page_url();
  latest.name = response.release_name.value_or("");
  latest.published_at = response.published_at.value_or("");
  latest.body = response.notes.value_or("");
  // An absent flag counts as false, so a server that leaves out "ready" never causes an update to
  // be reported.
  latest.ready = response.ready.value_or(false);
  latest.update_available = response.update_available.value_or(false);
  return latest;
}

// What the gate decided. `run` is the one outcome that changes the guard's state; the other two
// leave it as it was.
enum class Gate { run, in_flight, throttled };

}  // namespace

// The language makes the first initialisation of a local static thread safe, so callers racing on
// first use still share one state.
Guarded<AppUpdateCheckState>& app_update_check_state() {
  static Guarded<AppUpdateCheckState> state;
  return state;
}

std::string app_update_base_url() {
  const char* configured = std::getenv("VANTOR_UPDATE_BASE_URL");
  // The environment is read on each call and this value alone is normalized; the built-in address
  // is returned as written.
  if (configured != nullptr && !is_blank(configured)) return http_utils::normalize_base_url(configured);
  return VANTOR_UPDATE_BASE_URL;
}

std::string app_download_page_url() { return VANTOR_DOWNLOAD_PAGE_URL; }

std::array<std::uint64_t, 4> parse_semver_like(std::string_view text) {
  std::string_view version = without_leading_v(trim_text(text));
  // The suffix goes before the split, since it may hold dots itself: "v1.10.0-beta.2" becomes
  // "1.10.0" and then {1, 10, 0, 0}. Split first, the "2" would land in the fourth place.
  version = version.substr(0, version.find('-'));
  std::array<std::uint64_t, 4> parts{};
  for (std::size_t index = 0; index < parts.size(); ++index) {
    std::size_t dot = version.find('.');
    parts[index] = version_component(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

Result<LatestAppUpdate> fetch_latest_app_update(std::string_view current_version) {
  const std::string url =
      fmt::format("{}{}?platform={}&arch={}&currentVersion={}", app_update_base_url(), kAppUpdatePath,
                  http_utils::percent_encode_url_component(platform::host::kServicePlatformName),
                  http_utils::percent_encode_url_component(platform::host::service_arch_name()),
                  http_utils::percent_encode_url_component(current_version));
  http_utils::curl::ExchangeRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {"Accept: application/json", fmt::format("User-Agent: Vantor/{}", kAppVersion)};
  request.max_time_secs = kAppUpdateTimeoutSecs;
  request.follow_redirects = true;
  request.web_protocols_only = true;
  auto exchange = http_utils::curl::perform_exchange(request);
  // Covers an exchange that did not complete; an HTTP error status is handled further down.
  if (!exchange.ok()) return fail(exchange.error);

  // The body is read before the status is looked at: an error page that is not JSON
  // fails as unreadable, not with its status.
  auto response = record_io::from_text<VantorAppUpdateResponse>(exchange.body);
  if (!response) return fail(response.error());
  // A 404 still needs a readable body: "{}" gives an empty version and the download page as the
  // address.
  if (exchange.status == 404) return no_release_known(std::move(*response));
  if (exchange.status >= 200 && exchange.status <= 299) return latest_release(std::move(*response));
  return fail("更新源请求失败：HTTP " + voice_service::http_status_text(exchange.status));
}

Result<Json> check_app_update(const state::AppHandle& app, bool force) {
  return check_app_update(app, force, app_update_check_state());
}

Result<Json> check_app_update(const state::AppHandle& app, bool force, Guarded<AppUpdateCheckState>& guard) {
  const std::string current_version = clean_version(kAppVersion);
  auto latest = fetch_latest_app_update(current_version);
  if (!latest) return fail(latest.error());

  // The arrays compare number by number from the left, so 1.9.0 is older than 1.10.0, which a text
  // comparison would get wrong. The server's own flag can report an update without a higher
  // number, but neither counts unless the release is ready.
  const bool has_update =
      latest->ready && (latest->update_available ||
                        parse_semver_like(current_version) < parse_semver_like(latest->version));
  Json notice = notice_object(current_version, *latest);
  if (has_update) {
    // Comparing and recording happen in one access to the guard, so two checks cannot both
    // announce the same version. The event is sent after the guard is released. A forced check
    // records the version too, which keeps later unforced ones quiet about it.
    auto announce = guard.with(
        [&](AppUpdateCheckState& state) {
          if (!force && latest->version == state.last_notified_version) return false;
          state.last_notified_version = latest->version;
          return true;
        },
        kAppUpdateStatePoisoned);
    // A damaged guard only costs the announcement; the answer still goes out.
    if (announce && *announce) state::emit_best_effort(app, "app:update-available", notice);
  }
  // The notice is moved out here, so the announcement has to come before this line.
  return Json{{"success", true}, {"hasUpdate", has_update}, {"notice", std::move(notice)}};
}

Result<Json> run_app_update_channel(const state::AppHandle& app, bool force) {
  return run_app_update_channel(app, force, app_update_check_state(), std::chrono::steady_clock::now());
}

Result<Json> run_app_update_channel(const state::AppHandle& app, bool force, Guarded<AppUpdateCheckState>& guard,
                                    std::chrono::steady_clock::time_point now) {
  auto gate = guard.with(
      [&](AppUpdateCheckState& state) {
        // Tested before `force` is looked at: forcing skips the waiting time, never a running
        // check.
        if (state.in_flight) return Gate::in_flight;
        if (!force && state.last_check_at) {
          // A reading from before the last check counts as no time passed.
          auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *state.last_check_at).count();
          // Whole seconds are compared, fractions cut off: 21,599.9 seconds after the last check
          // is still throttled, 21,600 runs.
          if (std::max<std::int64_t>(elapsed, 0) < kAppUpdateThrottleSecs) return Gate::throttled;
        }
        // Set in the same access that tested it, so two callers cannot both pass. The time is
        // stored at the start, so a check that later fails also counts towards the interval.
        state.in_flight = true;
        state.last_check_at = now;
        return Gate::run;
      },
      kAppUpdateStatePoisoned);
  if (!gate) return fail(gate.error());
  if (*gate == Gate::in_flight) {
    return Json{{"success", false},
                {"hasUpdate", false},
                {"inFlight", true},
                {"message", "Update check already in flight"}};
  }
  if (*gate == Gate::throttled) {
    return Json{{"success", true},
                {"hasUpdate", false},
                {"throttled", true},
                {"message", "Update check skipped due to interval throttling"}};
  }

  // The lambda limits the life of `clear`: the flag is already down when the outcome is logged or
  // returned below.
  Result<Json> checked = [&] {
    // The flag is cleared however the check ends, so a fault cannot block every later check.
    struct ClearInFlight {
      Guarded<AppUpdateCheckState>& guard;
      ~ClearInFlight() {
        (void)guard.with([](AppUpdateCheckState& state) { state.in_flight = false; }, kAppUpdateStatePoisoned);
      }
    } clear{guard};
    return check_app_update(app, force, guard);
  }();
  if (checked) return checked;
  std::fprintf(stderr, "[AppUpdate] check failed: %s\n", checked.error().message().c_str());
  return Json{{"success", false}, {"hasUpdate", false}, {"message", checked.error().message()}};
}

}  // namespace vantor::commands::system
