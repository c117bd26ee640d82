#include "commands/manuscripts.h"

#include <optional>
#include <string>

namespace vantor::commands::manuscripts {

ChannelOutcome handle_manuscripts_channel(const shell::AppHandle&, AppState&, const ChannelCall& call) {
  if (!call.channel.starts_with("manuscripts:")) return ChannelOutcome::not_mine();
  return ChannelOutcome::error(std::string(kManuscriptsNotAvailable));
}

interactive_runtime::ManuscriptsChannelRunner editor_tool_manuscripts_channel_runner() {
  return [](const shell::AppHandle& app, AppState& state, std::string_view channel,
            Json payload) -> std::optional<Result<Json>> {
    ChannelOutcome outcome =
        handle_manuscripts_channel(app, state, ChannelCall(std::string(channel), std::move(payload), ChannelCaller::agent));
    if (outcome.is_not_mine()) return std::nullopt;
    return std::move(outcome).into_result();
  };
}

}  // namespace vantor::commands::manuscripts
