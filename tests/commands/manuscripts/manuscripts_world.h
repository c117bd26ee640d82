#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/manuscripts/manuscripts.h"
#include "knowledge/ingest_app_world.h"
#include "platform/desktop_test_support.h"

namespace vantor::manuscripts::test_world {

// The application world with its manuscripts folder, and a way to call one channel the
// way the front end does.
struct ManuscriptsWorld {
  knowledge::IngestAppWorld world;

  std::filesystem::path root() const { return world.workspace / "manuscripts"; }

  // The answer of one channel: the JSON value, or the error text; "not handled" never
  // comes back from a "manuscripts:" name.
  Result<Json> call(const std::string& channel, const Json& payload) const {
    commands::ChannelOutcome outcome = commands::manuscripts::handle_manuscripts_channel(
        *world.app, *world.state, commands::ChannelCall(channel, payload, commands::ChannelCaller::front_end));
    if (outcome.is_not_mine()) return fail("not handled");
    return std::move(outcome).into_result();
  }

  void write(const std::string& relative, const std::string& bytes) const {
    knowledge::IngestAppWorld::write(root() / relative, bytes);
  }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// The desktop save dialog played by a "zenity" script first on PATH: each run records
// its arguments in `arguments` and then ends as `play` was told (echo a path, exit 1).
struct ScriptedSaveDialog {
  explicit ScriptedSaveDialog(const std::filesystem::path& folder)
      : folder(folder), arguments(folder / "dialog-arguments.txt") {
    environment.set("DISPLAY", ":99");
    environment.set("WAYLAND_DISPLAY", std::nullopt);
    environment.prepend_path(folder);
  }

  void play(const std::string& ending) const {
    vantor::testing::write_script(folder / "zenity",
                                  "printf '%s\\n' \"$@\" > '" + arguments.string() + "'\n" + ending);
  }

  vantor::testing::ScopedEnvironment environment;
  std::filesystem::path folder;
  std::filesystem::path arguments;
};

inline Json refused(const std::string& text) { return Json{{"error", text}, {"success", false}}; }

}  // namespace vantor::manuscripts::test_world
