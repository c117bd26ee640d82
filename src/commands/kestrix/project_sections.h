#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// "kestrix:project-section-update": stores the user's edited text of one project
// section ("brief", "research", "script", "storyboard", "media", "review" or
// "publish") under the project metadata's "sectionDrafts" as {"content", "source":
// "user_edit", "updatedAt"}, replacing that section's earlier draft. The request is read
// once ("projectId", "sectionId", "content", texts, trimmed); a key it does not take or a
// value of another kind is refused naming it. Then the errors, in order: "projectId is required", "sectionId is required",
// "content is required", "sectionId is not supported", then the store step's.
Result<Json> update_kestrix_project_section(AppState& state, const Json& payload);

// The store write of the section update, answered once it is on disk: "Kestrix project
// not found", else the draft is stored, the project's updatedAt set to the draft's time,
// and {"project", "sectionId", "success"} answered.
Result<Json> update_kestrix_project_section_in_store(AppState& state, std::string_view project_id,
                                                     std::string_view section_id, std::string_view content);

}  // namespace vantor::commands::kestrix
