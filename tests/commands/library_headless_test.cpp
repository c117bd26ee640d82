/*
 * Runs the headless program as a child process and sends it every listed library channel name,
 * checking that none ends in the router's unknown-channel error. Names that differ by a blank, by
 * letter case or by a missing ending must get exactly that error. The state file and the recording
 * xdg-open have to be in place before the child starts.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/library/library_channel_names.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// PATH with a folder holding a recording `xdg-open` in front, while the object lives; the
// channels that open folders then open nothing on the machine running the tests.
class LibraryHeadlessFakeOpener {
 public:
  // The old PATH is saved in the initialiser, before the body changes the variable. The script has
  // no exit line, so it ends with the status of its echo.
  explicit LibraryHeadlessFakeOpener(const fs::path& root) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const fs::path bin = root / "fake-bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << (root / "opened.txt").string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + saved_).c_str(), 1);
  }
  ~LibraryHeadlessFakeOpener() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(LibraryHeadless, EveryLibraryChannelIsServedAndNearMissesAreUnknown) {
  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}}}.dump();
  LibraryHeadlessFakeOpener opener(home.root());
  vantor::testing::HeadlessChild child(home);
  int id = 0;
  // Raises the shared id on each call, so after a call id is the number its answer must carry. The
  // near-miss check below relies on this.
  auto invoke = [&](std::string_view channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto unknown = [](std::string_view channel) {
    return "Vantor host does not recognize channel `" + std::string(channel) + "`.";
  };

  // Whatever each channel answers for an empty payload, the library takes it: none of
  // them reaches the router's end.
  for (std::string_view channel : channel_testing::kLibraryChannelNames) {
    Json answer = invoke(channel, nullptr);
    // An error is accepted here, since many channels need a payload; only the unknown-channel text
    // counts as a failure.
    ASSERT_TRUE(answer.contains("ok") || answer.contains("error")) << channel << " " << answer;
    if (answer.contains("error")) {
      EXPECT_NE(answer["error"], unknown(channel)) << channel;
    }
  }

  for (std::string_view near : {"knowledge:list ", " knowledge:list", "Knowledge:list", "knowledge:"}) {
    Json answer = invoke(near, nullptr);
    EXPECT_EQ(answer, (Json{{"id", id}, {"error", unknown(near)}, {"errorKind", "unknown_channel"}}));
  }
  EXPECT_EQ(invoke("knowledge:list-page", nullptr)["error"],
            "knowledge list page payload 无效: invalid type: null, expected struct KnowledgeListPageRequest");
  EXPECT_EQ(invoke("knowledge:rebuild-catalog", nullptr)["error"],
            "full rebuild may call the visual index model; pass includeVisualIndex=true after user confirmation");
  // A limit of 0 is answered with a complete, empty page and not refused.
  Json page = invoke("knowledge:list-page", Json{{"limit", 0}});
  EXPECT_EQ(page["ok"], (Json{{"items", Json::array()}, {"kindCounts", Json::object()}, {"nextCursor", nullptr},
                              {"total", 0}}));
  // The child must also end with exit code 0 within the time given, after all these requests.
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::library
