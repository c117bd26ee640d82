#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "support/killable_program.h"

namespace vantor::testing {

// The media job database ("media_jobs.sqlite") somewhere under `root`, when there is one.
std::optional<std::filesystem::path> find_media_job_database(const std::filesystem::path& root);

// The ids of every asset the job database records: each media artifact row's asset and
// the assets of its completed jobs' results.
std::set<std::string> assets_recorded_in_media_job_database(const std::filesystem::path& file);

// How many times the media library ("media:list") lists each asset id, or nothing when
// the program did not answer.
std::optional<std::map<std::string, int>> listed_media_assets(KillableProgram& program);

}  // namespace vantor::testing
