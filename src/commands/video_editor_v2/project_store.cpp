/*
 * Keeps each video project as one JSON file and runs the read, change and write cycle on it. An id
 * is turned into a folder name, then into a path, and that path is both where the document lives
 * and the key of its lock. edit_project and get_or_create_project take the lock themselves;
 * read_project and save_project do not, so a caller that pairs them must hold it. Failures travel
 * back as Result errors, while the answer helpers at the end build the JSON of a finished request.
 */
#include "commands/video_editor_v2/project_store.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/keyed_mutex.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/video_editor_v2/requests.h"
#include "base/time_helpers.h"
#include "helpers/json_files.h"
#include "workspace/workspace.h"

namespace vantor::commands::video_editor_v2 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProjectRequired = "projectId is required";
constexpr std::string_view kProjectMissing = "V2 剪辑项目不存在";

bool is_folder_name_byte(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '_';
}

// A status that cannot be read, for instance for lack of permission, counts as not existing.
bool path_exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::exists(status);
}

Json new_project_document(std::string_view project_id, std::string_view title,
                          const std::optional<std::string>& manuscript_path, const fs::path& folder) {
  // Read once, so that both time stamps of a new document carry the same text.
  const std::string now = now_rfc3339();
  Json primary{{"id", "track_primary"}, {"kind", "primary-video"}, {"name", "主轨"}, {"clips", Json::array()}};
  Json subtitle{{"id", "track_subtitle"}, {"kind", "subtitle"}, {"name", "字幕"}, {"clips", Json::array()}};
  return Json{
      {"version", 1},
      {"id", project_id},
      {"title", title},
      {"sourceManuscriptPath", manuscript_path ? Json(*manuscript_path) : Json(nullptr)},
      {"projectDir", folder.string()},
      {"createdAt", now},
      {"updatedAt", now},
      {"status", "draft"},
      {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}, {"aspectRatio", "9:16"}}},
      {"assets", Json::array()},
      {"transcriptTracks", Json::array()},
      {"timeline",
       {{"id", "timeline_primary"}, {"durationMs", 0}, {"tracks", Json::array({primary, subtitle})}}},
      {"autoEditRuns", Json::array()},
      {"undoStack", Json::array()},
      {"remotionSnapshot", nullptr},
      {"renderOutputs", Json::array()},
      {"lastError", nullptr},
  };
}

}  // namespace

// An id of "a/b" gives "a_b", which is also the folder of the id "a_b": the mapping is not
// reversible, and such ids share one project file. Separators and dots are replaced too, so the
// name cannot lead out of the projects folder.
std::string project_folder_name(std::string_view project_id) {
  std::string name;
  name.reserve(project_id.size());
  for (std::size_t at = 0; at < project_id.size();) {
    const auto byte = static_cast<unsigned char>(project_id[at]);
    if (is_folder_name_byte(byte)) {
      name.push_back(static_cast<char>(byte));
      ++at;
    } else {
      name.push_back('_');
      // Steps over the whole UTF-8 character, so a three-byte one leaves one "_" and not three.
      at += utf8_char_length(project_id, at);
    }
  }
  return name;
}

// A folder that already exists is a success, which lets callers run this on each request.
Result<void> create_folder_all(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return {};
}

Result<fs::path> project_json_path(const WorkspaceHost& host, std::string_view project_id) {
  // Tested before any folder is made, so a refused id leaves nothing on disk.
  if (is_blank(project_id)) return fail(std::string(kProjectRequired));
  Result<fs::path> root = workspace::store_root(host);
  if (!root) return fail(std::move(root.error()));
  const fs::path projects = *root / "video-editor-v2" / "projects";
  // Makes only the shared projects folder. The project's own folder is left to
  // get_or_create_project, so looking up an unknown id does not create one.
  if (auto made = create_folder_all(projects); !made) return fail(std::move(made.error()));
  return projects / project_folder_name(project_id) / "project.json";
}

Result<Json> read_project(const WorkspaceHost& host, std::string_view project_id) {
  Result<fs::path> path = project_json_path(host, project_id);
  if (!path) return fail(std::move(path.error()));
  // Gives a missing project its own error, apart from the empty object that the read below falls
  // back to.
  if (!path_exists(*path)) return fail(std::string(kProjectMissing));
  return helpers::read_json_value_or(*path, Json::object());
}

// The path follows from the document's own `id`, not from the id the caller was asked for. An edit
// must therefore leave `id` alone, or the write goes to a path whose lock is not held.
Result<void> save_project(const WorkspaceHost& host, Json& project) {
  const Json* id = json_member(&project, "id");
  // A file that does not parse is read as an empty object, which has no `id`. An edit that adds
  // none stops here, and the file is not overwritten.
  if (id == nullptr || !id->is_string()) return fail("project.id is missing");
  const std::string project_id = id->get<std::string>();
  project["updatedAt"] = now_rfc3339();
  Result<fs::path> path = project_json_path(host, project_id);
  if (!path) return fail(std::move(path.error()));
  return helpers::write_json_value(*path, project);
}

Result<Json> get_or_create_project(const WorkspaceHost& host, std::string_view project_id, std::string_view title,
                                   const std::optional<std::string>& manuscript_path) {
  // Taken before the existence test, so two first requests for one project cannot both find it
  // missing and write it twice.
  Result<std::unique_lock<std::mutex>> lock = lock_project(host, project_id);
  if (!lock) return fail(std::move(lock.error()));
  Result<fs::path> path = project_json_path(host, project_id);
  if (!path) return fail(std::move(path.error()));
  if (path_exists(*path)) return helpers::read_json_value_or(*path, Json::object());
  const fs::path folder = path->parent_path();
  if (folder.empty()) return fail("Invalid V2 project path");
  // Creating these also creates the project's folder, which the write below needs. If that write
  // fails the folders stay, and the next call still finds no project.json and tries again.
  for (const char* child : {"assets", "transcripts"}) {
    if (auto made = create_folder_all(folder / child); !made) return fail(std::move(made.error()));
  }
  Json project = new_project_document(project_id, title, manuscript_path, folder);
  if (auto written = helpers::write_json_value(*path, project); !written) return fail(std::move(written.error()));
  return project;
}

Result<Json*> ensure_array_mut(Json& holder, std::string_view key) {
  if (holder.is_null()) holder = Json::object();
  if (!holder.is_object()) return fail(std::string(key) + " must be an array");
  // Adds a null member when the key is missing, which the next line turns into the array. The
  // returned pointer leads into the holder and lasts only as long as that member does.
  Json& value = holder[std::string(key)];
  if (!value.is_array()) value = Json::array();
  return &value;
}

Result<std::string> project_dir(const Json& project) {
  const Json* folder = json_member(&project, "projectDir");
  if (folder == nullptr || !folder->is_string()) return fail("projectDir is missing");
  return folder->get<std::string>();
}

// The mutex is not recursive: a thread that holds a project's lock must not ask for it again. The
// locks live in this process and do not hold off another one.
Result<std::unique_lock<std::mutex>> lock_project(const WorkspaceHost& host, std::string_view project_id) {
  Result<fs::path> path = project_json_path(host, project_id);
  if (!path) return fail(std::move(path.error()));
  // One lock per project file, so two ids that map to one folder share it.
  static KeyedMutexes locks;
  return locks.lock(path->string());
}

// `edit` runs with the lock held, so it must not call edit_project, lock_project or
// get_or_create_project for the same project, which would wait on itself. It works on a copy in
// memory, so what it changed before failing is dropped with that copy.
Result<Json> edit_project(const WorkspaceHost& host, std::string_view project_id,
                          const std::function<Result<void>(Json& project)>& edit) {
  Result<std::unique_lock<std::mutex>> lock = lock_project(host, project_id);
  if (!lock) return fail(std::move(lock.error()));
  Result<Json> project = read_project(host, project_id);
  if (!project) return fail(std::move(project.error()));
  if (auto edited = edit(*project); !edited) return fail(std::move(edited.error()));
  if (auto saved = save_project(host, *project); !saved) return fail(std::move(saved.error()));
  return success_answer(std::move(*project));
}

Json success_answer(Json project) { return Json{{"success", true}, {"project", std::move(project)}}; }

// Also carries `success` true, so only the `canceled` key tells it from a finished request.
Json canceled_answer(Json project) {
  return Json{{"success", true}, {"canceled", true}, {"project", std::move(project)}};
}

// An ordinary JSON value and not a Result error: the request counts as answered, and the reader
// has to look at `success`.
Json refusal_answer(std::string error) { return Json{{"success", false}, {"error", std::move(error)}}; }

std::optional<std::string> request_text(const std::optional<std::string>& value) {
  return normalize_optional_string(value);
}

std::string request_project_id(const std::optional<std::string>& value) { return request_text(value).value_or(""); }

}  // namespace vantor::commands::video_editor_v2
