#pragma once

// The plugin marketplace: the community index of plugins kept in the maker's release
// repository, each entry's manifest and release package looked up in its repository,
// and the download and installation of a package under the marketplace "community".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "plugin/manifest.h"
#include "plugin/package_sources.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::plugin {

// The payload of "plugins:marketplace".
struct OrveltPluginMarketplaceRequest {
  std::optional<std::string> url;  // index address to read instead of the default

  bool operator==(const OrveltPluginMarketplaceRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltPluginMarketplaceRequest);

// The payload of "plugins:install-marketplace".
struct OrveltPluginInstallMarketplaceRequest {
  std::optional<std::string> id;  // fallback plugin name for a manifest without one
  std::string repo;
  std::optional<std::string> version;
  std::optional<std::string> package_url;  // "packageUrl"

  bool operator==(const OrveltPluginInstallMarketplaceRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltPluginInstallMarketplaceRequest);

// One element of the community index.
struct OrveltPluginMarketplaceEntry {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string repo;

  bool operator==(const OrveltPluginMarketplaceEntry&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltPluginMarketplaceEntry);

// One listed plugin; what could not be looked up stays null and `error` says why.
struct OrveltPluginMarketplaceItem {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string repo;
  std::optional<std::string> version;
  std::optional<std::string> display_name;  // "displayName"
  std::vector<std::string> capabilities;
  std::optional<std::string> package_url;         // "packageUrl"
  std::optional<std::string> package_asset_name;  // "packageAssetName"
  std::optional<std::string> manifest_url;        // "manifestUrl"
  bool installed = false;
  std::optional<std::string> installed_plugin_id;  // "installedPluginId"
  std::optional<std::string> error;

  bool operator==(const OrveltPluginMarketplaceItem&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltPluginMarketplaceItem);

// A release as the hosting service's release API answers it (other keys ignored).
struct GitHubReleaseAsset {
  std::string name;
  std::string browser_download_url;

  bool operator==(const GitHubReleaseAsset&) const = default;
};
VANTOR_DECLARE_RECORD_IO(GitHubReleaseAsset);

struct GitHubRelease {
  std::vector<GitHubReleaseAsset> assets;

  bool operator==(const GitHubRelease&) const = default;
};
VANTOR_DECLARE_RECORD_IO(GitHubRelease);

// The default index: "community-plugins.json" on branch "main" of the release
// repository, on the client's raw-content host.
std::string default_plugin_marketplace_url(const PluginHttpClient& client);

// The package of a release: the release tagged with the version (then "v" and the
// version), else the latest; its best asset by ending (".orveltplugin", ".vtrplugin",
// ".zip", ASCII case ignored, release order among equals). No asset when none offers one
// and nothing failed but "not found"; else the last failure's text.
Result<std::optional<GitHubReleaseAsset>> find_marketplace_release_asset(const PluginHttpClient& client,
                                                                         std::string_view repo,
                                                                         const std::optional<std::string>& version);

// A repository's manifest, the address it was read from and its branch.
struct MarketplaceManifest {
  RawOrveltPluginManifest manifest;
  std::string url;
  std::string branch;
};

// Reads the first manifest found on "main", then "master", at the four manifest
// locations; a blank name becomes `fallback_name`; checked for form only.
Result<MarketplaceManifest> load_marketplace_manifest(const PluginHttpClient& client, std::string_view repo,
                                                      std::string_view fallback_name);

// Downloads the package at `package_url` (only from the client's web host, at most the
// client's body bound) into `package_path` and installs it under the marketplace
// "community". The answer is the installation's, whose plugin summary shows the
// package's SHA-256.
Result<Json> install_orvelt_plugin_from_marketplace(const PluginHttpClient& client, std::string_view package_url,
                                                    const std::filesystem::path& package_path,
                                                    const state::AppHandle& app, AppState& state);

// "plugins:marketplace": {"plugins": [item…], "registryUrl", "success": true}.
Result<Json> plugin_marketplace_value(const AppState& state, const OrveltPluginMarketplaceRequest& request,
                                      const PluginHttpClient& client);

// "plugins:install-marketplace": the installation's answer.
Result<Json> install_marketplace_plugin_value(const state::AppHandle& app, AppState& state,
                                              const OrveltPluginInstallMarketplaceRequest& request,
                                              const PluginHttpClient& client);

}  // namespace vantor::plugin
