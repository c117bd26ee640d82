/*
 * Writes a project's export package to disk and records it in the project's metadata. Each family
 * pairs a constant descriptor with a builder that renders the text of its files in memory, and
 * export_in_store runs the two inside one store write. Channel calls pass through
 * export_from_channel, which resolves the workspace and makes a folder before the store step
 * starts. The media plan differs from the other families in that its per-project folder is made
 * within the store step, from the id of the record that was found.
 */
#include "kestrix/exports.h"

#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "kestrix/export_documents.h"
#include "kestrix/project_outputs.h"
#include "persistence/store_access.h"
#include "record_io/payload_request.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "workspace/chat_helpers.h"
#include "workspace/workspace.h"

namespace vantor::kestrix {
namespace {

namespace fs = std::filesystem;
using runtime_records::KestrixProjectRecord;

// The views do not own their text, so a family has to be built from string literals or other
// storage that outlives it. The schema here is stamped on the metadata entry; the document is
// passed on as its builder made it.
struct ExportFamily {
  std::string_view folder;        // under workspace/kestrix
  std::string_view exports_key;   // the list in the project's metadata
  std::string_view schema;
  std::string_view document_key;  // where the answer carries the document
};

// For example, a media plan export is appended to metadata["mediaPlanExports"] and its document is
// answered under "plan".
constexpr ExportFamily kMediaPlan{"media-plans", "mediaPlanExports", "kestrix.mediaPlan.v1", "plan"};
constexpr ExportFamily kXhsPackage{"xhs-packages", "xhsPackageExports", "kestrix.xhsPackage.v1", "package"};
constexpr ExportFamily kPublishPackage{"publish-packages", "publishPackageExports", "kestrix.publishPackage.v1",
                                       "package"};
constexpr ExportFamily kReviewReport{"review-reports", "reviewReportExports", "kestrix.reviewReport.v1", "report"};

// The name and key are views of literals, while the text is owned, because it is rendered before
// the target folder is known.
struct PackageFile {
  std::string_view name;
  std::string_view entry_key;  // the key of its path in the export entry and the answer
  std::string text;
};

// The document travels beside its rendered files so that the answer can return it without reading
// anything back from disk.
struct BuiltPackage {
  Json document;
  std::vector<PackageFile> files;  // in writing order
};

using PackageBuilder = std::function<BuiltPackage(const KestrixProjectRecord&)>;
// The package folder of a project, made when it has to be.
using FolderStep = std::function<Result<fs::path>(const KestrixProjectRecord&)>;

// An existing folder is no error for create_directories, so a project can be exported again into
// the same place. Only the error code decides; the returned bool is false for an existing folder
// and is ignored.
Result<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return {};
}

// An absent member gives the text "null", so the file is still written and still parses as JSON.
std::string member_or_null(const Json& document, std::string_view key) {
  const Json* value = json_member(&document, key);
  return dump_pretty(value ? *value : Json(nullptr));
}

// One store write: the project is found, its files written, and only then is the
// export recorded, so a failed write leaves the project as it was.
Result<Json> export_in_store(AppState& state, std::string_view project_id, const ExportFamily& family,
                             const PackageBuilder& build, const FolderStep& package_folder) {
  // The project pointer refers into the store, so everything that uses it, file writing included,
  // stays inside this callback.
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    KestrixProjectRecord* project = find_kestrix_project(store, project_id);
    if (!project) return fail("Kestrix project not found");
    // Building comes before the folder step, so all the text is ready before this function touches
    // the disk.
    BuiltPackage package = build(*project);
    auto folder = package_folder(*project);
    if (!folder) return fail(folder.error());

    Json entry = Json::object();
    entry["packagePath"] = folder->string();
    // The record is not modified until this loop has ended, so an early return needs no undo in
    // the store. Files written before the failing one stay on disk.
    for (const PackageFile& file : package.files) {
      const fs::path path = *folder / file.name;
      if (auto written = workspace::write_text_file(path, file.text); !written) return fail(written.error());
      entry[std::string(file.entry_key)] = path.string();
    }
    // The copy is taken before the schema and creation time are added, so the answer repeats only
    // the paths from the entry.
    Json answer = entry;
    const std::string stamp = now_iso();
    entry["schema"] = family.schema;
    entry["createdAt"] = stamp;

    Json metadata = project_metadata_object(project->metadata).value_or(Json::object());
    Json exports = Json::array();
    // The list is copied because the pointer leads into metadata, whose member is replaced below.
    // With two earlier exports, the new entry becomes the third and last.
    if (const Json* existing = json_member(&metadata, family.exports_key); existing && existing->is_array()) {
      exports = *existing;
    }
    exports.push_back(std::move(entry));
    metadata[std::string(family.exports_key)] = std::move(exports);
    project->metadata = std::move(metadata);
    project->updated_at = stamp;

    answer["success"] = true;
    // Serialized after the metadata and time are set, so the answered project already lists this
    // export.
    answer["project"] = write_record_value(*project);
    answer[std::string(family.document_key)] = std::move(package.document);
    return answer;
  });
}

// The folder is captured by value because the returned function outlives the reference parameter.
FolderStep given_folder(const fs::path& folder) {
  return [folder](const KestrixProjectRecord&) -> Result<fs::path> { return folder; };
}

// The items are derived once and shared, so the concat list and the README agree on what the rough
// cut holds. With no items the list file is still written. The plan is moved out only after its
// last reader.
BuiltPackage media_plan_package(const KestrixProjectRecord& project) {
  Json plan = build_kestrix_media_plan_export(project);
  const std::vector<ConcatItem> items = media_plan_concat_items(plan);
  std::vector<PackageFile> files;
  files.push_back({"media-plan.json", "path", dump_pretty(plan)});
  files.push_back({"rough-cut.ffconcat", "concatPath", build_ffconcat(items)});
  files.push_back({"README.md", "readmePath", build_media_plan_readme(project.id, items)});
  return {std::move(plan), std::move(files)};
}

// The layout and image manifest files are extracts of members that the full JSON file also holds,
// so a change to the package shows in both places.
BuiltPackage xhs_package(const KestrixProjectRecord& project) {
  Json package = xhs_package_from_project(project);
  std::vector<PackageFile> files;
  files.push_back({"xhs-package.json", "jsonPath", dump_pretty(package)});
  files.push_back({"xhs-package.md", "markdownPath", build_xhs_package_markdown(package)});
  files.push_back({"carousel-layout.json", "layoutPath", member_or_null(package, "carouselLayout")});
  files.push_back({"image-manifest.json", "imageManifestPath", member_or_null(package, "imageAssets")});
  return {std::move(package), std::move(files)};
}

BuiltPackage publish_package(const KestrixProjectRecord& project) {
  Json package = publish_package_from_project(project);
  std::vector<PackageFile> files;
  files.push_back({"publish-package.json", "jsonPath", dump_pretty(package)});
  files.push_back({"publish-package.md", "markdownPath", build_publish_package_markdown(package)});
  files.push_back({"cover-brief.md", "coverBriefPath", build_cover_brief_markdown(package)});
  return {std::move(package), std::move(files)};
}

BuiltPackage review_report_package(const KestrixProjectRecord& project) {
  Json report = review_report_from_project(project);
  std::vector<PackageFile> files;
  files.push_back({"review-report.json", "jsonPath", dump_pretty(report)});
  files.push_back({"review-report.md", "markdownPath", build_review_report_markdown(report)});
  return {std::move(report), std::move(files)};
}

// The channel side shared by the four families: the project id, the workspace, and the
// folder the store step is handed (made here, before the store lock is taken).
using StoreStep = Result<Json> (*)(AppState&, std::string_view, const fs::path&);

// The folder is named from the requested id, since the project has not been looked up yet. An
// unknown id therefore still leaves its folder behind before the step answers the error.
Result<Json> export_from_channel(AppState& state, const KestrixProjectRequest& request, const ExportFamily& family,
                                 bool package_folder, StoreStep step) {
  auto root = workspace::workspace_root(state);
  if (!root) return fail(root.error());
  fs::path folder = *root / "kestrix" / family.folder;
  if (package_folder) folder /= safe_export_slug(request.project_id);
  if (auto made = create_folder(folder); !made) return fail(made.error());
  return step(state, request.project_id, folder);
}

// The field is optional so that a missing id reaches the same check as a blank one.
struct ExportProjectWire {
  std::optional<std::string> project_id;
};

}  // namespace

}  // namespace vantor::kestrix

namespace vantor {

VANTOR_RECORD(kestrix::ExportProjectWire, "KestrixProjectRequest",
    optional("projectId", &kestrix::ExportProjectWire::project_id));

}  // namespace vantor

namespace vantor::kestrix {

// Payload shape errors are answered first; a request that is returned holds a non-blank id.
Result<KestrixProjectRequest> read_kestrix_project_request(const Json& payload) {
  auto wire = record_io::read_payload_request<ExportProjectWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  auto project_id = normalize_optional_string(std::move(wire->project_id));
  if (!project_id) return fail("projectId is required");
  return KestrixProjectRequest{std::move(*project_id)};
}

Result<Json> export_kestrix_media_plan_in_store(AppState& state, std::string_view project_id,
                                                const fs::path& exports_root) {
  // Capturing by reference works here because the folder step is called before export_in_store
  // returns.
  return export_in_store(state, project_id, kMediaPlan, media_plan_package,
                         [&](const KestrixProjectRecord& project) -> Result<fs::path> {
                           fs::path folder = exports_root / safe_export_slug(project.id);
                           if (auto made = create_folder(folder); !made) return fail(made.error());
                           return folder;
                         });
}

Result<Json> export_kestrix_xhs_package_in_store(AppState& state, std::string_view project_id,
                                                 const fs::path& folder) {
  // The folder is used as given and nothing here creates it, so a direct caller has to make it
  // first.
  return export_in_store(state, project_id, kXhsPackage, xhs_package, given_folder(folder));
}

Result<Json> export_kestrix_publish_package_in_store(AppState& state, std::string_view project_id,
                                                     const fs::path& folder) {
  return export_in_store(state, project_id, kPublishPackage, publish_package, given_folder(folder));
}

Result<Json> export_kestrix_review_report_in_store(AppState& state, std::string_view project_id,
                                                   const fs::path& folder) {
  return export_in_store(state, project_id, kReviewReport, review_report_package, given_folder(folder));
}

Result<Json> export_kestrix_media_plan(AppState& state, const KestrixProjectRequest& request) {
  // The flag is false because the store step adds the slug itself; true would nest it twice, as
  // media-plans/<slug>/<slug>.
  return export_from_channel(state, request, kMediaPlan, false, &export_kestrix_media_plan_in_store);
}

Result<Json> export_kestrix_xhs_package(AppState& state, const KestrixProjectRequest& request) {
  // The flag is true because the store step adds no slug; with false, all projects would write the
  // same file names into xhs-packages.
  return export_from_channel(state, request, kXhsPackage, true, &export_kestrix_xhs_package_in_store);
}

Result<Json> export_kestrix_publish_package(AppState& state, const KestrixProjectRequest& request) {
  return export_from_channel(state, request, kPublishPackage, true, &export_kestrix_publish_package_in_store);
}

Result<Json> export_kestrix_review_report(AppState& state, const KestrixProjectRequest& request) {
  return export_from_channel(state, request, kReviewReport, true, &export_kestrix_review_report_in_store);
}

}  // namespace vantor::kestrix
