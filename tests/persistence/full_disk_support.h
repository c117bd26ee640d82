#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/io_faults.h"
#include "support/temp_home.h"

// What the full-disk tables share: a small disk mounted over a test's home, a seeded
// workspace, a channel call and how its answer and the lists it changed are read.
namespace vantor::persistence::durable_saves {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline fs::path seed_workspace(const testing::TempHome& home) {
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  return workspace;
}

class SmallDisk;

// Whether each row of a full-disk table reached the disk: the first channel call after a
// `SmallDisk::fill` is the row, and it reached the disk when it was refused with the
// disk's own error or made a write, sync or rename of a file of the test's home meanwhile
// (or made or removed an entry there; the program's log lines aside). Each table records how many of its rows did, and,
// where VANTOR_FULL_DISK_REACH names a file, appends a line per row to it.
class RowReach {
 public:
  static RowReach*& current() {
    static RowReach* reach = nullptr;
    return reach;
  }

  RowReach(const testing::TempHome& home) : faults_(home.root() / "io-faults") {
    all_ = faults_.watch(home.root().string());
    logs_ = faults_.watch("/logs/");
    current() = this;
  }
  ~RowReach() {
    current() = nullptr;
    // A descriptor closed twice on a full disk can take a file another thread had just
    // opened, whose write then fails for a reason that is not the disk's: none may be.
    EXPECT_EQ(faults_.stale_closes(), 0u) << "the program closed a descriptor it no longer held";
    std::size_t reached = 0;
    std::string unreached;
    for (const auto& [channel, did] : rows_) {
      if (did) {
        ++reached;
      } else {
        unreached += "\n  " + channel + ": " + answers_[channel];
      }
    }
    ::testing::Test::RecordProperty("rowsReached", int(reached));
    ::testing::Test::RecordProperty("rowsNotReached", int(rows_.size() - reached));
    if (!unreached.empty()) std::cout << "[full disk] rows that reached no write:" << unreached << '\n';
    if (const char* file = std::getenv("VANTOR_FULL_DISK_REACH"); file != nullptr && *file != '\0') {
      std::ofstream out(file, std::ios::app);
      for (const auto& [channel, did] : rows_) out << channel << (did ? " reached\n" : " not-reached\n");
    }
  }
  RowReach(const RowReach&) = delete;
  RowReach& operator=(const RowReach&) = delete;

  void filled() {
    pending_ = true;
    writes_at_fill_ = writes();
    last_row_.clear();
  }
  // Called before and after every channel call; only the first after a fill is a row.
  bool take_row() {
    if (!pending_) return false;
    pending_ = false;
    writes_at_fill_ = writes();
    return true;
  }
  // Whether the row of `channel` reached the disk (false when it never ran).
  bool reached(const std::string& channel) const {
    auto found = rows_.find(channel);
    return found != rows_.end() && found->second;
  }
  // A row whose channel answers at once and does its work in a job of its own (the
  // migration, a background refresh, a chat turn) ends when that job does: called then,
  // with what the job said of its end, the job's writes since the call count for the row
  // too. Only the last row taken can end so.
  void job_ended(const std::string& channel, const std::string& refused) {
    if (channel == last_row_) row_answered(channel, refused);
  }
  void row_answered(const std::string& channel, const std::string& refused) {
    last_row_ = channel;
    const bool disk_refused = refused.find("No space left on device") != std::string::npos ||
                              refused.find("database or disk is full") != std::string::npos ||
                              refused.find("disk I/O error") != std::string::npos;
    const bool did = disk_refused || writes() > writes_at_fill_;
    auto [at, fresh] = rows_.emplace(channel, did);
    if (!fresh) at->second = at->second || did;
    if (!did) answers_[channel] = refused.empty() ? "answered as done" : refused.substr(0, 160);
  }

 private:
  std::uint64_t writes() const { return faults_.seen(all_) - faults_.seen(logs_); }

  testing::IoFaults faults_;
  std::uint32_t all_ = 0;
  std::uint32_t logs_ = 0;
  bool pending_ = false;
  std::uint64_t writes_at_fill_ = 0;
  std::string last_row_;
  std::map<std::string, bool> rows_;
  std::map<std::string, std::string> answers_;  // what the rows that reached no write answered
};

// A file system of 6 MiB mounted over a test's home folder for the life of the object
// (a tmpfs; the test process runs as root here). Where none can be mounted, `error`
// says why and the test skips.
class SmallDisk {
 public:
  explicit SmallDisk(const testing::TempHome& home) : at_(home.home()), reach_(home) {
    if (::geteuid() != 0) {
      error_ = "mounting a small file system needs root";
      return;
    }
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=6m,mode=0755") != 0) {
      error_ = std::string("mount failed: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    // The mount hides the folders the home had made; the program needs them again.
    for (const auto& [name, value] : home.variables()) {
      if (value.starts_with(at_.string())) fs::create_directories(value);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }

  const std::string& error() const { return error_; }
  bool mounted() const { return mounted_; }

  // Tops a filler file up until the file system is full, and again until it has stayed
  // full for a second: files the program replaced meanwhile give their blocks back only
  // after the rename, and a background save that failed gives back what its temporary
  // file held only when it removes it, which on a loaded machine comes late. The next
  // channel call is the fill's row.
  void fill() {
    top_up();
    reach_.filled();
  }
  // `fill` for work already under way (a title a turn asks for, a background save): the
  // calls that follow only read what that work left, so none of them is a row.
  void fill_under_running_work() { top_up(); }
  void free_space() { fs::remove(at_ / "filler"); }
  // Whether the row of `channel` was refused with the disk's error or wrote to the disk.
  bool row_reached(const std::string& channel) const { return reach_.reached(channel); }
  // The job the row of `channel` started has ended, saying `refused` (empty: done).
  void row_job_ended(const std::string& channel, const std::string& refused) { reach_.job_ended(channel, refused); }

 private:
  void top_up() {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(64 * 1024, 'f');
    int quiet_rounds = 0;
    for (int round = 0; round < 100; ++round) {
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
      if (quiet_rounds == 5) break;
      std::this_thread::sleep_for(200ms);
    }
    ::close(fd);
  }

  fs::path at_;
  bool mounted_ = false;
  std::string error_;
  RowReach reach_;
};

inline std::string refusal_of(const Json& answer);

// A channel call by `command`; the first after a fill is that fill's row.
inline Json call_channel(testing::HeadlessChild& child, int& id, const std::string& command, const std::string& channel,
                         const Json& payload) {
  RowReach* reach = RowReach::current();
  const bool row = reach != nullptr && reach->take_row();
  Json answer = child.request(++id, command, Json{{"channel", channel}, {"payload", payload}}, 60s);
  if (row) reach->row_answered(channel, refusal_of(answer));
  return answer;
}

inline Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return call_channel(child, id, "ipc_invoke", channel, payload);
}

// A call the program answers by events (a chat turn, a wander): its answer says only
// that it was taken, so its row ends with `SmallDisk::row_job_ended` once the events
// told how it went.
inline Json send_channel(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return call_channel(child, id, "ipc_send", channel, payload);
}

// The lists of `now` that differ from `kept`, each with both values; empty when none do.
inline std::string changed_lists(const Json& now, const Json& kept) {
  std::string changed;
  for (const auto& [channel, value] : kept.items()) {
    const Json shown = now.value(channel, Json(nullptr));
    if (shown != value) changed += "\n" + channel + ": " + shown.dump() + "\n  was: " + value.dump();
  }
  return changed;
}

// What an answer says of a change: the refusal's text, or empty when it went through.
inline std::string refusal_of(const Json& answer) {
  if (!answer.contains("ok")) return answer.value("error", "");
  const Json& ok = answer["ok"];
  if (ok.is_object() && ok.value("success", true) == false) {
    const Json error = ok.value("error", Json(""));
    return error.is_string() && !error.get<std::string>().empty() ? error.get<std::string>() : ok.dump();
  }
  return "";
}

}  // namespace vantor::persistence::durable_saves
