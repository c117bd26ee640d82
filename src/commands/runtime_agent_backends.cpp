/*
 * Builds a fixed one-entry list that describes the built-in runtime, reading no state.
 */
#include "commands/runtime_agent_backends.h"

#include <nlohmann/json.hpp>

namespace vantor::commands::agent_hub {

Json list_agent_backends() {
  Json backend = {{"id", "internal-runtime"},
                  {"label", "Vantor Internal Runtime"},
                  {"sourceKind", "internal_runtime"},
                  {"backend", "vantor-runtime"},
                  {"status", "available"},
                  {"capabilities", Json::array({"runtime_tasks", "team_tools", "mailbox"})},
                  {"desiredCurrentConfig", Json::object()}};
  // The explicit array keeps the single entry inside a list, so callers can always iterate over
  // the answer.
  return Json::array({std::move(backend)});
}

}  // namespace vantor::commands::agent_hub
