// The workspace's maintenance status file, written again by every exchange: whatever
// stood at its place before, it then holds exactly the new status and nothing of the old
// text, and a name that merely shares the old file keeps it.
#include "memory/maintenance.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::memory::maintenance {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symbolic link reports its own inode and not that of its target. A path with
// nothing at it gives 0.
ino_t inode_of(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The two times are fixed, so two statuses from here differ in the summary alone. "after" and
// "AFTER" give texts of equal length, while "before" makes one that is a character longer.
Json status_with_summary(std::string summary) {
  Json status = default_memory_maintenance_status();
  status["lastSummary"] = std::move(summary);
  status["lastScanAt"] = 1'800'000'000'000;
  status["nextScheduledAt"] = 1'800'001'200'000;
  return status;
}

TEST(MaintenanceStatusFile, EachWriteLeavesExactlyTheNewStatusWhateverStoodThere) {
  struct Case {
    const char* label;
    // Sets up what stands at the status path before the write. `aside` lies outside the memory
    // folder.
    std::function<void(const fs::path& file, const fs::path& aside)> before;
    bool same_file_kept;  // a text of the old length goes over the file itself
  };
  const Json old_status = status_with_summary("before");
  // With the five characters the longer case appends, this text is six longer than the new one, so
  // a write that did not cut the file would leave a tail.
  const std::string old_text = dump_pretty(old_status);
  const std::vector<Case> cases = {
      {"no file yet", [](const fs::path&, const fs::path&) {}, false},
      {"a file of the same length",
       [&](const fs::path& file, const fs::path&) { std::ofstream(file) << dump_pretty(status_with_summary("AFTER")); },
       true},
      {"a longer file", [&](const fs::path& file, const fs::path&) { std::ofstream(file) << old_text << "\n\n\n  "; },
       false},
      {"a shorter file", [](const fs::path& file, const fs::path&) { std::ofstream(file) << "{}"; }, false},
      {"a link to a file elsewhere",
       [&](const fs::path& file, const fs::path& aside) {
         // The target has the length of the new status, so equal length alone must not lead to a
         // write through the link.
         std::ofstream(aside) << dump_pretty(status_with_summary("AFTER"));
         fs::create_symlink(aside, file);
       },
       false},
      {"a file with a second name",
       [&](const fs::path& file, const fs::path& aside) {
         // Also of equal length: writing over this file in place would change `aside` too, as both
         // names share one inode.
         std::ofstream(file) << dump_pretty(status_with_summary("AFTER"));
         fs::create_hard_link(file, aside);
       },
       false},
  };
  for (const Case& c : cases) {
    testing::TempHome home;
    AppStore store{};
    store.settings = Json{{"workspace_dir", (home.root() / "workspace").string()}};
    store.active_space_id = "default";
    AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    const fs::path folder = home.root() / "workspace" / "memory";
    fs::create_directories(folder);
    const fs::path file = folder / "maintenance-status.json";
    const fs::path aside = home.root() / "aside.json";
    c.before(file, aside);
    // Without an `aside` file this is empty, and the later comparison then expects it to stay
    // empty.
    const std::string aside_before = read_text(aside);
    const ino_t inode_before = inode_of(file);

    const Json status = status_with_summary("after");
    auto written = write_memory_maintenance_status_for_workspace(state, status);
    ASSERT_TRUE(written) << c.label << ": " << written.error();
    EXPECT_EQ(read_text(file), dump_pretty(status)) << c.label;
    auto read = memory_maintenance_status_from_workspace(state);
    // The first test is for a read that succeeded, the second for a status being there at all.
    ASSERT_TRUE(read && *read) << c.label;
    EXPECT_EQ(**read, status) << c.label;
    EXPECT_FALSE(fs::is_symlink(file)) << c.label;
    EXPECT_EQ(read_text(aside), aside_before) << c.label;  // the other name is not written through
    // An unchanged inode shows that the text was written into the existing file. The other cases
    // leave the inode unchecked.
    if (c.same_file_kept) EXPECT_EQ(inode_of(file), inode_before) << c.label;
    std::size_t others = 0;
    // Each entry other than the status file adds one. `aside` is in the home's root and so is not
    // counted.
    for (const auto& entry : fs::directory_iterator(folder)) others += entry.path() != file;
    EXPECT_EQ(others, 0u) << c.label;  // no temporary sibling left
  }
}

}  // namespace
}  // namespace vantor::memory::maintenance
