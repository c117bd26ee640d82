#pragma once

// Export packages of a Kestrix project: a media plan with its rough-cut list, a
// Xiaohongshu package, a publish package and a review report, each written into
// workspace/kestrix/<family>/<safe_export_slug of the project id> and recorded in the
// project's metadata under the family's exports list.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

// The request of the export channels and of "kestrix:media-plan-render": the project
// they work on.
struct KestrixProjectRequest {
  std::string project_id;
};

// Reads that request once from its channel payload: "projectId" (trimmed; missing or
// blank: "projectId is required"). Any other key, or a "projectId" that is not a text,
// is refused naming the field.
Result<KestrixProjectRequest> read_kestrix_project_request(const Json& payload);

// The channel operations ("kestrix:media-plan-export", "kestrix:xhs-package-export",
// "kestrix:publish-package-export", "kestrix:review-report-export"): find the workspace
// (its error is answered), create the family folder (media plan) or the package folder
// (the others) with its missing parents (the operating system's error), then run the
// family's store step. No event is sent.
Result<Json> export_kestrix_media_plan(AppState& state, const KestrixProjectRequest& request);
Result<Json> export_kestrix_xhs_package(AppState& state, const KestrixProjectRequest& request);
Result<Json> export_kestrix_publish_package(AppState& state, const KestrixProjectRequest& request);
Result<Json> export_kestrix_review_report(AppState& state, const KestrixProjectRequest& request);

// The store steps, each one store write: find the project ("Kestrix project not
// found"), build the document, write the package files in order (the first failed write
// is answered, the store left unchanged), then append the export entry to the project's
// exports list (a non-object metadata or a non-array list is replaced) and set the
// project's updatedAt to the entry's createdAt. The answer holds "success", "project",
// every path of the entry and the document ("plan", "package" or "report").
// The media plan takes the family folder and makes the package folder inside it; the
// other three take the package folder itself, already made.
Result<Json> export_kestrix_media_plan_in_store(AppState& state, std::string_view project_id,
                                                const std::filesystem::path& exports_root);
Result<Json> export_kestrix_xhs_package_in_store(AppState& state, std::string_view project_id,
                                                 const std::filesystem::path& folder);
Result<Json> export_kestrix_publish_package_in_store(AppState& state, std::string_view project_id,
                                                     const std::filesystem::path& folder);
Result<Json> export_kestrix_review_report_in_store(AppState& state, std::string_view project_id,
                                                   const std::filesystem::path& folder);

}  // namespace vantor::kestrix
