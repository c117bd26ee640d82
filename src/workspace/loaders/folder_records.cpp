#include "workspace/loaders/folder_records.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::workspace::loaders {

Json folder_meta_value(const std::filesystem::path& folder, Json meta) {
  Json value = with_camel_case_keys(std::move(meta));
  const std::string name = utf8_lossy(folder.filename().string());
  if (!value.contains("id") || !value["id"].is_string()) value["id"] = name;
  if (!value.contains("folderPath")) value["folderPath"] = utf8_lossy(folder.string());
  return value;
}

}  // namespace vantor::workspace::loaders
