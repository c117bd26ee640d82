/*
 * Translates runtime events into the older "chat:" events, and replays a finished chat as a
 * sequence of runtime events. `emit_legacy_chat_compat_event` drops sessions that get no legacy
 * events, then picks a translator by event type; `emit_legacy_text_delta` is a shorter way in for
 * streamed text that needs no JSON payload. The translators ask whether anyone listens before they
 * build an event's JSON, because some payloads are large or very frequent. `emit_chat_sequence`
 * works on the other side: it calls the runtime emitters, and the order of its calls is the order
 * of the replay.
 */
#include "events/legacy_chat.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"

namespace vantor::events {

namespace {

constexpr std::string_view kWanderSessionPrefix = "session_wander_";
// The least number of characters in a replay piece before it may be cut, not a maximum: the cut
// waits for the next break character.
constexpr std::size_t kReplayPieceChars = 160;
// The legacy chunk buffer each sending thread keeps between fragments, at most.
constexpr std::size_t kKeptChunkCapacity = std::size_t{64} << 10;


std::string text_or_empty(const Json& event, std::string_view key) {
  // A missing text becomes "", so the events built with this helper carry the key in any case.
  return payload_string(event, key).value_or("");
}

// The value under `key` unchanged, or `fallback` when the payload has no such key.
Json value_or(const Json& event, std::string_view key, Json fallback) {
  auto value = payload_field(event, key);
  return value ? std::move(*value) : std::move(fallback);
}

void emit_stream_start(const state::AppHandle& app, const Json& event) {
  // Without a phase nothing is sent. The "thinking" phase can send two events, the phase start
  // first and then the thought start, each depending on its own listener.
  auto phase = payload_string(event, "phase");
  if (!phase) return;
  if (app.listens("chat:phase-start")) state::emit_best_effort(app, "chat:phase-start", Json{{"name", *phase}});
  if (*phase == "thinking" && app.listens("chat:thought-start")) {
    state::emit_best_effort(app, "chat:thought-start", Json::object());
  }
}

// Returns a pointer into `event` instead of a copy, so it must not outlive the event. It is null
// when the event is not an object or lacks the key; a key holding JSON null still gives a non-null
// pointer.
const Json* payload_member(const Json& event, std::string_view key) {
  if (!event.is_object()) return nullptr;
  auto found = event.find(key);
  return found == event.end() ? nullptr : &*found;
}

// Sessions that get no legacy events: none, blank, or a wander session.
bool legacy_session(std::optional<std::string_view> session_id) {
  if (!session_id) return false;
  // The result is true for sessions that do get legacy events. Trimming comes before the prefix
  // test, so " session_wander_7" is turned away just like "session_wander_7".
  std::string_view trimmed = trim_text(*session_id);
  return !trimmed.empty() && !trimmed.starts_with(kWanderSessionPrefix);
}

// The texts are trimmed on this road: a blank fragment sends nothing. `escaped_content`,
// when given, is the JSON string of the untrimmed content, used when trimming changed
// nothing.
void emit_text_delta(const state::AppHandle& app, std::string_view stream, std::string_view content,
                     std::optional<std::string_view> escaped_content = std::nullopt) {
  const std::string_view trimmed = trim_text(content);
  if (trimmed.empty()) return;
  // Any stream name other than "thought", the empty one included, is treated as part of the
  // response.
  const bool thought = trim_text(stream) == "thought";
  // Built only for a listener: a long answer sends tens of thousands of these.
  if (thought ? !app.listens("chat:thought-delta") && !app.listens("chat:thinking")
              : !app.listens("chat:response-chunk")) {
    return;
  }
  // {"content": the trimmed text}, written as text into a buffer each sending thread
  // reuses: this runs for every streamed fragment.
  thread_local std::string chunk;
  // `assign` replaces the previous fragment's text but can reuse the memory already held.
  chunk.assign("{\"content\":");
  // `trimmed` is a part of `content`, so equal sizes mean equal texts. For "Hi" the ready-made
  // string is appended as it is, quotes included; for " Hi" the sizes are 2 and 3, and the trimmed
  // text is escaped afresh.
  if (escaped_content && trimmed.size() == content.size()) {
    chunk.append(*escaped_content);
  } else {
    append_json_string(chunk, trimmed);
  }
  chunk += '}';
  if (thought) {
    // A thought goes out under two event names with the same text, which is why the check above
    // gives up only when neither has a listener.
    state::emit_json_text_best_effort(app, "chat:thought-delta", chunk);
    state::emit_json_text_best_effort(app, "chat:thinking", chunk);
  } else {
    state::emit_json_text_best_effort(app, "chat:response-chunk", chunk);
  }
  // A whole long text's buffer is not kept for the small fragments after it.
  if (chunk.capacity() > kKeptChunkCapacity) std::string().swap(chunk);
}

void emit_text_delta(const state::AppHandle& app, const Json& event) {
  const Json* content = payload_member(event, "content");
  // Content that is not a string sends nothing, while a stream that is not a string is passed on
  // as empty and so counts as response text. Both views point into `event`, which avoids copying
  // the fragment.
  if (!content || !content->is_string()) return;
  const Json* stream = payload_member(event, "stream");
  emit_text_delta(app, stream && stream->is_string() ? std::string_view(stream->get_ref<const std::string&>())
                                                     : std::string_view(),
                  content->get_ref<const std::string&>());
}

void emit_tool_start(const state::AppHandle& app, const Json& event) {
  if (!app.listens("chat:tool-start")) return;
  state::emit_best_effort(app, "chat:tool-start",
       Json{{"callId", text_or_empty(event, "callId")},
            {"description", text_or_empty(event, "description")},
            {"input", value_or(event, "input", Json::object())},
            {"name", text_or_empty(event, "name")}});
}

void emit_tool_result(const state::AppHandle& app, const Json& event) {
  auto output = payload_field(event, "output");
  // Only a real boolean true makes the output partial; "partial":1 or "partial":"true" counts as
  // final. The type is tested first because `get<bool>` throws on a value of another type.
  const bool partial = output && output->is_object() && output->contains("partial") &&
                       (*output)["partial"].is_boolean() && (*output)["partial"].get<bool>();
  if (!app.listens(partial ? "chat:tool-update" : "chat:tool-end")) return;
  if (partial) {
    // The `partial` key changes its meaning here: it carries the text, not the flag. An output of
    // {"content":"50%","partial":true} is sent with "partial":"50%".
    state::emit_best_effort(app, "chat:tool-update",
         Json{{"callId", text_or_empty(event, "callId")},
              {"name", text_or_empty(event, "name")},
              {"partial", text_or_empty(*output, "content")}});
  } else {
    state::emit_best_effort(app, "chat:tool-end",
         Json{{"callId", text_or_empty(event, "callId")},
              {"name", text_or_empty(event, "name")},
              {"output", output ? std::move(*output) : Json::object()}});
  }
}

// The legacy event of each checkpoint type that has one.
const std::unordered_map<std::string, std::string_view> kCheckpointEvents = {
    {"chat.error", "chat:error"},
    {"chat.thought_end", "chat:thought-end"},
    {"chat.plan_updated", "chat:plan-updated"},
    {"chat.response_end", "chat:response-end"},
    {"chat.skill_activated", "chat:skill-activated"},
    {"chat.tool_confirm_request", "chat:tool-confirm-request"},
    {"chat.session_title_updated", "chat:session-title-updated"},
};

void emit_checkpoint(const state::AppHandle& app, std::string_view session_id,
                     const Json& event) {
  static const Json kNoPayload = Json::object();
  const std::string type = text_or_empty(event, "checkpointType");
  // The table decides whether a checkpoint has a legacy event and which listener to ask for; the
  // chain below builds the payload. A new type needs both, since a type found only in the table
  // would pass this check and send nothing.
  const auto legacy = kCheckpointEvents.find(type);
  // An answer's end holds the whole answer: built only for a listener.
  if (legacy == kCheckpointEvents.end() || !app.listens(legacy->second)) return;
  // Read in place: the inner payload of an answer's end holds the whole answer.
  const Json* found = payload_member(event, "payload");
  // The empty object stands in only when the key is missing. It is static so that the reference
  // has something lasting to bind to and neither case needs a copy.
  const Json& inner = found ? *found : kNoPayload;
  if (type == "chat.error") {
    state::emit_best_effort(app, "chat:error", inner);
  } else if (type == "chat.thought_end") {
    state::emit_best_effort(app, "chat:thought-end", Json::object());
  } else if (type == "chat.plan_updated") {
    // Only the steps are passed on, as an empty array when the payload has none.
    state::emit_best_effort(app, "chat:plan-updated", Json{{"steps", value_or(inner, "steps", Json::array())}});
  } else if (type == "chat.response_end") {
    Json ended = Json::object();
    ended["content"] = text_or_empty(inner, "content");
    // An answer the model's output limit cut carries its notice to the user.
    if (auto hint = payload_string(inner, "hint")) ended["hint"] = *hint;
    state::emit_best_effort(app, "chat:response-end", std::move(ended));
  } else if (type == "chat.skill_activated") {
    state::emit_best_effort(app, "chat:skill-activated",
         Json{{"description", text_or_empty(inner, "description")},
              {"name", text_or_empty(inner, "name")}});
  } else if (type == "chat.tool_confirm_request") {
    state::emit_best_effort(app, "chat:tool-confirm-request", inner);
  } else if (type == "chat.session_title_updated") {
    // A session id inside the payload wins over the one the event arrived with, which serves only
    // as the fallback.
    state::emit_best_effort(app, "chat:session-title-updated",
         Json{{"sessionId",
               payload_string(inner, "sessionId").value_or(std::string(session_id))},
              {"title", text_or_empty(inner, "title")}});
  }
}

}  // namespace

void emit_legacy_chat_compat_event(const state::AppHandle& app, std::string_view event_type,
                                   std::optional<std::string_view> session_id,
                                   const Json& payload) {
  // Past this check `session_id` is known to hold a value, which the checkpoint branch relies on
  // when it dereferences it.
  if (!legacy_session(session_id)) return;

  // Every kind of event is accepted under two naming styles, with and without the "runtime:"
  // prefix. A type that matches no branch is ignored silently.
  if (event_type == "runtime:stream-start" || event_type == "stream_start") {
    emit_stream_start(app, payload);
  } else if (event_type == "runtime:text-delta" || event_type == "text_delta") {
    emit_text_delta(app, payload);
  } else if (event_type == "runtime:tool-start" || event_type == "tool_request") {
    emit_tool_start(app, payload);
  } else if (event_type == "runtime:tool-end" || event_type == "runtime:tool-update" ||
             event_type == "tool_result") {
    // The event type does not choose between update and end here; the `partial` flag inside the
    // output does.
    emit_tool_result(app, payload);
  } else if (event_type == "runtime:checkpoint" || event_type == "task_checkpoint_saved") {
    emit_checkpoint(app, *session_id, payload);
  }
}

void emit_legacy_text_delta(const state::AppHandle& app, std::optional<std::string_view> session_id,
                            std::string_view stream, std::string_view content,
                            std::string_view escaped_content) {
  // `escaped_content` is passed on as present in every case, so it must be the complete quoted
  // JSON string of `content`, matching it exactly.
  if (legacy_session(session_id)) emit_text_delta(app, stream, content, escaped_content);
}

// Cuts the text at the first break character once a piece has at least 160 characters. With
// newlines as characters 100 and 170 of a 200-character text and no other breaks, the first
// newline comes too early, so the pieces have 170 and 30 characters. Joined together the pieces
// give back the content unchanged, and empty content gives no pieces.
std::vector<std::string> split_replay_pieces(std::string_view content) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t count = 0;
  while (!content.empty()) {
    std::string_view character = take_chars(content, 1);
    content.remove_prefix(character.size());
    piece.append(character);
    ++count;
    // Breaks are the newline and three full-width sentence marks. An ASCII full stop is not among
    // them, so a long English paragraph without newlines stays in one piece.
    const bool breaks = character == "\n" || character == "\u3002" || character == "\uFF01" ||
                        character == "\uFF1F";
    if (count >= kReplayPieceChars && breaks) {
      pieces.push_back(std::move(piece));
      // A moved-from string has no guaranteed content, so it is cleared before the next piece is
      // collected.
      piece.clear();
      count = 0;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

void emit_chat_sequence(const state::AppHandle& app, std::string_view session_id,
                        std::string_view content, std::string_view thought,
                        std::optional<std::string_view> runtime_mode,
                        const std::optional<TitleUpdate>& title_update) {
  emit_runtime_stream_start(app, session_id, "thinking", runtime_mode);
  emit_runtime_task_checkpoint_saved(app, std::nullopt, session_id, "chat.plan_updated",
                                     "plan updated", Json{{"steps", Json::array()}});
  // A blank thought sends no delta, but the end of the thought is still reported below, so the
  // thinking phase opened above is closed either way.
  if (!is_blank(thought)) emit_runtime_text_delta(app, session_id, "thought", thought);
  emit_runtime_task_checkpoint_saved(app, std::nullopt, session_id, "chat.thought_end",
                                     "thought stream completed", std::nullopt);
  emit_runtime_stream_start(app, session_id, "responding", runtime_mode);
  for (const std::string& piece : split_replay_pieces(content)) {
    emit_runtime_text_delta(app, session_id, "response", piece);
  }
  if (title_update) {
    // The title update is sent under the session it names, which may differ from the `session_id`
    // of the replay, and before the response is reported as ended.
    emit_runtime_task_checkpoint_saved(
        app, std::nullopt, title_update->first, "chat.session_title_updated",
        "session title updated",
        Json{{"sessionId", title_update->first}, {"title", title_update->second}});
  }
  // Carries the whole content once more, so the final text does not depend on how the pieces were
  // cut.
  emit_runtime_task_checkpoint_saved(app, std::nullopt, session_id, "chat.response_end",
                                     "chat response completed",
                                     Json{{"content", std::string(content)}});
  emit_runtime_answer_done(app, session_id, runtime_mode, content);
}

}  // namespace vantor::events
