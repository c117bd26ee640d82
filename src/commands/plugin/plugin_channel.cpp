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
#include "commands/record_request.h"
#include "record_io/codec.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "state/app_state.h"

namespace vantor {

// The last three may be left off an array as well as an object.
VANTOR_RECORD(commands::plugin_channel::OrveltPluginReadDataRequest, "OrveltPluginReadDataRequest",
    required("pluginId", &R::plugin_id), required("source", &R::source), defaulted("limit", &R::limit),
    defaulted("kind", &R::kind), defaulted("query", &R::query));

}  // namespace vantor

namespace vantor::commands::plugin_channel {
namespace {

// ---- the requests of the channels that take fields ----

struct PluginPathRequest {
  std::optional<std::string> path;
};

// "plugins:uninstall", "plugins:open-data-dir".
struct PluginIdRequest {
  std::optional<std::string> plugin_id;
};

struct PluginEnableRequest {
  std::optional<std::string> plugin_id;
  std::optional<bool> enabled;
};

// "plugins:marketplace": an object, or an array of its values in key order.
struct PluginMarketListRequest {
  std::optional<std::string> url;
};

// "plugins:install-marketplace": the same forms.
struct PluginMarketInstallRequest {
  std::optional<std::string> id;
  std::string repo;
  std::optional<std::string> version, package_url;
};

}  // namespace
}  // namespace vantor::commands::plugin_channel

namespace vantor {

VANTOR_RECORD(commands::plugin_channel::PluginPathRequest, "PluginPathRequest", optional("path", &R::path));

VANTOR_RECORD(commands::plugin_channel::PluginIdRequest, "PluginIdRequest",
    optional("pluginId", &R::plugin_id));

VANTOR_RECORD(commands::plugin_channel::PluginEnableRequest, "PluginEnableRequest",
    optional("pluginId", &R::plugin_id), optional("enabled", &R::enabled));

VANTOR_RECORD(commands::plugin_channel::PluginMarketListRequest, "PluginMarketListRequest",
    optional("url", &R::url));

// The key order is the order of the array form.
VANTOR_RECORD(commands::plugin_channel::PluginMarketInstallRequest, "PluginMarketInstallRequest",
    optional("id", &R::id), required("repo", &R::repo), optional("version", &R::version),
    optional("packageUrl", &R::package_url));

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
// user alone decides either, and removal too (enabling is judged on its request).
bool needs_the_user(std::string_view channel) {
  return channel == "plugins:install" || channel == "plugins:install-marketplace" || channel == "plugins:uninstall";
}

// The request of a channel, read once before anything is done for it, its string keys as
// the payload accessors read them: a value of another kind is missing, and the channel
// answers what it answers to a missing one.
template <class R>
ChannelOutcome with_request(const Json& payload, auto operation) {
  auto request = record_io::read_payload_request<R>(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return operation(std::move(*request));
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

Result<Json> read_data_value(const AppState& state, const OrveltPluginReadDataRequest& request) {
  const std::string source(trim_text(request.source));
  auto data = plugin::read_plugin_data(state, request.plugin_id, source, request.limit, request.kind, request.query);
  if (!data) return fail(data.error());
  return Json{{"data", std::move(*data)}, {"pluginId", request.plugin_id}, {"source", source}, {"success", true}};
}

Result<Json> open_data_dir_value(const AppState& state, const PluginIdRequest& request) {
  // The id as given: the plugin store tells what an id with spaces around it is.
  const bool names_plugin = request.plugin_id && !is_blank(*request.plugin_id);
  auto folder = names_plugin ? plugin::plugin_data_dir_for_id(state, *request.plugin_id)
                             : plugin::orvelt_plugin_data_root(state);
  if (!folder) return fail(folder.error());
  if (!platform::desktop_session::has_display()) return fail(kNoDesktopToOpenFolder);
  if (auto opened = platform::opener::open_with_default_application(folder->string()); !opened) {
    return fail(opened.error());
  }
  return Json{{"path", folder->string()}, {"success", true}};
}

Result<Json> set_enabled_value(const state::AppHandle& app, AppState& state, const PluginEnableRequest& request) {
  auto id = normalize_optional_string(request.plugin_id);
  if (!id) return fail("plugins:set-enabled requires `pluginId`");
  if (!request.enabled) return fail("plugins:set-enabled requires `enabled`");
  return plugin::set_orvelt_plugin_enabled(app, state, *id, *request.enabled);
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
  if (!is_user_call(call) && needs_the_user(channel)) return ChannelOutcome::error(kNeedsTheUser);

  if (channel == "plugins:list") return ChannelOutcome::from(list_value(state));
  if (channel == "plugins:home") return ChannelOutcome::from(plugin::plugin_home_value(state));
  if (channel == "plugins:install") {
    return with_request<PluginPathRequest>(payload, [&](const PluginPathRequest& request) {
      auto path = normalize_optional_string(request.path);
      if (!path) return ChannelOutcome::error("plugins:install requires `path`");
      return ChannelOutcome::from(plugin::install_orvelt_plugin_from_path_for_marketplace(app, state, *path, "local"));
    });
  }
  if (channel == "plugins:uninstall") {
    return with_request<PluginIdRequest>(payload, [&](const PluginIdRequest& request) {
      auto id = normalize_optional_string(request.plugin_id);
      if (!id) return ChannelOutcome::error("plugins:uninstall requires `pluginId`");
      return ChannelOutcome::from(plugin::uninstall_orvelt_plugin(app, state, *id));
    });
  }
  if (channel == "plugins:set-enabled") {
    return with_request<PluginEnableRequest>(payload, [&](const PluginEnableRequest& request) {
      if (!is_user_call(call) && request.enabled.value_or(false)) return ChannelOutcome::error(kNeedsTheUser);
      return ChannelOutcome::from(set_enabled_value(app, state, request));
    });
  }
  if (channel == "plugins:read-data") {
    return with_positional_record_request<OrveltPluginReadDataRequest>(
        channel, payload, [&](const auto& request) { return ChannelOutcome::from(read_data_value(state, request)); });
  }
  if (channel == "plugins:open-data-dir") {
    return with_request<PluginIdRequest>(payload, [&](const PluginIdRequest& request) {
      return ChannelOutcome::from(open_data_dir_value(state, request));
    });
  }
  if (channel == "plugins:sync-capabilities") {
    return ChannelOutcome::from(plugin::sync_enabled_orvelt_plugin_capabilities(state));
  }
  if (channel == "plugins:marketplace") {
    return with_positional_record_request<PluginMarketListRequest>(
        channel, payload, [&](const PluginMarketListRequest& wire) {
      const plugin::OrveltPluginMarketplaceRequest request{.url = wire.url};
      return ChannelOutcome::from(with_client(client_source, [&](const plugin::PluginHttpClient& client) {
        return plugin::plugin_marketplace_value(state, request, client);
      }));
    });
  }
  if (channel == "plugins:install-marketplace") {
    return with_positional_record_request<PluginMarketInstallRequest>(
        channel, payload, [&](const PluginMarketInstallRequest& wire) {
          const plugin::OrveltPluginInstallMarketplaceRequest request{
              .id = wire.id, .repo = wire.repo, .version = wire.version, .package_url = wire.package_url};
          return ChannelOutcome::from(with_client(client_source, [&](const plugin::PluginHttpClient& client) {
            return plugin::install_marketplace_plugin_value(app, state, request, client);
          }));
        });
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
