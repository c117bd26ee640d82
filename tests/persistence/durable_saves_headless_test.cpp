#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

// What the program answers as saved has reached the disk: synced before the answer,
// and refused with the system's error, changing nothing, when the disk cannot take it.
namespace vantor::persistence::durable_saves {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path seed_workspace(const testing::TempHome& home) {
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  return workspace;
}

bool program_on_path(const std::string& name) {
  platform::process::ProcessOptions options;
  options.argv = {name, "-V"};
  options.timeout = 30s;
  auto ran = platform::process::run_process(options);
  return ran && ran->status.success();
}

// `vantor --headless` run under strace, which notes every sync, rename and write of
// the program's threads, with the path of each descriptor, in `trace`.
class TracedChild {
 public:
  TracedChild(const testing::TempHome& home, const fs::path& trace) {
    platform::process::ProcessOptions options;
    options.argv = {"strace", "-f", "-qq", "-y", "-s", "48", "-e", "signal=none",
                    "-e", "trace=fsync,fdatasync,rename,renameat,renameat2,write",
                    "-o", trace.string(), testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
  }

  Json request(int id, const std::string& channel, const Json& payload) {
    const std::string line =
        dump_compact(Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}});
    if (auto written = child_->write_stdin(line + "\n"); !written) throw std::runtime_error(written.error());
    while (true) {
      auto answer = child_->read_stdout_line(60s);
      if (!answer) throw std::runtime_error("no answer from the traced child");
      Json message = Json::parse(*answer);
      if (message.contains("id") && message["id"] == id) return message;
    }
  }

  int finish() {
    child_->close_stdin();
    auto status = child_->wait_for_exit(60s);
    if (!status) throw std::runtime_error("the traced child did not exit");
    return status->code;
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
};

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line at or after `from` that holds every one of `needles`, or npos.
std::size_t find_line(const std::vector<std::string>& lines, std::size_t from,
                      std::initializer_list<std::string> needles) {
  for (std::size_t at = from; at < lines.size(); ++at) {
    bool all = true;
    for (const std::string& needle : needles) all = all && lines[at].find(needle) != std::string::npos;
    if (all) return at;
  }
  return std::string::npos;
}

TEST(DurableSavesHeadless, AManuscriptSaveSyncsTheFileAndItsFolderBeforeItAnswers) {
  if (!program_on_path("strace")) GTEST_SKIP() << "strace is not installed";
  testing::TempHome home;
  const fs::path workspace = seed_workspace(home);
  const fs::path folder = fs::canonical(workspace / "manuscripts");
  const fs::path trace = home.root() / "save.trace";
  TracedChild child(home, trace);
  ASSERT_TRUE(child.request(1, "chat:get-sessions", nullptr).contains("ok"));
  const Json saved = child.request(2, "manuscripts:save", {{"path", "draft.md"}, {"content", "# Draft\n\nkept"}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  ASSERT_EQ(child.finish(), 0);
  ASSERT_EQ(read_all(folder / "draft.md"), "# Draft\n\nkept");

  const auto lines = lines_of(trace);
  // strace shows the answer's text escaped: {\"id\":2,
  const std::size_t answered = find_line(lines, 0, {"write(1<", R"("{\"id\":2,)"});
  ASSERT_NE(answered, std::string::npos) << "no answer in the trace";
  const std::string temporary = (folder / ".vantor-save.").string();
  std::size_t synced = find_line(lines, 0, {"fdatasync(", temporary});
  if (synced == std::string::npos) synced = find_line(lines, 0, {"fsync(", temporary});
  ASSERT_NE(synced, std::string::npos) << "the manuscript's bytes were never synced";
  const std::size_t renamed = find_line(lines, synced, {"rename", temporary, (folder / "draft.md").string() + "\""});
  ASSERT_NE(renamed, std::string::npos) << "no rename after the sync";
  const std::size_t folder_synced = find_line(lines, renamed, {"fsync(", "<" + folder.string() + ">)"});
  ASSERT_NE(folder_synced, std::string::npos) << "the folder was never synced after the rename";
  EXPECT_LT(synced, answered);
  EXPECT_LT(renamed, answered);
  EXPECT_LT(folder_synced, answered) << "the save answered before its folder was synced";
}

}  // namespace
}  // namespace vantor::persistence::durable_saves
