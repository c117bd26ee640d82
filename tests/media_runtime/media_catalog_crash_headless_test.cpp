// The real program stores generated images against a loopback image provider and is
// killed (SIGKILL) right after the last job's "completed" update: every asset whose job
// had completed is in the media catalogue afterwards, as its loaders read it, and the
// catalogue file itself is still one whole JSON document.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/generation/image_batch_stub.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/loaders/media_catalogs.h"

namespace vantor::media_runtime::catalog_crash_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A provider that answers every request at once with one image.
class InstantImageProvider {
 public:
  InstantImageProvider() {
    server_.server().Post("/v1/images/generations", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               commands::generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }

 private:
  testing::StubServer server_;
};

class KillableProgram {
 public:
  explicit KillableProgram(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
  }
  ~KillableProgram() {
    if (child_ && !child_->try_wait()) kill();
  }
  bool send(int id, const std::string& channel, const Json& payload) {
    const Json line{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}};
    return static_cast<bool>(child_->write_stdin(line.dump() + "\n"));
  }
  std::optional<Json> next(std::chrono::milliseconds limit) {
    auto text = child_->read_stdout_line(limit);
    if (!text) return std::nullopt;
    auto parsed = parse_json(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  // Closes the input, as the window closing does, and waits for the program to end.
  bool quit(std::chrono::milliseconds limit) {
    child_->close_stdin();
    return child_->wait_for_exit(limit).has_value();
  }
  void kill() {
    child_->kill_group(SIGKILL);
    child_->wait();
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
};

// What the jobs' "completed" updates name: their assets' ids and the media folder the
// assets lie in.
struct Completed {
  std::set<std::string> assets;
  fs::path media;
};

// Submits `count` image jobs and reads until every one has completed.
Completed run_jobs_to_completion(KillableProgram& program, int first_id, int count) {
  for (int n = 0; n < count; ++n) {
    EXPECT_TRUE(program.send(first_id + n, "generation:submit-image", Json{{"prompt", "a fox " + std::to_string(n)}}));
  }
  std::set<std::string> completed_jobs;
  Completed completed;
  const std::int64_t deadline = monotonic_ms() + 60'000;
  while (static_cast<int>(completed_jobs.size()) < count && monotonic_ms() < deadline) {
    auto line = program.next(200ms);
    if (!line || !line->is_object() || line->value("event", "") != "generation:job-updated") continue;
    const Json& payload = (*line)["payload"];
    if (!payload.is_object() || payload.value("status", "") != "completed") continue;
    if (!completed_jobs.insert(payload.value("jobId", "")).second) continue;
    const Json assets = payload.contains("result") && payload["result"].is_object()
                            ? payload["result"].value("assets", Json::array())
                            : Json::array();
    EXPECT_EQ(assets.size(), 1u) << payload.dump();
    for (const Json& asset : assets) {
      completed.assets.insert(asset.value("id", ""));
      // The absolute path ends in the path relative to the media folder.
      const std::string absolute = asset.value("absolutePath", "");
      const std::string relative = asset.value("relativePath", "");
      if (!relative.empty() && absolute.ends_with(relative)) {
        completed.media = fs::path(absolute.substr(0, absolute.size() - relative.size())).lexically_normal();
      }
    }
  }
  EXPECT_EQ(static_cast<int>(completed_jobs.size()), count) << "the jobs did not complete in time";
  return completed;
}

std::set<std::string> catalog_ids(const fs::path& media) {
  std::set<std::string> ids;
  for (const auto& asset : workspace::loaders::load_media_assets_from_fs(media)) ids.insert(asset.id);
  return ids;
}

TEST(MediaCatalogCrashHeadless, EveryCompletedJobsAssetIsInTheCatalogueAfterAKill) {
  InstantImageProvider provider;
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.endpoint()},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();

  std::set<std::string> completed;
  fs::path media;
  {
    KillableProgram first(home);
    // A first round writes the catalogue; the second one's assets come after it, and the
    // kill follows its last completion at once.
    auto warm_up = run_jobs_to_completion(first, 1, 3);
    auto later = run_jobs_to_completion(first, 100, 12);
    first.kill();
    completed.insert(warm_up.assets.begin(), warm_up.assets.end());
    completed.insert(later.assets.begin(), later.assets.end());
    media = later.media;
  }
  ASSERT_EQ(completed.size(), 15u);
  ASSERT_FALSE(media.empty());

  auto after_kill = catalog_ids(media);
  for (const auto& id : completed) EXPECT_EQ(after_kill.count(id), 1u) << id << " is missing after the kill";

  // The file alone is still the whole document the other readers expect.
  std::ifstream in(media / "catalog.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto document = parse_json(text);
  ASSERT_TRUE(document) << text.substr(0, 200);
  ASSERT_TRUE(document->is_object());
  EXPECT_TRUE((*document)["assets"].is_array());
  EXPECT_EQ((*document)["version"], 1);

  // After a restart and one more image, the catalogue still holds them all.
  {
    KillableProgram second(home);
    auto more = run_jobs_to_completion(second, 200, 1);
    second.kill();
    completed.insert(more.assets.begin(), more.assets.end());
  }
  auto after_restart = catalog_ids(media);
  for (const auto& id : completed) EXPECT_EQ(after_restart.count(id), 1u) << id << " is missing after the restart";
}

// The answer to one request, events read meanwhile passed over; nothing in time gives null.
Json answer_to(KillableProgram& program, int id, const std::string& channel, const Json& payload) {
  EXPECT_TRUE(program.send(id, channel, payload));
  const std::int64_t deadline = monotonic_ms() + 60'000;
  while (monotonic_ms() < deadline) {
    auto line = program.next(200ms);
    if (!line || !line->is_object()) continue;
    // A line the program could not read is answered with a null id.
    const auto answered = line->find("id");
    if (answered != line->end() && answered->is_number_integer() && answered->get<int>() == id) return *line;
  }
  ADD_FAILURE() << channel << " gave no answer in time";
  return nullptr;
}

// How many times each asset id is in the library's list.
std::map<std::string, int> listed_ids(KillableProgram& program, int id) {
  std::map<std::string, int> listed;
  const Json answer = answer_to(program, id, "media:list", Json::object());
  const Json assets = answer.is_object() && answer.contains("ok") ? answer["ok"].value("assets", Json::array())
                                                                  : Json::array();
  for (const Json& asset : assets) ++listed[asset.value("id", "")];
  return listed;
}

// Two images and a clean quit, then round after round: one more image, a SIGKILL right
// after its job said completed, a restart. The library lists every completed job's
// asset once after each restart, not only what the store file had saved before the kill.
TEST(MediaCatalogCrashHeadless, LibraryListsEveryCompletedAssetOnceAfterEachKill) {
  InstantImageProvider provider;
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.endpoint()},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();

  std::set<std::string> completed;
  {
    KillableProgram first(home);
    auto made = run_jobs_to_completion(first, 1, 2);
    completed.insert(made.assets.begin(), made.assets.end());
    // A clean quit: the store file then holds both.
    EXPECT_TRUE(first.quit(60s));
  }
  ASSERT_EQ(completed.size(), 2u);

  // Each round starts a program; the kill lands right after the completed update.
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    KillableProgram program(home);
    const auto listed = listed_ids(program, 1);
    for (const auto& id : completed) EXPECT_EQ(listed.count(id) ? listed.at(id) : 0, 1) << id;
    EXPECT_EQ(listed.size(), completed.size());
    auto made = run_jobs_to_completion(program, 10, 1);
    program.kill();
    completed.insert(made.assets.begin(), made.assets.end());
    if (::testing::Test::HasFailure()) break;
  }
  KillableProgram last(home);
  const auto listed = listed_ids(last, 1);
  for (const auto& id : completed) EXPECT_EQ(listed.count(id) ? listed.at(id) : 0, 1) << id;
  EXPECT_EQ(listed.size(), completed.size());
}

}  // namespace
}  // namespace vantor::media_runtime::catalog_crash_headless
