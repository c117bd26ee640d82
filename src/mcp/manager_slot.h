#pragma once

#include "state/app_slots.h"

namespace vantor::mcp {

class McpManager;

// The one MCP session manager; it locks internally.
inline McpManager& manager(const AppState& state) { return app_slots(state).get<McpManager>(); }

}  // namespace vantor::mcp
