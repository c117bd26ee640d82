#pragma once

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor {

// One advisor per sub-folder of the advisors folder with a readable "config.json",
// read under camelCase or snake_case keys (the folder name standing in for a missing
// id), newest updatedAt text first (stable); configs the record reader refuses are
// skipped and nothing fails. The fuller loader also lists the advisor's knowledge
// files and fills the member-skill fields.
std::vector<AdvisorRecord> load_advisors_from_fs(const std::filesystem::path& advisors_folder);

}  // namespace vantor
