#include "cli_runtime/types/escalation_records.h"

#include <algorithm>

#include "cli_runtime/types/enum_codec.h"

namespace vantor {

using cli_runtime::types::CliEscalationRequestRecord;
using cli_runtime::types::CliPermissionGrantSet;

VANTOR_RECORD(CliPermissionGrantSet, "CliPermissionGrantSet",
    defaulted("network", &R::network), defaulted("writeOutsideWorkspace", &R::write_outside_workspace),
    defaulted("sensitivePaths", &R::sensitive_paths), defaulted("globalInstall", &R::global_install),
    defaulted("elevatedPrivilege", &R::elevated_privilege), defaulted("paths", &R::paths));

VANTOR_RECORD(CliEscalationRequestRecord, "CliEscalationRequestRecord",
    defaulted("id", &R::id), defaulted("executionId", &R::execution_id),
    defaulted("sessionId", &R::session_id), defaulted("taskId", &R::task_id), defaulted("reason", &R::reason),
    defaulted("requestedPermissions", &R::requested_permissions), defaulted("status", &R::status),
    defaulted("createdAt", &R::created_at), defaulted("resolvedAt", &R::resolved_at),
    defaulted("metadata", &R::metadata));

namespace cli_runtime::types {

VANTOR_DEFINE_RECORD_IO(CliPermissionGrantSet)
VANTOR_DEFINE_RECORD_IO(CliEscalationRequestRecord)

void upsert_escalation_request(std::vector<CliEscalationRequestRecord>& requests,
                               CliEscalationRequestRecord record) {
  auto existing = std::find_if(requests.begin(), requests.end(),
                               [&](const auto& stored) { return stored.id == record.id; });
  if (existing != requests.end()) {
    *existing = std::move(record);
  } else {
    requests.push_back(std::move(record));
  }
  // std::string compares bytes as unsigned char, which is ascending byte order.
  std::stable_sort(requests.begin(), requests.end(),
                   [](const auto& left, const auto& right) { return left.id < right.id; });
}

}  // namespace cli_runtime::types

}  // namespace vantor
