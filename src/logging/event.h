#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"

// The structured log record every log call becomes, its vocabularies and the build
// description stamped on it; also the runtime-state receipt kept beside the reports.
namespace vantor::logging::event {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// Where a record came from. Daemon and upload-queue records share the vocabulary but
// nothing in this program produces them.
enum class LogSource { Host, Renderer, Daemon, Crash, UploadQueue };

// How a record was redacted: for local storage, or for upload.
enum class LogPrivacy { Local, UploadRedacted };

// "trace" … "error".
std::string_view level_text(LogLevel level);
// "host", "renderer", "daemon", "crash", "upload_queue".
std::string_view source_text(LogSource source);
// The name of the source's file in logs/current: daemon records go to "host",
// upload-queue records to "upload-queue".
std::string_view source_file_stem(LogSource source);
// "local" or "uploadredacted".
std::string_view privacy_text(LogPrivacy privacy);

// The level named by a front-end text, compared without regard to ASCII case; any
// text other than trace, debug, warn or error counts as info.
LogLevel level_from_renderer_text(std::string_view text);

// The build description of every record and of the upload metadata.
struct LogBuildMetadata {
  std::string app_version;
  std::string platform;
  std::string channel;
  std::string build_type;
  std::optional<std::string> git_commit;  // written as null when absent
};

// The fixed description of this build.
LogBuildMetadata build_metadata();

// Keys appVersion, platform, channel, buildType, gitCommit in that order.
OrderedJson to_json(const LogBuildMetadata& build);

// One structured log record. Members are in the order of its JSON form.
struct LogEventRecord {
  std::string ts;  // epoch milliseconds in decimal
  LogLevel level = LogLevel::Info;
  LogSource source = LogSource::Host;
  std::string category;
  std::string event;
  std::string message;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_mode;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  std::optional<std::string> transport;
  std::optional<std::uint16_t> http_status;
  std::optional<bool> retryable;
  Json fields;  // left out of the JSON form when null
  LogBuildMetadata build;
  LogPrivacy privacy = LogPrivacy::Local;
};

// The record's JSON form, keys in member order, absent optionals left out; objects
// inside `fields` keep their keys in ascending order.
OrderedJson to_json(const LogEventRecord& record);

// The compact JSON text of the record (one NDJSON line without its line feed).
std::string to_line(const LogEventRecord& record);

// A text as a JSON string, written as `to_line` writes the record's texts.
void append_line_text(std::string& out, std::string_view text);

// The small file that tells whether the previous run ended cleanly.
struct RuntimeStateReceipt {
  std::string boot_id;     // "boot-" and the epoch milliseconds of the start
  std::string started_at;  // epoch milliseconds in decimal
  bool unclean_shutdown = true;
};

// Keys bootId, startedAt, uncleanShutdown in that order.
OrderedJson to_json(const RuntimeStateReceipt& receipt);

// Reads a receipt from its file text. All three keys are required with exactly their
// types; other keys are ignored; a key given twice fails.
Result<RuntimeStateReceipt> read_runtime_state_receipt(std::string_view text);

}  // namespace vantor::logging::event
