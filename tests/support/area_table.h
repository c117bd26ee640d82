// The README's area table, read by the tests of the whole tree (the layering and the
// namespaces): the rows "| `folder/` | place | ... |" of its Layout section, in the order
// they stand, and the area each path below src/ belongs to.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace vantor::testing {

// One row of the area table: a folder with its trailing slash (or a file name at the root
// of src/) and its place in the order.
struct Area {
  std::string folder;
  int place = 0;
};

inline std::vector<Area> read_area_table(const std::filesystem::path& source_root) {
  std::ifstream readme(source_root / "README.md");
  std::vector<Area> areas;
  bool in_layout = false;
  const std::regex row(R"(^\|\s*`([^`]+)`\s*\|\s*(\d+)\s*\|)");
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_layout = line == "## Layout";
    std::smatch match;
    if (in_layout && std::regex_search(line, match, row)) areas.push_back({match[1], std::stoi(match[2])});
  }
  return areas;
}

// The area a path below src/ belongs to: the longest folder of the table that contains it,
// so a subfolder without a row of its own belongs to its parent's area.
inline const Area* area_of(const std::vector<Area>& areas, const std::string& path) {
  const Area* best = nullptr;
  for (const Area& area : areas) {
    const bool matches = area.folder.ends_with('/') ? path.starts_with(area.folder) : path == area.folder;
    if (matches && (!best || area.folder.size() > best->folder.size())) best = &area;
  }
  return best;
}

}  // namespace vantor::testing
