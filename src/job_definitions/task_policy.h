#pragma once

// Task policy of Kestrix task definitions: the definition fingerprint and the text
// hash under it, kept below the scheduler beside the definition sync that stamps the
// fingerprint. The schedule rules (schedule resolution, next due times, missed-run
// policy) are in scheduler/schedule.h.

#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::job_definitions::task_policy {

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string hash_text(std::string_view text);

// The hash of {"kind", "ownerScope", "payload", "title", "triggerKind"} as compact JSON
// with sorted keys: kind, owner scope and trigger kind trimmed and lower-cased, the
// title trimmed, the payload as given. Identifies a definition whatever order its
// payload keys were filled in.
std::string fingerprint_for_definition_payload(std::string_view kind, std::string_view title,
                                               std::string_view owner_scope, std::string_view trigger_kind,
                                               const Json& payload);

}  // namespace vantor::job_definitions::task_policy
