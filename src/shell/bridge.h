#pragma once

// What a window's page may call through the shell's bridge, and who decides. The
// application's own commands (ipc_invoke, ipc_send, the direct commands) are served
// from the command registry; plug-in commands ("plugin:window|minimize") run only when
// the access authority grants them to the calling window. Nothing answers a page that
// is not the front end's own.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "base/json.h"
#include "base/result.h"
#include "state/command_registry.h"

namespace vantor::shell {

// One call from the page: {"command": "...", "args": {...}} ("args" may be left out).
struct BridgeCall {
  std::string command;
  Json args;
};

// Reads a call from the text the page posted.
Result<BridgeCall> read_bridge_call(std::string_view message);

// A plug-in command the shell carries out itself.
using PluginCommand = std::function<Result<Json>(const Json& args)>;

class Bridge {
 public:
  // `plugin_commands` by key; the app plug-in's identity commands are added from the
  // context. `commands` must outlive the bridge.
  Bridge(const app::ApplicationContext& context, const state::CommandRegistry& commands,
         std::map<std::string, PluginCommand, std::less<>> plugin_commands);

  // Runs one call from the window labelled `window_label`. `from_app_pages` tells that
  // the call comes from the top frame of a page of the front end's own scheme.
  Result<Json> dispatch(const BridgeCall& call, std::string_view window_label, bool from_app_pages) const;

 private:
  std::shared_ptr<const app::AccessAuthority> authority_;
  const state::CommandRegistry& commands_;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;
};

}  // namespace vantor::shell
