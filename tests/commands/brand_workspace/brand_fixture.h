/*
 * Gives each brand workspace test its own workspace in a temporary home and calls the channel
 * handler directly on an AppState set up for it. Tests go through ok or error, which check the
 * kind of outcome and unwrap it, then look at the results with count and read_text_file.
 */
#pragma once

#include <filesystem>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>
#include <sstream>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/brand_workspace/channel.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::brand_workspace::test_support {

// A temporary workspace and the brand workspace channel on it.
struct BrandWorld {
  // Must stay the first member: workspace and state are initialized from it in declaration order,
  // and it is destroyed after them.
  testing::TempHome home;
  std::filesystem::path workspace = home.root() / "ws";
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", workspace.string()}};
                   store.active_space_id = "default";
                   return store;
                 }()};

  std::filesystem::path root() const { return workspace / "assets" / "brand-workspace"; }
  std::filesystem::path database() const { return root() / "brand-workspace.sqlite"; }

  commands::ChannelOutcome call(std::string_view channel, const Json& payload = Json()) {
    return commands::brand_workspace_channel::handle_brand_workspace_channel(state, channel, payload);
  }
  // The answer of a call that must succeed.
  Json ok(std::string_view channel, const Json& payload = Json()) {
    // A failed expectation is recorded but does not stop the test, which carries on with a null
    // Json.
    commands::ChannelOutcome outcome = call(channel, payload);
    EXPECT_TRUE(outcome.is_value()) << channel << ": " << (outcome.is_error() ? outcome.error_text() : "not mine");
    return outcome.is_value() ? outcome.json() : Json();
  }
  // The error text of a call that must fail.
  std::string error(std::string_view channel, const Json& payload = Json()) {
    commands::ChannelOutcome outcome = call(channel, payload);
    // An outcome of "not mine" fails here too, since it is not an error.
    EXPECT_TRUE(outcome.is_error()) << channel << " answered " << (outcome.is_value() ? outcome.json().dump() : "");
    return outcome.is_error() ? outcome.error_text() : std::string();
  }
  std::int64_t count(const std::string& sql) {
    // A separate read-only connection for each query. It does not create the database, so some
    // channel call must have done that first, or the constructor throws.
    SQLite::Database db(database().string(), SQLite::OPEN_READONLY);
    return db.execAndGet(sql).getInt64();
  }
};

inline std::string read_text_file(const std::filesystem::path& file) {
  // Binary mode keeps line endings and image bytes as they are on disk. A file that cannot be
  // opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vantor::brand_workspace::test_support
