#include "commands/generation/generation_log.h"

#include <cstdio>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "events/runtime_events.h"
#include "record_io/codec.h"

namespace vantor::commands::generation {
namespace {

// The members that name who asked for a generation, each as given; the rest of the
// request is the generation's own content.
struct ToolLogWire {
  Json tool_name = Json::value_t::discarded;
  Json session_id = Json::value_t::discarded, session_id_snake = Json::value_t::discarded;
  Json tool_call_id = Json::value_t::discarded, tool_call_id_snake = Json::value_t::discarded;
};

}  // namespace
}  // namespace vantor::commands::generation

namespace vantor {

VANTOR_RECORD(commands::generation::ToolLogWire, "ToolLogWire",
    defaulted("toolName", &R::tool_name), defaulted("sessionId", &R::session_id),
    defaulted("session_id", &R::session_id_snake), defaulted("toolCallId", &R::tool_call_id),
    defaulted("tool_call_id", &R::tool_call_id_snake));

}  // namespace vantor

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

std::optional<std::string> first_text(const Json& value, const Json& alias) {
  if (auto text = payload_value_as_string(value)) return text;
  return payload_value_as_string(alias);
}

}  // namespace

RuntimeToolLogContext runtime_tool_log_context_from_payload(const Json& payload) {
  ToolLogWire wire;
  std::string error;
  // Every member takes any value, so the read cannot fail on an object.
  if (payload.is_object()) (void)record_io::read_record_value_impl(Json(payload), wire, error);
  RuntimeToolLogContext context;
  context.tool_name = payload_value_as_string(wire.tool_name).value_or("workflow");
  context.session_id = first_text(wire.session_id, wire.session_id_snake);
  context.tool_call_id = first_text(wire.tool_call_id, wire.tool_call_id_snake);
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
