#include "plugin/manifest.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "plugin/home_checks.h"
#include "plugin/plugin_store.h"
#include "record_io/codec.h"

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(plugin::RawOrveltPluginHomeWidget, "RawOrveltPluginHomeWidget",
    defaulted("id", &R::id), defaulted("title", &R::title), optional("subtitle", &R::subtitle),
    defaulted("kind", &R::kind), optional("source", &R::source), optional("label", &R::label),
    optional("prompt", &R::prompt), optional("icon", &R::icon), optional("tone", &R::tone),
    optional("order", &R::order), optional("limit", &R::limit));

VANTOR_RECORD_ALL_DEFAULTED(plugin::RawOrveltPluginHomeAction, "RawOrveltPluginHomeAction",
    defaulted("id", &R::id), defaulted("label", &R::label), optional("prompt", &R::prompt),
    optional("target", &R::target), optional("mode", &R::mode), optional("icon", &R::icon),
    optional("tone", &R::tone), optional("order", &R::order));

VANTOR_RECORD_ALL_DEFAULTED(plugin::RawOrveltPluginHome, "RawOrveltPluginHome",
    defaulted("widgets", &R::widgets), defaulted("quickActions", &R::quick_actions),
    defaulted("sidebarSections", &R::sidebar_sections));

VANTOR_RECORD_ALL_DEFAULTED(plugin::RawOrveltPluginPermissions, "RawOrveltPluginPermissions",
    defaulted("approvalRequired", &R::approval_required), defaulted("capabilities", &R::capabilities),
    defaulted("network", &R::network));

VANTOR_RECORD_ALL_DEFAULTED(plugin::RawOrveltPluginInterface, "RawOrveltPluginInterface",
    optional("displayName", &R::display_name), optional("shortDescription", &R::short_description),
    optional("longDescription", &R::long_description), optional("developerName", &R::developer_name),
    optional("category", &R::category), defaulted("capabilities", &R::capabilities),
    optional("defaultPrompt", &R::default_prompt), optional("logo", &R::logo));

VANTOR_RECORD_ALL_DEFAULTED(plugin::RawOrveltPluginManifest, "RawOrveltPluginManifest",
    defaulted("name", &R::name), optional("version", &R::version), optional("description", &R::description),
    optional("minAppVersion", &R::min_app_version), defaulted("platforms", &R::platforms),
    optional("skills", &R::skills), optional("mcpServers", &R::mcp_servers), optional("apps", &R::apps),
    optional("actions", &R::actions), optional("media", &R::media), defaulted("ui", &R::ui),
    defaulted("permissions", &R::permissions), optional("interface", &R::interface),
    defaulted("home", &R::home));

}  // namespace vantor

namespace vantor::plugin {

VANTOR_DEFINE_RECORD_IO(RawOrveltPluginHomeWidget)
VANTOR_DEFINE_RECORD_IO(RawOrveltPluginHomeAction)
VANTOR_DEFINE_RECORD_IO(RawOrveltPluginHome)
VANTOR_DEFINE_RECORD_IO(RawOrveltPluginPermissions)
VANTOR_DEFINE_RECORD_IO(RawOrveltPluginInterface)
VANTOR_DEFINE_RECORD_IO(RawOrveltPluginManifest)

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 27> kCapabilities = {
    "ai.skill",         "app.connector",          "assets.read",          "audio.processor",
    "cover.template",   "editor.read.current",    "editor.write.current", "export.create",
    "knowledge.import", "knowledge.read",         "manuscripts.read",     "manuscripts.write.current",
    "mcp.server",       "media.import",           "media.process",        "media.read",
    "network.request.scoped", "pluginData.read",  "pluginData.write",     "subjects.read",
    "subtitle.stylePreset", "ui.home",            "ui.manuscriptSidebar", "ui.settingsPanel",
    "ui.videoInspectorPanel", "video.effectPreset", "video.exportPreset"};

constexpr std::array<std::string_view, 9> kUiSlots = {
    "home",           "settings",           "homeWidget", "settingsPanel", "exportPanelAddon",
    "manuscriptSidebar", "videoInspectorPanel", "commandPaletteCommand", "knowledgeImporterPanel"};

// The components of a relative text split at "/", empty parts dropped (as repeated
// separators collapse).
std::vector<std::string_view> slash_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The folder's last component as a name, or nothing for a root, "." or "..".
std::optional<std::string> last_component_name(const fs::path& root) {
  fs::path name = root.filename();
  if (name.empty()) name = root.parent_path().filename();
  std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || text == "/") return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool valid_version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
         c == '-' || c == '_';
}

bool valid_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

bool relative_text_stays_inside(std::string_view text) {
  long depth = 0;
  for (std::string_view part : slash_components(text)) {
    if (part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

std::optional<fs::path> find_orvelt_plugin_manifest_path(const fs::path& root) {
  for (std::string_view location : kOrveltPluginManifestLocations) {
    fs::path candidate = root / location;
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

Result<RawOrveltPluginManifest> parse_orvelt_plugin_manifest(std::string_view text) {
  return record_io::from_text<RawOrveltPluginManifest>(text);
}

Result<RawOrveltPluginManifest> load_orvelt_plugin_manifest(const fs::path& root) {
  std::optional<fs::path> path = find_orvelt_plugin_manifest_path(root);
  if (!path) return fail("missing .vantor-plugin/plugin.json");
  std::ifstream file(*path, std::ios::binary);
  if (!file) return fail(last_os_error("failed to read plugin manifest: "));
  std::ostringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) return fail(last_os_error("failed to read plugin manifest: "));
  std::string text = std::move(buffer).str();
  if (!is_valid_utf8(text)) return fail("failed to read plugin manifest: stream did not contain valid UTF-8");
  auto manifest = parse_orvelt_plugin_manifest(text);
  if (!manifest) return fail("failed to parse plugin manifest: " + manifest.error().message());
  if (is_blank(manifest->name)) manifest->name = last_component_name(root).value_or("plugin");
  if (auto valid = validate_orvelt_plugin_manifest(root, *manifest); !valid) return fail(valid.error());
  return manifest;
}

bool is_known_plugin_capability(std::string_view name) {
  return std::find(kCapabilities.begin(), kCapabilities.end(), name) != kCapabilities.end();
}

std::string normalize_plugin_skill_name(std::string_view plugin_name, std::string_view skill_name) {
  std::string prefix = fmt::format("{}:", plugin_name);
  if (skill_name.starts_with(prefix)) return std::string(skill_name);
  return prefix + std::string(skill_name);
}

Result<std::string> resolve_plugin_runtime_path(const fs::path& root, std::string_view value) {
  auto refused = [&] {
    return fail(fmt::format("plugin runtime path must stay inside the plugin folder: {}", value));
  };
  if (value.starts_with("./")) {
    std::string_view rest = value.substr(2);
    if (rest.starts_with('/') || !relative_text_stays_inside(rest)) return refused();
    return (root / fs::path(std::string(rest))).string();
  }
  if (value.starts_with('/') || !relative_text_stays_inside(value)) return refused();
  return std::string(value);
}

Result<std::optional<fs::path>> validate_manifest_relative_path(const fs::path& root, std::string_view label,
                                                                const std::optional<std::string>& path) {
  if (!path) return std::optional<fs::path>();
  std::string_view text = trim_text(*path);
  if (text.empty()) return std::optional<fs::path>();
  if (!text.starts_with("./")) return fail(fmt::format("{} path must start with `./`", label));
  if (text == "./") return fail(fmt::format("{} path must not be `./`", label));
  std::string_view rest = text.substr(2);
  if (rest.starts_with('/')) return fail(fmt::format("{} path must stay inside the plugin root", label));
  fs::path joined = root;
  bool first = true;
  for (std::string_view part : slash_components(rest)) {
    if (part == "..") return fail(fmt::format("{} path must not contain `..`", label));
    if (part == ".") {
      // A leading "." is a second "./" in front; a "." further in is no component at all.
      if (first) return fail(fmt::format("{} path must stay inside the plugin root", label));
      continue;
    }
    first = false;
    joined /= std::string(part);
  }
  return std::optional<fs::path>(joined);
}

Result<void> validate_orvelt_plugin_manifest(const fs::path& root, const RawOrveltPluginManifest& manifest) {
  if (auto ok = validate_plugin_segment(manifest.name, "plugin name"); !ok) return ok;

  std::string version = manifest.version.value_or("local");
  if (is_blank(version)) return fail("version must not be empty");
  if (version == "." || version == "..") return fail("version must not be `.` or `..`");
  if (!std::all_of(version.begin(), version.end(), valid_version_char)) {
    return fail("version only allows ASCII letters, digits, `.`, `+`, `-`, and `_`");
  }

  for (const std::string& capability : manifest.permissions.capabilities) {
    if (!is_known_plugin_capability(capability)) return fail(fmt::format("unknown plugin capability `{}`", capability));
  }
  for (const std::string& capability : manifest.permissions.approval_required) {
    if (!is_known_plugin_capability(capability)) {
      return fail(fmt::format("unknown approval-required plugin capability `{}`", capability));
    }
  }
  for (const std::string& entry : manifest.permissions.network) {
    std::string_view host = trim_text(entry);
    if (host.empty()) return fail("network host must not be empty");
    if (host.find("://") != std::string_view::npos || !std::all_of(host.begin(), host.end(), valid_host_char)) {
      return fail(fmt::format("invalid network host `{}`", host));
    }
  }

  for (const auto& [slot, path] : manifest.ui) {
    if (std::find(kUiSlots.begin(), kUiSlots.end(), slot) == kUiSlots.end()) {
      return fail(fmt::format("unknown plugin UI slot `{}`", slot));
    }
    if (auto ok = validate_manifest_relative_path(root, "ui." + slot, path); !ok) return fail(ok.error());
  }

  const std::pair<std::string_view, const std::optional<std::string>*> paths[] = {
      {"skills", &manifest.skills}, {"mcpServers", &manifest.mcp_servers}, {"apps", &manifest.apps},
      {"actions", &manifest.actions}, {"media", &manifest.media}};
  for (const auto& [label, value] : paths) {
    if (auto ok = validate_manifest_relative_path(root, label, *value); !ok) return fail(ok.error());
  }
  if (manifest.interface) {
    if (auto ok = validate_manifest_relative_path(root, "interface.logo", manifest.interface->logo); !ok) {
      return fail(ok.error());
    }
    if (manifest.interface->default_prompt) {
      if (auto ok = validate_default_prompts(*manifest.interface->default_prompt); !ok) return ok;
    }
  }
  return validate_plugin_home(manifest);
}

}  // namespace vantor::plugin
