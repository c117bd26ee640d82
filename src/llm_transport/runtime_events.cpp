#include "llm_transport/runtime_events.h"

#include <nlohmann/json.hpp>

#include "clock.h"

namespace vantor::llm_transport::events {

namespace {

Json optional_text(std::optional<std::string_view> value) {
  return value ? Json(std::string(*value)) : Json(nullptr);
}

void emit_envelope(const shell::AppHandle& app, std::string_view event_type,
                   std::optional<std::string_view> session_id, std::optional<std::string_view> task_id,
                   Json payload) {
  auto now = now_ms();
  Json envelope{{"eventType", std::string(event_type)},
                {"sessionId", optional_text(session_id)},
                {"taskId", optional_text(task_id)},
                {"runtimeId", nullptr},
                {"parentRuntimeId", nullptr},
                {"payload", std::move(payload)},
                {"timestamp", now < 0 ? 0 : now}};
  app.emit("runtime:event", envelope);
}

}  // namespace

void emit_runtime_stream_start(const shell::AppHandle& app, std::string_view session_id, std::string_view phase,
                               std::optional<std::string_view> runtime_mode) {
  emit_envelope(app, "runtime:stream-start", session_id, std::nullopt,
                Json{{"phase", std::string(phase)}, {"runtimeMode", optional_text(runtime_mode)}});
}

void emit_runtime_text_delta(const shell::AppHandle& app, std::string_view session_id, std::string_view stream,
                             std::string_view content) {
  emit_envelope(app, "runtime:text-delta", session_id, std::nullopt,
                Json{{"stream", std::string(stream)}, {"content", std::string(content)}});
}

void emit_runtime_task_checkpoint_saved(const shell::AppHandle& app, std::optional<std::string_view> task_id,
                                        std::optional<std::string_view> session_id, std::string_view checkpoint_type,
                                        std::string_view summary, std::optional<Json> payload) {
  emit_envelope(app, "runtime:checkpoint", session_id, task_id,
                Json{{"checkpointType", std::string(checkpoint_type)},
                     {"summary", std::string(summary)},
                     {"payload", payload ? std::move(*payload) : Json(nullptr)}});
}

}  // namespace vantor::llm_transport::events
