/*
 * Builds, reads and writes the JSON state that the interview advances, falling back to a fresh
 * default when the stored text cannot be parsed. Loading first makes sure the profile files exist;
 * saving stamps a copy and replaces the whole file under the folder lock. Loading takes no lock
 * across its return, so a caller that changes the state must hold the profile lock around both
 * steps.
 */
#include "kestrix_profile/onboarding_state.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "kestrix_profile/profile_files.h"

namespace vantor::kestrix_profile {

Json default_ui_flow_value() {
  return Json{{"version", "mvp-v1"},
              {"draft", Json{{"stepIndex", 0}, {"answers", Json::object()}}},
              {"summary", nullptr}};
}

Json default_onboarding_state_value() {
  // Has no `completedAt`, so `onboarding_completed` is false for it. The interview works on the
  // top-level `stepIndex` and `answers`, not on those in the `uiFlow` draft.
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
  // The type test must precede `get_ref`, which throws when the value is not a string.
  if (completed == state.end() || !completed->is_string()) return false;
  return !trim_text(completed->get_ref<const std::string&>()).empty();
}

std::string onboarding_state_file_text(const Json& state) { return dump_pretty(state); }

Result<Json> load_kestrix_onboarding_state(const AppState& state) {
  if (auto ensured = ensure_kestrix_profile_files(state); !ensured) return fail(ensured.error());
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  auto parsed = parse_json(read_text_if_exists(*root / "onboarding-state.json"));
  if (!parsed) return default_onboarding_state_value();
  return std::move(*parsed);
}

Result<void> save_kestrix_onboarding_state(const AppState& state, const Json& onboarding_state) {
  Json stamped = onboarding_state;
  if (stamped.is_object()) stamped["updatedAt"] = now_iso();
  const std::string text = onboarding_state_file_text(stamped);
  auto root = kestrix_profile_root(state);
  if (!root) return fail(root.error());
  auto lock = lock_kestrix_profile_folder(*root);
  return replace_profile_file(*root / "onboarding-state.json", text);
}

std::string get_onboarding_answer(const Json& onboarding_state, std::string_view key, std::string_view fallback) {
  if (!onboarding_state.is_object()) return std::string(fallback);
  auto answers = onboarding_state.find("answers");
  if (answers == onboarding_state.end() || !answers->is_object()) return std::string(fallback);
  auto answer = answers->find(key);
  if (answer == answers->end() || !answer->is_string()) return std::string(fallback);
  // The view points into `onboarding_state` and is copied on return. "  a b " gives "a b", while a
  // text of spaces gives the fallback.
  std::string_view trimmed = trim_text(answer->get_ref<const std::string&>());
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace vantor::kestrix_profile
