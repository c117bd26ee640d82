#include "shell/bridge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantor::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

Result<BridgeCall> read_bridge_call(std::string_view message) {
  auto value = parse_json(message);
  if (!value) return fail("bridge message is not JSON: " + value.error().message());
  if (!value->is_object()) return fail("bridge message must be a JSON object");
  auto command = value->find("command");
  if (command == value->end() || !command->is_string()) return fail("bridge message names no command");
  BridgeCall call{command->get<std::string>(), Json::object()};
  if (auto args = value->find("args"); args != value->end() && !args->is_null()) call.args = *args;
  return call;
}

Bridge::Bridge(const app::ApplicationContext& context, const state::CommandRegistry& commands,
               std::map<std::string, PluginCommand, std::less<>> plugin_commands)
    : authority_(context.authority), commands_(commands), plugin_commands_(std::move(plugin_commands)) {
  const app::PackageInfo& package = context.config.package;
  auto constant = [](Json value) { return [value](const Json&) -> Result<Json> { return value; }; };
  plugin_commands_.try_emplace("plugin:app|name", constant(package.product_name));
  plugin_commands_.try_emplace("plugin:app|version", constant(package.version_text));
  plugin_commands_.try_emplace("plugin:app|identifier", constant(package.identifier));
}

Result<Json> Bridge::dispatch(const BridgeCall& call, std::string_view window_label, bool from_app_pages) const {
  if (!from_app_pages) return fail("the shell answers only the application's own pages");
  if (call.command.starts_with(kPluginPrefix)) {
    if (auto allowed = authority_->check_plugin_command(call.command, window_label, true); !allowed) {
      return fail(allowed.error());
    }
    auto plugin = plugin_commands_.find(call.command);
    if (plugin == plugin_commands_.end()) return fail(fmt::format("{} is not available in this shell", call.command));
    return plugin->second(call.args);
  }
  const state::ShellCommand* command = commands_.find(call.command);
  if (!command) return fail(fmt::format("unknown command `{}`", call.command));
  try {
    auto answer = (*command)(call.args);
    if (!answer) return fail(std::move(answer.error()));
    return std::move(*answer).into_value();
  } catch (const std::exception& error) {
    return fail(fmt::format("command `{}` failed: {}", call.command, error.what()));
  }
}

}  // namespace vantor::shell
