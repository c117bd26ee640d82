// The knowledge catalog on a small disk of its own that fills up while the library is in
// use: the files of what the user adds are written elsewhere, the catalog cannot take it.
#include <fcntl.h>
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

#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::catalog_disk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A tmpfs of a few megabytes mounted on the catalog's folder.
class CatalogDisk {
 public:
  explicit CatalogDisk(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    if (::geteuid() != 0) {
      error_ = "mounting a small file system needs root";
    } else if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0) {
      error_ = std::string("mount failed: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~CatalogDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }
  bool mounted() const { return mounted_; }

  // Writes a filler file until the disk has stayed full for a few rounds.
  void fill() {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(64 * 1024, 'f');
    for (int quiet = 0, round = 0; quiet < 3 && round < 100; ++round) {
      std::size_t added = 0;
      for (std::size_t size = block.size(); size > 0; size /= 2) {
        for (ssize_t written; (written = ::write(fd, block.data(), size)) > 0;) added += static_cast<std::size_t>(written);
      }
      quiet = added == 0 ? quiet + 1 : 0;
      std::this_thread::sleep_for(50ms);
    }
    ::close(fd);
  }
  void free() { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

struct Program {
  explicit Program(const vantor::testing::TempHome& home) : child(home) {}

  Json invoke(const std::string& channel, const Json& payload = Json::object()) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  }
  // The index status; when the catalog cannot even be read for it, what the channel
  // said instead, as its last error.
  Json status() {
    Json answer = invoke("knowledge:get-index-status");
    if (answer.contains("ok")) return answer["ok"];
    return Json{{"lastError", answer.value("error", "")}, {"unread", true}};
  }
  bool listed(const std::string& id) {
    for (const Json& note : invoke("knowledge:list").value("ok", Json::array())) {
      if (note.value("id", "") == id) return true;
    }
    return false;
  }
  std::string add_note(const std::string& title) {
    Json added = invoke("knowledge:ingest-entry", Json{{"kind", "text-note"},
                                                       {"source", {{"appId", "manual"}}},
                                                       {"content", {{"title", title}, {"text", title + " text"}}}});
    EXPECT_TRUE(added.contains("ok")) << added;
    return added.value("ok", Json::object()).value("entryId", "");
  }

  vantor::testing::HeadlessChild child;
  int next_id = 1;
};

template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = 120s) {
  for (const auto deadline = Clock::now() + limit; !done();) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

std::vector<std::string> set_aside_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// A note added while the catalog cannot be written is saved and answered as saved; the
// index status says the disk is full, and once it has room again the note is listed and
// built without a restart (nothing left failed), and after one too. Nothing is set aside
// as damaged.
TEST(CatalogOnAFullDiskHeadless, ANoteAddedWhileTheCatalogCannotBeWrittenIsListedOnceItCan) {
  vantor::testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", (home.root() / "ws").string()}}},
                                    {"activeSpaceId", "space-a"}}
                                   .dump();
  const fs::path index = home.root() / "ws" / "spaces" / "space-a" / ".vantor" / "index";
  CatalogDisk disk(index);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();

  std::string first;
  std::string second;
  {
    Program program(home);
    first = program.add_note("kept before");
    ASSERT_TRUE(wait_until([&] { return program.listed(first); })) << program.child.stderr_tail();

    disk.fill();
    second = program.add_note("added on a full disk");
    ASSERT_FALSE(second.empty());
    Json waiting;
    bool taken_at_once = false;
    EXPECT_TRUE(wait_until([&] {
      waiting = program.status();
      if (waiting["lastError"].is_string()) return true;
      // SQLite writes a transaction into the log's space an earlier one left, so a small
      // change can still go in on a full disk; then the note is simply listed.
      taken_at_once = program.listed(second);
      return taken_at_once;
    }, 30s)) << waiting;
    if (!taken_at_once) {
      // Either the catalog's refresh or the build of the note's blocks met the full disk,
      // and says it is full (the refresh also that the note waits for it); where the
      // catalog cannot even be read for the status, the status channel says so.
      const std::string said = waiting["lastError"].is_string() ? waiting["lastError"].get<std::string>() : "";
      EXPECT_NE(said.find("磁盘空间已满"), std::string::npos) << waiting;
      // The list still shows the note from before, or says the same.
      const Json listed = program.invoke("knowledge:list");
      if (!listed.contains("ok")) {
        EXPECT_NE(listed.value("error", "").find("磁盘空间已满"), std::string::npos) << listed;
      } else {
        EXPECT_TRUE(program.listed(first)) << listed;
      }
    } else {
      EXPECT_TRUE(program.listed(first));
    }

    // Once there is room again, what waited is retried: a slow run may have failed a few
    // builds meanwhile, and the next is tried when the catalog takes the refresh again.
    disk.free();
    EXPECT_TRUE(wait_until([&] { return program.listed(second); }, 120s)) << program.child.stderr_tail();
    EXPECT_TRUE(wait_until([&] { return program.status()["lastError"].is_null(); }, 120s)) << program.status();
    EXPECT_EQ(set_aside_in(index), std::vector<std::string>{});
    EXPECT_EQ(program.child.finish(30s), 0);
  }
  Program again(home);
  EXPECT_TRUE(wait_until([&] { return again.listed(first) && again.listed(second); }));
  EXPECT_EQ(set_aside_in(index), std::vector<std::string>{});
  EXPECT_EQ(again.child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index::catalog_disk
