#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace vantor::commands::agent_hub {

// One agent back end that can run team members and runtime tasks.
struct AgentBackendDescriptor {
  std::string id;
  std::string label;
  std::string source_kind;
  std::string backend;  // the runtime name the back end's members carry
  std::string status;
  std::vector<std::string> capabilities;
  Json desired_current_config;  // an object: "current", "desired", "reassertOnWake"
};

// The descriptor's fields in their declared order ("id", "label", "sourceKind",
// "backend", "status", "capabilities", "desiredCurrentConfig").
OrderedJson to_ordered_json(const AgentBackendDescriptor& descriptor);
Json to_value_json(const AgentBackendDescriptor& descriptor);

// The agent back ends the team runtime can staff members from: the built-in runtime
// alone ("internal-runtime"). Independent of the store; the same on every call.
std::vector<AgentBackendDescriptor> agent_backend_descriptors();

// The descriptors as the "team-runtime:list-agent-backends" answer: a JSON array.
Json list_agent_backends();

}  // namespace vantor::commands::agent_hub
