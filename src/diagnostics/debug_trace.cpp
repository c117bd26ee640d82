#include "diagnostics/debug_trace.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "logging/logging.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor {

namespace {

constexpr std::size_t kDebugLogLimit = 200;

std::string stamp(std::string_view message) { return fmt::format("{} | {}", now_iso(), message); }

bool debug_switch_on(const Json& settings) {
  if (!settings.is_object()) return false;
  auto found = settings.find("debug_log_enabled");
  return found != settings.end() && found->is_boolean() && found->get<bool>();
}

void log_trace_line(const std::string& line) {
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Info,
                            "app.lifecycle", "legacy.trace", line, nullptr, line);
}

}  // namespace

void append_debug_log_state(AppState& state, std::string message) {
  std::string line = stamp(message);
  auto enabled = persistence::with_store(
      state, [](const AppStore& store) { return debug_switch_on(store.settings); });
  // A damaged store lock must not hide the lines that could explain it.
  if (enabled && !*enabled) return;
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Debug,
                            "app.lifecycle", "legacy.debug", line, nullptr, line);
}

void append_debug_trace_state(AppState& state, std::string message) {
  std::string line = stamp(message);
  log_trace_line(line);
  write_debug_line_to_store(*state.store, line);
}

void append_debug_trace_global(std::string message) {
  append_stamped_trace_line_global(stamp(message));
}

void append_stamped_trace_line_global(std::string line) {
  log_trace_line(line);
  if (SharedStore store = global_debug_store()) write_debug_line_to_store(*store, line);
}

void write_debug_line_to_store(Guarded<AppStore>& store, const std::string& line) {
  (void)store.with(
      [&](AppStore& current) {
        if (!debug_switch_on(current.settings)) return;
        auto& lines = current.debug_logs;
        lines.insert(lines.begin(), line);
        if (lines.size() > kDebugLogLimit) lines.resize(kDebugLogLimit);
      },
      persistence::kStoreLockPoisoned);
}

void log_timing_event(AppState& state, std::string_view scope, std::string_view label,
                      std::string_view step, std::uint64_t started_at_ms,
                      std::optional<std::string> extra) {
  const std::int64_t now = now_ms();
  const std::uint64_t current = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  const std::uint64_t elapsed = current > started_at_ms ? current - started_at_ms : 0;
  std::string message = fmt::format("[timing][{}][{}] {} elapsed={}ms", scope, label, step, elapsed);
  if (extra && !trim_text(*extra).empty()) {
    message += " | ";
    message += *extra;
  }
  append_debug_trace_state(state, std::move(message));
}

}  // namespace vantor
