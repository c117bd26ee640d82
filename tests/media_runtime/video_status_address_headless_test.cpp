// The status address a video provider names for its task is asked only when it passes the
// check media addresses pass: driven through `vantor --headless`, with the provider on
// 127.0.0.1 and another host of the machine (a router's page, a metadata service) played
// on 127.0.0.2.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime {
namespace video_status_address_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInternalWords = "ROUTER-ADMIN-PAGE";

// A host inside the user's network: answers every GET with a finished task that names a
// video, and counts what it was asked.
class InternalHost {
 public:
  explicit InternalHost(std::string video_url) {
    server_.Get(".*", [this, video_url](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_content(
          Json{{"status", "succeeded"}, {"internal_secret", kInternalWords}, {"video_url", video_url}}.dump(),
          "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.2");
    if (port_ <= 0) throw std::runtime_error("could not bind a port on 127.0.0.2");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~InternalHost() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.2:" + std::to_string(port_); }

  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(VideoStatusAddressHeadless, AStatusAddressInsideTheNetworkIsRefusedAndTheProvidersOwnIsPolled) {
  testing::StubServer provider;
  std::string status_url;
  std::atomic<int> own_polls{0};
  provider.server().Post("/v1/videos/generations/async", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(Json{{"task_id", "t-1"}, {"status", "queued"}, {"status_url", status_url}}.dump(),
                         "application/json");
  });
  provider.server().Get("/v1/tasks/t-1", [&](const httplib::Request&, httplib::Response& response) {
    ++own_polls;
    response.set_content(Json{{"status", "succeeded"}, {"video_url", provider.base_url() + "/clip.mp4"}}.dump(),
                         "application/json");
  });
  provider.server().Get("/clip.mp4", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24) + std::string(4096, 'v'),
                         "video/mp4");
  });
  provider.start();
  InternalHost internal(provider.base_url() + "/clip.mp4");

  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"workspace_dir", workspace.string()},
                                      {"video_endpoint", provider.base_url() + "/v1"},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 300s);
  };
  // The queued job to its end: its record as generation:get-job answers it.
  auto run_queued_job = [&]() {
    const Json submitted = invoke("generation:submit-video", Json{{"prompt", "a fox runs"}});
    EXPECT_TRUE(submitted.contains("ok")) << submitted.dump();
    const Json job = submitted.value("ok", Json::object());
    const std::string job_id = job.contains("jobId") ? job.value("jobId", "") : job["job"].value("jobId", "");
    for (int wait = 0; wait < 10; ++wait) {
      const Json awaited = invoke("generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}});
      if (awaited.contains("error") || awaited.dump().find("\"completed\"") != std::string::npos) break;
    }
    return invoke("generation:get-job", Json{{"jobId", job_id}});
  };
  const std::string refusal = "媒体地址指向本机或内网地址，已拒绝：127.0.0.2";

  // Another host of the machine: the job fails with the media address refusal, the host is
  // never asked, and nothing it could have said is kept.
  status_url = internal.base_url() + "/internal/admin";
  const Json refused = run_queued_job();
  ASSERT_TRUE(refused.contains("ok")) << refused.dump();
  EXPECT_NE(refused["ok"].value("status", ""), "completed") << refused.dump().substr(0, 3000);
  EXPECT_NE(refused.dump().find(refusal), std::string::npos) << refused.dump().substr(0, 3000);
  const Json direct_refused = invoke("video-gen:generate", Json{{"prompt", "a fox runs"}});
  EXPECT_NE(direct_refused.dump().find(refusal), std::string::npos) << direct_refused.dump().substr(0, 3000);
  EXPECT_EQ(internal.requests.load(), 0);
  EXPECT_EQ(invoke("generation:list-jobs", nullptr).dump().find(kInternalWords), std::string::npos);

  // The provider's own host and port, on this machine as every local provider is: polled,
  // and the video arrives.
  status_url = provider.base_url() + "/v1/tasks/t-1";
  const Json polled = run_queued_job();
  EXPECT_EQ(polled["ok"].value("status", ""), "completed") << polled.dump().substr(0, 3000);
  const Json direct_polled = invoke("video-gen:generate", Json{{"prompt", "a fox runs"}});
  EXPECT_TRUE(direct_polled.contains("ok")) << direct_polled.dump().substr(0, 3000);
  EXPECT_EQ(own_polls.load(), 2);
  EXPECT_EQ(internal.requests.load(), 0);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace video_status_address_headless_test
}  // namespace vantor::media_runtime
