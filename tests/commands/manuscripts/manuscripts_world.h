#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/manuscripts.h"
#include "knowledge/ingest_app_world.h"

namespace vantor::commands::manuscripts::test_world {

// The application world with its manuscripts folder, and a way to call one channel the
// way the front end does.
struct ManuscriptsWorld {
  knowledge::IngestAppWorld world;

  std::filesystem::path root() const { return world.workspace / "manuscripts"; }

  // The answer of one channel: the JSON value, or the error text; "not handled" never
  // comes back from a "manuscripts:" name.
  Result<Json> call(const std::string& channel, const Json& payload) const {
    ChannelOutcome outcome = handle_manuscripts_channel(*world.app, *world.state,
                                                        ChannelCall(channel, payload, ChannelCaller::front_end));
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

inline Json refused(const std::string& text) { return Json{{"error", text}, {"success", false}}; }

}  // namespace vantor::commands::manuscripts::test_world
