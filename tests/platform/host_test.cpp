/*
 * Checks the facts reported about a Linux host: the shell name taken from $SHELL, fixed path and
 * line-ending values, and the version read from os-release text.
 */
#include "platform/host.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vantor::platform::host {
namespace {

// Sets $SHELL for one test and puts the previous value back.
class ScopedShellVariable {
 public:
  explicit ScopedShellVariable(const char* value) {
    // The old value is copied before the change, since setenv may invalidate the pointer from
    // getenv.
    if (const char* old = std::getenv("SHELL")) saved_ = old;
    if (value != nullptr) {
      ::setenv("SHELL", value, 1);
    } else {
      ::unsetenv("SHELL");
    }
  }
  ~ScopedShellVariable() {
    if (saved_) {
      ::setenv("SHELL", saved_->c_str(), 1);
    } else {
      ::unsetenv("SHELL");
    }
  }

 private:
  // Empty when SHELL was not set, so the destructor unsets it again instead of leaving an empty
  // text.
  std::optional<std::string> saved_;
};

TEST(HostPlatformFacts, DescribeALinuxHostWithTheLoginShellsName) {
  struct Case {
    const char* shell;
    const char* name;
  };
  // The name is the last path part, with a trailing slash ignored; when nothing is left, as for
  // "/" or blanks, it is "bash".
  for (auto [shell, name] : {Case{"/usr/bin/zsh", "zsh"}, Case{"/bin/fish/", "fish"}, Case{"dash", "dash"},
                             Case{"", "bash"}, Case{"  ", "bash"}, Case{"/", "bash"}, Case{nullptr, "bash"}}) {
    ScopedShellVariable variable(shell);
    const HostPlatformFacts facts = host_platform_facts();
    EXPECT_EQ(facts.shell_name, name) << (shell ? shell : "(unset)");
    EXPECT_EQ(facts.os_name, "linux");
    EXPECT_EQ(facts.path_style, "posix");
    EXPECT_EQ(facts.path_separator, "/");
    EXPECT_EQ(facts.executable_suffix, "");
    EXPECT_EQ(facts.line_ending, "lf");
  }
}

TEST(HostVersion, ReadsVersionIdFromOsRelease) {
  struct Case {
    const char* text;
    const char* version;
  };
  // Either kind of quote and a trailing carriage return are removed. Neither VERSION nor a
  // commented line matches, so that text gives an empty version.
  for (auto [text, version] : {Case{"NAME=\"Debian\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
                               Case{"VERSION_ID='22.04'\r\n", "22.04"}, Case{"VERSION_ID=rolling", "rolling"},
                               Case{"VERSION=\"12 (bookworm)\"\n# VERSION_ID=1\n", ""}, Case{"", ""}}) {
    EXPECT_EQ(os_release_version_id(text), version) << text;
  }
  EXPECT_FALSE(os_version().empty());
}

}  // namespace
}  // namespace vantor::platform::host
