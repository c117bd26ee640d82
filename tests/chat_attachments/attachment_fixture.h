#pragma once

#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "knowledge_index/jobs.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::testing {

// A temporary home with a workspace folder, an application state whose store lives in
// "cfg", and an application handle that carries the state and records events. Index
// jobs that an image import asks for are counted instead of run, so no catalog build
// outlives the test.
class AttachmentWorld {
 public:
  explicit AttachmentWorld(Json extra_settings = Json::object()) {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace().string()}};
    for (auto& [key, value] : extra_settings.items()) store.settings[key] = value;
    store.active_space_id = "default";
    state_ = std::make_shared<AppState>(home_.root() / "cfg" / "vantor-state.json", std::move(store));
    recorder_ = std::make_shared<EventRecorder>();
    app_ = std::make_shared<state::ManagedAppHandle>(recorder_, state_);
    knowledge_index::jobs::set_job_work_for_tests(
        [jobs = index_jobs_](const state::AppHandle&, AppState&, const knowledge_index::jobs::RebuildJobKind&)
            -> Result<void> {
          ++*jobs;
          return {};
        });
  }
  ~AttachmentWorld() {
    // A background image import holds its own handle on the state until it has ended,
    // including the index job it asks for; let it finish before the test's world (and,
    // for the last test, the process) goes away under it.
    for (int attempt = 0; attempt < 1000 && state_.use_count() > 2; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    knowledge_index::jobs::set_job_work_for_tests({});
  }
  AttachmentWorld(const AttachmentWorld&) = delete;
  AttachmentWorld& operator=(const AttachmentWorld&) = delete;

  // Waits up to five seconds until an index job was asked for.
  bool wait_for_index_job() const {
    for (int attempt = 0; attempt < 500 && index_jobs_->load() == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return index_jobs_->load() != 0;
  }

  std::filesystem::path workspace() const { return home_.root() / "ws"; }
  std::filesystem::path outside() const { return home_.root() / "outside"; }
  std::filesystem::path staging() const { return workspace() / ".vantor" / "chat-attachments"; }
  std::filesystem::path store_tmp() const { return home_.root() / "cfg" / "tmp"; }
  AppState& state() { return *state_; }
  const state::AppHandle& app() const { return *app_; }
  const EventRecorder& events() const { return *recorder_; }

  // Writes the text as the whole file, creating its folders.
  static std::filesystem::path write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempHome home_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EventRecorder> recorder_;
  std::shared_ptr<state::ManagedAppHandle> app_;
  std::shared_ptr<std::atomic<int>> index_jobs_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace vantor::testing
