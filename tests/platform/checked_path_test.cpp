#include "platform/checked_path.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::platform::checked_path {
namespace {

namespace fs = std::filesystem;

// A link the workspace holds may lead elsewhere inside it but not out of it; links
// outside it are followed as the system would; ".." goes up from where a link led.
TEST(CheckedPathWalk, LinksInsideWritableFoldersMayNotLeadOutOfThem) {
  testing::TempHome home;
  const fs::path root = fs::canonical(home.root());
  const fs::path workspace = root / "ws";
  const fs::path secret = root / "secret";
  fs::create_directories(workspace / "inner");
  fs::create_directories(secret);
  fs::create_directories(root / "tools" / "bin");
  fs::create_directory_symlink(secret, workspace / "out");
  fs::create_directory_symlink(workspace / "inner", workspace / "in");
  fs::create_directory_symlink("tools/bin", root / "bin-link");
  const std::vector<std::string> untrusted{workspace.string()};

  struct Case {
    const char* name;
    fs::path path;
    std::optional<fs::path> real;
  };
  const std::vector<Case> cases{
      {"a link in the workspace to outside", workspace / "out", std::nullopt},
      {"through such a link", workspace / "out" / ".." / "tools", std::nullopt},
      {"a link in the workspace to inside", workspace / "in", workspace / "inner"},
      {"a relative link outside the workspace", root / "bin-link", root / "tools" / "bin"},
      {"up from where a link led", root / "bin-link" / "..", root / "tools"},
      {"a plain folder", workspace / "inner", workspace / "inner"},
      {"a missing name", workspace / "nothing", std::nullopt},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto checked = open_checked(item.path.string(), untrusted);
    ASSERT_EQ(checked.has_value(), item.real.has_value());
    if (!checked) continue;
    EXPECT_EQ(checked->real_path, item.real->string());
    EXPECT_TRUE(checked->is_directory);
    EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(checked->fd.get())), *item.real);
  }
  // With nothing writable, the same link is an ordinary one.
  const auto trusted = open_checked((workspace / "out").string(), {});
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->real_path, secret.string());
  EXPECT_FALSE(open_checked("relative/path", {}));
}

}  // namespace
}  // namespace vantor::platform::checked_path
