#include "media_runtime/projections.h"

#include <nlohmann/json.hpp>

// Filled in with the projection builder; until then the views answer plainly.
namespace vantor::media_runtime {

Json job_projection(const MediaJobRecord&, const MediaJobAttemptRecord&, const std::vector<MediaJobArtifactRecord>&,
                    const std::vector<Json>&) {
  return Json::object();
}
Json artifacts_to_json(const std::vector<MediaJobArtifactRecord>&) { return Json::array(); }
Result<Json> get_job_projection_with_connection(SQLite::Database&, std::string_view) { return fail("not available"); }
Result<Json> get_media_job_projection(const AppState&, std::string_view) { return fail("not available"); }
Result<Json> list_media_jobs(const AppState&, const Json&) { return fail("not available"); }
Result<Json> get_media_job_artifacts(const AppState&, std::string_view) { return fail("not available"); }

}  // namespace vantor::media_runtime
