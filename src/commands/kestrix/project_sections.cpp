#include "commands/kestrix/project_sections.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/payload.h"
#include "record_io/payload_request.h"
#include "commands/kestrix_task_control/saved_change.h"
#include "kestrix/project_outputs.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix {
namespace {

struct ProjectSectionPayload {
  std::string project_id;
  std::string section_id;
  std::string content;
};

}  // namespace
}  // namespace vantor::commands::kestrix

namespace vantor {

VANTOR_RECORD(commands::kestrix::ProjectSectionPayload, "KestrixProjectSectionPayload",
    defaulted("projectId", &R::project_id), defaulted("sectionId", &R::section_id),
    defaulted("content", &R::content));

}  // namespace vantor

namespace vantor::commands::kestrix {
namespace {

constexpr std::array<std::string_view, 7> kProjectSectionIds = {"brief",  "research", "script", "storyboard",
                                                                "media",  "review",   "publish"};

}  // namespace

Result<Json> update_kestrix_project_section(AppState& state, const Json& payload) {
  // A text of another kind counts as missing, as an empty one does.
  auto request = record_io::read_payload_request<ProjectSectionPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  const auto project_id = normalize_optional_string(std::move(request->project_id));
  if (!project_id) return fail("projectId is required");
  const auto section_id = normalize_optional_string(std::move(request->section_id));
  if (!section_id) return fail("sectionId is required");
  const auto content = normalize_optional_string(std::move(request->content));
  if (!content) return fail("content is required");
  if (std::find(kProjectSectionIds.begin(), kProjectSectionIds.end(), *section_id) == kProjectSectionIds.end()) {
    return fail("sectionId is not supported");
  }
  return update_kestrix_project_section_in_store(state, *project_id, *section_id, *content);
}

Result<Json> update_kestrix_project_section_in_store(AppState& state, std::string_view project_id,
                                                     std::string_view section_id, std::string_view content) {
  return kestrix_task_control::saved_kestrix_store_change(state, [&](store::AppStore& store) {
    return vantor::kestrix::write_kestrix_project_section(store, project_id, section_id, content);
  });
}

}  // namespace vantor::commands::kestrix
