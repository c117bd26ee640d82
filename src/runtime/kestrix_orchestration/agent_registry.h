#pragma once

#include <vector>

#include "runtime/kestrix_orchestration/records.h"

namespace vantor::runtime::kestrix_orchestration {

// The fixed team of fifteen content agents, one entry per KestrixAgentId in its order:
// mission, responsibilities, the skills and top-level tools each may use, the memory
// scopes it may read and the name of its output contract. Every call builds a new list
// owned by the caller; nothing is cached or configurable.
std::vector<KestrixAgentSpec> kestrix_agent_specs();

}  // namespace vantor::runtime::kestrix_orchestration
