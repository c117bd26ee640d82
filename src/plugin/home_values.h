#pragma once

// What enabled plugins add to the home view: the values of their widgets, sidebar
// sections and quick actions, and the data sources a widget or "plugins:read-data"
// reads (media assets, subjects, knowledge items, manuscripts), each behind its
// capability.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "plugin/manifest.h"
#include "state/app_state.h"

namespace vantor::plugin {

// The data limit of a widget or a read: `limit`, else 4; 0 becomes 1, above 20 is 20.
std::uint64_t effective_plugin_data_limit(std::optional<std::uint64_t> limit);

// One widget ("main") or sidebar section ("sidebar") as the front end receives it. Never
// fails: a data source that fails is shown as "data": {"error", "success": false}.
Json plugin_home_widget_value(const AppState& state, std::string_view plugin_id,
                              const RawOrveltPluginManifest& manifest, const RawOrveltPluginHomeWidget& widget,
                              std::string_view zone);

// One quick action as the front end receives it; nothing is trimmed or looked up.
Json plugin_home_action_value(std::string_view plugin_id, const RawOrveltPluginManifest& manifest,
                              const RawOrveltPluginHomeAction& action);

// Sorts home items stably by their "order" read as a signed 64-bit integer (missing,
// fractional, non-numeric or too large counts as 0).
void sort_home_items_by_order(std::vector<Json>& items);

// The data of one of the twelve sources, for a source name already trimmed and a limit
// of 1 to 20. "unknown plugin data source `<source>`", "plugin `<name>` requires
// `<capability>` capability", or the failure of the store, catalogue or manuscripts.
Result<Json> plugin_data_source_value(const AppState& state, const RawOrveltPluginManifest& manifest,
                                      std::string_view source, std::uint64_t limit,
                                      const std::optional<std::string>& kind,
                                      const std::optional<std::string>& query);

// What the enabled plugins granted "ui.home" add to the home view, each list sorted by
// "order": {"quickActions", "sidebarSections", "success": true, "widgets"}. The first
// enabled plugin whose manifest fails to load fails the call.
Result<Json> plugin_home_value(const AppState& state);

// The data of `source` (trimmed) of the installed, enabled plugin `plugin_id`, within the
// limit effective_plugin_data_limit makes of `limit`. "plugin `<id>` is not installed",
// "plugin `<id>` is disabled", an id or manifest that fails its checks, or the failure of
// the source.
Result<Json> read_plugin_data(const AppState& state, const std::string& plugin_id, std::string_view source,
                              std::optional<std::uint64_t> limit, const std::optional<std::string>& kind,
                              const std::optional<std::string>& query);

// The workspace's "manuscripts" folder (created when missing) as a JSON array of file
// nodes.
Result<Json> manuscript_tree_value(const AppState& state);

// Appends the file nodes of a manuscripts tree, depth first: folders ("isDirectory"
// true) are walked, not taken.
void collect_manuscript_file_values(const Json& tree, std::vector<Json>& out);

// Sorts stably, newest first, by "updatedAt" when the item has it, else "createdAt": an
// integer is its own key, a whole decimal text is read as one, anything else is 0.
void sort_json_items_by_updated_at(std::vector<Json>& items);

// The number of file nodes in a manuscripts tree: a folder counts the entries of its
// "children" array, every other node counts 1.
std::uint64_t count_manuscript_file_nodes(const Json& nodes);

}  // namespace vantor::plugin
