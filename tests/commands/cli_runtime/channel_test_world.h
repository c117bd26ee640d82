/*
 * Builds the setting the channel tests share: a real application state on a temporary home, with
 * an event recorder behind the handle. Calls go straight to the channel handler, and thin wrappers
 * turn its outcome into JSON or an error text while reporting a wrong kind of outcome. Other
 * helpers write scripts to disk and put environment records naming their folders into the store,
 * so that lookups run against real files.
 */
#pragma once

// The world of the "cli-runtime:" channel tests: a temporary home, an application state
// whose workspace lives in it, a handle that records the events, and helpers that put
// small executable scripts into folders the tests make managed environments of.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/cli_runtime/channel.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::cli_runtime::channel_tests {

namespace fs = std::filesystem;
namespace types = vantor::cli_runtime::types;

// A tool record named after its command.
inline types::CliToolRecord named_tool_record(const std::string& name) {
  types::CliToolRecord tool;
  // The id is derived from the name, so "git" becomes "cli-tool-git", and two records of one name
  // share an id.
  tool.id = "cli-tool-" + name;
  tool.name = name;
  tool.executable = name;
  return tool;
}

struct CliChannelTestWorld {
  // Declared first and so destroyed last, after the state and the handle that work inside it.
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<state::ManagedAppHandle> app;

  explicit CliChannelTestWorld(Json settings = Json::object()) {
    store::AppStore store;
    // Set after the caller's settings arrive, so the workspace lies in the temporary home even if
    // they name another. The settings must be an object or null, as a string key cannot be set on
    // other JSON kinds.
    settings["workspace_dir"] = (home.root() / "ws").string();
    store.settings = std::move(settings);
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  }

  // Bypasses the dispatcher, so a test can see all three outcomes: a value, an error, or a name
  // that is not taken.
  ChannelOutcome call(std::string_view channel, const Json& payload,
                      CliChannelCaller caller = CliChannelCaller::front_end) {
    return handle_cli_runtime_channel(*app, *state, channel, payload, caller);
  }
  // The answer of a channel that must succeed.
  Json answer(std::string_view channel, const Json& payload) {
    ChannelOutcome outcome = call(channel, payload);
    EXPECT_TRUE(outcome.is_value()) << channel << ": "
                                    << (outcome.is_error() ? outcome.error_text() : std::string("not taken"));
    // A function that returns a value cannot use the ASSERT macros, so a failure is recorded and
    // null is returned for the test to go on with.
    return outcome.is_value() ? outcome.json() : Json();
  }
  std::string error_of(std::string_view channel, const Json& payload) {
    ChannelOutcome outcome = call(channel, payload);
    EXPECT_TRUE(outcome.is_error()) << channel << " did not fail";
    // An unexpected success gives an empty text, which a comparison with a real message then also
    // rejects.
    return outcome.is_error() ? outcome.error_text() : std::string();
  }

  // The event types of the "runtime:cli-" envelopes, in order.
  std::vector<std::string> cli_event_types() const {
    std::vector<std::string> out;
    for (const Json& envelope : recorder->payloads_of("runtime:event")) {
      // Envelopes whose type is missing or not text are skipped, so other runtime events do not
      // disturb the order being checked.
      const Json* type = json_member(&envelope, "eventType");
      if (type && type->is_string() && type->get<std::string>().starts_with("runtime:cli-")) {
        out.push_back(type->get<std::string>());
      }
    }
    return out;
  }

  // A folder with an executable script `name` that prints `line` for any argument.
  fs::path tool_folder(const std::string& folder, const std::string& name, const std::string& line) {
    const fs::path dir = home.root() / "tools" / folder;
    fs::create_directories(dir);
    const fs::path program = dir / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable. `line` is placed between single quotes and must not contain one.
    std::ofstream(program) << "#!/bin/sh\necho '" << line << "'\n";
    // Replaces the mode with exactly 0750; without the execute bit the script could not be run as
    // a command.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    return dir;
  }

  static types::CliEnvironmentRecord environment(std::string id, types::CliEnvironmentScope scope,
                                                 std::vector<fs::path> folders, std::int64_t updated_at) {
    types::CliEnvironmentRecord record;
    record.id = std::move(id);
    record.scope = scope;
    // The root is the parent of the first folder: for tools/detect under the home it is tools.
    // With no folders it stays empty.
    record.root_path = folders.empty() ? std::string() : folders.front().parent_path().string();
    for (const auto& folder : folders) record.path_entries.push_back(folder.string());
    record.created_at = updated_at;
    record.updated_at = updated_at;
    return record;
  }

  // Replaces the whole list instead of adding to it. A failed ASSERT leaves only this helper, and
  // the calling test continues.
  void put_environments(std::vector<types::CliEnvironmentRecord> records) {
    ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.cli_environments = records; }));
  }
  void put_tools(std::vector<types::CliToolRecord> records) {
    ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.cli_tools = records; }));
  }
  std::vector<types::CliToolRecord> stored_tools() const {
    return *persistence::with_store(*state, [](const store::AppStore& store) { return store.cli_tools; });
  }
};

}  // namespace vantor::commands::cli_runtime::channel_tests
