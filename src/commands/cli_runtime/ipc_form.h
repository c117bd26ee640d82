#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/enums.h"
#include "record_io/codec.h"

// The front end writes scopes, tool sources, health and statuses with hyphens
// ("app-global", "waiting-approval"); the records use underscores. Payloads are
// rewritten on the way in and answers on the way out.
// Filled in with the channel's payload rewriting.
namespace vantor::commands::cli_runtime {

// The value with the hyphen forms the records read turned into underscores. `key` is
// the member the value sits under; none for a whole payload.
Json normalize_cli_runtime_input_with_key(const std::optional<std::string_view>& key, Json value);
// The value with record words shown in the front end's hyphen form.
Json normalize_cli_runtime_output_with_key(const std::optional<std::string_view>& key, Json value);
// "waiting-approval" for awaiting_escalation, the hyphen form of the others.
std::string cli_runtime_execution_status_label(vantor::cli_runtime::types::CliExecutionStatus status);

// Reads a channel request from a rewritten copy of an object or array payload; any
// other payload is read as it came (and fails with the reader's text). This is the
// record's own reader, the one every channel of the command line tools reads its request
// with: unknown keys passed over, the array of its values accepted, and a value of the
// wrong kind refused with "invalid type: …, expected …".
template <class Request>
Result<Request> read_cli_runtime_request(const Json& payload) {
  if (payload.is_object() || payload.is_array()) {
    return record_io::from_value<Request>(normalize_cli_runtime_input_with_key(std::nullopt, payload));
  }
  return record_io::from_value<Request>(payload);
}

}  // namespace vantor::commands::cli_runtime
