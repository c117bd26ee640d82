#include "logging/event.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/version.h"
#include "logging/json_read.h"

namespace vantor::logging::event {

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "trace";
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

std::string_view source_text(LogSource source) {
  switch (source) {
    case LogSource::Host:
      return "host";
    case LogSource::Renderer:
      return "renderer";
    case LogSource::Daemon:
      return "daemon";
    case LogSource::Crash:
      return "crash";
    case LogSource::UploadQueue:
      return "upload_queue";
  }
  return "host";
}

std::string_view source_file_stem(LogSource source) {
  switch (source) {
    case LogSource::Host:
    case LogSource::Daemon:
      return "host";
    case LogSource::Renderer:
      return "renderer";
    case LogSource::Crash:
      return "crash";
    case LogSource::UploadQueue:
      return "upload-queue";
  }
  return "host";
}

std::string_view privacy_text(LogPrivacy privacy) {
  return privacy == LogPrivacy::Local ? "local" : "uploadredacted";
}

LogLevel level_from_renderer_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "trace") return LogLevel::Trace;
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "warn") return LogLevel::Warn;
  if (lower == "error") return LogLevel::Error;
  return LogLevel::Info;
}

LogBuildMetadata build_metadata() {
  // The desktop shell of this build is GTK with WebKit.
  return LogBuildMetadata{kAppVersion, "macos", "release", "webkitgtk", std::nullopt};
}

OrderedJson to_json(const LogBuildMetadata& build) {
  OrderedJson out = OrderedJson::object();
  out["appVersion"] = build.app_version;
  out["platform"] = build.platform;
  out["channel"] = build.channel;
  out["buildType"] = build.build_type;
  out["gitCommit"] = build.git_commit ? OrderedJson(*build.git_commit) : OrderedJson(nullptr);
  return out;
}

OrderedJson to_json(const LogEventRecord& record) {
  OrderedJson out = OrderedJson::object();
  out["ts"] = record.ts;
  out["level"] = level_text(record.level);
  out["source"] = source_text(record.source);
  out["category"] = record.category;
  out["event"] = record.event;
  out["message"] = record.message;
  auto optional_text = [&out](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  optional_text("sessionId", record.session_id);
  optional_text("taskId", record.task_id);
  optional_text("runtimeMode", record.runtime_mode);
  optional_text("provider", record.provider);
  optional_text("model", record.model);
  optional_text("endpoint", record.endpoint);
  optional_text("transport", record.transport);
  if (record.http_status) out["httpStatus"] = *record.http_status;
  if (record.retryable) out["retryable"] = *record.retryable;
  // A sorted Json object converts member by member in its (ascending) key order.
  if (!record.fields.is_null()) out["fields"] = OrderedJson(record.fields);
  out["build"] = to_json(record.build);
  out["privacy"] = privacy_text(record.privacy);
  return out;
}

// The library's string form, written straight into the line (a run of plain bytes at a
// time: every record's message passes here on the log writer's thread).
void append_line_text(std::string& out, std::string_view text) { vantor::append_json_string(out, text); }

namespace {

void append_member(std::string& out, std::string_view key, std::string_view text) {
  out.push_back(',');
  append_json_string(out, key);
  out.push_back(':');
  append_json_string(out, text);
}

}  // namespace

// The file line of a record is written directly (the same bytes as the compact dump of
// `to_json`): the sink writes one for every record, and building the ordered document
// first cost more than the rest of the record's way to the disk.
std::string to_line(const LogEventRecord& record) {
  std::string out;
  out.reserve(256 + record.message.size());
  out += "{\"ts\":";
  append_json_string(out, record.ts);
  append_member(out, "level", level_text(record.level));
  append_member(out, "source", source_text(record.source));
  append_member(out, "category", record.category);
  append_member(out, "event", record.event);
  append_member(out, "message", record.message);
  auto optional_text = [&out](std::string_view key, const std::optional<std::string>& value) {
    if (value) append_member(out, key, *value);
  };
  optional_text("sessionId", record.session_id);
  optional_text("taskId", record.task_id);
  optional_text("runtimeMode", record.runtime_mode);
  optional_text("provider", record.provider);
  optional_text("model", record.model);
  optional_text("endpoint", record.endpoint);
  optional_text("transport", record.transport);
  if (record.http_status) out += fmt::format(",\"httpStatus\":{}", *record.http_status);
  if (record.retryable) out += *record.retryable ? ",\"retryable\":true" : ",\"retryable\":false";
  // A sorted Json object is written in its (ascending) key order.
  if (!record.fields.is_null()) {
    out += ",\"fields\":";
    out += dump_compact(record.fields);
  }
  out += ",\"build\":{\"appVersion\":";
  append_json_string(out, record.build.app_version);
  append_member(out, "platform", record.build.platform);
  append_member(out, "channel", record.build.channel);
  append_member(out, "buildType", record.build.build_type);
  if (record.build.git_commit) {
    append_member(out, "gitCommit", *record.build.git_commit);
  } else {
    out += ",\"gitCommit\":null";
  }
  out += "},\"privacy\":";
  append_json_string(out, privacy_text(record.privacy));
  out.push_back('}');
  return out;
}

OrderedJson to_json(const RuntimeStateReceipt& receipt) {
  OrderedJson out = OrderedJson::object();
  out["bootId"] = receipt.boot_id;
  out["startedAt"] = receipt.started_at;
  out["uncleanShutdown"] = receipt.unclean_shutdown;
  return out;
}

Result<RuntimeStateReceipt> read_runtime_state_receipt(std::string_view text) {
  auto parsed = parse_json(text, JsonParseOptions{.reject_duplicate_keys = true});
  if (!parsed) return fail(parsed.error());
  auto object = json_read::require_object(*parsed, "struct RuntimeStateReceipt");
  if (!object) return fail(object.error());
  RuntimeStateReceipt receipt;
  auto boot_id = json_read::required_string(*parsed, "bootId");
  if (!boot_id) return fail(boot_id.error());
  auto started_at = json_read::required_string(*parsed, "startedAt");
  if (!started_at) return fail(started_at.error());
  auto unclean = json_read::required_bool(*parsed, "uncleanShutdown");
  if (!unclean) return fail(unclean.error());
  receipt.boot_id = std::move(*boot_id);
  receipt.started_at = std::move(*started_at);
  receipt.unclean_shutdown = *unclean;
  return receipt;
}

}  // namespace vantor::logging::event
