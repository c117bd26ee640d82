// Hostile payloads to every channel of `vantor --headless`: values of every JSON kind
// where objects are expected, deep nesting, huge and odd texts and numbers under the
// keys payloads commonly carry. Every call is answered, the program lives on and exits
// cleanly; against the build with the sanitizers (scripts/sanitize) any memory error or
// undefined behaviour a payload reaches ends the program with a report, which fails
// the test.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/channel_names.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace channel_fuzz_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The values a hostile caller puts where the channels expect theirs.
std::vector<Json> hostile_values(const fs::path& outside) {
  // As deep as a request may nest (the program refuses a deeper line as a whole).
  Json deep = Json::array();
  for (int level = 0; level < 120; ++level) deep = Json::array({deep});
  return {
      nullptr,
      true,
      0,
      -1,
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      1e308,
      -0.5,
      "",
      std::string(20000, 'x'),
      std::string("nul\0inside", 10),
      "%s%s%n%x",
      "😀\u202e\uFEFF文字",
      "../../../outside/canary.txt",
      outside.string(),
      "-rf",
      "http://127.0.0.1:9/",
      Json::array(),
      Json::array({nullptr, -1, "", Json::object()}),
      Json::object(),
      Json::object({{"id", -1}, {"path", ""}, {"", nullptr}}),
      deep,
  };
}

// The keys the channels' payloads most often read.
const std::vector<std::string> kPayloadKeys = {
    "id",        "ids",       "path",      "filePath", "paths",    "name",      "title",     "content",
    "text",      "jobId",     "sessionId", "query",    "url",      "limit",     "offset",    "items",
    "data",      "type",      "kind",      "options",  "messages", "prompt",    "model",     "provider",
    "payload",   "value",     "key",       "settings", "enabled",  "page",      "pageSize",  "size",
    "index",     "spaceId",   "folder",    "relativePath", "targetPath", "sourcePath", "format", "mode",
    "status",    "config",    "metadata",  "tags",     "serverId", "taskId",    "projectId", "advisorId",
    "assetId",   "voiceId",   "memoryId",  "category", "parentPath", "newName", "oldPath", "newPath",
};

// The payloads each channel is sent: every hostile value as the whole payload, then
// objects holding every common key, each time with another value under each key.
std::vector<Json> hostile_payloads(const fs::path& outside) {
  const std::vector<Json> values = hostile_values(outside);
  std::vector<Json> payloads;
  for (const Json& value : values) {
    if (!value.is_object()) payloads.push_back(value);
  }
  for (std::size_t round = 0; round < values.size(); round += 3) {
    Json payload = Json::object();
    for (std::size_t key = 0; key < kPayloadKeys.size(); ++key) {
      payload[kPayloadKeys[key]] = values[(round + key) % values.size()];
    }
    payloads.push_back(std::move(payload));
  }
  return payloads;
}

// Takes this test's process, and so the program it starts, into a network namespace of
// its own with only the loopback device: whatever a hostile payload or a default
// setting asks for, no packet leaves the machine. Empty when done, else why not.
std::string without_network() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("a network namespace of its own: ") + std::strerror(errno);
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::string("a socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(socket, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
  const int error = errno;
  ::close(socket);
  return up ? "" : std::string("the loopback device up: ") + std::strerror(error);
}

TEST(ChannelFuzzHeadless, EveryChannelAnswersHostilePayloadsAndTheProgramLivesOn) {
  if (const std::string refused = without_network(); !refused.empty()) {
    GTEST_SKIP() << "the fuzz runs off the network, which needs " << refused;
  }
  testing::TempHome home;
  const fs::path outside = home.root() / "outside" / "canary.txt";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << "the user's file";
  fs::create_directories(home.home() / ".vantor");
  // No desktop: the openers, dialogs and clipboard answer that there is none.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  testing::HeadlessChild child(home, {"--events=none"});
  int id = 0;
  // A call may wait on work queued behind the others' (the one-call generations wait for
  // their media job): on a loaded small machine that takes minutes, not a hang.
  constexpr auto kAnswerWait = 240s;
  auto call = [&](const std::string& channel, const Json& payload) {
    const int sent = ++id;
    child.send_line(dump_compact(
        Json{{"id", sent}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}}));
    return sent;
  };

  // The channels the program serves, by their answer to an empty payload.
  std::vector<std::string> served;
  {
    const std::set<std::string> candidates = testing::candidate_channel_names(VANTOR_SOURCE_DIR);
    std::vector<std::pair<int, std::string>> sent;
    for (const std::string& name : candidates) sent.emplace_back(call(name, Json::object()), name);
    for (const auto& [request, name] : sent) {
      Json answer;
      try {
        answer = child.answer(request, kAnswerWait);
      } catch (const std::exception& ended) {
        FAIL() << ended.what() << "\nwhile answering " << name << " an empty payload";
      }
      if (answer.value("error", "").find(testing::kUnknownChannel) == std::string::npos) served.push_back(name);
    }
  }
  // The channel tables alone hold more than 500.
  ASSERT_GT(served.size(), 500u);
  RecordProperty("channels", int(served.size()));

  // A few channels' calls at a time, each channel's payloads one after the other, so a
  // call that waits holds up only its own channel's next ones.
  const std::vector<Json> payloads = hostile_payloads(outside);
  constexpr std::size_t kChannelsAtOnce = 16;
  std::size_t calls = 0;
  for (std::size_t first = 0; first < served.size(); first += kChannelsAtOnce) {
    const std::size_t last = std::min(first + kChannelsAtOnce, served.size());
    for (const Json& payload : payloads) {
      std::vector<std::pair<int, std::string>> sent;
      for (std::size_t at = first; at < last; ++at) sent.emplace_back(call(served[at], payload), served[at]);
      for (const auto& [request, name] : sent) {
        Json answer;
        try {
          answer = child.answer(request, kAnswerWait);
        } catch (const std::exception& ended) {
          // Which calls were in flight is what tells where to look.
          std::string in_flight;
          for (const auto& [unused, other] : sent) in_flight += " " + other;
          FAIL() << ended.what() << "\nwhile answering" << in_flight << " the payload "
                 << payload.dump().substr(0, 2000);
        }
        EXPECT_TRUE(answer.contains("ok") || answer.contains("error")) << name << ": " << answer.dump().substr(0, 500);
        ++calls;
      }
    }
  }
  RecordProperty("calls", int(calls));
  // Still serving, and ending as the user quitting ends it.
  EXPECT_EQ(child.request(++id, "nope")["error"], "unknown command `nope`");
  EXPECT_EQ(child.finish(60s), 0) << child.stderr_tail();
}

}  // namespace channel_fuzz_headless_test
}  // namespace vantor::shell
