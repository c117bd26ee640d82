#include "plugin/home_values.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "plugin/home_checks.h"
#include "plugin/plugin_capabilities.h"
#include "plugin/plugin_store.h"
#include "helpers/manuscript_tree.h"
#include "knowledge_index/catalog.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "workspace/workspace.h"

namespace vantor::plugin {
namespace {

constexpr std::uint64_t kDefaultDataLimit = 4;
constexpr std::uint64_t kMaxDataLimit = 20;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

bool has_capability(const RawOrveltPluginManifest& manifest, std::string_view capability) {
  const auto& granted = manifest.permissions.capabilities;
  return std::find(granted.begin(), granted.end(), capability) != granted.end();
}

Result<void> check_source_capability(const RawOrveltPluginManifest& manifest, std::string_view source) {
  if (source.starts_with("subjects.")) {
    if (has_capability(manifest, "subjects.read") || has_capability(manifest, "assets.read")) return {};
    return fail(fmt::format("plugin `{}` requires `subjects.read` or `assets.read` capability", manifest.name));
  }
  std::string_view capability = source.starts_with("media.")       ? "media.read"
                                : source.starts_with("knowledge.") ? "knowledge.read"
                                                                   : "manuscripts.read";
  if (has_capability(manifest, capability)) return {};
  return fail(fmt::format("plugin `{}` requires `{}` capability", manifest.name, capability));
}

// The newest `limit` records of a store list, by a text field compared byte for byte,
// descending; equal texts keep store order.
template <class Record>
std::vector<Json> newest_records(std::vector<Record> records, std::string Record::*field, std::uint64_t limit) {
  std::stable_sort(records.begin(), records.end(),
                   [field](const Record& a, const Record& b) { return a.*field > b.*field; });
  if (records.size() > limit) records.resize(limit);
  std::vector<Json> values;
  values.reserve(records.size());
  for (const Record& record : records) values.push_back(record_io::to_value(record));
  return values;
}

// A signed 64-bit key from a JSON value: an integer in range is itself, a whole decimal
// text (optional sign) is read, anything else is 0.
std::int64_t integer_key(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    std::uint64_t number = value->get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(number);
  }
  if (!value->is_string()) return 0;
  std::string_view text = value->get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text == "-") return 0;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

const Json* member(const Json& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto found = item.find(key);
  return found == item.end() ? nullptr : &*found;
}

std::int64_t order_key(const Json& item) {
  const Json* order = member(item, "order");
  if (order == nullptr || order->is_string()) return 0;
  return integer_key(order);
}

std::int64_t updated_key(const Json& item) {
  if (const Json* updated = member(item, "updatedAt")) return integer_key(updated);
  return integer_key(member(item, "createdAt"));
}

}  // namespace

std::uint64_t effective_plugin_data_limit(std::optional<std::uint64_t> limit) {
  return std::clamp<std::uint64_t>(limit.value_or(kDefaultDataLimit), 1, kMaxDataLimit);
}

Json plugin_home_widget_value(const AppState& state, std::string_view plugin_id,
                              const RawOrveltPluginManifest& manifest, const RawOrveltPluginHomeWidget& widget,
                              std::string_view zone) {
  const std::uint64_t limit = effective_plugin_data_limit(widget.limit);
  std::optional<std::string> source;
  if (widget.source && !is_blank(*widget.source)) source = std::string(trim_text(*widget.source));
  Json data = nullptr;
  if (source) {
    auto value = plugin_data_source_value(state, manifest, *source, limit, std::nullopt, std::nullopt);
    data = value ? std::move(*value) : Json{{"error", value.error().message()}, {"success", false}};
  }
  return Json{{"data", std::move(data)},
              {"icon", optional_text(widget.icon)},
              {"id", fmt::format("{}:{}", plugin_id, widget.id)},
              {"kind", widget.kind},
              {"label", optional_text(widget.label)},
              {"limit", limit},
              {"order", widget.order.value_or(0)},
              {"pluginId", plugin_id},
              {"pluginName", manifest.name},
              {"prompt", optional_text(widget.prompt)},
              {"source", optional_text(source)},
              {"subtitle", optional_text(widget.subtitle)},
              {"title", widget.title},
              {"tone", optional_text(widget.tone)},
              {"zone", zone}};
}

Json plugin_home_action_value(std::string_view plugin_id, const RawOrveltPluginManifest& manifest,
                              const RawOrveltPluginHomeAction& action) {
  return Json{{"icon", optional_text(action.icon)},
              {"id", fmt::format("{}:{}", plugin_id, action.id)},
              {"label", action.label},
              {"mode", optional_text(action.mode)},
              {"order", action.order.value_or(0)},
              {"pluginId", plugin_id},
              {"pluginName", manifest.name},
              {"prompt", optional_text(action.prompt)},
              {"target", optional_text(action.target)},
              {"tone", optional_text(action.tone)}};
}

void sort_home_items_by_order(std::vector<Json>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Json& a, const Json& b) { return order_key(a) < order_key(b); });
}

Result<Json> plugin_data_source_value(const AppState& state, const RawOrveltPluginManifest& manifest,
                                      std::string_view source, std::uint64_t limit,
                                      const std::optional<std::string>& kind,
                                      const std::optional<std::string>& query) {
  if (!is_known_plugin_home_source(source)) return fail(fmt::format("unknown plugin data source `{}`", source));
  if (auto allowed = check_source_capability(manifest, source); !allowed) return fail(allowed.error());
  const std::string name(source);

  if (source == "media.count" || source == "subjects.count") {
    const bool media = source == "media.count";
    auto total = persistence::with_store(
        state, [media](const store::AppStore& store) { return media ? store.media_assets.size() : store.subjects.size(); });
    if (!total) return fail(total.error());
    return Json{{"source", name}, {"success", true}, {"total", *total}};
  }
  if (source == "media.recent" || source == "media.assets") {
    auto records = persistence::with_store(state, [](const store::AppStore& store) { return store.media_assets; });
    if (!records) return fail(records.error());
    return Json{{"assets", newest_records(std::move(*records), &store::MediaAssetRecord::created_at, limit)},
                {"source", name},
                {"success", true}};
  }
  if (source == "subjects.list" || source == "subjects.recent") {
    auto records = persistence::with_store(state, [](const store::AppStore& store) { return store.subjects; });
    if (!records) return fail(records.error());
    return Json{{"source", name},
                {"subjects", newest_records(std::move(*records), &store::SubjectRecord::updated_at, limit)},
                {"success", true}};
  }
  if (source == "knowledge.count") {
    auto page = knowledge_index::catalog::list_page(state, std::nullopt, 1, kind, query, std::nullopt, false);
    if (!page) return fail(page.error());
    return Json{{"kindCounts", page->kind_counts}, {"source", name}, {"success", true}, {"total", page->total}};
  }
  if (source == "knowledge.items" || source == "knowledge.recent") {
    auto page = knowledge_index::catalog::list_page(state, std::nullopt, limit, kind, query, std::string("updated"), false);
    if (!page) return fail(page.error());
    return page->to_json();
  }

  auto tree = manuscript_tree_value(state);
  if (!tree) return fail(tree.error());
  if (source == "manuscripts.tree") return Json{{"items", std::move(*tree)}, {"source", name}, {"success", true}};
  if (source == "manuscripts.count") {
    return Json{{"source", name}, {"success", true}, {"total", count_manuscript_file_nodes(*tree)}};
  }
  std::vector<Json> files;
  collect_manuscript_file_values(*tree, files);
  sort_json_items_by_updated_at(files);
  if (files.size() > limit) files.resize(limit);
  return Json{{"items", std::move(files)}, {"source", name}, {"success", true}};
}

Result<Json> manuscript_tree_value(const AppState& state) {
  auto root = workspace::workspace_root(state);
  if (!root) return fail(root.error());
  const std::filesystem::path folder = *root / "manuscripts";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error(error));
  auto nodes = helpers::list_tree_internal(folder, folder, 0);
  if (!nodes) return fail(nodes.error());
  Json tree = Json::array();
  for (const store::FileNode& node : *nodes) tree.push_back(record_io::to_value(node));
  return tree;
}

void collect_manuscript_file_values(const Json& tree, std::vector<Json>& out) {
  if (!tree.is_array()) return;
  for (const Json& node : tree) {
    const Json* directory = member(node, "isDirectory");
    if (directory != nullptr && directory->is_boolean() && directory->get<bool>()) {
      if (const Json* children = member(node, "children")) collect_manuscript_file_values(*children, out);
      continue;
    }
    out.push_back(node);
  }
}

void sort_json_items_by_updated_at(std::vector<Json>& items) {
  if (items.size() < 2) return;
  std::stable_sort(items.begin(), items.end(),
                   [](const Json& a, const Json& b) { return updated_key(a) > updated_key(b); });
}

std::uint64_t count_manuscript_file_nodes(const Json& nodes) {
  if (!nodes.is_array()) return 0;
  std::uint64_t count = 0;
  for (const Json& node : nodes) {
    const Json* directory = member(node, "isDirectory");
    if (directory != nullptr && directory->is_boolean() && directory->get<bool>()) {
      if (const Json* children = member(node, "children")) count += count_manuscript_file_nodes(*children);
    } else {
      ++count;
    }
  }
  return count;
}

Result<Json> plugin_home_value(const AppState& state) {
  auto enabled = enabled_orvelt_plugin_entries(state);
  if (!enabled) return fail(enabled.error());
  std::vector<Json> widgets;
  std::vector<Json> sidebar;
  std::vector<Json> actions;
  for (const auto& [id, entry, manifest] : *enabled) {
    const auto& granted = manifest.permissions.capabilities;
    if (std::find(granted.begin(), granted.end(), "ui.home") == granted.end()) continue;
    for (const auto& widget : manifest.home.widgets) {
      widgets.push_back(plugin_home_widget_value(state, id, manifest, widget, "main"));
    }
    for (const auto& section : manifest.home.sidebar_sections) {
      sidebar.push_back(plugin_home_widget_value(state, id, manifest, section, "sidebar"));
    }
    for (const auto& action : manifest.home.quick_actions) {
      actions.push_back(plugin_home_action_value(id, manifest, action));
    }
  }
  sort_home_items_by_order(widgets);
  sort_home_items_by_order(sidebar);
  sort_home_items_by_order(actions);
  return Json{{"quickActions", std::move(actions)},
              {"sidebarSections", std::move(sidebar)},
              {"success", true},
              {"widgets", std::move(widgets)}};
}

Result<Json> read_plugin_data(const AppState& state, const std::string& plugin_id, std::string_view source,
                              std::optional<std::uint64_t> limit, const std::optional<std::string>& kind,
                              const std::optional<std::string>& query) {
  if (auto valid = validate_plugin_id(plugin_id); !valid) return fail(valid.error());
  auto index = load_orvelt_plugin_index(state);
  if (!index) return fail(index.error());
  auto found = index->plugins.find(plugin_id);
  if (found == index->plugins.end()) return fail(fmt::format("plugin `{}` is not installed", plugin_id));
  if (!found->second.enabled) return fail(fmt::format("plugin `{}` is disabled", plugin_id));
  auto manifest = load_orvelt_plugin_manifest(found->second.root);
  if (!manifest) return fail(manifest.error());
  return plugin_data_source_value(state, *manifest, source, effective_plugin_data_limit(limit), kind, query);
}

}  // namespace vantor::plugin
