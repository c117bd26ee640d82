#include "diagnostics/debug_trace.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <utility>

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

// "<ms> | " put in front of the message in its own room (a caller that reserved room for
// it pays no allocation), with the time's text as the log record's time.
struct StampedLine {
  std::string ts;
  std::string line;
};

StampedLine stamp_in_place(std::int64_t stamp_ms, std::string message) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, stamp_ms);
  std::string ts(digits, written.ptr);
  const std::size_t prefix = ts.size() + 3;
  message.insert(std::size_t{0}, prefix, ' ');
  std::copy(ts.begin(), ts.end(), message.begin());
  message[ts.size() + 1] = '|';
  return StampedLine{std::move(ts), std::move(message)};
}

bool debug_switch_on(const Json& settings) {
  if (!settings.is_object()) return false;
  auto found = settings.find("debug_log_enabled");
  return found != settings.end() && found->is_boolean() && found->get<bool>();
}

// The line is both the record's message and its display line.
void log_trace_line(std::string line) {
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Info,
                            "app.lifecycle", "legacy.trace", std::move(line), nullptr);
}

// Puts the line in front of `debugLogs` when the switch is on, and says what the switch
// was; nothing when the store lock is damaged (the line is then dropped).
std::optional<bool> put_line_if_on(Guarded<store::AppStore>& store, std::string_view line) {
  // Read first without counting a change of the store: a line with the switch off (the
  // usual case) must not make the next save compare every session with its last one.
  auto switched_on = std::as_const(store).with([](const store::AppStore& current) { return debug_switch_on(current.settings); },
                                               std::string());
  if (!switched_on) return std::nullopt;
  if (!*switched_on) return false;
  auto on = store.with(
      [&](store::AppStore& current) {
        if (!debug_switch_on(current.settings)) return false;
        auto& lines = current.debug_logs;
        lines.emplace(lines.begin(), line);
        if (lines.size() > kDebugLogLimit) lines.resize(kDebugLogLimit);
        return true;
      },
      std::string());
  return on ? std::optional<bool>(*on) : std::nullopt;
}

// What this thread last read of a store's debug switch, and the store's revision when it
// read it. Every change of the store (the settings among it) counts one more revision
// once it is made, so while the revision is the same the switch is too: a trace line
// written at every streamed fragment does not take the store lock to learn that the
// switch is off, and the first line after a change reads it anew. The store is held
// weakly, so a later store can never be taken for it.
struct SwitchSeen {
  std::weak_ptr<Guarded<store::AppStore>> store;
  std::uint64_t revision = 0;
  bool on = false;
};

thread_local SwitchSeen t_switch_seen;

bool is_store(const std::weak_ptr<Guarded<store::AppStore>>& seen, const SharedStore& store) {
  return !seen.owner_before(store) && !store.owner_before(seen);
}

}  // namespace

void append_debug_log_state(AppState& state, std::string message) {
  std::string line = stamp_in_place(now_ms(), std::move(message)).line;
  auto enabled = persistence::with_store(
      state, [](const store::AppStore& store) { return debug_switch_on(store.settings); });
  // A damaged store lock must not hide the lines that could explain it.
  if (enabled && !*enabled) return;
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Debug,
                            "app.lifecycle", "legacy.debug", std::move(line), nullptr);
}

void append_debug_trace_state(AppState& state, std::string message) {
  append_debug_trace_state_at(state, now_ms(), std::move(message));
}

void append_debug_trace_state_at(AppState& state, std::int64_t stamp_ms, std::string message) {
  StampedLine stamped = stamp_in_place(stamp_ms, std::move(message));
  const std::uint64_t revision = state.store_revision->load(std::memory_order_acquire);
  SwitchSeen& seen = t_switch_seen;
  const bool known = seen.revision == revision && is_store(seen.store, state.store);
  if (!known || seen.on) {
    if (std::optional<bool> on = put_line_if_on(*state.store, stamped.line)) {
      if (!is_store(seen.store, state.store)) seen.store = state.store;
      seen.revision = revision;
      seen.on = *on;
    }
  }
  // The line is handed on, not copied: it is the record's message and its display line.
  logging::emit_legacy_trace_line(std::move(stamped.ts), std::move(stamped.line));
}

std::string trace_message_buffer() { return logging::reusable_message_text(); }

void append_debug_trace_global(std::string message) {
  append_stamped_trace_line_global(stamp_in_place(now_ms(), std::move(message)).line);
}

void append_stamped_trace_line_global(std::string line) {
  if (SharedStore store = global_debug_store()) write_debug_line_to_store(*store, line);
  log_trace_line(std::move(line));
}

void write_debug_line_to_store(Guarded<store::AppStore>& store, const std::string& line) {
  (void)put_line_if_on(store, line);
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
