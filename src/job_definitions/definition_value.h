#pragma once

// A job definition's value form (keys sorted, absent values as null), built for an
// answer that carries a definition.

#include "base/json.h"
#include "runtime/types/kestrix_jobs.h"

namespace vantor::scheduler {

// What `record_io::to_value(definition)` gives, member for member, built with each key
// put at the end of the object in order instead of searched for.
Json definition_value(const runtime::types::KestrixJobDefinitionRecord& definition);

}  // namespace vantor::scheduler
