#pragma once

// A temporary home with an application state whose store file lies in it, for the
// session runtime file tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "support/temp_home.h"

#include "session_runtime/transcript_entries.h"

namespace vantor::session_runtime::testing {

// A metadata entry with only its required keys.
inline TranscriptMetadataEntry bare_metadata_entry(std::string entry_id, std::string session_id,
                                                   std::string created_at) {
  TranscriptMetadataEntry entry;
  entry.entry_id = std::move(entry_id);
  entry.session_id = std::move(session_id);
  entry.created_at = std::move(created_at);
  return entry;
}

class SessionRuntimeTest : public ::testing::Test {
 protected:
  SessionRuntimeTest()
      : state_(std::make_unique<AppState>(home_.data() / "Vantor" / "vantor-state.json", default_store())) {}

  // The store as a fresh installation has it: the default space is active, so the
  // workspace is ".vantor" in the temporary home.
  static store::AppStore default_store() {
    store::AppStore store;
    store.active_space_id = "default";
    return store;
  }

  AppState& state() { return *state_; }
  std::filesystem::path store_dir() const { return home_.data() / "Vantor"; }
  std::filesystem::path bundle_dir() const { return store_dir() / "session-bundles"; }
  std::filesystem::path transcript_dir() const { return store_dir() / "session-transcripts"; }
  const vantor::testing::TempHome& home() const { return home_; }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  vantor::testing::TempHome home_;
  std::unique_ptr<AppState> state_;
};

}  // namespace vantor::session_runtime::testing
