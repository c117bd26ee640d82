#include "workspace/loaders/subject_files.h"

#include <nlohmann/json.hpp>

#include "workspace/loaders/folder_records.h"

namespace vantor {

std::vector<SubjectCategory> load_subject_categories_from_fs(const std::filesystem::path& subjects_folder) {
  return workspace_loaders::records_from_list<SubjectCategory>(subjects_folder / "categories.json", "categories");
}

std::vector<SubjectRecord> load_subjects_from_fs(const std::filesystem::path& subjects_folder) {
  return workspace_loaders::records_from_list<SubjectRecord>(subjects_folder / "catalog.json", "subjects");
}

}  // namespace vantor
