#include "commands/plugin/plugin_channel.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "plugin/home_values.h"
#include "plugin/manifest.h"
#include "plugin/marketplace.h"
#include "plugin/plugin_capabilities.h"
#include "plugin/plugin_lifecycle.h"
#include "plugin/plugin_store.h"
#include "platform/desktop_session.h"
#include "platform/opener.h"
#include "record_io/codec.h"
#include "state/app_state.h"

namespace vantor {

template <>
struct record_io::Schema<commands::plugin_channel::OrveltPluginReadDataRequest> {
  using R = commands::plugin_channel::OrveltPluginReadDataRequest;
  static constexpr std::string_view name = "OrveltPluginReadDataRequest";
  static constexpr auto fields =
      // The last three may be left off an array as well as an object.
      std::make_tuple(required("pluginId", &R::plugin_id), required("source", &R::source),
                      defaulted("limit", &R::limit), defaulted("kind", &R::kind), defaulted("query", &R::query));
};

}  // namespace vantor

namespace vantor::commands::plugin_channel {

VANTOR_DEFINE_RECORD_IO(OrveltPluginReadDataRequest)

namespace {

using ClientSource = std::function<Result<plugin::PluginHttpClient>()>;

// A folder can be shown only where a desktop session runs; without one the opener would
// fail with a less helpful text, or wait for nothing.
constexpr const char* kNoDesktopToOpenFolder = "无法打开文件夹：当前没有图形桌面会话";

bool is_user_call(const ChannelCall& call) {
  return call.caller == ChannelCaller::front_end || call.caller == ChannelCaller::internal;
}

// Installing runs a package's code, and enabling registers its servers and skills; the
// user alone decides either, and removal too.
bool needs_the_user(const ChannelCall& call) {
  const std::string& channel = call.channel;
  if (channel == "plugins:install" || channel == "plugins:install-marketplace" || channel == "plugins:uninstall") {
    return true;
  }
  if (channel == "plugins:set-enabled") {
    const Json* enabled = json_member(&call.payload, "enabled");
    return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  }
  return false;
}

Result<Json> list_value(const AppState& state) {
  auto index = plugin::load_orvelt_plugin_index(state);
  if (!index) return fail(index.error());
  Json plugins = Json::array();
  for (const auto& [id, entry] : index->plugins) {
    plugins.push_back(plugin::plugin_summary_value(plugin::orvelt_plugin_summary(state, id, entry)));
  }
  auto root = plugin::orvelt_plugins_root(state);
  if (!root) return fail(root.error());
  return Json{{"plugins", std::move(plugins)}, {"root", root->string()}, {"schemaVersion", 1}, {"success", true}};
}

Result<Json> read_data_value(const AppState& state, const Json& payload) {
  auto request = record_io::from_value<OrveltPluginReadDataRequest>(payload);
  if (!request) return fail("plugins:read-data payload invalid: " + request.error());
  const std::string source(trim_text(request->source));
  auto data =
      plugin::read_plugin_data(state, request->plugin_id, source, request->limit, request->kind, request->query);
  if (!data) return fail(data.error());
  return Json{{"data", std::move(*data)}, {"pluginId", request->plugin_id}, {"source", source}, {"success", true}};
}

Result<Json> open_data_dir_value(const AppState& state, const Json& payload) {
  const Json* raw_id = json_member(&payload, "pluginId");
  const bool names_plugin = raw_id != nullptr && raw_id->is_string() && !is_blank(raw_id->get_ref<const std::string&>());
  auto folder = names_plugin ? plugin::plugin_data_dir_for_id(state, raw_id->get_ref<const std::string&>())
                             : plugin::orvelt_plugin_data_root(state);
  if (!folder) return fail(folder.error());
  if (!platform::desktop_session::has_display()) return fail(kNoDesktopToOpenFolder);
  if (auto opened = platform::opener::open_with_default_application(folder->string()); !opened) {
    return fail(opened.error());
  }
  return Json{{"path", folder->string()}, {"success", true}};
}

Result<Json> set_enabled_value(const state::AppHandle& app, AppState& state, const Json& payload) {
  auto id = payload_string(payload, "pluginId");
  if (!id) return fail("plugins:set-enabled requires `pluginId`");
  const Json* enabled = json_member(&payload, "enabled");
  if (enabled == nullptr || !enabled->is_boolean()) return fail("plugins:set-enabled requires `enabled`");
  return plugin::set_orvelt_plugin_enabled(app, state, *id, enabled->get<bool>());
}

template <class F>
Result<Json> with_client(const ClientSource& client_source, F&& use) {
  auto client = client_source();
  if (!client) return fail(client.error());
  return use(*client);
}

ChannelOutcome serve(const state::AppHandle& app, AppState& state, const ChannelCall& call,
                     const ClientSource& client_source) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (!channel.starts_with("plugins:")) return ChannelOutcome::not_mine();
  if (!is_user_call(call) && needs_the_user(call)) return ChannelOutcome::error(kNeedsTheUser);

  if (channel == "plugins:list") return ChannelOutcome::from(list_value(state));
  if (channel == "plugins:home") return ChannelOutcome::from(plugin::plugin_home_value(state));
  if (channel == "plugins:install") {
    auto path = payload_string(payload, "path");
    if (!path) return ChannelOutcome::error("plugins:install requires `path`");
    return ChannelOutcome::from(plugin::install_orvelt_plugin_from_path_for_marketplace(app, state, *path, "local"));
  }
  if (channel == "plugins:uninstall") {
    auto id = payload_string(payload, "pluginId");
    if (!id) return ChannelOutcome::error("plugins:uninstall requires `pluginId`");
    return ChannelOutcome::from(plugin::uninstall_orvelt_plugin(app, state, *id));
  }
  if (channel == "plugins:set-enabled") return ChannelOutcome::from(set_enabled_value(app, state, payload));
  if (channel == "plugins:read-data") return ChannelOutcome::from(read_data_value(state, payload));
  if (channel == "plugins:open-data-dir") return ChannelOutcome::from(open_data_dir_value(state, payload));
  if (channel == "plugins:sync-capabilities") {
    return ChannelOutcome::from(plugin::sync_enabled_orvelt_plugin_capabilities(state));
  }
  if (channel == "plugins:marketplace") {
    return ChannelOutcome::from(with_client(client_source, [&](const plugin::PluginHttpClient& client) {
      return plugin::plugin_marketplace_value(state, payload, client);
    }));
  }
  if (channel == "plugins:install-marketplace") {
    return ChannelOutcome::from(with_client(client_source, [&](const plugin::PluginHttpClient& client) {
      return plugin::install_marketplace_plugin_value(app, state, payload, client);
    }));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace

ChannelOutcome handle_plugin_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return serve(app, state, call, [] { return plugin::plugin_http_client(); });
}

ChannelOutcome handle_plugin_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call,
                                     const plugin::PluginHttpClient& marketplace_client) {
  return serve(app, state, call, [&]() -> Result<plugin::PluginHttpClient> { return marketplace_client; });
}

}  // namespace vantor::commands::plugin_channel
