#pragma once

// Where plugin packages come from: package folders (copied without symbolic links), ZIP
// archives (unpacked with checked entry names and bounded sizes), and the code-hosting
// service, reached through a small HTTPS client for marketplace requests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http_utils/curl_exchange.h"

namespace vantor::plugin {

// What an archive may unpack to. An archive beyond them is refused before anything
// larger than the bound is written.
struct PluginArchiveLimits {
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_unpacked_bytes = 200ull * 1024 * 1024;
};

// Copies a package folder into `destination` (created), hidden files included, with
// permission bits. A symbolic link anywhere stops the copy with "plugin packages must
// not contain symlinks: <path>"; files copied before stay.
Result<void> copy_plugin_dir_secure(const std::filesystem::path& source, const std::filesystem::path& destination);

// Unpacks a ZIP archive into "<staging>/extracted" as plain files (stored permissions
// and link flags are not applied) and answers the plugin root inside it. Refused:
// "archive contains an unsafe path: <name>" (absolute, or climbing above the top),
// "plugin packages must not contain symlinks: <name>" (an entry stored as a link), and
// archives past the limits ("plugin archive has more than 10000 entries", "plugin
// archive unpacks to more than 200 MiB").
Result<std::filesystem::path> extract_plugin_archive(const std::filesystem::path& archive,
                                                     const std::filesystem::path& staging,
                                                     const PluginArchiveLimits& limits = {});

// The folder itself when it holds a manifest, else its one sub-folder that does.
// "plugin source does not contain .vantor-plugin/plugin.json" or "plugin archive
// contains multiple plugin roots".
Result<std::filesystem::path> resolve_plugin_source_root(const std::filesystem::path& folder);

// "owner/name" from a repository reference ("owner/name", the web address form, with
// trailing "/" or ".git"). "plugin repo must use `owner/name`" or "invalid GitHub repo
// segment `<part>`".
Result<std::string> normalize_github_repo(std::string_view reference);

// The hosting service's three endpoints, each an https address ending in "/".
inline constexpr std::string_view kGithubRawPrefix = "https://raw.githubusercontent.com/";
inline constexpr std::string_view kGithubWebPrefix = "https://github.com/";
inline constexpr std::string_view kGithubApiPrefix = "https://api.github.com/";

// The marketplace client: its user agent, redirect and time limits, the address
// prefixes it may fetch, and the largest body it reads.
struct PluginHttpClient {
  std::string user_agent;
  long max_redirects = 8;
  std::uint64_t timeout_secs = 20;
  std::string raw_prefix{kGithubRawPrefix};
  std::string web_prefix{kGithubWebPrefix};
  std::string api_prefix{kGithubApiPrefix};
  std::uint64_t max_body_bytes = 100ull * 1024 * 1024;
  // Certificate authorities trusted in place of the system's; empty: the system's.
  std::string ca_file;
};

// The maker's release repository ("owner/name"), named in the client's user agent and
// holding the plugin marketplace index.
inline constexpr std::string_view kPluginReleaseRepository = "orvelt-app/orvelt";

// "response is larger than <n> MiB" (or "<n> bytes" for a bound that is no whole MiB).
std::string plugin_body_too_large_text(std::uint64_t max_bytes);

// The client with the settings above and the user agent
// "Orvelt/PluginMarketplace (+https://github.com/<release repository>)". For tests,
// VANTOR_PLUGIN_MARKET_BASE (an https address) puts the three prefixes at "raw/",
// "web/" and "api/" under it ("VANTOR_PLUGIN_MARKET_BASE must be an https address"
// otherwise), and VANTOR_PLUGIN_MARKET_CA_FILE names the authorities trusted in place
// of the system's.
Result<PluginHttpClient> plugin_http_client();

// GETs an address with the client's user agent, time and redirect limits and trusted
// authorities, handing the body to `on_chunk` as it arrives (returning false ends the
// transfer). No prefix or status check: the callers make their own. With `https_only`
// neither the address nor any redirect may use another scheme (package downloads).
http_utils::curl::ExchangeResult plugin_http_get(const PluginHttpClient& client, std::string_view address,
                                                 std::function<bool(std::string_view)> on_chunk,
                                                 bool https_only = false);

// GETs an address under one of the client's prefixes and answers the body text.
// "plugin marketplace request must use a GitHub HTTPS URL" (nothing sent),
// "failed to request `<address>`: <error>", "request `<address>` failed with HTTP
// <status> <reason>", "failed to read `<address>`: <error>" (a body past the size bound
// or not UTF-8 included).
Result<std::string> http_get_text(const PluginHttpClient& client, std::string_view address);

}  // namespace vantor::plugin
