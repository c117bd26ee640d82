// Every quoted include under src/ must point to the same layer or a lower one, as the
// layer table in the README's Layout section gives them. The table is read from the
// README itself, so the rule is written down once.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

// Folder (with its trailing slash, or a file name at the root of src/) to layer number.
using LayerTable = std::map<std::string, int>;

// Reads the rows "| `folder/` | layer | ... |" of the README's Layout section.
LayerTable read_layer_table() {
  std::ifstream readme(kSourceRoot / "README.md");
  LayerTable table;
  bool in_layout = false;
  const std::regex row(R"(^\|\s*`([^`]+)`\s*\|\s*(\d+)\s*\|)");
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_layout = line == "## Layout";
    std::smatch match;
    if (in_layout && std::regex_search(line, match, row)) table[match[1]] = std::stoi(match[2]);
  }
  return table;
}

// The table row that governs a path below src/: the longest folder that contains it.
std::optional<std::pair<std::string, int>> row_for(const LayerTable& table, const std::string& path) {
  std::optional<std::pair<std::string, int>> best;
  for (const auto& [folder, layer] : table) {
    const bool matches = folder.ends_with('/') ? path.starts_with(folder) : path == folder;
    if (matches && (!best || folder.size() > best->first.size())) best = {folder, layer};
  }
  return best;
}

struct Include {
  std::string file;    // the including file, relative to src/
  std::string target;  // what it includes, relative to src/
};

std::vector<Include> quoted_includes() {
  std::vector<Include> includes;
  const std::regex directive(R"(^\s*#\s*include\s+"([^"]+)\")");
  const fs::path src = kSourceRoot / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = entry.path().lexically_relative(src).generic_string();
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, directive)) includes.push_back({file, match[1]});
    }
  }
  return includes;
}

TEST(Layering, ReadmeListsEveryFolderOfSrc) {
  const LayerTable table = read_layer_table();
  ASSERT_FALSE(table.empty()) << "no layer table found in the README's Layout section";
  for (const auto& entry : fs::directory_iterator(kSourceRoot / "src")) {
    if (!entry.is_directory()) continue;
    const std::string folder = entry.path().filename().string() + "/";
    EXPECT_TRUE(table.contains(folder)) << "src/" << folder << " has no line in the README's layer table";
  }
}

TEST(Layering, NoFolderIncludesAHigherLayer) {
  const LayerTable table = read_layer_table();
  ASSERT_FALSE(table.empty());
  std::ostringstream faults;
  for (const Include& include : quoted_includes()) {
    const auto from = row_for(table, include.file);
    if (!fs::exists(kSourceRoot / "src" / include.target)) {
      faults << "src/" << include.file << ": #include \"" << include.target
             << "\" is not a path below src/\n";
      continue;
    }
    const auto to = row_for(table, include.target);
    if (!from || !to) {
      faults << "src/" << include.file << ": #include \"" << include.target
             << "\": no layer for " << (from ? include.target : include.file) << "\n";
      continue;
    }
    if (to->second > from->second) {
      faults << "src/" << include.file << " (" << from->first << ", layer " << from->second
             << ") includes \"" << include.target << "\" (" << to->first << ", layer " << to->second
             << ")\n";
    }
  }
  EXPECT_TRUE(faults.str().empty()) << "includes that point to a higher layer:\n" << faults.str();
}

}  // namespace
