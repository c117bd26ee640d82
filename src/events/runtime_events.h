#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "state/app_handle.h"

// Every push to the front end about a running agent turn, a runtime task or a
// sub-agent. The runtime kinds ("runtime:text-delta", "runtime:tool-start" …) travel as
// the `eventType` of one envelope sent as the shell event "runtime:event"; after the
// envelope, four kinds leave a trace line and the older "chat:" events follow.
//
// Emitting never fails towards the caller and runs on the caller's thread; a failed
// send is dropped. Absent optional texts are written as null.
namespace vantor::events {

using OptText = std::optional<std::string_view>;

// Wraps `payload` in the runtime event envelope, sends it as "runtime:event", writes the
// kind's trace line and hands the event to the legacy chat layer.
void emit_runtime_event_with_lineage(const state::AppHandle& app, std::string_view event_type,
                                     OptText session_id, OptText task_id, OptText runtime_id,
                                     OptText parent_runtime_id, Json payload);

// "runtime:stream-start" {phase, runtimeMode}.
void emit_runtime_stream_start(const state::AppHandle& app, std::string_view session_id,
                               std::string_view phase, OptText runtime_mode);
// "runtime:text-delta" {stream, content}, both as given.
void emit_runtime_text_delta(const state::AppHandle& app, std::string_view session_id,
                             std::string_view stream, std::string_view content);
// "runtime:tool-start" with the tool call; the description is "" when absent.
void emit_runtime_tool_request(const state::AppHandle& app, std::string_view session_id,
                               std::string_view call_id, std::string_view tool_name, Json input,
                               OptText description);
// "runtime:tool-update": output {success: true, content: partial text, partial: true};
// without a session id the event names no session.
void emit_runtime_tool_partial(const state::AppHandle& app, OptText session_id,
                               std::string_view call_id, std::string_view tool_name,
                               std::string_view partial_text);
// "runtime:tool-end": output {success, content} without `partial`.
void emit_runtime_tool_result(const state::AppHandle& app, std::string_view session_id,
                              std::string_view call_id, std::string_view tool_name, bool success,
                              std::string_view content);
// "runtime:checkpoint" {checkpointType, summary, payload (null when absent)}.
void emit_runtime_task_checkpoint_saved(const state::AppHandle& app, OptText task_id,
                                        OptText session_id, std::string_view checkpoint_type,
                                        std::string_view summary, std::optional<Json> payload);
// The same event for a task outside any session, its payload given as compact JSON text
// (what the library writes for it) and sent as it is: the envelope's text is written
// straight, byte for byte what the value form sends. A checkpoint type starting with
// "chat." takes the value form, for its trace line.
void emit_runtime_task_checkpoint_text(const state::AppHandle& app, std::string_view task_id,
                                       std::string_view checkpoint_type, std::string_view summary,
                                       std::string_view payload_text);
// "runtime:done" {status, runtimeMode, content, reason}.
void emit_runtime_done(const state::AppHandle& app, std::string_view session_id,
                       std::string_view status, OptText runtime_mode, OptText content,
                       OptText reason);

// The end of a chat turn whose answer the "chat.response_end" checkpoint just carried:
// "runtime:done" {status "completed", the runtime mode, content null, reason
// "response_end"}. The answer went to the front end as it streamed and whole in that
// checkpoint; a third copy of it here would only cost its bytes again. The trace line
// counts the answer's characters.
void emit_runtime_answer_done(const state::AppHandle& app, std::string_view session_id, OptText runtime_mode,
                              std::string_view answer);

// The lineage of a sub-agent event.
struct SubagentLineage {
  OptText parent_task_id;
  OptText session_id;
  std::string_view role_id;
  std::string_view runtime_mode;
  OptText child_runtime_id;
  OptText child_task_id;
  OptText child_session_id;
  OptText parent_runtime_id;
};

// "runtime:subagent-started", without result fields.
void emit_runtime_subagent_spawned(const state::AppHandle& app, const SubagentLineage& lineage);
// "runtime:subagent-finished" with the child's status, summary and error.
void emit_runtime_subagent_finished(const state::AppHandle& app, const SubagentLineage& lineage,
                                    std::string_view status, OptText summary, OptText error);
// "runtime:task-node-changed" {nodeId, status, summary, error}.
void emit_runtime_task_node_changed(const state::AppHandle& app, std::string_view task_id,
                                    OptText session_id, std::string_view node_id,
                                    std::string_view status, OptText summary, OptText error);

// "kestrix:task-event", outside the envelope; `createdAt` is the time of sending.
void emit_kestrix_task_event(const state::AppHandle& app, std::string_view event_type,
                             std::string_view task_id, std::string_view task_name,
                             std::string_view task_kind, OptText result, OptText summary,
                             OptText session_id, OptText execution_id,
                             std::uint64_t artifact_count);

// "manuscripts:write-proposal" {filePath, proposal (null when absent), timestamp}.
void emit_manuscript_write_proposal_changed(const state::AppHandle& app,
                                            std::string_view file_path,
                                            std::optional<Json> proposal);

}  // namespace vantor::events
