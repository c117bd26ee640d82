#include "shell/asset_scope.h"

#include <re2/re2.h>

#include "platform/dirs.h"
#include "workspace/local_paths.h"
#include "workspace/physical_paths.h"

namespace vantor::shell {

namespace fs = std::filesystem;

struct AssetScope::Rule {
  std::string root;                      // real folder, without a trailing "/"
  std::unique_ptr<const re2::RE2> rest;  // what may follow "<root>/"
};

namespace {

bool has_wildcard(std::string_view component) {
  return component.find_first_of("*?[") != std::string_view::npos;
}

// The part of a pattern from its first wildcard component on, as a regular expression
// over the path below the root.
std::string rest_expression(const std::vector<std::string>& components) {
  std::string expression;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::string& component = components[i];
    if (component == "**") {
      expression += last ? ".*" : "(?:[^/]+/)*";
      continue;
    }
    for (char c : component) {
      if (c == '*') {
        expression += "[^/]*";
      } else if (c == '?') {
        expression += "[^/]";
      } else {
        expression += re2::RE2::QuoteMeta(std::string_view(&c, 1));
      }
    }
    if (!last) expression += '/';
  }
  return expression;
}

std::optional<std::string> expand_variables(std::string_view pattern, const PathVariables& variables) {
  const std::pair<std::string_view, const fs::path*> table[] = {
      {"$HOME/Library/Application Support", &variables.app_support},
      {"$HOME", &variables.home},
      {"$APPDATA", &variables.app_data},
      {"$LOCALDATA", &variables.local_data},
      {"$DOCUMENT", &variables.document},
      {"$DOWNLOAD", &variables.download},
      {"$PICTURE", &variables.picture},
      {"$DESKTOP", &variables.desktop},
  };
  for (const auto& [name, folder] : table) {
    if (pattern.starts_with(name) && (pattern.size() == name.size() || pattern[name.size()] == '/')) {
      if (folder->empty()) return std::nullopt;
      return folder->generic_string() + std::string(pattern.substr(name.size()));
    }
  }
  if (pattern.starts_with('$')) return std::nullopt;
  return std::string(pattern);
}

}  // namespace

PathVariables current_path_variables() {
  PathVariables variables;
  variables.home = platform::dirs::home_dir();
  variables.app_data = platform::dirs::data_dir();
  variables.local_data = platform::dirs::data_dir();
  variables.document = platform::dirs::documents_dir();
  variables.download = platform::dirs::downloads_dir();
  variables.picture = platform::dirs::pictures_dir();
  variables.desktop = platform::dirs::desktop_dir();
  variables.app_support = platform::dirs::config_dir();
  return variables;
}

AssetScope::AssetScope(const std::vector<std::string>& patterns, const PathVariables& variables,
                       const std::vector<fs::path>& never_served, AssetRoots roots)
    : roots_(std::move(roots)) {
  for (const fs::path& folder : never_served) {
    std::error_code error;
    std::string real = fs::weakly_canonical(folder, error).generic_string();
    if (error || real.empty()) continue;
    while (real.size() > 1 && real.back() == '/') real.pop_back();
    never_served_.push_back(std::move(real));
  }
  for (const std::string& pattern : patterns) {
    auto expanded = expand_variables(pattern, variables);
    if (!expanded || !fs::path(*expanded).is_absolute()) continue;
    std::vector<std::string> components;
    fs::path root("/");
    bool in_rest = false;
    for (const fs::path& part : fs::path(*expanded).relative_path()) {
      const std::string name = part.generic_string();
      if (name.empty()) continue;
      in_rest = in_rest || has_wildcard(name);
      if (in_rest) {
        components.push_back(name);
      } else {
        root /= name;
      }
    }
    if (components.empty()) continue;  // a pattern without a wildcard names no files below it
    std::error_code error;
    // The root's real location, so that a linked folder matches what its files resolve to.
    fs::path real_root = fs::weakly_canonical(root, error);
    if (error) continue;
    std::string root_text = real_root.generic_string();
    while (root_text.size() > 1 && root_text.back() == '/') root_text.pop_back();
    auto rest = std::make_unique<const re2::RE2>(rest_expression(components));
    if (!rest->ok()) continue;
    rules_.push_back(Rule{root_text == "/" ? "" : root_text, std::move(rest)});
  }
}

AssetScope::~AssetScope() = default;
AssetScope::AssetScope(AssetScope&&) noexcept = default;
AssetScope& AssetScope::operator=(AssetScope&&) noexcept = default;

std::expected<fs::path, AssetRefusal> AssetScope::resolve(std::string_view path) const {
  const fs::path requested(path);
  if (!requested.is_absolute() || !workspace::reject_parent_directory_traversal(path)) {
    return std::unexpected(AssetRefusal::outside_scope);
  }
  std::error_code error;
  // Links are followed as far as the path exists; a missing file is judged by where it
  // would lie, so a refusal tells nothing about what exists outside the scope.
  const fs::path real = fs::weakly_canonical(requested, error);
  if (error) return std::unexpected(AssetRefusal::outside_scope);
  const std::string text = real.generic_string();
  bool inside = false;
  for (const Rule& rule : rules_) {
    if (text.size() > rule.root.size() + 1 && text.starts_with(rule.root) && text[rule.root.size()] == '/' &&
        re2::RE2::FullMatch(std::string_view(text).substr(rule.root.size() + 1), *rule.rest)) {
      inside = true;
      break;
    }
  }
  if (!inside && roots_) {
    // A root is taken at its real location too, and only a file below it counts: a
    // linked workspace serves what it holds, never the folder the link sits in.
    for (const fs::path& root : roots_()) {
      if (!root.is_absolute()) continue;
      auto real_root = workspace::resolve_path_physically(root);
      if (real_root && real != *real_root && workspace::path_is_within(real, *real_root)) {
        inside = true;
        break;
      }
    }
  }
  for (const std::string& folder : never_served_) {
    if (text == folder || (text.starts_with(folder) && (folder == "/" || text[folder.size()] == '/'))) inside = false;
  }
  if (!inside) return std::unexpected(AssetRefusal::outside_scope);
  if (!fs::is_regular_file(real, error)) return std::unexpected(AssetRefusal::not_found);
  return real;
}

std::expected<fs::path, AssetRefusal> AssetScope::resolve_address(std::string_view address) const {
  auto path = workspace::resolve_local_path(address);
  if (!path) return std::unexpected(AssetRefusal::not_found);
  return resolve(*path);
}

}  // namespace vantor::shell
