// A space with its own workspace folder in a temporary home, for the profile tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::kestrix_profile::testing_space {

class ProfileSpaceTest : public ::testing::Test {
 protected:
  ProfileSpaceTest() {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  std::filesystem::path folder() const { return home.home() / "ws" / "kestrix" / "profile"; }
  // A profile file's bytes; empty when it is missing.
  std::string read(const std::string& name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(folder() / name, std::ios::binary | std::ios::trunc) << text;
  }

  vantor::testing::TempHome home;
  std::unique_ptr<AppState> state;
};

}  // namespace vantor::kestrix_profile::testing_space
