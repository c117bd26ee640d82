/*
 * Builds an AppState in a fresh temporary home, so that tests run against real folders and a real
 * store. The constructor fills an AppStore, points workspace_dir into the home and hands the store
 * to the state. After that, tests change records and settings through with_store_mut and read
 * copies back. The file helpers work in binary mode, so line ends and invalid UTF-8 in test data
 * pass through unchanged.
 */
#pragma once

// A temporary home with one workspace and a store of advisors, for the member skill
// tests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::member_skill::test_world {

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline store::AdvisorRecord advisor(std::string id, std::string name = "Ada") {
  store::AdvisorRecord record;
  record.id = std::move(id);
  record.name = std::move(name);
  record.avatar = "ada.png";
  record.personality = "Curious analyst";
  record.system_prompt = "Answer with data.";
  return record;
}

class World {
 public:
  explicit World(std::vector<store::AdvisorRecord> advisors, Json settings = Json::object()) {
    store::AppStore store;
    // Replaces a workspace_dir given by the caller, so the workspace stays inside the temporary
    // home.
    settings["workspace_dir"] = (home_.root() / "workspace").string();
    store.settings = std::move(settings);
    store.active_space_id = "default";
    store.advisors = std::move(advisors);
    state_ = std::make_unique<AppState>(home_.root() / "vantor-state.json", std::move(store));
  }

  AppState& state() { return *state_; }

  std::filesystem::path workspace() {
    auto root = workspace::workspace_root(*state_);
    EXPECT_TRUE(root) << root.error();
    return root.value_or(std::filesystem::path());
  }

  std::filesystem::path skill_folder(std::string_view name) { return workspace() / "skills" / name; }

  // Hands back a copy. An unknown id gives a default-constructed record, not a failure.
  store::AdvisorRecord stored_advisor(std::string_view id) {
    return persistence::with_store(*state_, [&](const store::AppStore& store) {
             for (const auto& record : store.advisors) {
               if (record.id == id) return record;
             }
             return store::AdvisorRecord{};
           }).value();
  }

  template <class F>
  void change_advisor(std::string_view id, F&& change) {
    // A failed ASSERT leaves only this helper, and the calling test runs on. An id that matches no
    // record changes nothing and still passes.
    ASSERT_TRUE(persistence::with_store_mut(*state_, [&](store::AppStore& store) {
      for (auto& record : store.advisors) {
        if (record.id == id) change(record);
      }
    }));
  }

  void set_setting(const std::string& key, Json value) {
    ASSERT_TRUE(persistence::with_store_mut(*state_, [&](store::AppStore& store) { store.settings[key] = std::move(value); }));
  }

 private:
  // Declared before state_ because the constructor builds the state from home_.root(), and members
  // are destroyed in reverse order, so the home outlives the state.
  testing::TempHome home_;
  std::unique_ptr<AppState> state_;
};

}  // namespace vantor::member_skill::test_world
