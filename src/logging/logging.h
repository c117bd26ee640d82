#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "logging/config.h"
#include "logging/event.h"
#include "logging/file_sink.h"
#include "logging/memory_sink.h"

// The logging runtime of the process and the front door through which every log call
// enters it: records are redacted, shown in the recent buffer and handed to the file
// sink thread. Nothing is logged before `initialize_logging` has run.
namespace vantor::logging {

struct LoggingRuntime {
  std::unique_ptr<file_sink::FileSinkHandle> sink;
  std::filesystem::path root;  // the folder of the store file
  event::LogBuildMetadata build;
  config::LoggingConfig config;
  memory_sink::RecentLogBuffer recent;
  bool previous_unclean_shutdown = false;

  // Stamps the build, redacts, pushes the display line and hands the record to the sink.
  void emit(event::LogEventRecord record, std::optional<std::string> line) const;
  // The same for a record whose message is its display line.
  void emit_message_line(event::LogEventRecord record) const;
  // The same for a trace line ("info", host, "app.lifecycle", "legacy.trace"), whose
  // record is made by the sink: only its time and text are handed over.
  void emit_trace_line(std::string ts, std::string line) const;
  // {"lines": the newest lines, newest first}
  Json recent_value(std::size_t limit) const;
};

// Creates the report folders, reads the configuration, marks this run started in the
// runtime-state receipt and starts the file sink. Touches no global state.
Result<std::shared_ptr<LoggingRuntime>> start_logging_runtime(const std::filesystem::path& root,
                                                              const Json& settings);

// `start_logging_runtime`, then keeps the runtime as the process's logging runtime
// (the first one stays when there already is one) and installs the crash hook.
Result<std::shared_ptr<LoggingRuntime>> initialize_logging(const std::filesystem::path& root,
                                                           const Json& settings);

// The process's logging runtime (GLOBAL_LOGGING_RUNTIME), or null before logging started.
std::shared_ptr<LoggingRuntime> global_logging_runtime();

// Sends a record through the process's runtime; dropped before logging started.
void emit_log_record(event::LogEventRecord record, std::optional<std::string> line = std::nullopt);

// A record of the back end; its display line is `line`, else the message.
void emit_legacy_line(event::LogSource source, event::LogLevel level, std::string category,
                      std::string event, std::string message, Json fields,
                      std::optional<std::string> line = std::nullopt);

// A record of the back end whose message is also its display line, with its time text
// (epoch milliseconds in decimal) already read: the line is moved in, not copied.
void emit_legacy_stamped_line(event::LogSource source, event::LogLevel level, std::string category,
                              std::string event, std::string ts, std::string line);

// The trace line of the back end: the same as `emit_legacy_stamped_line` with source
// "host", level "info", category "app.lifecycle" and event "legacy.trace", and the same
// record in the log file, handed over more cheaply (one is written per streamed fragment).
void emit_legacy_trace_line(std::string ts, std::string line);

// An empty text for the message of a line sent with `emit_legacy_stamped_line`, in the
// room of one the log has already written when there is one: a line written at every
// streamed fragment then costs no allocation.
std::string reusable_message_text();

// A record handed over by the front end (source "renderer").
void log_renderer_event(event::LogLevel level, std::string category, std::string event,
                        std::string message, Json fields);

// {"lines": [...]} of the process's runtime; an empty list before logging started.
Json recent_value(std::size_t limit);

// At a clean exit: writes out the records still queued (waiting a bounded time) and
// marks the runtime-state receipt clean. Nothing before logging started.
void mark_clean_shutdown_global();

}  // namespace vantor::logging
