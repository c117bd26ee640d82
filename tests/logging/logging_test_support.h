/*
 * Supplies the logging tests with a fake application state, a zip reader, text file helpers and
 * one logging runtime for the whole process. `FakeAppState` hands out callbacks that refer back to
 * it, so settings changed or a lock poisoned later show through an access object taken earlier.
 * Tests of code that needs the process-wide runtime get its folder from `shared_logging_root`,
 * which starts it on the first call, and empty its report folders before they begin.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "base/guarded.h"
#include "base/json.h"
#include "logging/app_state_access.h"
#include "logging/logging.h"

namespace vantor::logging::test_support {

// A stand-in application state: the store's settings and trace lists behind one
// poisonable lock, and a runtime summary that can be made to fail.
struct FakeAppState {
  struct Store {
    Json settings = Json::object();
    Json session_transcript_records = Json::array();
    Json runtime_task_traces = Json::array();
  };
  Guarded<Store> store;
  // Read at each call of the summary callback, so a test can switch the failure on or off after
  // `access()`.
  std::optional<std::string> summary_error;
  // Counts changes that succeeded; a change that returns an error, or meets the poisoned lock,
  // leaves it as it is.
  int settings_updates = 0;

  // An exception that leaves the callback while the lock is held poisons it. It is caught here so
  // the test can go on, and later `with` calls fail with the message they were given.
  void poison() {
    try {
      (void)store.with([](Store&) -> int { throw std::runtime_error("boom"); }, "");
    } catch (const std::runtime_error&) {
    }
  }

  // The callbacks capture `this`, so the state must outlive the returned object and stay at its
  // address.
  AppStateAccess access() {
    AppStateAccess access;
    access.settings = [this]() -> Result<Json> {
      return store.with([](Store& s) { return s.settings; }, "状态锁已损坏");
    };
    access.update_settings =
        [this](const std::function<Result<Json>(Json&)>& change) -> Result<Json> {
      auto result = store.with([&](Store& s) { return change(s.settings); }, "状态锁已损坏");
      if (result) ++settings_updates;
      return result;
    };
    access.runtime_diagnostics_summary = [this]() -> Result<Json> {
      if (summary_error) return fail(*summary_error);
      // The note carries a bearer token, which tests can look for in whatever is built from the
      // summary.
      return Json{{"workers", Json::array()}, {"note", "Authorization: Bearer s3cret"}};
    };
    access.store_trace_lists = [this]() -> Json {
      auto lists = store.with(
          [](Store& s) {
            return Json{{"sessionTranscriptRecords", s.session_transcript_records},
                        {"runtimeTaskTraces", s.runtime_task_traces}};
          },
          "");
      // This callback's return type has no room for an error, so a poisoned lock shows as a null
      // value.
      return lists ? *lists : Json();
    };
    return access;
  }
};

struct ZipEntry {
  std::string name;
  std::string content;
  zip_uint16_t compression = 0;
  time_t mtime = 0;
};

// A file that cannot be opened as an archive gives an empty list, the same as an archive without
// entries.
inline std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
  std::vector<ZipEntry> entries;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) return entries;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    ZipEntry entry;
    // Copied into a string, because the name belongs to the archive and goes away with
    // `zip_close`.
    entry.name = stat.name;
    entry.compression = stat.comp_method;
    entry.mtime = stat.mtime;
    // `zip_fread` writes straight into the string, so it needs its full uncompressed size first.
    // An entry that cannot be opened stays in the list, filled with zero bytes.
    entry.content.resize(stat.size);
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file) {
      zip_fread(file, entry.content.data(), stat.size);
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

// A missing file gives empty text, not an error.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The process's logging runtime, started on first use with empty settings in a folder
// that lives as long as the test process. Tests that use it share its report queue and
// clear the queue folders first (`clear_shared_report_folders`).
inline const std::filesystem::path& shared_logging_root() {
  // A static initializer runs once, even with several threads calling; if it throws, the next call
  // tries again.
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-logging-XXXXXX").string();
    // `mkdtemp` writes the chosen name over the X characters, hence the modifiable string.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path made = std::filesystem::path(pattern) / "Vantor";
    if (!initialize_logging(made, Json::object())) throw std::runtime_error("logging did not start");
    return made;
  }();
  return root;
}

inline void clear_shared_report_folders() {
  for (const char* folder : {"pending", "uploaded", "export"}) {
    std::filesystem::path path = shared_logging_root() / "diagnostic-reports" / folder;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path, ignored);
  }
}

}  // namespace vantor::logging::test_support
