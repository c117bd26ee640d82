#pragma once

#include <cstddef>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

// The subject records a generation command names as references: the ids of
// --subject-ids, --subjectIds or the payload's "subjectIds" (the first of them present
// decides), each looked up in order, at most `limit`; without ids, the first `limit`
// matches of --subject-query, --query-subjects or the payload's "subjectQuery". The
// first failing lookup's text is the answer.
Result<std::vector<Json>> collect_subject_matches(const AppCliExecutor& executor, const Json& options,
                                                  const Json& payload, std::size_t limit);

}  // namespace vantor::tools::app_cli
