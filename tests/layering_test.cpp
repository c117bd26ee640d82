// The areas of src/ stand in one strict order, the area table of the README's Layout
// section, read top to bottom: a file includes only its own area and the areas above it
// in the table. The table is read from the README itself, so the order is written down
// once; a second check looks for cycles between areas directly, so a knot is reported by
// its members even where the table was edited to hide it. The test programs are held to
// the same order: each links its own area and the ones above it, which the build reads
// off the includes its files reach.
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

#include <unistd.h>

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

// A test program (tests/<area>/ is tests_<area>) links the deepest area its files reach
// (cmake/VantorAreas.cmake `vantor_deepest_area_library`): their includes, followed as
// the compiler resolves a quoted one (beside the file, then tests/, then src/), through
// the tests' own headers and the source of each shared helper of tests/support/ whose
// header they include. An include of a later area than the program's own makes it link
// that area and relink on every change there; what needs the whole program drives
// `vantor --headless` instead. Each fault names the test file, the include and the
// headers it came through. Programs of folders that are no area (ombrette/, the tests
// of the whole tree beside this one) are held to nothing.
std::vector<std::string> test_programs_above_their_area(const fs::path& tests_folder, const fs::path& src,
                                                        const std::vector<Area>& areas) {
  const fs::path tests = fs::canonical(tests_folder);
  const std::regex directive(R"(^\s*#\s*include\s*"([^"]+)\")");
  const std::string support = (tests / "support").string() + "/";
  std::vector<std::string> faults;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tests)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with("_test.cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string folder = file.parent_path().lexically_relative(tests).generic_string();
    if (folder == "." || folder == "support" || folder.starts_with("support/")) continue;
    const Area* own = area_of(areas, folder + "/");
    if (!own) continue;
    // Breadth first from the test file, each header remembered with the file that
    // brought it in, for the message.
    std::map<fs::path, fs::path> reached_from{{file, {}}};
    std::vector<fs::path> queue{file};
    for (std::size_t next = 0; next < queue.size(); ++next) {
      const fs::path current = queue[next];
      auto reach = [&](const fs::path& path) {
        const fs::path normal = fs::weakly_canonical(path);
        if (reached_from.try_emplace(normal, current).second) queue.push_back(normal);
      };
      if (current.extension() == ".h" && current.string().starts_with(support)) {
        fs::path helper_source = current;
        helper_source.replace_extension(".cpp");
        if (fs::exists(helper_source)) reach(helper_source);
      }
      std::ifstream in(current);
      for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, directive)) continue;
        const std::string included = match[1];
        if (fs::exists(current.parent_path() / included)) {
          reach(current.parent_path() / included);
        } else if (fs::exists(tests / included)) {
          reach(tests / included);
        } else if (fs::exists(src / included)) {
          const Area* to = area_of(areas, included);
          if (!to || to->place <= own->place) continue;
          std::string through;
          for (fs::path at = current; at != file; at = reached_from.at(at)) {
            through = " through " + at.lexically_relative(tests).generic_string() + through;
          }
          faults.push_back("tests/" + file.lexically_relative(tests).generic_string() + " (area " + own->folder +
                           ", place " + std::to_string(own->place) + ") includes \"" + included + "\" (area " +
                           to->folder + ", place " + std::to_string(to->place) + ")" + through);
        }
      }
    }
  }
  return faults;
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

TEST(Layering, EveryTestProgramLinksOnlyItsOwnAreaAndEarlierOnes) {
  const std::vector<Area> areas = read_area_table();
  ASSERT_FALSE(areas.empty());
  std::ostringstream faults;
  for (const std::string& fault : test_programs_above_their_area(kSourceRoot / "tests", kSourceRoot / "src", areas)) {
    faults << fault << "\n";
  }
  EXPECT_TRUE(faults.str().empty())
      << "test files that make their program link an area later than its own; move the test to the "
         "program of the area it tests, drive `vantor --headless` where it needs the whole program, or "
         "include only what it uses:\n"
      << faults.str();
}

// The check itself, on a small tree of its own: a later area reached through a test's
// own header and through a shared helper's source is named with the way it came in; an
// earlier area, a later area's own tests and a helper nobody includes are not.
TEST(Layering, ATestReachingALaterAreaIsNamedWithTheHeadersItCameThrough) {
  const fs::path root = fs::temp_directory_path() / ("layering-tests-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto put = [&](const std::string& path, const std::string& text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  };
  put("src/low/low.h", "");
  put("src/high/high.h", "");
  put("src/high/other.h", "");
  put("tests/low/own_test.cpp", "#include \"low/low.h\"\n#include \"low_fixture.h\"\n");
  put("tests/low/low_fixture.h", "#include \"high/high.h\"\n");
  put("tests/low/helper_test.cpp", "#include \"support/stub.h\"\n");
  put("tests/support/stub.h", "#pragma once\n");
  put("tests/support/stub.cpp", "#include \"support/stub.h\"\n#include \"high/other.h\"\n");
  put("tests/support/unused.h", "#include \"high/high.h\"\n");
  put("tests/high/high_test.cpp", "#include \"low/low.h\"\n#include \"high/high.h\"\n");
  const std::vector<Area> areas = {{"low/", 1}, {"high/", 2}};
  const std::vector<std::string> faults = test_programs_above_their_area(root / "tests", root / "src", areas);
  fs::remove_all(root);
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "tests/low/helper_test.cpp (area low/, place 1) includes \"high/other.h\" (area high/, "
                        "place 2) through support/stub.h through support/stub.cpp",
                        "tests/low/own_test.cpp (area low/, place 1) includes \"high/high.h\" (area high/, place 2) "
                        "through low/low_fixture.h"}));
}

}  // namespace
}  // namespace vantor
