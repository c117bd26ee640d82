#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::knowledge {

// An application state whose active space "default" has its workspace in a temporary
// home, with helpers to lay out note folders by hand.
struct KnowledgeWorld {
  testing::TempHome home;
  std::filesystem::path workspace = home.root() / "ws";
  std::unique_ptr<AppState> state;

  KnowledgeWorld() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  }

  std::filesystem::path knowledge() const { return workspace / "knowledge"; }

  // Writes <knowledge>/<root>/<folder>/meta.json (the given keys over the ones the note
  // loader needs) and answers the folder.
  std::filesystem::path note_folder(const std::string& root, const std::string& folder, const Json& meta) const {
    const std::filesystem::path path = knowledge() / root / folder;
    std::filesystem::create_directories(path);
    Json full = {{"title", "T"},   {"author", "A"},   {"content", ""},
                 {"images", Json::array()}, {"stats", {{"likes", 0}}}, {"createdAt", "1"}};
    full.update(meta);
    std::ofstream(path / "meta.json") << full.dump();
    return path;
  }
};

}  // namespace vantor::knowledge
