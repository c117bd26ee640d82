#pragma once

// The subject library's files in the library folder: "categories.json" (a
// "categories" list) and "catalog.json" (a "subjects" list), read under camelCase or
// snake_case keys with the records' own readers; entries they refuse are skipped, file
// order is kept, nothing fails. The fuller loader also recomputes the subjects'
// derived fields from their folders.

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor {

std::vector<SubjectCategory> load_subject_categories_from_fs(const std::filesystem::path& subjects_folder);
std::vector<SubjectRecord> load_subjects_from_fs(const std::filesystem::path& subjects_folder);

}  // namespace vantor
