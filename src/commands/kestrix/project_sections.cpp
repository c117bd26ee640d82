#include "commands/kestrix/project_sections.h"

#include <algorithm>
#include <array>

#include "base/payload.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "kestrix/project_outputs.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix {
namespace {

constexpr std::array<std::string_view, 7> kProjectSectionIds = {"brief",  "research", "script", "storyboard",
                                                                "media",  "review",   "publish"};

}  // namespace

Result<Json> update_kestrix_project_section(AppState& state, const Json& payload) {
  const auto project_id = payload_string(payload, "projectId");
  if (!project_id) return fail("projectId is required");
  const auto section_id = payload_string(payload, "sectionId");
  if (!section_id) return fail("sectionId is required");
  const auto content = payload_string(payload, "content");
  if (!content) return fail("content is required");
  if (std::find(kProjectSectionIds.begin(), kProjectSectionIds.end(), *section_id) == kProjectSectionIds.end()) {
    return fail("sectionId is not supported");
  }
  return update_kestrix_project_section_in_store(state, *project_id, *section_id, *content);
}

Result<Json> update_kestrix_project_section_in_store(AppState& state, std::string_view project_id,
                                                     std::string_view section_id, std::string_view content) {
  return kestrix_task_control::saved_kestrix_store_change(state, [&](AppStore& store) {
    return vantor::kestrix::write_kestrix_project_section(store, project_id, section_id, content);
  });
}

}  // namespace vantor::commands::kestrix
