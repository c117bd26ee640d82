// src/media_runtime/sequence_leftovers.h
//
// What a sequence job's earlier run left behind: its artifact rows of the job's own
// kinds, their files and its work folder. A new run clears them before it starts. A run
// that delivered its result is not a leftover: a retry of a finished job keeps it, and
// writes its own files under names of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "media_runtime/job_records.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

// "" for a job's first attempt, "-attempt-<n>" for a later one: what a sequence's file
// names carry so that a retry never writes over a file an earlier attempt delivered. The
// first attempt keeps the plain names stored records already hold.
std::string attempt_file_suffix(std::int64_t attempt_no);

// Deletes, in one transaction under the worker's lease, the job's artifact rows of the
// two kinds added after its last row of `first_kind` (the kind of the delivered result;
// all of them when the job never delivered one), then the files those rows named but no
// kept row names, and `work_folder` with everything in it. Files and folders that
// cannot be deleted are left.
Result<void> remove_sequence_leftovers(AppState& state, const LoadedJob& job, const std::string& first_kind,
                                       const std::string& second_kind, const std::filesystem::path& work_folder);

}  // namespace vantor::media_runtime
