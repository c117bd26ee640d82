#pragma once

// The local files the front end may load through the asset protocol
// ("vantor-asset://asset/<path>"): only those inside the configured path patterns or
// the user's own folders (the workspace and the folders picked as sources, wherever
// they are), and outside the folders that are never served.
// Both the patterns' fixed folders and every requested path are resolved to their real
// location first, so neither ".." nor a symbolic link leads out of the scope.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace vantor::shell {

// The folders the patterns' variables stand for. "$HOME/Library/Application Support"
// is where the store lives on the desktop the patterns were written for; here that is
// the configuration folder.
struct PathVariables {
  std::filesystem::path home;        // $HOME
  std::filesystem::path app_data;    // $APPDATA
  std::filesystem::path local_data;  // $LOCALDATA
  std::filesystem::path document;    // $DOCUMENT
  std::filesystem::path download;    // $DOWNLOAD
  std::filesystem::path picture;     // $PICTURE
  std::filesystem::path desktop;     // $DESKTOP
  std::filesystem::path app_support; // $HOME/Library/Application Support
};

// The user's folders as the platform layer finds them now.
PathVariables current_path_variables();

enum class AssetRefusal { outside_scope, not_found };

// The user's folders the page shows files from, looked up afresh for every request: the
// workspace and its sources move while the window is open.
using AssetRoots = std::function<std::vector<std::filesystem::path>()>;

class AssetScope {
 public:
  // Expands and compiles the patterns ("**" any depth of folders, none included; "*"
  // any run of characters within one name; "?" one character). A pattern with an
  // unknown variable never matches. Nothing inside a `never_served` folder is served
  // whatever the patterns say: the program's own folder holds the store and the
  // listener's secret, which the page has no business reading.
  // Files below one of the folders `roots` answers (their real locations) are served as
  // well.
  AssetScope(const std::vector<std::string>& patterns, const PathVariables& variables,
             const std::vector<std::filesystem::path>& never_served = {}, AssetRoots roots = {});
  ~AssetScope();
  AssetScope(AssetScope&&) noexcept;
  AssetScope& operator=(AssetScope&&) noexcept;

  // The real location of the regular file at `path` when it may be served. Refused as
  // outside the scope: a relative path, a ".." component, or a real location no
  // pattern matches and no root holds; not found: nothing (or no regular file) there.
  std::expected<std::filesystem::path, AssetRefusal> resolve(std::string_view path) const;

  // The same for an asset-protocol address ("vantor-asset://asset/%2Fhome%2F...").
  std::expected<std::filesystem::path, AssetRefusal> resolve_address(std::string_view address) const;

 private:
  struct Rule;
  std::vector<Rule> rules_;
  std::vector<std::string> never_served_;  // real folders, without a trailing "/"
  AssetRoots roots_;
};

}  // namespace vantor::shell
