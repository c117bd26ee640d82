#include "commands/generation/generation_log.h"

#include <cstdio>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "events/runtime_events.h"

namespace vantor::commands::generation {

namespace {

constexpr std::size_t kLogSummaryChars = 400;

// One whole line per call, even when other threads write at the same time.
void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

std::optional<std::string> first_payload_string(const Json& payload, std::string_view key,
                                                std::string_view alias) {
  if (auto value = payload_string(payload, key)) return value;
  return payload_string(payload, alias);
}

}  // namespace

RuntimeToolLogContext runtime_tool_log_context_from_payload(const Json& payload) {
  RuntimeToolLogContext context;
  context.tool_name = payload_string(payload, "toolName").value_or("workflow");
  context.session_id = first_payload_string(payload, "sessionId", "session_id");
  context.tool_call_id = first_payload_string(payload, "toolCallId", "tool_call_id");
  return context;
}

std::string summarize_json_for_log(const Json& value) {
  std::string compact = dump_compact(value);
  if (char_count(compact) <= kLogSummaryChars) return compact;
  std::string summary(take_chars(compact, kLogSummaryChars));
  summary += "...";
  return summary;
}

void emit_image_generation_log(AppState& state, std::string_view message) {
  std::string_view trimmed = trim_text(message);
  if (trimmed.empty()) return;
  write_line(stderr, trimmed);
  append_debug_log_state(state, std::string(trimmed));
}

void emit_video_generation_progress(const state::AppHandle& app, const RuntimeToolLogContext& context,
                                    std::string_view message) {
  std::string_view trimmed = trim_text(message);
  if (trimmed.empty()) return;
  // Standard error, as the image lines: standard output carries the headless shell's
  // JSON lines, which a progress line there would break.
  write_line(stderr, "[video-gen] " + std::string(trimmed));
  if (!context.tool_call_id) return;
  events::emit_runtime_tool_partial(app, context.session_id, *context.tool_call_id,
                                    context.tool_name, trimmed);
}

}  // namespace vantor::commands::generation
