#pragma once

#include <vector>

#include "base/json.h"
#include "cli_runtime/types/execution_records.h"

namespace vantor::tools::shell {

// The short form of an execution's verification results for the model: one
// {"status", "summary"} object per record, in the records' order, without ids, verifier,
// detail or time. No records give an empty array.
Json verification_list(const std::vector<cli_runtime::types::CliVerificationRecord>& records);

}  // namespace vantor::tools::shell
