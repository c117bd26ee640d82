#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"

namespace vantor::store {

// The four settings objects of a fresh assistant daemon state. Their keys are listed in
// ascending order, as every JSON object value holds them.
Json default_feishu_settings();
Json default_relay_settings();
Json default_weixin_settings();
Json default_knowledge_api_settings();

// Settings and last known state of the assistant daemon (store key "assistantState").
// A default-constructed record is the daemon's default state; every key missing when
// the record is read takes its value from it.
struct AssistantStateRecord {
  bool enabled = true;
  bool auto_start = true;
  bool keep_alive_when_no_window = true;
  std::string host = "127.0.0.1";
  std::int64_t port = 31937;
  bool listening = false;
  std::string lock_state = "passive";
  std::optional<std::string> blocked_by;
  // Null in the document is absent; it does not bring the default text back.
  std::optional<std::string> last_error = "Assistant daemon is idle.";
  std::int64_t active_task_count = 0;
  std::int64_t queued_peer_count = 0;
  std::vector<std::string> in_flight_keys;
  // Free JSON values: a stored value replaces the default object whole, null included.
  Json feishu = default_feishu_settings();
  Json relay = default_relay_settings();
  Json weixin = default_weixin_settings();
  Json knowledge_api = default_knowledge_api_settings();

  bool operator==(const AssistantStateRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(AssistantStateRecord);

// Writes the store document's "assistantState" entry: the record with all 16 keys in
// field order, absent texts as null.
Result<void> write_assistant_state_entry(OrderedJson& document, const AssistantStateRecord& state);

}  // namespace vantor::store
