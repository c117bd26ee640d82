// The names the program's sources spell as a channel is ("area:action", in quotes), read
// by the tests that go over every channel the program serves: it serves no name its
// sources do not spell, and answers a name it does not serve as an unknown channel
// (`kUnknownChannel`), so asking it about each of these names finds them all, whatever
// dispatch form (a comparison, a table, a prefix and a list) serves them.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace vantor::testing {

// The beginning of the answer to a channel no area serves.
constexpr std::string_view kUnknownChannel = "Vantor host does not recognize channel";

inline std::set<std::string> candidate_channel_names(const std::filesystem::path& source_root) {
  const std::regex name(R"re("([a-zA-Z][a-zA-Z0-9-]*:[a-zA-Z0-9:-]*[a-zA-Z0-9])")re");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source_root / "src")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (std::sregex_iterator at(text.begin(), text.end(), name), end; at != end; ++at) names.insert((*at)[1]);
  }
  return names;
}

}  // namespace vantor::testing
