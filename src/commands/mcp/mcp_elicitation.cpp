#include "commands/mcp/mcp_elicitation.h"

#include <nlohmann/json.hpp>

#include "commands/mcp/mcp_requests.h"
#include "mcp/elicitation.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_elicitation {

ChannelOutcome handle_mcp_elicitation_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  if (call.channel == "mcp:elicitation-pending") {
    return ChannelOutcome::value(Json{{"elicitations", mcp::elicitations(state).pending()}});
  }
  if (call.channel != "mcp:elicitation-answer") return ChannelOutcome::not_mine();
  auto request = mcp_tools::read_mcp_request<mcp_tools::McpElicitationAnswerRequest>(call.payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  if (auto answered = mcp::elicitations(state).answer(request->id, request->action, request->content); !answered) {
    return ChannelOutcome::error(std::move(answered.error()));
  }
  return ChannelOutcome::value(Json{{"answered", true}, {"id", request->id}});
}

}  // namespace vantor::commands::mcp_elicitation
