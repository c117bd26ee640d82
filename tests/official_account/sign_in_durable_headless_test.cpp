#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

// A sign-in answered as done is on disk before the answer, and one whose writes the disk
// refuses answers an error and leaves the user signed out, also after a restart.
namespace vantor::official_account::durable_sign_in {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudReply;

constexpr const char* kSmsReply =
    R"({"success":true,"data":{"access_token":"at-sms-7f3","refresh_token":"rt-sms-9c1","expires_in":3600,"user":{"id":"u1"}}})";
constexpr const char* kKeyReply =
    R"({"success":true,"data":{"api_key":{"id":"k1","key":"sk-live-5e8a1","key_prefix":"sk-l","key_last4":"5e8a1"}}})";

std::string cloud_path(const std::string& path) { return "/vantor/v1" + path; }

void serve_sign_in(testing::CloudServiceStub& cloud) {
  cloud.on(cloud_path("/auth/login/sms"), CloudReply{200, kSmsReply});
  cloud.on(cloud_path("/users/me/api-keys/ensure-default"), CloudReply{200, kKeyReply});
}

// The store as a signed-out user left it, pointing at the stand-in cloud service; the
// default models count as set up so the sign-in asks for nothing else.
void seed_signed_out_store(const testing::TempHome& home, const testing::CloudServiceStub& cloud) {
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
                                     {{"vantor_official_base_url", cloud.base_url()},
                                      {"ai_model_defaults_initialized_at", "1"}}}}
                                   .dump();
}

Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
}

Json sign_in(testing::HeadlessChild& child, int& id) {
  return invoke(child, id, "auth:login-sms", Json{{"phone", "13800000000"}, {"code", "1234"}});
}

bool signed_in(testing::HeadlessChild& child, int& id) {
  const Json state = invoke(child, id, "auth:get-state", nullptr);
  const Json shown = state.value("ok", Json::object());
  return shown.is_object() && shown.contains("session") && !shown["session"].is_null();
}

// A 6 MiB tmpfs over the test's home for the life of the object (the tests run as root
// here); where none can be mounted the test skips.
class SmallDisk {
 public:
  explicit SmallDisk(const testing::TempHome& home) : at_(home.home()) {
    if (::geteuid() != 0) {
      error_ = "mounting a small file system needs root";
      return;
    }
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=6m,mode=0755") != 0) {
      error_ = std::string("mount failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    for (const auto& [name, value] : home.variables()) {
      if (value.starts_with(at_.string())) fs::create_directories(value);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }
  bool mounted() const { return mounted_; }

  // Tops a filler file up until the file system has stayed full for a second (blocks of
  // replaced files come back late on a loaded machine).
  void fill() {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(64 * 1024, 'f');
    int quiet_rounds = 0;
    for (int round = 0; round < 100 && quiet_rounds < 5; ++round) {
      std::size_t added = 0;
      for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (true) {
          const ssize_t written = ::write(fd, block.data(), size);
          if (written > 0) {
            added += static_cast<std::size_t>(written);
            continue;
          }
          if (written < 0 && errno == EINTR) continue;
          break;
        }
      }
      quiet_rounds = added == 0 && round > 0 ? quiet_rounds + 1 : 0;
      std::this_thread::sleep_for(200ms);
    }
    ::close(fd);
  }
  void free_space() { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

TEST(DurableSignIn, ASignInAnsweredAsDoneSurvivesAKillRightAfterTheAnswer) {
  testing::TempHome home;
  testing::CloudServiceStub cloud;
  serve_sign_in(cloud);
  seed_signed_out_store(home, cloud);
  int id = 0;
  {
    testing::HeadlessChild child(home);
    const Json answer = sign_in(child, id);
    ASSERT_EQ(answer["ok"].value("success", false), true) << answer.dump();
    EXPECT_EQ(answer["ok"]["routeSynced"], true);
    EXPECT_EQ(answer["ok"]["session"]["accessToken"], "at-sms-7f3");
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  }
  testing::HeadlessChild restarted(home);
  EXPECT_TRUE(signed_in(restarted, id)) << restarted.stderr_tail();
  EXPECT_EQ(restarted.finish(), 0);
}

TEST(DurableSignIn, ASignInTheDiskRefusesAnswersTheErrorAndLeavesTheUserSignedOut) {
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  testing::CloudServiceStub cloud;
  serve_sign_in(cloud);
  seed_signed_out_store(home, cloud);
  int id = 0;
  {
    testing::HeadlessChild child(home);
    ASSERT_FALSE(signed_in(child, id));
    disk.fill();
    const Json answer = sign_in(child, id);
    EXPECT_NE(answer.value("ok", Json::object()).value("success", false), true) << answer.dump();
    EXPECT_NE(answer.dump().find("No space left on device"), std::string::npos) << answer.dump();
    EXPECT_FALSE(signed_in(child, id)) << "the refused sign-in still shows the user signed in";
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  }
  disk.free_space();
  testing::HeadlessChild restarted(home);
  EXPECT_FALSE(signed_in(restarted, id)) << restarted.stderr_tail();
  EXPECT_EQ(restarted.finish(), 0);
}

}  // namespace
}  // namespace vantor::official_account::durable_sign_in
