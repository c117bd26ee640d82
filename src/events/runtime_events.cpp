#include "events/runtime_events.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json_text.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "events/legacy_chat.h"
#include "record_io/codec.h"
#include "event_contracts/runtime_events.h"
#include "state/managed_handle.h"

namespace vantor::events {

namespace contracts = event_contracts;

namespace {

// The envelope buffer each sending thread keeps between fragments, at most.
constexpr std::size_t kKeptTextCapacity = std::size_t{64} << 10;

std::optional<std::string> owned(OptText text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

Json text_or_null(OptText text) { return text ? Json(std::string(*text)) : Json(nullptr); }

std::string field_text(const Json& event, std::string_view key) {
  return payload_string(event, key).value_or("");
}

template <class Number>
void append_decimal(std::string& out, Number value) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// Characters of the trimmed text under `key` (0 when it is missing or not a text), read in
// place: the answer's end carries the whole answer.
std::size_t trimmed_chars(const Json& event, std::string_view key) {
  if (!event.is_object()) return 0;
  auto found = event.find(key);
  if (found == event.end() || !found->is_string()) return 0;
  return char_count(trim_text(found->get_ref<const std::string&>()));
}


// The trace line of the four kinds that leave one; nothing for the others.
std::optional<std::string> trace_line(std::string_view event_type, std::string_view session,
                                      std::string_view task, const Json& event) {
  if (event_type == "runtime:stream-start") {
    return fmt::format("[runtime][emit] event={} session={} task={} phase={} runtimeMode={}",
                       event_type, session, task, field_text(event, "phase"),
                       field_text(event, "runtimeMode"));
  }
  if (event_type == "runtime:text-delta") {
    auto stream = payload_string(event, "stream");
    return fmt::format("[runtime][emit] event={} session={} task={} stream={} content_chars={}",
                       event_type, session, task, stream.value_or("response"),
                       trimmed_chars(event, "content"));
  }
  if (event_type == "runtime:done") {
    return fmt::format(
        "[runtime][emit] event={} session={} task={} status={} reason={} content_chars={}",
        event_type, session, task, field_text(event, "status"), field_text(event, "reason"),
        trimmed_chars(event, "content"));
  }
  if (event_type == "runtime:checkpoint") {
    std::string checkpoint_type = field_text(event, "checkpointType");
    if (char_count(checkpoint_type) < 5 || !checkpoint_type.starts_with("chat.")) return std::nullopt;
    std::size_t content_chars = 0;
    if (event.is_object()) {
      auto inner = event.find("payload");
      if (inner != event.end() && inner->is_object()) {
        auto content = inner->find("content");
        if (content != inner->end() && content->is_string()) {
          content_chars = char_count(content->get_ref<const std::string&>());
        }
      }
    }
    return fmt::format(
        "[runtime][emit] event={} session={} task={} checkpointType={} summary={} "
        "content_chars={}",
        event_type, session, task, checkpoint_type, field_text(event, "summary"),
        content_chars);
  }
  return std::nullopt;
}

// The core with the trace line given, or else made from the payload.
void emit_event(const state::AppHandle& app, std::string_view event_type, OptText session_id,
                OptText task_id, OptText runtime_id, OptText parent_runtime_id, Json payload,
                std::optional<std::string> given_line);

}  // namespace

void emit_runtime_event_with_lineage(const state::AppHandle& app, std::string_view event_type,
                                     OptText session_id, OptText task_id, OptText runtime_id,
                                     OptText parent_runtime_id, Json payload) {
  emit_event(app, event_type, session_id, task_id, runtime_id, parent_runtime_id, std::move(payload),
             std::nullopt);
}

namespace {

void emit_event(const state::AppHandle& app, std::string_view event_type, OptText session_id,
                OptText task_id, OptText runtime_id, OptText parent_runtime_id, Json payload,
                std::optional<std::string> given_line) {
  // The envelope's value is built at once (the members and values its record writes) with
  // the payload moved in, and the trace line and the legacy events read the payload
  // there: a finished answer's events carry the whole text, which is then not copied
  // again for each reader.
  Json envelope = Json::object();
  envelope["eventType"] = std::string(event_type);
  envelope["parentRuntimeId"] = text_or_null(parent_runtime_id);
  Json& sent = envelope["payload"] = std::move(payload);
  envelope["runtimeId"] = text_or_null(runtime_id);
  envelope["sessionId"] = text_or_null(session_id);
  envelope["taskId"] = text_or_null(task_id);
  envelope["timestamp"] = std::max<std::int64_t>(now_i64(), 0);
  state::emit_best_effort(app, "runtime:event", envelope);

  if (auto line = given_line ? std::move(given_line)
                             : trace_line(event_type, session_id.value_or(""), task_id.value_or(""), sent)) {
    if (AppState* state = state::managed_state(app)) {
      append_debug_trace_state(*state, std::move(*line));
    } else {
      append_debug_trace_global(std::move(*line));
    }
  }
  emit_legacy_chat_compat_event(app, event_type, session_id, sent);
}

}  // namespace

void emit_runtime_stream_start(const state::AppHandle& app, std::string_view session_id,
                               std::string_view phase, OptText runtime_mode) {
  emit_runtime_event_with_lineage(
      app, "runtime:stream-start", session_id, std::nullopt, std::nullopt, std::nullopt,
      Json{{"phase", std::string(phase)}, {"runtimeMode", text_or_null(runtime_mode)}});
}

namespace {

// What the envelope and the trace line of a text delta hold around its content and time,
// for the session and stream of a thread's last delta: a streamed answer's fragments all
// share them, so each is escaped once per answer rather than once per fragment.
struct TextDeltaFrame {
  std::string session_id;
  std::string stream;
  bool set = false;
  std::string envelope_middle;  // after the content: the stream, the lineage, up to the time
  std::string trace_head;       // the trace line up to its character count

  void use(std::string_view session, std::string_view stream_kind) {
    if (set && session == session_id && stream_kind == stream) return;
    session_id.assign(session);
    stream.assign(stream_kind);
    set = true;
    envelope_middle.assign(",\"stream\":");
    append_json_string(envelope_middle, stream_kind);
    envelope_middle.append("},\"runtimeId\":null,\"sessionId\":");
    append_json_string(envelope_middle, session);
    envelope_middle.append(",\"taskId\":null,\"timestamp\":");
    const std::string_view trimmed_stream = trim_text(stream_kind);
    trace_head.assign("[runtime][emit] event=runtime:text-delta session=");
    trace_head.append(session);
    trace_head.append(" task= stream=");
    trace_head.append(trimmed_stream.empty() ? std::string_view("response") : trimmed_stream);
    trace_head.append(" content_chars=");
  }
};

}  // namespace

void emit_runtime_text_delta(const state::AppHandle& app, std::string_view session_id,
                             std::string_view stream, std::string_view content) {
  // The emitter of every streamed fragment, tens of thousands for a long answer: the
  // envelope's text (the members and values the core writes, keys in the same sorted
  // order) is written straight into one reused buffer, the fragment escaped once (the
  // legacy event takes that escaped text when trimming leaves the fragment as it is), and
  // the trace line and the legacy event read the fragment itself.
  constexpr std::string_view kEnvelopeHead =
      "{\"eventType\":\"runtime:text-delta\",\"parentRuntimeId\":null,\"payload\":{\"content\":";
  thread_local TextDeltaFrame frame;
  thread_local std::string text;
  frame.use(session_id, stream);
  text.assign(kEnvelopeHead);
  append_json_string(text, content);
  const std::size_t content_end = text.size();
  text.append(frame.envelope_middle);
  // One reading of the clock for the envelope and its trace line.
  const std::int64_t now = std::max<std::int64_t>(now_i64(), 0);
  append_decimal(text, now);
  text += '}';
  state::emit_json_text_best_effort(app, "runtime:event", text);

  // The trace line, put together by hand: it is written for every fragment, with room
  // for its stamp in front, and handed on without a copy.
  constexpr std::size_t kStampRoom = 24;
  std::string line = trace_message_buffer();
  line.reserve(kStampRoom + frame.trace_head.size() + 24);
  line.append(frame.trace_head);
  append_decimal(line, char_count(trim_text(content)));
  if (AppState* state = state::managed_state(app)) {
    append_debug_trace_state_at(*state, now, std::move(line));
  } else {
    append_debug_trace_global(std::move(line));
  }
  emit_legacy_text_delta(app, session_id, stream, content,
                         std::string_view(text).substr(kEnvelopeHead.size(), content_end - kEnvelopeHead.size()));
  if (text.capacity() > kKeptTextCapacity) std::string().swap(text);
}

void emit_runtime_tool_request(const state::AppHandle& app, std::string_view session_id,
                               std::string_view call_id, std::string_view tool_name, Json input,
                               OptText description) {
  auto payload = contracts::RuntimeToolCallPayload::create(
      std::string(call_id), std::string(tool_name), std::move(input),
      std::string(description.value_or("")));
  emit_runtime_event_with_lineage(app, "runtime:tool-start", session_id, std::nullopt,
                                  std::nullopt, std::nullopt, record_io::to_value(payload));
}

void emit_runtime_tool_partial(const state::AppHandle& app, OptText session_id,
                               std::string_view call_id, std::string_view tool_name,
                               std::string_view partial_text) {
  auto payload = contracts::RuntimeToolResultPayload::create(
      std::string(call_id), std::string(tool_name),
      contracts::RuntimeToolOutputPayload{true, std::string(partial_text), true});
  emit_runtime_event_with_lineage(app, "runtime:tool-update", session_id, std::nullopt,
                                  std::nullopt, std::nullopt, record_io::to_value(payload));
}

void emit_runtime_tool_result(const state::AppHandle& app, std::string_view session_id,
                              std::string_view call_id, std::string_view tool_name, bool success,
                              std::string_view content) {
  auto payload = contracts::RuntimeToolResultPayload::create(
      std::string(call_id), std::string(tool_name),
      contracts::RuntimeToolOutputPayload{success, std::string(content), std::nullopt});
  emit_runtime_event_with_lineage(app, "runtime:tool-end", session_id, std::nullopt,
                                  std::nullopt, std::nullopt, record_io::to_value(payload));
}

void emit_runtime_task_checkpoint_saved(const state::AppHandle& app, OptText task_id,
                                        OptText session_id, std::string_view checkpoint_type,
                                        std::string_view summary, std::optional<Json> payload) {
  // The checkpoint record's value built at once, its payload (a whole answer for the
  // answer's end) moved in rather than copied.
  Json checkpoint = Json::object();
  checkpoint["checkpointType"] = std::string(checkpoint_type);
  checkpoint["payload"] = payload ? std::move(*payload) : Json(nullptr);
  checkpoint["summary"] = std::string(summary);
  emit_runtime_event_with_lineage(app, "runtime:checkpoint", session_id, task_id, std::nullopt,
                                  std::nullopt, std::move(checkpoint));
}

void emit_runtime_task_checkpoint_text(const state::AppHandle& app, std::string_view task_id,
                                       std::string_view checkpoint_type, std::string_view summary,
                                       std::string_view payload_text) {
  if (checkpoint_type.starts_with("chat.")) {
    emit_runtime_task_checkpoint_saved(app, task_id, std::nullopt, checkpoint_type, summary,
                                       Json::parse(payload_text));
    return;
  }
  // Without a session there is no legacy event, and only "chat." checkpoints have a
  // trace line: the envelope is all there is to send. Keys in the sorted order the
  // value form writes them.
  std::string text;
  text.reserve(payload_text.size() + checkpoint_type.size() + summary.size() + task_id.size() + 192);
  text += "{\"eventType\":\"runtime:checkpoint\",\"parentRuntimeId\":null,\"payload\":{\"checkpointType\":";
  append_json_string(text, checkpoint_type);
  text += ",\"payload\":";
  text += payload_text;
  text += ",\"summary\":";
  append_json_string(text, summary);
  text += "},\"runtimeId\":null,\"sessionId\":null,\"taskId\":";
  append_json_string(text, task_id);
  text += ",\"timestamp\":";
  append_decimal(text, std::max<std::int64_t>(now_i64(), 0));
  text += '}';
  state::emit_json_text_best_effort(app, "runtime:event", text);
}

void emit_runtime_done(const state::AppHandle& app, std::string_view session_id,
                       std::string_view status, OptText runtime_mode, OptText content,
                       OptText reason) {
  emit_runtime_event_with_lineage(app, "runtime:done", session_id, std::nullopt, std::nullopt,
                                  std::nullopt,
                                  Json{{"content", text_or_null(content)},
                                       {"reason", text_or_null(reason)},
                                       {"runtimeMode", text_or_null(runtime_mode)},
                                       {"status", std::string(status)}});
}

void emit_runtime_answer_done(const state::AppHandle& app, std::string_view session_id, OptText runtime_mode,
                              std::string_view answer) {
  // The trace line still tells the answer's length, as the whole text in the event would.
  std::string line = fmt::format(
      "[runtime][emit] event=runtime:done session={} task= status=completed reason=response_end content_chars={}",
      session_id, char_count(trim_text(answer)));
  emit_event(app, "runtime:done", session_id, std::nullopt, std::nullopt, std::nullopt,
             Json{{"content", nullptr},
                  {"reason", "response_end"},
                  {"runtimeMode", text_or_null(runtime_mode)},
                  {"status", "completed"}},
             std::move(line));
}

namespace {

contracts::RuntimeSubagentEventPayload subagent_payload(const SubagentLineage& lineage) {
  return contracts::RuntimeSubagentEventPayload::create(
      std::string(lineage.role_id), std::string(lineage.runtime_mode),
      owned(lineage.child_runtime_id), owned(lineage.child_task_id),
      owned(lineage.child_session_id), owned(lineage.parent_task_id));
}

}  // namespace

void emit_runtime_subagent_spawned(const state::AppHandle& app, const SubagentLineage& lineage) {
  emit_runtime_event_with_lineage(app, "runtime:subagent-started", lineage.session_id,
                                  lineage.parent_task_id, lineage.child_runtime_id,
                                  lineage.parent_runtime_id,
                                  record_io::to_value(subagent_payload(lineage)));
}

void emit_runtime_subagent_finished(const state::AppHandle& app, const SubagentLineage& lineage,
                                    std::string_view status, OptText summary, OptText error) {
  auto payload = subagent_payload(lineage).with_result(std::string(status), owned(summary),
                                                       owned(error));
  emit_runtime_event_with_lineage(app, "runtime:subagent-finished", lineage.session_id,
                                  lineage.parent_task_id, lineage.child_runtime_id,
                                  lineage.parent_runtime_id, record_io::to_value(payload));
}

void emit_runtime_task_node_changed(const state::AppHandle& app, std::string_view task_id,
                                    OptText session_id, std::string_view node_id,
                                    std::string_view status, OptText summary, OptText error) {
  auto payload = contracts::RuntimeTaskNodeChangedPayload::create(
      std::string(node_id), std::string(status), owned(summary), owned(error));
  emit_runtime_event_with_lineage(app, "runtime:task-node-changed", session_id, task_id,
                                  std::nullopt, std::nullopt, record_io::to_value(payload));
}

void emit_kestrix_task_event(const state::AppHandle& app, std::string_view event_type,
                             std::string_view task_id, std::string_view task_name,
                             std::string_view task_kind, OptText result, OptText summary,
                             OptText session_id, OptText execution_id,
                             std::uint64_t artifact_count) {
  state::emit_best_effort(app, "kestrix:task-event",
       Json{{"artifactCount", artifact_count},
            {"createdAt", now_iso()},
            {"eventType", std::string(event_type)},
            {"executionId", text_or_null(execution_id)},
            {"result", text_or_null(result)},
            {"sessionId", text_or_null(session_id)},
            {"summary", text_or_null(summary)},
            {"taskId", std::string(task_id)},
            {"taskKind", std::string(task_kind)},
            {"taskName", std::string(task_name)}});
}

void emit_manuscript_write_proposal_changed(const state::AppHandle& app,
                                            std::string_view file_path,
                                            std::optional<Json> proposal) {
  state::emit_best_effort(app, "manuscripts:write-proposal",
       Json{{"filePath", std::string(file_path)},
            {"proposal", proposal ? std::move(*proposal) : Json(nullptr)},
            {"timestamp", std::max<std::int64_t>(now_ms(), 0)}});
}

}  // namespace vantor::events
