/*
 * Checks how the environment for a child command is put together. A login shell is run to capture
 * its variables, PATH is split into entries, extra bin folders are looked up, and the result is
 * merged with an environment record and the caller's overrides. The code under test reads real
 * process variables and folders below the home directory, so the tests set up a temporary home and
 * scoped variables before they call it. The merge and effective-environment tests hand in their
 * maps and snapshots directly and start no shell.
 */
#include "cli_runtime/path_env.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::path_env {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullptr removes) one process variable while it lives.
class PathEnvVariable {
 public:
  PathEnvVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because changing the environment may invalidate
    // the pointer getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent is removed again instead of being set to an empty string, since
  // code can tell the two apart. Two objects for one name must be destroyed in reverse order,
  // which normal scoping gives.
  ~PathEnvVariable() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // No value means the variable did not exist before; an empty string means it existed and was
  // empty.
  std::optional<std::string> saved_;
};

void path_env_write(const fs::path& path, std::string_view text, bool executable = false) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement. The text is then on disk, and a
  // script is no longer open for writing, which would make Linux refuse to execute it.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

TEST(CliHostShellSnapshot, TheLoginProfileIsReadOverThisProcessesVariables) {
  testing::TempHome home;
  // FOO comes from the profile alone, PATH_ENV_KEEP from both sides and PATH_ENV_ONLY_HERE from
  // the process alone, so the three lookups below cover each origin. Where both sides set a name,
  // the profile's value wins.
  path_env_write(home.home() / ".bash_profile", "export FOO=from-profile\nexport PATH_ENV_KEEP=shell\n");
  PathEnvVariable shell("SHELL", "/bin/bash");
  PathEnvVariable keep("PATH_ENV_KEEP", "process");
  PathEnvVariable only("PATH_ENV_ONLY_HERE", "stays");
  const auto snapshot = load_host_shell_snapshot();
  ASSERT_TRUE(snapshot.login_shell_loaded) << snapshot.error.value_or("");
  EXPECT_FALSE(snapshot.fallback_used);
  EXPECT_FALSE(snapshot.error);
  EXPECT_EQ(snapshot.env.at("FOO"), "from-profile");
  EXPECT_EQ(snapshot.env.at("PATH_ENV_KEEP"), "shell");
  EXPECT_EQ(snapshot.env.at("PATH_ENV_ONLY_HERE"), "stays");
  EXPECT_EQ(snapshot.metadata_value(), (Json{{"error", nullptr},
                                             {"fallbackUsed", false},
                                             {"loginShellLoaded", true},
                                             {"path", "/bin/bash"}}));
}

TEST(CliHostShellSnapshot, OutputLinesAreReadAsTheEnvCommandPrintsThem) {
  testing::TempHome home;
  // A stand-in shell that ignores "-l -c env" and prints fixed lines.
  const auto fake = home.root() / "fake-shell";
  // The doubled backslashes reach the script as \r and \n, which printf turns into control
  // characters. The first line tests that a trailing carriage return is tolerated, and the last
  // one has no newline but still counts: A is seen twice and ends as 2. B splits at its first
  // equals sign, which leaves x=y as the value.
  path_env_write(fake, "#!/bin/sh\nprintf 'A=1\\r\\nB=x=y\\n=z\\nnoequals\\n\\n   =w\\nML=first\\nsecond=line\\nA=2'\n", true);
  PathEnvVariable shell("SHELL", fake.c_str());
  const auto snapshot = load_host_shell_snapshot();
  ASSERT_TRUE(snapshot.login_shell_loaded) << snapshot.error.value_or("");
  EXPECT_EQ(snapshot.env.at("A"), "2");
  EXPECT_EQ(snapshot.env.at("B"), "x=y");
  // A value that spans lines is not joined again: ML keeps its first line, and the next line is
  // read as a variable of its own.
  EXPECT_EQ(snapshot.env.at("ML"), "first");
  EXPECT_EQ(snapshot.env.at("second"), "line");
  EXPECT_FALSE(snapshot.env.contains(""));
  EXPECT_FALSE(snapshot.env.contains("noequals"));
  EXPECT_FALSE(snapshot.env.contains("   "));
}

TEST(CliHostShellSnapshot, AShellThatFailsOrHangsFallsBackToThisProcess) {
  testing::TempHome home;
  PathEnvVariable marker("PATH_ENV_MARKER", "here");
  const auto killed = home.root() / "killed-shell";
  path_env_write(killed, "#!/bin/sh\nkill -9 $$\n", true);
  const auto slow = home.root() / "slow-shell";
  // The env call after the sleep would give usable output, so a fallback here shows that the wait
  // was cut short.
  path_env_write(slow, "#!/bin/sh\nsleep 30\nenv\n", true);
  struct Case {
    std::string shell;
    std::string error;
  };
  const std::vector<Case> cases{{"/bin/false", "host shell env exited with status exit status: 1"},
                                {killed.string(), "host shell env exited with status signal: 9 (SIGKILL)"},
                                {slow.string(), "host shell env timed out after 300 ms"},
                                {(home.root() / "missing-shell").string(), "No such file or directory"}};
  for (const auto& one : cases) {
    PathEnvVariable shell("SHELL", one.shell.c_str());
    const auto started = std::chrono::steady_clock::now();
    const auto snapshot = load_host_shell_snapshot(std::chrono::milliseconds(300));
    // Ten seconds lies well above the 300 ms limit and well below the 30 second sleep. A slow
    // machine still passes, while waiting for the script to end does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << one.shell;
    EXPECT_TRUE(snapshot.fallback_used) << one.shell;
    EXPECT_FALSE(snapshot.login_shell_loaded) << one.shell;
    // The error is searched for as a part of the message, so the text around it may differ.
    EXPECT_NE(snapshot.error.value_or("").find(one.error), std::string::npos) << snapshot.error.value_or("");
    EXPECT_EQ(snapshot.env.at("PATH_ENV_MARKER"), "here");
    // The shell that was tried is still reported after it failed.
    EXPECT_EQ(snapshot.shell_path, one.shell);
  }
}

TEST(CliHostShellSnapshot, ABlankShellVariableUsesTheAccountsShell) {
  testing::TempHome home;
  // Unset, empty and spaces must behave alike. The cast gives the list one element type; a bare
  // nullptr beside string literals would not deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "", "   "}) {
    PathEnvVariable shell("SHELL", value);
    const auto snapshot = load_host_shell_snapshot();
    ASSERT_TRUE(snapshot.shell_path);
    EXPECT_FALSE(is_blank(*snapshot.shell_path));
    // Holds where the account running the test has a login shell other than /bin/zsh.
    EXPECT_NE(*snapshot.shell_path, "/bin/zsh");
    EXPECT_EQ(snapshot.metadata_value()["path"], *snapshot.shell_path);
  }
}

TEST(CliPathEntries, PiecesAreTrimmedForListingAndKeptForMerging) {
  const Variables base{{"PATH", "/a::/b: /c :/a"}};
  // Listing trims the pieces and drops the empty one between the two colons, but keeps the
  // repeated /a.
  EXPECT_EQ(env_path_entries(base), (std::vector<std::string>{"/a", "/b", "/c", "/a"}));
  EXPECT_TRUE(env_path_entries({}).empty());

  types::CliEnvironmentRecord record;
  record.id = "cli-env-x";
  record.root_path = "/env/root";
  const auto merged = merge_execution_env(base, record, std::nullopt);
  const std::string path = merged.at("PATH");
  // Merging does the opposite: the spaces around /c stay and the second /a goes. Just the ending
  // is compared, because the entries in front depend partly on which folders exist on the machine.
  EXPECT_TRUE(path.ends_with(":/a:/b: /c ")) << path;
  EXPECT_EQ(merged.at("VANTOR_CLI_ENVIRONMENT_ID"), "cli-env-x");
  EXPECT_EQ(merged.at("VANTOR_CLI_ENVIRONMENT_ROOT"), "/env/root");

  // The caller's variables win over everything.
  const auto overridden =
      merge_execution_env(base, record, Variables{{"PATH", "/mine"}, {"VANTOR_CLI_ENVIRONMENT_ID", "other"}});
  EXPECT_EQ(overridden.at("PATH"), "/mine");
  EXPECT_EQ(overridden.at("VANTOR_CLI_ENVIRONMENT_ID"), "other");

  std::vector<std::string> list;
  // The first /x goes in, the empty and blank entries are skipped, and the second /x is a
  // duplicate. The last one is kept because entries are compared without trimming.
  for (const char* entry : {"/x", "", "  ", "/x", " /x"}) push_unique_path(list, entry);
  EXPECT_EQ(list, (std::vector<std::string>{"/x", " /x"}));
}

TEST(CliPathEntries, TheEnvironmentsFoldersComeFirstThenExtraBinsThenThePath) {
  if (!fs::exists("/usr/local/bin")) GTEST_SKIP() << "/usr/local/bin does not exist here";
  testing::TempHome home;
  types::CliEnvironmentRecord record;
  record.id = "cli-env-app-global";
  record.path_entries = {"/env/bin"};
  // /usr/local/bin is both an extra bin folder and the second host entry. The earlier position
  // wins, so it moves ahead of /usr/bin and is not repeated.
  const auto merged = merge_execution_env({{"PATH", "/usr/bin:/usr/local/bin"}}, record, std::nullopt);
  const std::string path = merged.at("PATH");
  EXPECT_TRUE(path.starts_with("/env/bin:")) << path;
  const auto local = path.find("/usr/local/bin");
  ASSERT_NE(local, std::string::npos);
  EXPECT_EQ(path.find("/usr/local/bin", local + 1), std::string::npos) << path;
  EXPECT_LT(local, path.find("/usr/bin")) << path;
}

TEST(CliPathEntries, ExtraBinFoldersFollowTheirFixedOrderAndExistOnce) {
  testing::TempHome home;
  const fs::path user = home.home();
  const auto nvm = user / ".nvm" / "versions" / "node";
  for (const char* version : {"v18.20.0", "v22.1.0", "v9.0.0"}) fs::create_directories(nvm / version / "bin");
  fs::create_directories(nvm / "v1-no-bin");
  for (const char* folder : {".local/bin", ".cargo/bin", "go/bin", ".volta/bin", ".asdf/shims", "volta/bin"}) {
    fs::create_directories(user / folder);
  }
  // NVM_BIN puts v22.1.0 first, and it is not listed again with its siblings. The others follow in
  // descending text order, so v9.0.0 precedes v18.20.0. The version folder without a bin is left
  // out.
  const auto found = discover_extra_bin_paths_with_env({{"NVM_BIN", (nvm / "v22.1.0" / "bin").string()}});
  std::vector<std::string> ours;
  for (const auto& entry : found) {
    // Folders outside the temporary home depend on the machine and are filtered out before
    // comparing.
    if (entry.starts_with(user.string())) ours.push_back(entry.substr(user.string().size()));
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"/.local/bin", "/.cargo/bin", "/go/bin",
                                            "/.nvm/versions/node/v22.1.0/bin", "/.nvm/versions/node/v9.0.0/bin",
                                            "/.nvm/versions/node/v18.20.0/bin", "/.volta/bin", "/.asdf/shims"}));

  // VOLTA_HOME of spaces counts as unset; a folder there replaces ~/.volta.
  const auto blank = discover_extra_bin_paths_with_env({{"VOLTA_HOME", "   "}});
  EXPECT_NE(std::find(blank.begin(), blank.end(), (user / ".volta" / "bin").string()), blank.end());
  const auto set = discover_extra_bin_paths_with_env({{"VOLTA_HOME", (user / "volta").string()}});
  EXPECT_NE(std::find(set.begin(), set.end(), (user / "volta" / "bin").string()), set.end());
  EXPECT_EQ(std::find(set.begin(), set.end(), (user / ".volta" / "bin").string()), set.end());
}

TEST(CliEffectiveEnvironment, WithoutARecordOnlyTheCallersVariablesChange) {
  CliHostShellSnapshot snapshot;
  snapshot.env = {{"PATH", "/usr/bin:/bin:/usr/bin"}, {"HOME", "/home/u"}};
  snapshot.shell_path = "/bin/bash";
  snapshot.login_shell_loaded = true;
  const auto plain = build_effective_environment(snapshot, nullptr, std::nullopt);
  EXPECT_EQ(plain.env.at("PATH"), "/usr/bin:/bin:/usr/bin");
  EXPECT_EQ(plain.effective_path_preview, (std::vector<std::string>{"/usr/bin", "/bin", "/usr/bin"}));
  EXPECT_EQ(plain.host_path_entries_count, 3u);
  EXPECT_FALSE(plain.env.contains("VANTOR_CLI_ENVIRONMENT_ID"));
  const auto replaced = build_effective_environment(snapshot, nullptr, Variables{{"PATH", "/opt/x"}, {"TOKEN", "t"}});
  EXPECT_EQ(replaced.env.at("TOKEN"), "t");
  // The host count stays 3 although the caller's PATH has one entry: it describes the snapshot,
  // while the preview describes the result.
  EXPECT_EQ(replaced.metadata_value(), (Json{{"effectivePathPreview", {"/opt/x"}},
                                             {"environmentId", nullptr},
                                             {"fallbackUsed", false},
                                             {"hostPathEntriesCount", 3},
                                             {"hostShell", "/bin/bash"},
                                             {"loginShellLoaded", true}}));

  // With a record the PATH is rebuilt; the preview holds at most 12 entries.
  std::string long_path;
  // The trailing colon leaves an empty last piece, which is not counted, so the host has 20
  // entries.
  for (int index = 0; index < 20; ++index) long_path += "/p" + std::to_string(index) + ":";
  snapshot.env["PATH"] = long_path;
  types::CliEnvironmentRecord record;
  record.id = "cli-env-app-global";
  record.path_entries = default_environment_path_entries("/root/env");
  const auto managed = build_effective_environment(snapshot, &record, std::nullopt);
  EXPECT_EQ(managed.environment_id, "cli-env-app-global");
  EXPECT_EQ(managed.host_path_entries_count, 20u);
  ASSERT_EQ(managed.effective_path_preview.size(), 12u);
  // The cut to 12 comes after merging, so the environment's own folders stay at the front of the
  // preview.
  EXPECT_EQ(managed.effective_path_preview[0], "/root/env/bin");
  EXPECT_EQ(managed.effective_path_preview[1], "/root/env/node_modules/.bin");
}

}  // namespace
}  // namespace vantor::cli_runtime::path_env
