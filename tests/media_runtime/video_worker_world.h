// tests/media_runtime/video_worker_world.h
//
// A workspace whose settings point the video provider at a loopback stub, video jobs
// seeded in a given stage with the lease its dispatcher would have written, and a real
// one-second MP4 made by ffmpeg for the stub to serve.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "media_runtime/dispatch_world.h"
#include "media_runtime/job_store.h"
#include "media_runtime/worker_frame.h"
#include "platform/process.h"
#include "support/stub_server.h"

namespace vantor::media_runtime::video_world {

// Runs ffmpeg or ffprobe and returns its standard output.
inline std::string run_media_program(std::vector<std::string> argv) {
  platform::process::ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = std::chrono::seconds(60);
  auto run = platform::process::run_process(options);
  EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
  return run ? run->stdout_text : std::string();
}

inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A one-second 320x240 test picture as MP4, made once per test run.
inline const std::string& test_mp4_bytes() {
  static const std::string bytes = [] {
    const auto file = std::filesystem::temp_directory_path() / ("vantor-video-worker-" + std::to_string(::getpid()) + ".mp4");
    run_media_program({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc=size=320x240:d=1", "-pix_fmt", "yuv420p", file.string()});
    std::string read = read_file_bytes(file);
    std::filesystem::remove(file);
    return read;
  }();
  return bytes;
}

class VideoWorld : public dispatch_world::DispatchWorld {
 public:
  explicit VideoWorld(const std::string& endpoint, Json extra_settings = Json::object())
      : DispatchWorld(with_video_settings(endpoint, std::move(extra_settings))) {}

  // A video job in `status` whose current attempt is leased to `stage`'s worker (a
  // lease that ran out when `expired`), with the request and attempt details given.
  LoadedJob seed(const std::string& job_id, const std::string& status, const std::string& stage, const Json& request,
                 const std::string& attempt_sql_set = "", bool expired = false) {
    dispatch_world::DispatchSeed row;
    row.job_id = job_id;
    row.kind = "video";
    row.status = status;
    row.provider_key = "stub-video";
    row.lease_owner = worker_id_for_stage(stage);
    row.lease_expires_at = now_i64() + (expired ? -1000 : 1'200'000);
    insert(row);
    auto connection = db();
    SQLite::Statement update(*connection, "UPDATE media_jobs SET request_json = ? WHERE job_id = ?");
    update.bind(1, request.dump());
    update.bind(2, job_id);
    update.exec();
    if (!attempt_sql_set.empty()) {
      SQLite::Statement attempt(*connection, "UPDATE media_job_attempts SET " + attempt_sql_set + " WHERE job_id = ?");
      attempt.bind(1, job_id);
      attempt.exec();
    }
    return load(job_id);
  }

  // Moves the job into the next stage as the dispatcher does: status and lease.
  LoadedJob lease(const std::string& job_id, const std::string& stage) {
    auto connection = db();
    SQLite::Statement attempt(*connection,
                              "UPDATE media_job_attempts SET lease_owner = ?, lease_expires_at = ? WHERE job_id = ?");
    attempt.bind(1, worker_id_for_stage(stage));
    attempt.bind(2, now_i64() + 1'200'000);
    attempt.bind(3, job_id);
    attempt.exec();
    return load(job_id);
  }

  LoadedJob load(const std::string& job_id) {
    auto connection = db();
    auto loaded = load_job_with_current_attempt(*connection, job_id);
    if (!loaded || !*loaded) throw std::runtime_error("job not found: " + job_id);
    return **loaded;
  }

  std::vector<std::string> event_types(const std::string& job_id) {
    auto connection = db();
    SQLite::Statement query(*connection, "SELECT event_type FROM media_job_events WHERE job_id = ? ORDER BY rowid");
    query.bind(1, job_id);
    std::vector<std::string> types;
    while (query.executeStep()) types.push_back(query.getColumn(0).getString());
    return types;
  }

  std::filesystem::path media_folder() const { return home.home() / "ws" / "media"; }

 private:
  static Json with_video_settings(const std::string& endpoint, Json extra) {
    Json settings{{"video_endpoint", endpoint}, {"video_model", "stub-model"}, {"video_api_key", "video-key"}};
    for (auto& [key, value] : extra.items()) settings[key] = value;
    return settings;
  }
};

// Counts the requests a stub route received and keeps their Authorization headers.
struct RouteLog {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<std::string> authorizations;
  std::vector<std::string> bodies;
  void record(const httplib::Request& request) {
    ++count;
    std::lock_guard lock(mutex);
    authorizations.push_back(request.get_header_value("Authorization"));
    bodies.push_back(request.body);
  }
};

}  // namespace vantor::media_runtime::video_world
