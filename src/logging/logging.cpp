#include "logging/logging.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "logging/damaged_files.h"
#include "logging/panic_hook.h"
#include "logging/redaction.h"
#include "logging/text_util.h"

namespace vantor::logging {

namespace {

constexpr std::size_t kDisplayMessageChars = 320;
constexpr auto kShutdownFlushWait = std::chrono::seconds(2);

// Set once and never cleared: readers take the pointer without a lock, and the cell it
// points to lives until the process ends.
std::atomic<std::shared_ptr<LoggingRuntime>*> g_runtime{nullptr};

// The room of a message the file sink has written, for this thread's next message.
thread_local std::string t_spare_text;

event::LogEventRecord legacy_record(event::LogSource source, event::LogLevel level,
                                    std::string category, std::string event_name,
                                    std::string message, Json fields, std::string ts = now_iso()) {
  event::LogEventRecord record;
  record.ts = std::move(ts);
  record.level = level;
  record.source = source;
  record.category = std::move(category);
  record.event = std::move(event_name);
  record.message = std::move(message);
  record.fields = std::move(fields);
  record.privacy = event::LogPrivacy::Local;
  return record;
}

}  // namespace

void LoggingRuntime::emit(event::LogEventRecord record, std::optional<std::string> line) const {
  // The display line of a trace line is its message: that text is redacted once.
  if (line && *line == record.message) {
    emit_message_line(std::move(record));
    return;
  }
  const std::size_t field_limit = config.local_field_max_chars;
  record.build = build;
  if (!record.fields.is_null()) record.fields = redaction::redact_json_local(std::move(record.fields), field_limit);
  // The message and the endpoint are free text too, and may carry a token or a key;
  // nothing secret may reach a log file or the recent lines.
  // The display message is the redacted message cut shorter (redaction and trimming come
  // before the cut, so cutting the redacted text gives the same characters).
  redaction::redact_text_local_in_place(record.message, field_limit);
  if (record.endpoint) redaction::redact_text_local_in_place(*record.endpoint, field_limit);

  if (line) {
    recent.push(redaction::redact_text_local(*line, field_limit));
  } else {
    recent.push(fmt::format("{} | [{}][{}] {}", record.ts, record.category, record.event,
                            text_util::truncate_chars(record.message, kDisplayMessageChars)));
  }
  if (sink) sink->send(std::move(record));
}

void LoggingRuntime::emit_message_line(event::LogEventRecord record) const {
  // The message and the endpoint are free text too, and may carry a token or a key;
  // nothing secret may reach a log file or the recent lines.
  const std::size_t field_limit = config.local_field_max_chars;
  record.build = build;
  if (!record.fields.is_null()) record.fields = redaction::redact_json_local(std::move(record.fields), field_limit);
  redaction::redact_text_local_in_place(record.message, field_limit);
  if (record.endpoint) redaction::redact_text_local_in_place(*record.endpoint, field_limit);
  recent.push_copy(record.message);
  if (!sink) return;
  std::string spare = sink->send_taking_spare(std::move(record));
  if (spare.capacity() > t_spare_text.capacity()) t_spare_text = std::move(spare);
}

void LoggingRuntime::emit_trace_line(std::string ts, std::string line) const {
  redaction::redact_text_local_in_place(line, config.local_field_max_chars);
  recent.push_copy(line);
  if (!sink) return;
  std::string spare = sink->send_trace_line_taking_spare(file_sink::TraceLine{std::move(ts), std::move(line)});
  if (spare.capacity() > t_spare_text.capacity()) t_spare_text = std::move(spare);
}

Json LoggingRuntime::recent_value(std::size_t limit) const {
  return Json{{"lines", recent.list(limit)}};
}

Result<std::shared_ptr<LoggingRuntime>> start_logging_runtime(const std::filesystem::path& root,
                                                              const Json& settings) {
  config::LoggingConfig config = config::logging_config_from_settings(settings);
  event::LogBuildMetadata build = event::build_metadata();
  // Marking the run started creates the report folders first (its error is theirs), so
  // they are made once.
  auto previous_unclean = panic_hook::mark_runtime_started(root);
  if (!previous_unclean) return fail(previous_unclean.error());
  auto sink = file_sink::spawn_file_sink(root, config, build);
  memory_sink::RecentLogBuffer recent(static_cast<std::size_t>(config.recent_preview_limit));
  return std::make_shared<LoggingRuntime>(LoggingRuntime{std::move(sink), root, std::move(build),
                                                         config, std::move(recent),
                                                         *previous_unclean});
}

Result<std::shared_ptr<LoggingRuntime>> initialize_logging(const std::filesystem::path& root,
                                                           const Json& settings) {
  auto runtime = start_logging_runtime(root, settings);
  if (!runtime) return runtime;
  auto* cell = new std::shared_ptr<LoggingRuntime>(*runtime);
  std::shared_ptr<LoggingRuntime>* expected = nullptr;
  if (!g_runtime.compare_exchange_strong(expected, cell)) delete cell;
  panic_hook::install_panic_hook(root, (*runtime)->config, (*runtime)->build);
  // Damaged files found before the log could take them are told now.
  install_damaged_file_reporting();
  return runtime;
}

std::shared_ptr<LoggingRuntime> global_logging_runtime() {
  auto* cell = g_runtime.load(std::memory_order_acquire);
  return cell ? *cell : nullptr;
}

void emit_log_record(event::LogEventRecord record, std::optional<std::string> line) {
  auto runtime = global_logging_runtime();
  if (!runtime) return;
  runtime->emit(std::move(record), std::move(line));
}

void emit_legacy_line(event::LogSource source, event::LogLevel level, std::string category,
                      std::string event, std::string message, Json fields,
                      std::optional<std::string> line) {
  // The runtime is read in place, without taking a share of it: its cell is never
  // cleared, and trace lines come at every streamed fragment.
  auto* cell = g_runtime.load(std::memory_order_acquire);
  if (!cell || !*cell) return;
  const LoggingRuntime* runtime = cell->get();
  // Without a line of its own the message is the display line, and is not copied for it.
  if (!line || *line == message) {
    runtime->emit_message_line(legacy_record(source, level, std::move(category), std::move(event),
                                             std::move(message), std::move(fields)));
    return;
  }
  runtime->emit(legacy_record(source, level, std::move(category), std::move(event),
                              std::move(message), std::move(fields)),
                std::move(line));
}

void emit_legacy_stamped_line(event::LogSource source, event::LogLevel level, std::string category,
                              std::string event, std::string ts, std::string line) {
  auto* cell = g_runtime.load(std::memory_order_acquire);
  if (!cell || !*cell) return;
  (*cell)->emit_message_line(legacy_record(source, level, std::move(category), std::move(event),
                                           std::move(line), nullptr, std::move(ts)));
}

void emit_legacy_trace_line(std::string ts, std::string line) {
  auto* cell = g_runtime.load(std::memory_order_acquire);
  if (!cell || !*cell) return;
  (*cell)->emit_trace_line(std::move(ts), std::move(line));
}

std::string reusable_message_text() {
  std::string text = std::move(t_spare_text);
  t_spare_text = std::string();
  text.clear();
  return text;
}

void log_renderer_event(event::LogLevel level, std::string category, std::string event,
                        std::string message, Json fields) {
  auto runtime = global_logging_runtime();
  if (!runtime) return;
  runtime->emit(legacy_record(event::LogSource::Renderer, level, std::move(category),
                              std::move(event), std::move(message), std::move(fields)),
                std::nullopt);
}

Json recent_value(std::size_t limit) {
  auto runtime = global_logging_runtime();
  if (!runtime) return Json{{"lines", Json::array()}};
  return runtime->recent_value(limit);
}

void mark_clean_shutdown_global() {
  auto runtime = global_logging_runtime();
  if (!runtime) return;
  // The last records of a run are often the most telling; the process is about to end,
  // so give the sink a moment to write out what is still queued.
  if (runtime->sink) (void)runtime->sink->flush(kShutdownFlushWait);
  (void)panic_hook::mark_runtime_clean_shutdown(runtime->root);
}

}  // namespace vantor::logging
