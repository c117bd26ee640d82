#pragma once

// Fixed notes of the interactive runtime's system prompts: how to use the media,
// video, command-line, MCP and team tools. Each is used exactly as written, with the
// line feeds it carries at its ends.

#include <string_view>

namespace vantor::interactive_runtime_shared {

// "Video And Media Tools:" and five rules; no line feed at either end.
std::string_view video_media_tools_note();

// One line about video.generate; no line feed.
std::string_view video_generation_rules();

// "\n\nRuntime tool note:" and twelve rules, ending in a line feed.
std::string_view runtime_tool_note();

// One rule about MCP setup, ending in a line feed.
std::string_view mcp_setup_note();

// "\nTeam coordinator rules:" and seven rules; no line feed at the end.
std::string_view team_coordinator_rules();

}  // namespace vantor::interactive_runtime_shared
