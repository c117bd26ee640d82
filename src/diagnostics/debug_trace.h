#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "store/app_store_fwd.h"

namespace vantor {

class AppState;

// Free-text lines that follow a running operation step by step. Every line is
// "<epoch ms> | <message>" and goes to the log as a legacy record of category
// "app.lifecycle"; trace lines are also kept, newest first and at most 200, in the
// store's `debugLogs` while the settings' `debug_log_enabled` is the boolean true.
//
// Each operation takes the store lock for a moment, so none may be called while the
// caller holds it. Nothing is reported to the caller.

// A "debug" record, only while the switch is on (or the store lock is damaged).
void append_debug_log_state(AppState& state, std::string message);

// An "info" trace record, and the line in `debugLogs` when the switch is on.
void append_debug_trace_state(AppState& state, std::string message);
// The same, stamped with a time the caller already read (epoch milliseconds, not
// negative), so that an event and its trace line share one reading of the clock. Room
// reserved in the message for the stamp ("<ms> | ", at most 23 bytes) spares a copy.
void append_debug_trace_state_at(AppState& state, std::int64_t stamp_ms, std::string message);

// An empty text to build a trace line's message in, with room left by an earlier line
// when there is some.
std::string trace_message_buffer();

// The same for code given no application state: the store is the one set with
// `set_global_debug_store`; before that the line goes to the log only.
void append_debug_trace_global(std::string message);

// A line that is already stamped, from a writer outside the application (the HTTP
// helpers' trace sink): logged and kept like a trace line of the global store.
void append_stamped_trace_line_global(std::string line);

// Puts the line at the front of `debugLogs` when the switch is on; drops it when the
// store lock is damaged. Schedules no save.
void write_debug_line_to_store(Guarded<store::AppStore>& store, const std::string& line);

// "[timing][<scope>][<label>] <step> elapsed=<ms>ms", with " | <extra>" when the extra
// text is not blank, as a trace line. A start in the future counts as 0 ms.
void log_timing_event(AppState& state, std::string_view scope, std::string_view label,
                      std::string_view step, std::uint64_t started_at_ms,
                      std::optional<std::string> extra = std::nullopt);

}  // namespace vantor
