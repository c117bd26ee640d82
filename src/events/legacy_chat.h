#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "state/app_handle.h"

// The older, flat "chat:" events the front end still understands, sent beside the
// runtime envelope; and the replay of a finished answer as the events a streamed one
// produces.
namespace vantor::events {

// Sends the "chat:" events that correspond to one runtime event (none, one or two).
// Nothing for a missing or blank session id or a wander session ("session_wander_…").
void emit_legacy_chat_compat_event(const state::AppHandle& app, std::string_view event_type,
                                   std::optional<std::string_view> session_id,
                                   const Json& payload);

// The "chat:" events of one "runtime:text-delta" of `stream` and `content`, read from
// the texts themselves rather than a payload (the streamed fragments' own road).
// `escaped_content` is the JSON string of `content` as `append_json_string` writes it,
// taken as it is whenever trimming leaves the content unchanged.
void emit_legacy_text_delta(const state::AppHandle& app, std::optional<std::string_view> session_id,
                            std::string_view stream, std::string_view content,
                            std::string_view escaped_content);

// A session id and its new title.
using TitleUpdate = std::pair<std::string, std::string>;

// Replays a complete answer as phases, plan, thought, text pieces, checkpoints and done,
// each through the runtime event core.
void emit_chat_sequence(const state::AppHandle& app, std::string_view session_id,
                        std::string_view content, std::string_view thought,
                        std::optional<std::string_view> runtime_mode,
                        const std::optional<TitleUpdate>& title_update);

// The pieces a replayed answer is sent in: a piece closes once it holds 160 characters
// and its last character is a line feed, "。", "！" or "？".
std::vector<std::string> split_replay_pieces(std::string_view content);

}  // namespace vantor::events
