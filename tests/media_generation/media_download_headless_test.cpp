// Media addresses that a provider's answer names are fetched through the checked
// download: driven through `vantor --headless` with the provider played on 127.0.0.1
// (the configured source) and another local host on 127.0.0.2.
#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_generation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPng = "\x89PNG\r\n\x1A\n-media-download-";
constexpr std::size_t kOversizedBytes = 60u << 20;  // above the 50 MiB image cap

// A server on 127.0.0.2, a local host that is not the configured source.
class OtherLocalHost {
 public:
  OtherLocalHost() {
    server_.Get("/secret.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(std::string(kPng).append("secret"), "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.2");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~OtherLocalHost() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.2:" + std::to_string(port_) + std::string(path); }
  int hits() const { return hits_.load(); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
};

TEST(MediaDownloadHeadless, ProviderMediaAddressesAreCheckedPinnedAndCapped) {
  OtherLocalHost other;
  testing::StubServer provider;
  std::atomic<std::size_t> streamed{0};
  std::string next_url;
  provider.server().Post("/v1/images/generations", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"data", Json::array({{{"url", next_url}}})}}.dump(), "application/json");
  });
  provider.server().Get("/ok.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kPng).append("own"), "image/png");
  });
  provider.server().Get("/list.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("#EXTM3U\n#EXTINF:1,\nfile:///etc/hostname\n", "image/png");
  });
  provider.server().Get("/hop.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/secret.png"));
  });
  provider.server().Get("/big.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [&](std::size_t, httplib::DataSink& sink) {
      static const std::string chunk(1u << 20, 'x');
      while (streamed.load() < kOversizedBytes) {
        if (!sink.write(chunk.data(), chunk.size())) return false;
        streamed += chunk.size();
      }
      sink.done();
      return true;
    });
  });
  provider.start();

  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.base_url() + "/v1"},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto generate = [&](const std::string& media_url) {
    next_url = media_url;
    return child.request(++id, "ipc_invoke",
                         Json{{"channel", "image-gen:generate"},
                              {"payload", {{"runtimeBypass", true}, {"prompt", "a harbour"}, {"count", 1}}}},
                         60s);
  };

  // The configured source's own host may be local: its media still arrives.
  Json own = generate(provider.base_url() + "/ok.png");
  ASSERT_TRUE(own.contains("ok")) << own.dump();
  ASSERT_EQ(own["ok"]["assets"].size(), 1u);

  struct Refused {
    std::string name;
    std::string url;
    std::string reason;
  };
  const Refused cases[] = {
      {"another local host", other.url("/secret.png"), "已拒绝"},
      {"a redirect to another local host", provider.base_url() + "/hop.png", "已拒绝"},
      {"a playlist", provider.base_url() + "/list.m3u8", "播放列表"},
      {"a body above the image cap", provider.base_url() + "/big.png", "50 MB"},
  };
  for (const Refused& c : cases) {
    Json answer = generate(c.url);
    EXPECT_TRUE(answer.contains("error")) << c.name << ": " << answer.dump();
    EXPECT_NE(answer.dump().find(c.reason), std::string::npos) << c.name << ": " << answer.dump();
  }
  EXPECT_EQ(other.hits(), 0) << "another local host was reached";
  // The transfer was ended while streaming, long before the whole body was sent, and
  // nothing of the refused bodies stays on disk, finished or partial.
  EXPECT_LT(streamed.load(), kOversizedBytes);
  std::size_t images = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part")) << entry.path();
    if (entry.is_regular_file() && name.ends_with(".png") && entry.path().string().find("thumb") == std::string::npos) {
      ++images;
    }
  }
  EXPECT_EQ(images, 1u);
  EXPECT_EQ(child.finish(30s), 0);
}

TEST(MediaDownloadHeadless, AProxyInTheEnvironmentIsNotUsedForMediaDownloads) {
  // A proxy would fetch whatever it likes for the name, after the address was checked.
  // This one stands in for the provider's JSON answer (which may go through a proxy)
  // and serves other bytes for any media it is asked for.
  testing::StubServer provider;
  provider.server().Get("/ok.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kPng).append("own"), "image/png");
  });
  provider.start();
  testing::StubServer proxy;
  std::atomic<int> proxied{0};
  proxy.server().Post(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"data", Json::array({{{"url", provider.base_url() + "/ok.png"}}})}}.dump(),
                    "application/json");
  });
  proxy.server().Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content(std::string(kPng).append("proxied"), "image/png");
  });
  proxy.start();

  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.base_url() + "/v1"},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();
  const char* previous = std::getenv("http_proxy");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  Json answer;
  {
    testing::HeadlessChild child(home);
    answer = child.request(1, "ipc_invoke",
                           Json{{"channel", "image-gen:generate"},
                                {"payload", {{"runtimeBypass", true}, {"prompt", "a harbour"}, {"count", 1}}}},
                           60s);
    EXPECT_EQ(child.finish(30s), 0);
  }
  if (saved) {
    ::setenv("http_proxy", saved->c_str(), 1);
  } else {
    ::unsetenv("http_proxy");
  }
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  ASSERT_EQ(answer["ok"]["assets"].size(), 1u) << answer.dump();
  std::ifstream in(answer["ok"]["assets"][0]["absolutePath"].get<std::string>(), std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored, std::string(kPng) + "own");
  EXPECT_EQ(proxied.load(), 0);
}

}  // namespace
}  // namespace vantor::media_generation
