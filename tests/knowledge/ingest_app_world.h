#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "knowledge_index/runtime_state.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::knowledge {

// A shared application state (active space "default", workspace in a temporary home)
// behind a managed handle whose events are recorded, as background jobs need it.
struct IngestAppWorld {
  testing::TempHome home;
  std::filesystem::path workspace = home.root() / "ws";
  std::shared_ptr<AppState> state;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<shell::ManagedAppHandle> app;

  IngestAppWorld() {
    AppStore store;
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<shell::ManagedAppHandle>(events, state);
  }

  std::filesystem::path knowledge() const { return workspace / "knowledge"; }
  std::filesystem::path media() const { return workspace / "media"; }

  static Json read_json(const std::filesystem::path& file) {
    std::ifstream in(file);
    return Json::parse(in, nullptr, false);
  }

  static void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::string pending_rebuild_reason() const {
    std::string reason;
    (void)state->knowledge_index_state->with(
        [&](knowledge_index::KnowledgeIndexRuntimeState& runtime) { reason = runtime.pending_rebuild_reason.value_or(""); }, "");
    return reason;
  }
};

// A tiny but real PNG header followed by distinguishing bytes.
inline std::string png_bytes(const std::string& tail) { return std::string("\x89PNG\r\n\x1a\n", 8) + tail; }

}  // namespace vantor::knowledge
