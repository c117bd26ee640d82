#pragma once

// The conversation of one interactive turn in the provider-neutral canonical form, and
// the tools the model may call in it.
//
// Canonical messages are JSON objects (keys in ascending byte order): text messages
// {"content", "role"}, assistant messages {"content", "role": "assistant",
// "tool_calls"} and tool result messages {"content", "role": "tool", "success",
// "tool_call_id", "tool_name"}. The prompt messages (what the model is sent) may also
// hold user messages carrying direct-input payloads ("input_attachments" or
// "input_attachment"); the canonical messages (what is stored again) never do.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mcp/tool_info.h"
#include "session_runtime/session_files.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::interactive_runtime {

// Messages of the stored history a turn's prompt carries at most (besides a summary).
inline constexpr std::size_t kInteractiveHistoryWindow = 10;

// The two message lists of a turn, both ending with the current user message.
struct InteractiveMessageBundle {
  // Sent to the model: the recent history (a resume summary first when older messages
  // were cut off), then the user message with attachment notes and payloads.
  std::vector<Json> prompt_messages;
  // Stored after the turn: the whole history, then the user message with short notes.
  // A history that needs no converting stays where the session's kept bundle holds it,
  // shared: `canonical_history` is then that history and `canonical_messages` holds
  // only what follows it. Null when `canonical_messages` holds the whole list.
  session_runtime::SharedMessages canonical_history;
  std::vector<Json> canonical_messages;
  // What the session's saves know of the history in front of `canonical_messages`: the
  // save that last wrote the bundle, and how many messages in front came over from it
  // unchanged, so that the turn's first save (given this as its `saved`) does not
  // compare them again. Empty when the history was read from the file.
  session_runtime::SavedMessageList saved_history;
};

// Builds both lists for the session (or for none). The history comes from the session's
// runtime bundle, else from its chat messages in the store. `protocol` ("openai",
// "gemini", "anthropic") and `model` decide which attachments go to the model directly.
// Fails with the bundle's load error, the store lock's error when the store is needed
// for the history, or the error of a file chosen for direct input.
Result<InteractiveMessageBundle> interactive_runtime_message_bundle(AppState& state,
                                                                    std::optional<std::string_view> session_id,
                                                                    std::string_view message,
                                                                    const std::optional<Json>& attachment,
                                                                    std::string_view protocol,
                                                                    std::string_view model);

// Appends a copy of `message` to the prompt messages and the message itself to the
// canonical messages.
void append_prompt_and_canonical_message(std::vector<Json>& prompt_messages, std::vector<Json>& canonical_messages,
                                         Json message);

// {"content", "role": "tool", "success", "tool_call_id", "tool_name"}, values unchanged.
Json canonical_tool_result_message(std::string tool_call_id, std::string tool_name, std::string content,
                                   bool success);

// The function schemas ({"type": "function", "function": {"name", "description",
// "parameters"}}) the model may call in this round of the session's turn, MCP tools of
// the configured servers included. Records the plan on the way: prints
// "[tools][plan] <compact snapshot>" to standard error and, with a session, appends the
// "tool_plan" checkpoint (and "memberSkillActivation" when the session has a member
// skill). Never fails: without the MCP inventory the list lacks MCP tools; without the
// store it is the runtime mode's plain tool set.
Json interactive_runtime_tools_for_mode(AppState& state, std::string_view runtime_mode,
                                        std::optional<std::string_view> session_id);

// What a turn keeps of the tool list of its last round that offered tools. The schemas
// follow from the tool plan and the MCP inventory alone, so a round whose plan snapshot
// and inventory are those of the round before gets the same schemas, and their text,
// without building them again; a turn's first round takes them over from the last turn
// that ended with a list of the same plan (see keep_turn_tool_list). The plan itself is
// still built and recorded every round.
struct TurnToolList {
  Json schemas;      // this round's list
  std::string text;  // dump_compact(schemas)
  // What the schemas were built for; `built` is false for the plain tool set given when
  // the plan could not be recorded, which is never reused.
  bool built = false;
  std::string snapshot_text;  // the compact plan snapshot
  std::shared_ptr<const mcp::McpToolInventorySnapshot> inventory;  // kept alive: compared by identity
};

// `interactive_runtime_tools_for_mode` for one round of a turn that keeps `list`: the
// same recording, and the same list, left in `list.schemas` and `list.text`.
void refresh_turn_tool_list(AppState& state, std::string_view runtime_mode,
                            std::optional<std::string_view> session_id, TurnToolList& list);

// Hands the list of a turn that ends to the next turn's first round, which takes it over
// when its plan and inventory are the same. A plain tool set is not kept.
void keep_turn_tool_list(TurnToolList list);

}  // namespace vantor::interactive_runtime
