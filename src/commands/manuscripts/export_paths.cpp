#include "commands/manuscripts/export_paths.h"

#include <string>

#include "base/text_helpers.h"

namespace vantor::commands::manuscripts {

namespace fs = std::filesystem;

fs::path ensure_export_extension(const fs::path& path, std::string_view extension) {
  const std::string wanted(extension.substr(std::min(extension.find_first_not_of('.'), extension.size())));
  const std::string current = path.extension().string();
  if (!current.empty() && equals_ignore_ascii_case(std::string_view(current).substr(1), wanted)) return path;
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    const fs::path base = name == "." ? path.parent_path() : path;
    return base / ("export." + wanted);
  }
  if (name.find('.') != std::string::npos) return path;
  fs::path result = path;
  result.replace_filename(name + "." + wanted);
  return result;
}

}  // namespace vantor::commands::manuscripts
