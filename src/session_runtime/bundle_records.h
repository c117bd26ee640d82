#pragma once

// The runtime bundle of a chat session (its current model-facing message list with the
// protocol, mode and model of the turn that wrote it) and the entries of the bundle
// index. Every key may be missing on reading (empty text, null model, 0, empty list);
// a key given twice or a value of the wrong type makes the document unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // the bundle holds its messages by value

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::session_runtime {

struct SessionRuntimeBundle {
  std::string session_id;
  std::string created_at;
  // "openai", "gemini", "anthropic" or "chat".
  std::string protocol;
  std::string runtime_mode;
  std::optional<std::string> model_name;
  std::int64_t message_count = 0;
  std::string updated_at;
  // Each message as the writer handed it over; objects are written with sorted keys.
  std::vector<Json> messages;

  bool operator==(const SessionRuntimeBundle&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionRuntimeBundle);

struct SessionRuntimeBundleMeta {
  std::string session_id;
  std::string created_at;
  std::string updated_at;
  std::string protocol;
  std::string runtime_mode;
  std::optional<std::string> model_name;
  std::string summary;
  std::int64_t message_count = 0;

  bool operator==(const SessionRuntimeBundleMeta&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionRuntimeBundleMeta);

// "index.json" of the bundle folder: {"sessions": [...]}.
struct SessionRuntimeBundleIndex {
  std::vector<SessionRuntimeBundleMeta> sessions;

  bool operator==(const SessionRuntimeBundleIndex&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionRuntimeBundleIndex);

// Readers of a whole file's text: exactly one JSON object, white space around it.
// Errors are the JSON reader's description with its position.
Result<SessionRuntimeBundle> read_session_runtime_bundle(std::string_view text);
Result<SessionRuntimeBundleIndex> read_session_runtime_bundle_index(std::string_view text);

// The written forms: pretty JSON, keys in table order, message objects with sorted keys.
std::string session_runtime_bundle_text(const SessionRuntimeBundle& bundle);
std::string session_runtime_bundle_index_text(const SessionRuntimeBundleIndex& index);

}  // namespace vantor::session_runtime
