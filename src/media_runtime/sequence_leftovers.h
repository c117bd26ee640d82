// src/media_runtime/sequence_leftovers.h
//
// What a sequence job's earlier run left behind: its artifact rows of the job's own
// kinds, their files and its work folder. A new run clears them before it starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

// Deletes the job's artifact rows of the two kinds in one transaction under the
// worker's lease, then the files those rows named and `work_folder` with everything in
// it. Files and folders that cannot be deleted are left.
Result<void> remove_sequence_leftovers(AppState& state, const LoadedJob& job, const std::string& first_kind,
                                       const std::string& second_kind, const std::filesystem::path& work_folder);

}  // namespace vantor::media_runtime
