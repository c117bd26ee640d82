/*
 * Prepares a home's state and model configuration files on disk from one JSON state, replacing
 * earlier ones.
 */
#include "support/model_home.h"

#include <filesystem>
#include <fstream>

#include "ai_model_manager/legacy_config.h"

namespace vantor::testing {

void write_model_home(const TempHome& home, const Json& state) {
  const std::filesystem::path folder = home.config() / "Vantor";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the statement's end, so the text is flushed by then.
  std::ofstream(folder / "vantor-state.json") << state.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(state.value("settings", Json::object())));
}

}  // namespace vantor::testing
