// src/http_utils/debug_trace.h
//
// Where the HTTP helpers and the model transports put their trace and standard-error
// lines. Until start-up connects the application's debug trace, trace lines go to
// standard error; every line is already redacted by its writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vantor::http_utils::debug_trace {

// Receives each stamped trace line ("<epoch ms> | <message>").
using Sink = std::function<void(const std::string& line)>;

// Replaces the receiver of trace lines (null restores standard error).
void set_sink(Sink sink);

// One trace line, stamped with the current time.
void append_debug_trace_global(std::string_view message);

// One line (or block) on standard error, followed by a line feed.
void write_stderr_line(std::string_view text);

// Decides whether diagnostics of requests (already in the trace) are also shown on
// standard error; the application shows them only while its debug log is on. Without
// a decider (tools, tests) they are always shown. Null removes it.
using StderrEcho = bool (*)();
void set_stderr_echo(StderrEcho echo);

// A request diagnostic: on standard error when the decider allows it.
void write_diagnostic_stderr_line(std::string_view text);

}  // namespace vantor::http_utils::debug_trace
