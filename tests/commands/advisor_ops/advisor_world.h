/*
 * Gives the advisor tests a shared fixture, file helpers and a record builder. The World
 * constructor fills a store, hands it to the state, joins state and recorder in a handle and
 * installs the counting job; call() then sends a channel name and payload through
 * handle_advisor_channel. Tests change the store with change() and look at effects through
 * stored(), changed() and rebuilds(). The job hook is set by a free function and cleared by the
 * destructor, so two Worlds alive together would disturb each other.
 */
#pragma once

// A temporary home with a workspace, an application state whose store lives in
// "cfg/Vantor", and a handle that records events, for the advisor channel tests. Index
// rebuilds that knowledge changes ask for are counted instead of run.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/advisor_ops/channel.h"
#include "knowledge_index/jobs.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::advisor_ops::advisor_test_world {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as empty text, so absence has to be checked with exists().
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline store::AdvisorRecord advisor(std::string id, std::string updated_at = "1000") {
  store::AdvisorRecord record;
  record.id = std::move(id);
  record.name = "Ada";
  record.avatar = "🧠";
  // Copied before updated_at is moved from on the next line; in the other order created_at would
  // be left unspecified.
  record.created_at = updated_at;
  record.updated_at = std::move(updated_at);
  return record;
}

class World {
 public:
  explicit World(std::vector<store::AdvisorRecord> advisors = {}, Json settings = Json::object()) {
    store::AppStore store;
    // Fills the workspace in only when the test gave none. home_ is declared first among the
    // members, so workspace() is usable here.
    if (!settings.contains("workspace_dir")) settings["workspace_dir"] = workspace().string();
    store.settings = std::move(settings);
    store.active_space_id = "default";
    store.advisors = std::move(advisors);
    state_ = std::make_shared<AppState>(config() / "vantor-state.json", std::move(store));
    recorder_ = std::make_shared<testing::EventRecorder>();
    app_ = std::make_shared<state::ManagedAppHandle>(recorder_, state_);
    // The job holds its own share of the counter, so a rebuild that outlives this World still
    // increments valid memory.
    knowledge_index::jobs::set_job_work_for_tests(
        [jobs = rebuilds_](const state::AppHandle&, AppState&, const knowledge_index::jobs::RebuildJobKind&)
            -> Result<void> {
          ++*jobs;
          return {};
        });
  }
  // Two shares are normal, state_ and the handle's; more means that a job is running. The wait is
  // at most 500 times 10 ms, about five seconds, and comes before the hook is cleared.
  ~World() {
    // A rebuild job holds its own share of the state until it has ended.
    for (int attempt = 0; attempt < 500 && state_.use_count() > 2; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    knowledge_index::jobs::set_job_work_for_tests({});
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  ChannelOutcome call(std::string channel, Json payload = Json::object(),
                      ChannelCaller caller = ChannelCaller::front_end) {
    return handle_advisor_channel(*app_, *state_, ChannelCall(std::move(channel), std::move(payload), caller));
  }
  // The answer of a call that must be served with a value.
  Json value(std::string channel, Json payload = Json::object(), ChannelCaller caller = ChannelCaller::front_end) {
    auto outcome = call(std::move(channel), std::move(payload), caller);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded and a
    // null Json goes back to the test.
    EXPECT_TRUE(outcome.is_value()) << (outcome.is_error() ? outcome.error_text() : "not mine");
    return outcome.is_value() ? outcome.json() : Json();
  }

  std::filesystem::path root() const { return home_.root(); }
  std::filesystem::path workspace() const { return home_.root() / "ws"; }
  std::filesystem::path config() const { return home_.root() / "cfg" / "Vantor"; }
  AppState& state() { return *state_; }
  const testing::EventRecorder& events() const { return *recorder_; }
  std::vector<Json> changed() const { return recorder_->payloads_of("advisors:changed"); }

  // Returns a copy of the whole store; editing it has no effect on the state.
  store::AppStore store() {
    return persistence::with_store(*state_, [](const store::AppStore& s) { return s; }).value();
  }
  // An unknown id gives a default record, so an empty field does not prove that the member exists.
  // The loop keeps the temporary store alive while it runs.
  store::AdvisorRecord stored(std::string_view id) {
    for (const auto& record : store().advisors) {
      if (record.id == id) return record;
    }
    return store::AdvisorRecord{};
  }
  // Returns void because ASSERT_TRUE needs that. A failure ends only this function, and the
  // calling test goes on.
  template <class F>
  void change(F&& f) {
    ASSERT_TRUE(persistence::with_store_mut(*state_, std::forward<F>(f)));
  }
  int rebuilds() const { return rebuilds_->load(); }

 private:
  testing::TempHome home_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<testing::EventRecorder> recorder_;
  std::shared_ptr<state::ManagedAppHandle> app_;
  std::shared_ptr<std::atomic<int>> rebuilds_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace vantor::commands::advisor_ops::advisor_test_world
