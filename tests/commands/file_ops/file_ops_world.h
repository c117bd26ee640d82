// A workspace in a temporary home for the file action tests, and small file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::commands::file_ops::test_world {

namespace fs = std::filesystem;

struct FileOpsWorld {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  std::unique_ptr<AppState> state = [this] {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    return std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }();

  // Writes the file (and its folders) under the workspace, or at an absolute path.
  fs::path put(const fs::path& relative, const std::string& text) const {
    fs::path path = relative.is_absolute() ? relative : workspace / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

inline std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vantor::commands::file_ops::test_world
