#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/setup.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_paths.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ExitSave, APendingSaveIsWrittenBeforeTheProcessEnds) {
  testing::TempHome home;
  const fs::path store_path = persistence::build_store_path();
  fs::remove(store_path);

  auto state = make_app_state(store_path, store::AppStore{});
  auto recorder = std::make_shared<testing::EventRecorder>();
  state::ManagedAppHandle app(recorder, state);
  ASSERT_TRUE(persistence::with_store_mut(
      *state, [](store::AppStore& store) { store.settings["model_name"] = "changed-just-before-quit"; }));
  // The change waits for the debounced background save when the user quits.
  state->store_save_pending->store(true);
  handle_run_event(app, SetupHooks{}, RunEvent::ExitRequested);
  EXPECT_NE(read_all(store_path).find("changed-just-before-quit"), std::string::npos);

  // Nothing pending: the exit writes nothing.
  fs::remove(store_path);
  state->store_save_pending->store(false);
  handle_run_event(app, SetupHooks{}, RunEvent::Exit);
  EXPECT_FALSE(fs::exists(store_path));
}

TEST(ExitSave, AChangeRightBeforeEndOfInputReachesTheStoreFile) {
  testing::TempHome home;
  fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "model-config.json") << R"({"providers": [], "routes": {}})";
  fs::remove(folder / "vantor-state.json");

  testing::HeadlessChild child(home);
  Json answer = child.request(1, "ipc_invoke",
                              Json{{"channel", "llm-readiness:configure-custom-source"},
                                   {"payload", {{"baseURL", "http://127.0.0.1:11434/v1"},
                                                {"preferredModel", "quit-model"}}}});
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(child.finish(), 0);
  EXPECT_NE(read_all(folder / "vantor-state.json").find("quit-model"), std::string::npos);
}

}  // namespace
}  // namespace vantor::app
