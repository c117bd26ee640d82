#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Records hold free JSON values by value, so they need the complete JSON type.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "cli_runtime/types/enums.h"
#include "record_io/record_io.h"

namespace vantor::cli_runtime::types {

// The permissions a command needs beyond an ordinary run. The empty set has every flag
// false and no paths.
struct CliPermissionGrantSet {
  bool network = false;
  bool write_outside_workspace = false;
  bool sensitive_paths = false;
  bool global_install = false;
  bool elevated_privilege = false;
  std::vector<std::string> paths;  // the paths the path permissions concern
};
VANTOR_DECLARE_RECORD_IO(CliPermissionGrantSet);

// One request for the user's approval of a held execution: an element of the store
// list "cliEscalations". Every key is written on every write; on reading no key is
// required.
struct CliEscalationRequestRecord {
  std::string id;            // "cli-escalation-" and the creation milliseconds
  std::string execution_id;  // the execution held for this request
  std::string session_id;    // "cli-runtime" when the run named no session
  std::optional<std::string> task_id;
  CliEscalationReason reason = CliEscalationReason::dangerous_command;
  CliPermissionGrantSet requested_permissions;
  CliEscalationStatus status = CliEscalationStatus::pending;
  std::int64_t created_at = 0;                // epoch milliseconds
  std::optional<std::int64_t> resolved_at;    // epoch milliseconds; absent while pending
  std::optional<Json> metadata;               // command preview, fingerprint, scope, ...
};
VANTOR_DECLARE_RECORD_IO(CliEscalationRequestRecord);

// Stores `record` in the list the way the store keeps escalation requests: it replaces
// the first record with the same id in place, or is appended when there is none; the
// list is then sorted by id in ascending byte order (a prefix before the longer id,
// equal ids keeping their order).
void upsert_escalation_request(std::vector<CliEscalationRequestRecord>& requests,
                               CliEscalationRequestRecord record);

}  // namespace vantor::cli_runtime::types
