#include "plugin/marketplace.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "plugin/plugin_lifecycle.h"
#include "plugin/plugin_store.h"
#include "record_io/codec.h"
#include "voice_service/voice_http.h"

namespace vantor {

VANTOR_RECORD(plugin::OrveltPluginMarketplaceRequest, "OrveltPluginMarketplaceRequest",
    defaulted("url", &R::url));

// An array holds at least "id" and "repo".
VANTOR_RECORD(plugin::OrveltPluginInstallMarketplaceRequest, "OrveltPluginInstallMarketplaceRequest",
    optional("id", &R::id), required("repo", &R::repo), defaulted("version", &R::version),
    defaulted("packageUrl", &R::package_url));

VANTOR_RECORD(plugin::OrveltPluginMarketplaceEntry, "OrveltPluginMarketplaceEntry",
    required("id", &R::id), required("name", &R::name), required("author", &R::author),
    required("description", &R::description), required("repo", &R::repo));

VANTOR_RECORD(plugin::OrveltPluginMarketplaceItem, "OrveltPluginMarketplaceItem",
    required("id", &R::id), required("name", &R::name), required("author", &R::author),
    required("description", &R::description), required("repo", &R::repo), optional("version", &R::version),
    optional("displayName", &R::display_name), defaulted("capabilities", &R::capabilities),
    optional("packageUrl", &R::package_url), optional("packageAssetName", &R::package_asset_name),
    optional("manifestUrl", &R::manifest_url), defaulted("installed", &R::installed),
    optional("installedPluginId", &R::installed_plugin_id), optional("error", &R::error));

VANTOR_RECORD(plugin::GitHubReleaseAsset, "GitHubReleaseAsset",
    required("name", &R::name), required("browser_download_url", &R::browser_download_url));

VANTOR_RECORD(plugin::GitHubRelease, "GitHubRelease", defaulted("assets", &R::assets));

}  // namespace vantor

namespace vantor::plugin {

VANTOR_DEFINE_RECORD_IO(OrveltPluginMarketplaceRequest)
VANTOR_DEFINE_RECORD_IO(OrveltPluginInstallMarketplaceRequest)
VANTOR_DEFINE_RECORD_IO(OrveltPluginMarketplaceEntry)
VANTOR_DEFINE_RECORD_IO(OrveltPluginMarketplaceItem)
VANTOR_DEFINE_RECORD_IO(GitHubReleaseAsset)
VANTOR_DEFINE_RECORD_IO(GitHubRelease)

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommunityMarketplace = "community";
constexpr std::array<std::string_view, 2> kManifestBranches = {"main", "master"};
// Package endings by preference.
constexpr std::array<std::string_view, 3> kPackageEndings = {".orveltplugin", ".vtrplugin", ".zip"};

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_text(*text));
}

std::string community_plugin_id(std::string_view name) { return fmt::format("{}@{}", name, kCommunityMarketplace); }

std::string source_archive_url(const PluginHttpClient& client, std::string_view repo, std::string_view branch) {
  return fmt::format("{}{}/archive/refs/heads/{}.zip", client.web_prefix, repo, branch);
}

std::optional<std::size_t> package_rank(std::string_view asset_name) {
  std::string lower = ascii_lower(asset_name);
  for (std::size_t rank = 0; rank < kPackageEndings.size(); ++rank) {
    if (std::string_view(lower).ends_with(kPackageEndings[rank])) return rank;
  }
  return std::nullopt;
}

std::optional<GitHubReleaseAsset> best_release_asset(const GitHubRelease& release) {
  std::optional<GitHubReleaseAsset> best;
  std::size_t best_rank = kPackageEndings.size();
  for (const GitHubReleaseAsset& asset : release.assets) {
    auto rank = package_rank(asset.name);
    // Strictly better only: among equal ranks the release's order decides.
    if (rank && *rank < best_rank) {
      best = asset;
      best_rank = *rank;
    }
  }
  return best;
}

// Whether an address lies under a prefix that is itself an https address.
bool is_https_under(std::string_view address, std::string_view prefix) {
  return prefix.starts_with("https://") && address.starts_with(prefix);
}

// GETs the package into `destination`, holding no more than the client's body bound.
Result<void> download_plugin_package(const PluginHttpClient& client, std::string_view address,
                                     const fs::path& destination) {
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) return fail(last_os_error());
  std::uint64_t received = 0;
  bool too_large = false;
  // GitHub sends release downloads on to its storage hosts; a redirect that would drop
  // to plain http is refused rather than followed.
  constexpr bool kHttpsOnly = true;
  bool write_failed = false;
  http_utils::curl::ExchangeResult result = plugin_http_get(client, address, [&](std::string_view chunk) {
    if (chunk.size() > client.max_body_bytes - received) {
      too_large = true;
      return false;
    }
    received += chunk.size();
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      write_failed = true;
      return false;
    }
    return true;
  }, kHttpsOnly);
  if (too_large) {
    return fail("failed to read plugin package: " + plugin_body_too_large_text(client.max_body_bytes));
  }
  if (write_failed) return fail(last_os_error());
  if (result.status != 0 && (result.status < 200 || result.status > 299)) {
    return fail(fmt::format("failed to download plugin package: HTTP {}", voice_service::http_status_text(result.status)));
  }
  if (!result.ok()) return fail(fmt::format("failed to download plugin package: {}", result.error));
  out.close();
  if (!out) return fail(last_os_error());
  return {};
}

OrveltPluginMarketplaceItem marketplace_item(const PluginHttpClient& client, const OrveltPluginIndex& index,
                                             const OrveltPluginMarketplaceEntry& entry) {
  OrveltPluginMarketplaceItem item;
  item.id = entry.id;
  item.name = entry.name;
  item.author = entry.author;
  item.description = entry.description;
  item.repo = entry.repo;
  auto repo = normalize_github_repo(entry.repo);
  if (!repo) {
    item.error = repo.error().message();
    return item;
  }
  auto found = load_marketplace_manifest(client, *repo, entry.id);
  if (!found) {
    item.installed = index.plugins.contains(community_plugin_id(entry.id));
    item.error = found.error().message();
    return item;
  }
  const RawOrveltPluginManifest& manifest = found->manifest;
  const std::string plugin_id = community_plugin_id(manifest.name);
  item.installed = index.plugins.contains(plugin_id);
  item.installed_plugin_id = plugin_id;
  item.version = manifest.version;
  std::optional<std::string> display_name;
  if (manifest.interface) display_name = non_blank_trimmed(manifest.interface->display_name);
  item.display_name = display_name.value_or(manifest.name);
  item.capabilities = manifest.permissions.capabilities;
  item.manifest_url = found->url;

  auto asset = find_marketplace_release_asset(client, *repo, manifest.version);
  if (!asset) {
    item.error = asset.error().message();
  } else if (*asset) {
    item.package_url = (*asset)->browser_download_url;
    item.package_asset_name = (*asset)->name;
  } else {
    item.package_url = source_archive_url(client, *repo, found->branch);
    item.package_asset_name = found->branch + " source archive";
  }
  return item;
}

}  // namespace

std::string default_plugin_marketplace_url(const PluginHttpClient& client) {
  return fmt::format("{}{}/main/community-plugins.json", client.raw_prefix, kPluginReleaseRepository);
}

Result<std::optional<GitHubReleaseAsset>> find_marketplace_release_asset(const PluginHttpClient& client,
                                                                         std::string_view repo,
                                                                         const std::optional<std::string>& version) {
  auto normalized = normalize_github_repo(repo);
  if (!normalized) return fail(normalized.error());
  const std::string releases = fmt::format("{}repos/{}/releases/", client.api_prefix, *normalized);
  std::vector<std::string> addresses;
  if (auto tag = non_blank_trimmed(version)) {
    addresses.push_back(releases + "tags/" + *tag);
    if (!tag->starts_with('v')) addresses.push_back(releases + "tags/v" + *tag);
  }
  addresses.push_back(releases + "latest");

  std::optional<Error> last_failure;
  for (const std::string& address : addresses) {
    auto text = http_get_text(client, address);
    if (!text) {
      last_failure = text.error();
      continue;
    }
    auto release = record_io::from_text<GitHubRelease>(*text);
    if (!release) {
      last_failure = fmt::format("failed to parse `{}`: {}", address, release.error());
      continue;
    }
    if (auto asset = best_release_asset(*release)) return std::optional<GitHubReleaseAsset>(std::move(*asset));
  }
  // A repository without releases answers 404: no asset, and no failure.
  if (!last_failure || last_failure->http_status() == 404) {
    return std::optional<GitHubReleaseAsset>();
  }
  return fail(*last_failure);
}

Result<MarketplaceManifest> load_marketplace_manifest(const PluginHttpClient& client, std::string_view repo,
                                                      std::string_view fallback_name) {
  auto normalized = normalize_github_repo(repo);
  if (!normalized) return fail(normalized.error());
  std::string last_error;
  for (std::string_view branch : kManifestBranches) {
    for (std::string_view location : kOrveltPluginManifestLocations) {
      const std::string address = fmt::format("{}{}/{}/{}", client.raw_prefix, *normalized, branch, location);
      auto text = http_get_text(client, address);
      if (!text) {
        last_error = text.error().message();
        continue;
      }
      auto manifest = parse_orvelt_plugin_manifest(*text);
      if (!manifest) {
        return fail(fmt::format("failed to parse plugin manifest from `{}`: {}", address, manifest.error()));
      }
      if (is_blank(manifest->name)) manifest->name = std::string(fallback_name);
      if (auto valid = validate_orvelt_plugin_manifest(".", *manifest); !valid) return fail(valid.error());
      return MarketplaceManifest{std::move(*manifest), address, std::string(branch)};
    }
  }
  if (last_error.empty()) return fail("plugin repo does not contain a supported manifest");
  return fail(last_error);
}

Result<Json> install_orvelt_plugin_from_marketplace(const PluginHttpClient& client, std::string_view package_url,
                                                    const fs::path& package_path, const state::AppHandle& app,
                                                    AppState& state) {
  if (!is_https_under(package_url, client.web_prefix)) {
    return fail("plugin package downloads must come from GitHub release assets");
  }
  if (auto downloaded = download_plugin_package(client, package_url, package_path); !downloaded) {
    return fail(downloaded.error());
  }
  return install_orvelt_plugin_from_path_for_marketplace(app, state, package_path, kCommunityMarketplace);
}

Result<Json> plugin_marketplace_value(const AppState& state, const OrveltPluginMarketplaceRequest& request,
                                      const PluginHttpClient& client) {
  const std::string address = non_blank_trimmed(request.url).value_or(default_plugin_marketplace_url(client));
  const bool allowed = is_https_under(address, client.raw_prefix) || is_https_under(address, client.web_prefix) ||
                       is_https_under(address, client.api_prefix);
  if (!allowed) return fail("plugin marketplace registry must be a GitHub HTTPS URL");

  auto text = http_get_text(client, address);
  if (!text) return fail(text.error());
  auto entries = record_io::from_text<std::vector<OrveltPluginMarketplaceEntry>>(*text);
  if (!entries) return fail(fmt::format("failed to parse `{}`: {}", address, entries.error()));
  auto index = load_orvelt_plugin_index(state);
  if (!index) return fail(index.error());

  Json plugins = Json::array();
  for (const OrveltPluginMarketplaceEntry& entry : *entries) {
    plugins.push_back(record_io::to_value(marketplace_item(client, *index, entry)));
  }
  return Json{{"plugins", std::move(plugins)}, {"registryUrl", address}, {"success", true}};
}

Result<Json> install_marketplace_plugin_value(const state::AppHandle& app, AppState& state,
                                              const OrveltPluginInstallMarketplaceRequest& request,
                                              const PluginHttpClient& client) {
  auto repo = normalize_github_repo(request.repo);
  if (!repo) return fail(repo.error());
  std::optional<std::string> version = non_blank_trimmed(request.version);

  std::string package_url;
  if (auto direct = non_blank_trimmed(request.package_url)) {
    package_url = *direct;
  } else {
    auto found = load_marketplace_manifest(client, *repo, request.id.value_or("plugin"));
    if (!found) return fail(found.error());
    if (!version) version = found->manifest.version;
    auto asset = find_marketplace_release_asset(client, *repo, version);
    if (!asset) return fail(asset.error());
    package_url = *asset ? (*asset)->browser_download_url : source_archive_url(client, *repo, found->branch);
  }

  auto root = orvelt_plugins_root(state);
  if (!root) return fail(root.error());
  // A download folder of this install alone, so it may be removed whole afterwards.
  auto claimed = create_unique_plugin_folder(*root / ".tmp", "marketplace-");
  if (!claimed) return fail(claimed.error());
  const fs::path folder = *claimed;

  auto installed = install_orvelt_plugin_from_marketplace(client, package_url, folder / "plugin-package.zip", app, state);
  (void)remove_path_if_exists(folder);
  return installed;
}

}  // namespace vantor::plugin
