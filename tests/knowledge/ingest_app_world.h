#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/json.h"
#include "knowledge_index/jobs.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::knowledge {

// Background jobs that the tests started (catalog refresh retries and the like) may
// still run when the last test ends; the pools are ended before the program's statics
// go, as the application ends them, so no job runs into a half-destroyed process.
class BlockingPoolDrain : public ::testing::Environment {
 public:
  void TearDown() override { base::shutdown(); }
};
inline ::testing::Environment* const kBlockingPoolDrain = ::testing::AddGlobalTestEnvironment(new BlockingPoolDrain);

// A shared application state (active space "default", workspace in a temporary home)
// behind a managed handle whose events are recorded, as background jobs need it. Index
// jobs that the code under test asks for are recorded by kind instead of run.
struct IngestAppWorld {
  testing::TempHome home;
  std::filesystem::path workspace = home.root() / "ws";
  std::shared_ptr<AppState> state;
  std::shared_ptr<testing::EventRecorder> events = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<state::ManagedAppHandle> app;

  IngestAppWorld() {
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(events, state);
    knowledge_index::jobs::set_job_work_for_tests(
        [jobs = jobs_run_](const state::AppHandle&, AppState&,
                           const knowledge_index::jobs::RebuildJobKind& kind) -> Result<void> {
          std::lock_guard hold(jobs->guard);
          jobs->kinds.emplace_back(kind.name());
          return {};
        });
  }
  ~IngestAppWorld() { knowledge_index::jobs::set_job_work_for_tests({}); }
  IngestAppWorld(const IngestAppWorld&) = delete;
  IngestAppWorld& operator=(const IngestAppWorld&) = delete;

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

  // The kinds of the index jobs asked for so far ("full_rebuild", ...), in order.
  std::vector<std::string> jobs_run() const {
    std::lock_guard hold(jobs_run_->guard);
    return jobs_run_->kinds;
  }

 private:
  struct JobLog {
    std::mutex guard;
    std::vector<std::string> kinds;
  };
  std::shared_ptr<JobLog> jobs_run_ = std::make_shared<JobLog>();
};

// A tiny but real PNG header followed by distinguishing bytes.
inline std::string png_bytes(const std::string& tail) { return std::string("\x89PNG\r\n\x1a\n", 8) + tail; }

}  // namespace vantor::knowledge
