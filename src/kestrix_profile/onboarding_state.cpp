#include "kestrix_profile/onboarding_state.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"

namespace vantor::kestrix_profile {

Json default_ui_flow_value() {
  return Json{{"version", "mvp-v1"},
              {"draft", Json{{"stepIndex", 0}, {"answers", Json::object()}}},
              {"summary", nullptr}};
}

Json default_onboarding_state_value() {
  return Json{{"version", 2},
              {"flowMode", "style-definition-chat"},
              {"startedAt", nullptr},
              {"updatedAt", now_iso()},
              {"askedFirstQuestion", false},
              {"stepIndex", 0},
              {"answers", Json::object()},
              {"uiFlow", default_ui_flow_value()}};
}

bool onboarding_completed(const Json& state) {
  if (!state.is_object()) return false;
  auto completed = state.find("completedAt");
  if (completed == state.end() || !completed->is_string()) return false;
  return !trim_text(completed->get_ref<const std::string&>()).empty();
}

std::string onboarding_state_file_text(const Json& state) { return dump_pretty(state); }

}  // namespace vantor::kestrix_profile
