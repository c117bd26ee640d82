#include "commands/runtime/runtime_agent_backends.h"

#include <nlohmann/json.hpp>

namespace vantor::commands::agent_hub {

OrderedJson to_ordered_json(const AgentBackendDescriptor& descriptor) {
  OrderedJson value = OrderedJson::object();
  value["id"] = descriptor.id;
  value["label"] = descriptor.label;
  value["sourceKind"] = descriptor.source_kind;
  value["backend"] = descriptor.backend;
  value["status"] = descriptor.status;
  value["capabilities"] = descriptor.capabilities;
  value["desiredCurrentConfig"] = OrderedJson::parse(descriptor.desired_current_config.dump());
  return value;
}

Json to_value_json(const AgentBackendDescriptor& descriptor) {
  return Json{{"id", descriptor.id},
              {"label", descriptor.label},
              {"sourceKind", descriptor.source_kind},
              {"backend", descriptor.backend},
              {"status", descriptor.status},
              {"capabilities", descriptor.capabilities},
              {"desiredCurrentConfig", descriptor.desired_current_config}};
}

std::vector<AgentBackendDescriptor> agent_backend_descriptors() {
  AgentBackendDescriptor internal;
  internal.id = "internal-runtime";
  internal.label = "Vantor Internal Runtime";
  internal.source_kind = "internal_runtime";
  internal.backend = "vantor-runtime";
  internal.status = "available";
  internal.capabilities = {"runtime_tasks", "team_tools", "mailbox"};
  internal.desired_current_config =
      Json{{"current", Json::object()}, {"desired", Json::object()}, {"reassertOnWake", true}};
  return {std::move(internal)};
}

Json list_agent_backends() {
  Json list = Json::array();
  for (const auto& descriptor : agent_backend_descriptors()) list.push_back(to_value_json(descriptor));
  return list;
}

}  // namespace vantor::commands::agent_hub
