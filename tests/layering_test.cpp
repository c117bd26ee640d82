// The areas of src/ stand in one strict order, the area table of the README's Layout
// section, read top to bottom: a file includes only its own area and the areas above it
// in the table. The table is read from the README itself, so the order is written down
// once; a second check looks for cycles between areas directly, so a knot is reported by
// its members even where the table was edited to hide it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/area_table.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

using testing::Area;
using testing::area_of;

std::vector<Area> read_area_table() { return testing::read_area_table(kSourceRoot); }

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

// Area-to-area include edges, each with one include that makes it, for the messages.
using AreaGraph = std::map<std::string, std::map<std::string, Include>>;

AreaGraph area_graph(const std::vector<Area>& areas) {
  AreaGraph graph;
  for (const Include& include : quoted_includes()) {
    const Area* from = area_of(areas, include.file);
    const Area* to = area_of(areas, include.target);
    if (!from || !to || from == to) continue;
    graph[from->folder].try_emplace(to->folder, include);
  }
  return graph;
}

// The groups of two or more areas that reach each other through includes (Tarjan's
// strongly connected components).
std::vector<std::vector<std::string>> include_cycles(const AreaGraph& graph) {
  std::map<std::string, int> index, low;
  std::set<std::string> on_stack;
  std::vector<std::string> stack;
  std::vector<std::vector<std::string>> cycles;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& area) {
    index[area] = low[area] = next++;
    stack.push_back(area);
    on_stack.insert(area);
    if (const auto edges = graph.find(area); edges != graph.end()) {
      for (const auto& [target, include] : edges->second) {
        if (!index.contains(target)) {
          visit(target);
          low[area] = std::min(low[area], low[target]);
        } else if (on_stack.contains(target)) {
          low[area] = std::min(low[area], index[target]);
        }
      }
    }
    if (low[area] != index[area]) return;
    std::vector<std::string> group;
    std::string member;
    do {
      member = stack.back();
      stack.pop_back();
      on_stack.erase(member);
      group.push_back(member);
    } while (member != area);
    if (group.size() > 1) {
      std::sort(group.begin(), group.end());
      cycles.push_back(group);
    }
  };
  for (const auto& [area, edges] : graph) {
    if (!index.contains(area)) visit(area);
  }
  return cycles;
}

TEST(Layering, ReadmeListsEveryFolderOfSrcOnceInOrder) {
  const std::vector<Area> areas = read_area_table();
  ASSERT_FALSE(areas.empty()) << "no area table found in the README's Layout section";
  std::set<std::string> listed;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    EXPECT_TRUE(listed.insert(areas[i].folder).second) << areas[i].folder << " has two rows in the README's area table";
    if (i > 0) {
      EXPECT_GT(areas[i].place, areas[i - 1].place)
          << areas[i].folder << " stands below " << areas[i - 1].folder
          << " in the README's area table but its place number is not greater";
    }
  }
  // Every module lives in the folder of its area; the root holds only the programs'
  // entry, the precompiled header and the build file.
  const std::set<std::string> root_files{"CMakeLists.txt", "main.cpp", "pch.h"};
  for (const auto& entry : fs::directory_iterator(kSourceRoot / "src")) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory()) {
      EXPECT_TRUE(root_files.contains(name)) << "src/" << name << " belongs in the folder of its area";
      continue;
    }
    EXPECT_TRUE(listed.contains(name + "/")) << "src/" << name << "/ has no row in the README's area table";
  }
}

TEST(Layering, EveryIncludePointsToItsOwnAreaOrAnEarlierOne) {
  const std::vector<Area> areas = read_area_table();
  ASSERT_FALSE(areas.empty());
  std::ostringstream faults;
  for (const Include& include : quoted_includes()) {
    if (!fs::exists(kSourceRoot / "src" / include.target)) {
      faults << "src/" << include.file << ": #include \"" << include.target << "\" is not a path below src/\n";
      continue;
    }
    const Area* from = area_of(areas, include.file);
    const Area* to = area_of(areas, include.target);
    if (!from || !to) {
      faults << "src/" << include.file << ": #include \"" << include.target << "\": no area row for "
             << (from ? include.target : include.file) << "\n";
      continue;
    }
    if (to->place > from->place) {
      faults << "src/" << include.file << " (area " << from->folder << ", place " << from->place
             << ") includes \"" << include.target << "\" (area " << to->folder << ", place " << to->place
             << ", later in the order)\n";
    }
  }
  EXPECT_TRUE(faults.str().empty())
      << "includes that reach an area later in the README's area table; move what both need to the "
         "earlier area, or let the earlier area declare a callback the later one installs:\n"
      << faults.str();
}

TEST(Layering, NoAreasIncludeEachOtherInACycle) {
  const std::vector<Area> areas = read_area_table();
  ASSERT_FALSE(areas.empty());
  const AreaGraph graph = area_graph(areas);
  std::ostringstream faults;
  for (const std::vector<std::string>& cycle : include_cycles(graph)) {
    faults << "areas that reach each other:";
    for (const std::string& area : cycle) faults << " " << area;
    faults << "\n";
    for (const std::string& area : cycle) {
      for (const auto& [target, include] : graph.at(area)) {
        if (std::find(cycle.begin(), cycle.end(), target) == cycle.end()) continue;
        faults << "  " << area << " -> " << target << ": src/" << include.file << " includes \"" << include.target
               << "\"\n";
      }
    }
  }
  EXPECT_TRUE(faults.str().empty()) << faults.str();
}

}  // namespace
}  // namespace vantor
