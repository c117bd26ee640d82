#include "commands/mcp/mcp_elicitation.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "mcp/elicitation.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_elicitation {

ChannelOutcome handle_mcp_elicitation_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  if (call.channel == "mcp:elicitation-pending") {
    return ChannelOutcome::value(Json{{"elicitations", mcp::elicitations(state).pending()}});
  }
  if (call.channel != "mcp:elicitation-answer") return ChannelOutcome::not_mine();
  const std::string id = payload_string(call.payload, "id").value_or("");
  const std::string action = payload_string(call.payload, "action").value_or("");
  const Json content = payload_field(call.payload, "content").value_or(Json::object());
  if (auto answered = mcp::elicitations(state).answer(id, action, content); !answered) {
    return ChannelOutcome::error(std::move(answered.error()));
  }
  return ChannelOutcome::value(Json{{"answered", true}, {"id", id}});
}

}  // namespace vantor::commands::mcp_elicitation
