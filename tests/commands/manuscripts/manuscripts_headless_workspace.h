#pragma once

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/temp_home.h"

namespace vantor::testing {

// A workspace folder with its "manuscripts" folder, named by the state file the headless
// program reads at start: the home's "ws".
inline std::filesystem::path prepare_manuscripts_workspace(const TempHome& home) {
  const std::filesystem::path workspace = home.root() / "ws";
  const std::filesystem::path state_file = home.config() / "Vantor" / "vantor-state.json";
  std::filesystem::create_directories(state_file.parent_path());
  std::filesystem::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();
  return workspace;
}

}  // namespace vantor::testing
