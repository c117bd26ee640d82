/*
 * Lets a test compare two views of the same media assets: the ids stored in the job database on
 * disk, read directly through SQLite, and the ids the running program lists when asked.
 */
#include "support/media_job_records.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

namespace vantor::testing {

namespace fs = std::filesystem;

std::optional<fs::path> find_media_job_database(const fs::path& root) {
  std::error_code error;
  // The error code overloads keep an unreadable or missing folder from throwing; the first error
  // ends the search with nothing found.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == "media_jobs.sqlite") return it->path();
  }
  return std::nullopt;
}

std::set<std::string> assets_recorded_in_media_job_database(const fs::path& file) {
  std::set<std::string> ids;
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
  SQLite::Statement artifacts(db, "SELECT metadata_json FROM media_job_artifacts WHERE kind = 'media'");
  while (artifacts.executeStep()) {
    if (artifacts.getColumn(0).isNull()) continue;
    auto value = parse_json(artifacts.getColumn(0).getString());
    // The set merges an asset that both an artifact row and a job result name.
    if (value && value->is_object() && value->contains("id")) ids.insert(value->value("id", ""));
  }
  SQLite::Statement jobs(db, "SELECT result_json FROM media_jobs WHERE status = 'completed'");
  while (jobs.executeStep()) {
    if (jobs.getColumn(0).isNull()) continue;
    auto value = parse_json(jobs.getColumn(0).getString());
    if (!value || !value->is_object()) continue;
    for (const Json& asset : value->value("assets", Json::array())) {
      if (asset.is_object()) ids.insert(asset.value("id", ""));
    }
  }
  return ids;
}

std::optional<std::map<std::string, int>> listed_media_assets(KillableProgram& program) {
  const Json answer = program.invoke("media:list", Json::object());
  // A null answer, after a timeout or failed send, and an error answer both give nothing, unlike
  // an empty library, which gives an empty map.
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  std::map<std::string, int> listed;
  // An asset listed twice counts 2, so duplicates stay visible.
  for (const Json& asset : answer["ok"].value("assets", Json::array())) ++listed[asset.value("id", "")];
  return listed;
}

}  // namespace vantor::testing
