#include "plugin/home_checks.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "plugin/plugin_store.h"

namespace vantor::plugin {
namespace {

constexpr std::size_t kMaxHomeEntries = 12;

constexpr std::array<std::string_view, 12> kDataSources = {
    "media.count",     "media.recent",     "media.assets",     "subjects.list",
    "subjects.recent", "subjects.count",   "knowledge.count",  "knowledge.items",
    "knowledge.recent", "manuscripts.tree", "manuscripts.count", "manuscripts.recent"};

constexpr std::array<std::string_view, 4> kWidgetKinds = {"list", "metric", "prompt", "action"};
constexpr std::array<std::string_view, 4> kActionTargets = {"coverStudio", "manuscripts", "generationStudio",
                                                            "kestrix"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

Result<void> validate_widget_list(const std::vector<RawOrveltPluginHomeWidget>& widgets, std::string_view label) {
  if (widgets.size() > kMaxHomeEntries) return fail(fmt::format("{} supports at most 12 entries", label));
  for (const RawOrveltPluginHomeWidget& widget : widgets) {
    if (auto ok = validate_plugin_segment(widget.id, fmt::format("{}.id", label)); !ok) return ok;
    std::string_view kind = trim_text(widget.kind);
    if (!one_of(kWidgetKinds, kind)) {
      return fail(fmt::format("{}.{} uses unknown kind `{}`", label, widget.id, kind));
    }
    if (widget.source && !is_blank(*widget.source)) {
      std::string_view source = trim_text(*widget.source);
      if (!is_known_plugin_home_source(source)) {
        return fail(fmt::format("{}.{} uses unknown data source `{}`", label, widget.id, source));
      }
    }
    if (widget.prompt) {
      if (auto ok = validate_short_plugin_text(*widget.prompt, fmt::format("{}.{}.prompt", label, widget.id), 240);
          !ok) {
        return ok;
      }
    }
    if (auto ok = validate_short_plugin_text(widget.title, fmt::format("{}.{}.title", label, widget.id), 80); !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace

bool is_known_plugin_home_source(std::string_view name) { return one_of(kDataSources, name); }

Result<void> validate_short_plugin_text(std::string_view text, std::string_view label, std::size_t max_chars) {
  std::size_t count = 0;
  bool first = true;
  for (std::string_view word : split_unicode_white_space(text)) {
    count += char_count(word) + (first ? 0 : 1);
    first = false;
  }
  if (count == 0) return fail(fmt::format("{} must not be empty", label));
  if (count > max_chars) return fail(fmt::format("{} must be at most {} chars", label, max_chars));
  return {};
}

Result<void> validate_default_prompts(const Json& value) {
  std::vector<std::string_view> prompts;
  if (value.is_string()) {
    prompts.push_back(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    if (value.size() > 3) return fail("interface.defaultPrompt supports at most 3 prompts");
    for (const Json& element : value) {
      if (!element.is_string()) return fail("interface.defaultPrompt entries must be strings");
      prompts.push_back(element.get_ref<const std::string&>());
    }
  } else {
    return fail("interface.defaultPrompt must be a string or string array");
  }
  for (std::string_view prompt : prompts) {
    if (auto ok = validate_short_plugin_text(prompt, "interface.defaultPrompt entries", 128); !ok) return ok;
  }
  return {};
}

Result<void> validate_plugin_home(const RawOrveltPluginManifest& manifest) {
  const RawOrveltPluginHome& home = manifest.home;
  bool has_entries = !home.widgets.empty() || !home.quick_actions.empty() || !home.sidebar_sections.empty();
  const auto& granted = manifest.permissions.capabilities;
  if (has_entries && std::find(granted.begin(), granted.end(), "ui.home") == granted.end()) {
    return fail("home extensions require `ui.home` capability");
  }
  if (auto ok = validate_widget_list(home.widgets, "home.widgets"); !ok) return ok;
  if (auto ok = validate_widget_list(home.sidebar_sections, "home.sidebarSections"); !ok) return ok;
  if (home.quick_actions.size() > kMaxHomeEntries) return fail("home.quickActions supports at most 12 entries");
  for (const RawOrveltPluginHomeAction& action : home.quick_actions) {
    if (auto ok = validate_plugin_segment(action.id, "home.quickActions.id"); !ok) return ok;
    if (auto ok = validate_short_plugin_text(action.label, "home.quickActions.label", 40); !ok) return ok;
    if (action.target && !is_blank(*action.target)) {
      std::string_view target = trim_text(*action.target);
      if (!one_of(kActionTargets, target)) {
        return fail(fmt::format("home.quickActions.{} uses unknown target `{}`", action.id, target));
      }
    }
    if (action.prompt) {
      if (auto ok = validate_short_plugin_text(*action.prompt, "home.quickActions.prompt", 240); !ok) return ok;
    }
  }
  return {};
}

}  // namespace vantor::plugin
