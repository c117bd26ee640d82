#include "commands/mcp_tools.h"

namespace vantor::commands::mcp_tools {

ChannelOutcome handle_mcp_tools_channel(const shell::AppHandle&, AppState&, const ChannelCall&) {
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::mcp_tools
