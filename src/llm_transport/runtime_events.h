// src/llm_transport/runtime_events.h
//
// The runtime events the streaming transport pushes to the front end, wrapped in the
// runtime event envelope and sent as the shell event "runtime:event". The application
// event module owns the full set (trace lines, legacy chat events); these emit the
// same envelope for the three kinds the transport needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "shell/app_handle.h"

namespace vantor::llm_transport::events {

void emit_runtime_stream_start(const shell::AppHandle& app, std::string_view session_id,
                               std::string_view phase, std::optional<std::string_view> runtime_mode);
void emit_runtime_text_delta(const shell::AppHandle& app, std::string_view session_id,
                             std::string_view stream, std::string_view content);
void emit_runtime_task_checkpoint_saved(const shell::AppHandle& app,
                                        std::optional<std::string_view> task_id,
                                        std::optional<std::string_view> session_id,
                                        std::string_view checkpoint_type, std::string_view summary,
                                        std::optional<Json> payload);

}  // namespace vantor::llm_transport::events
