#pragma once

// The "plugins:" channels: listing installed plugins, what enabled plugins add to the
// home view, installing (from the local disk or the marketplace), enabling, disabling
// and removing plugins, reading a plugin data source, opening a plugin data folder and
// registering the enabled plugins' capabilities again.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "plugin/package_sources.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::plugin_channel {

// The payload of "plugins:read-data" (an object, or an array in this order).
struct OrveltPluginReadDataRequest {
  std::string plugin_id;  // "pluginId"
  std::string source;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> kind;
  std::optional<std::string> query;

  bool operator==(const OrveltPluginReadDataRequest&) const = default;
};
VANTOR_DECLARE_RECORD_IO(OrveltPluginReadDataRequest);

// Serves the channels named above; any other name is not this handler's.
//
// Only the user installs plugins, switches them on and removes them: the agent and the
// local listener are refused those ("plugins:install", "plugins:install-marketplace",
// "plugins:uninstall", and "plugins:set-enabled" with "enabled" true). They may still
// switch a plugin off.
ChannelOutcome handle_plugin_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The same with the marketplace reached through the given client.
ChannelOutcome handle_plugin_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call,
                                     const plugin::PluginHttpClient& marketplace_client);

}  // namespace vantor::commands::plugin_channel
