/*
 * Runs tool detection against throwaway folders: small shell scripts stand in for tools and
 * shells, so what is found, asked and reported follows from files the tests wrote. The cases go
 * from naming and path lookup, through asking a tool for its version and asking a login shell
 * where a command lives, to whole detection records, listings and the runtime inventory. The
 * variables are passed in as arguments, so PATH can differ from one call to the next. The host's
 * extra bin folders are searched as well, which is why expected counts are computed and listings
 * filtered.
 */
#include "cli_runtime/detector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "cli_runtime/path_env.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::detector {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using types::CliResolvedFrom;
using types::CliToolHealth;

// A file made at test time; a script unless `executable` is false.
fs::path detector_fixture(const fs::path& folder, const std::string& name, const std::string& body,
                          bool executable = true) {
  // Parent folders are made too, and an existing folder is fine, so several fixtures can share
  // one.
  fs::create_directories(folder);
  const fs::path path = folder / name;
  // The temporary stream closes at the end of this statement. The script is therefore complete on
  // disk before it is run, and no open write handle makes the system refuse to execute it.
  std::ofstream(path) << body;
  // Replaces the whole mode, so the umask of the test run has no say in whether the file is
  // executable.
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
  return path;
}

// The search list for the given folders: the host's extra bin folders that exist
// (machine-dependent, e.g. /usr/local/bin) come first.
std::vector<std::string> detector_search_list(const Variables& variables, const std::vector<std::string>& folders) {
  // Counts in the tests are compared with this list rather than with fixed numbers, because the
  // host part differs between machines. A folder that is already listed is not added again,
  // matching the way repeated PATH entries count once.
  std::vector<std::string> list = path_env::discover_extra_bin_paths_with_env(variables);
  for (const auto& folder : folders) path_env::push_unique_path(list, folder);
  return list;
}

// A shell script that answers each argument with a line of its own.
std::string detector_script(const std::string& cases) { return "#!/bin/sh\ncase \"$1\" in\n" + cases + "\nesac\n"; }

// Each run of characters other than ASCII letters and digits becomes one hyphen, hyphens at the
// ends are dropped, and a name with nothing left becomes "unknown".
TEST(CliToolIds, NamesBecomeLowerCaseSlugs) {
  // In the last case the leading space and hyphen go, "Az" is lowered, the two bytes of the
  // accented letter give a single hyphen, and the tail after 9 goes, leaving "az-9". Its literal
  // is split in two because otherwise the 9 would be read as part of the hex escape.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Node.JS", "cli-tool-node-js"}, {"ffmpeg", "cli-tool-ffmpeg"},   {"python3.12", "cli-tool-python3-12"},
      {"", "cli-tool-unknown"},        {"---", "cli-tool-unknown"},     {"\xC3\xA9\xC3\xA8", "cli-tool-unknown"},
      {"git--lfs", "cli-tool-git-lfs"}, {"git lfs", "cli-tool-git-lfs"}, {" -Az\xC3\xA9" "9- ", "cli-tool-az-9"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(normalize_tool_id(name), id) << name;
}

// One set of folders serves all the lookups. The same program name sits in several of them, so the
// path that comes back shows which folder won, and the reported origin shows why.
TEST(CliExecutableResolution, FoldersAreSearchedInOrderAndNamedByKind) {
  testing::TempHome home;
  const fs::path managed = home.root() / "managed";
  const fs::path first = home.root() / "first";
  const fs::path second = home.root() / "second";
  detector_fixture(managed, "tool", "#!/bin/sh\n");
  detector_fixture(first, "plain", "not executable", false);
  detector_fixture(second, "plain", "#!/bin/sh\n");
  detector_fixture(second, "tool", "#!/bin/sh\n");
  // The PATH holds an empty entry and names the first folder twice. The expected search list has
  // each of the three folders once, so neither the empty entry nor the repeat may count.
  const Variables variables{{"PATH", managed.string() + ":" + first.string() + "::" + second.string() + ":" +
                                         first.string()}};

  // The spaces around the name are trimmed before the lookup. The folder is on the PATH as well,
  // so it is the managed list that turns the origin into managed_environment; without that list
  // the same PATH gives host_shell_path.
  const auto in_managed = resolve_executable(" tool ", variables, std::vector<std::string>{managed.string()});
  EXPECT_EQ(in_managed.resolved_path, managed / "tool");
  EXPECT_EQ(in_managed.resolved_from, CliResolvedFrom::managed_environment);
  const auto searched = detector_search_list(variables, {managed.string(), first.string(), second.string()});
  EXPECT_EQ(in_managed.searched_path_entries_count, searched.size());
  // The preview holds at most the first 12 search entries. The minimum keeps the expected range
  // inside the list when the machine yields fewer.
  EXPECT_EQ(in_managed.effective_path_preview,
            std::vector<std::string>(searched.begin(), searched.begin() + std::min<std::size_t>(searched.size(), 12)));

  EXPECT_EQ(resolve_executable("tool", variables, std::nullopt).resolved_from, CliResolvedFrom::host_shell_path);
  // A file without execute permission earlier on the PATH still wins.
  EXPECT_EQ(find_executable("plain", variables, std::nullopt), first / "plain");

  // A bare name that is not found has neither a path nor an origin, and a blank name has no origin
  // either.
  const auto absent = resolve_executable("nope", variables, std::nullopt);
  EXPECT_FALSE(absent.resolved_path || absent.resolved_from);
  EXPECT_FALSE(resolve_executable("  ", variables, std::nullopt).resolved_from);

  // A path is used as given, never looked up on the PATH.
  const auto explicit_file = resolve_executable((second / "tool").string(), variables, std::nullopt);
  EXPECT_EQ(explicit_file.resolved_path, second / "tool");
  EXPECT_EQ(explicit_file.resolved_from, CliResolvedFrom::explicit_path);
  // The slash makes this a path although it is relative. The file does not exist, so the path
  // stays empty, but the origin still says explicit_path; callers must not take an origin as proof
  // that something was found.
  const auto explicit_missing = resolve_executable("sub/tool", variables, std::nullopt);
  EXPECT_FALSE(explicit_missing.resolved_path);
  EXPECT_EQ(explicit_missing.resolved_from, CliResolvedFrom::explicit_path);

  // Twenty folders that do not exist, with a colon at the end that leaves one more, empty entry.
  // Missing PATH folders still count as searched, the empty entry does not, so the total is the
  // host's extra folders plus 20 while the preview stops at 12.
  std::string many;
  for (int i = 0; i < 20; ++i) many += "/nowhere/" + std::to_string(i) + ":";
  const Variables long_variables{{"PATH", many}};
  const auto long_path = resolve_executable("tool", long_variables, std::nullopt);
  EXPECT_EQ(long_path.effective_path_preview.size(), 12u);
  EXPECT_EQ(long_path.searched_path_entries_count, detector_search_list(long_variables, {}).size() + 20);
}

// A tool is asked with --version, version and -V until one of them exits with success and prints
// something. An argument that a script has no branch for prints nothing and exits with 0, which
// makes the probe go on.
TEST(CliVersionProbe, TheFirstLineAFlagThatSucceedsPrintsIsTheVersion) {
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  // Longer than the 240 characters a version may have, so the expected value is the cut line.
  const std::string long_line(300, 'v');
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> version;
  };
  // Both output streams are read, and the line is trimmed. In "second-flag" the first question
  // succeeds silently; the second prints an empty line ending in a carriage return, a bare empty
  // line and then "v2.1" with a carriage return, and only "v2.1" remains. "fails-then-answers"
  // shows that text printed with exit code 1 is passed over without ending the search.
  const std::vector<Case> cases{
      {"on-stderr", detector_script("--version) echo '  tool 1.0  ' >&2 ;;"), "tool 1.0"},
      {"second-flag", detector_script("--version) ;; version) printf '\\r\\n\\nv2.1\\r\\nmore\\n' ;;"), "v2.1"},
      {"third-flag", detector_script("-V) echo 'V 3' ;;"), "V 3"},
      {"long", detector_script("--version) echo " + long_line + " ;;"), std::string(240, 'v')},
      // What a tool prints while failing on a flag is not its version.
      {"usage", detector_script("*) echo 'usage: usage [-x]' >&2; exit 2 ;;"), std::nullopt},
      {"fails-then-answers", detector_script("-V) echo 'V 4' ;; *) echo 'bad flag'; exit 1 ;;"), "V 4"},
      {"silent", detector_script("*) exit 0 ;;"), std::nullopt},
  };
  for (const auto& item : cases) {
    const fs::path program = detector_fixture(bin, item.name, item.body);
    EXPECT_EQ(probe_version(program), item.version) << item.name;
  }
  // A program that cannot be started gives no version, just like one that stays silent; no
  // exception comes out.
  EXPECT_FALSE(probe_version(bin / "missing"));
  EXPECT_FALSE(probe_version(detector_fixture(bin, "not-executable", "#!/bin/sh\necho 1\n", false)));
}

TEST(CliVersionProbe, ProbesRunBoundedInAnEmptyFolderOfTheirOwn) {
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  // A flag that hangs (with a child holding the output open) counts as printing
  // nothing; the next flag is tried.
  const fs::path hangs = detector_fixture(
      bin, "hangs", detector_script("--version) sleep 30 & echo partial; sleep 30 ;; version) echo 'v9' ;;"));
  // The background sleep inherits the script's output, so a probe that stopped only the shell and
  // then read to the end of the output would wait the full 30 seconds. The 10 second bound tells
  // that apart from the 1500 ms limit and leaves room for a slow machine. The answer "v9" also
  // shows that the text printed before the hang was dropped.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_version(hangs, 1500ms), "v9");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // The working folder is empty, and gone afterwards.
  const fs::path where = detector_fixture(bin, "where", "#!/bin/sh\necho \"$(ls -A | wc -l) $(pwd)\"\n");
  // The script reports its own surroundings as its version: the number of entries in its working
  // folder, hidden ones included, and then the folder's path.
  const auto line = probe_version(where);
  ASSERT_TRUE(line);
  // For an empty folder the line looks like "0 /tmp/x". This check has to come first, since the
  // next step cuts off exactly two characters to get the path.
  ASSERT_TRUE(line->starts_with("0 /")) << *line;
  const fs::path folder = line->substr(2);
  // The probe's folder no longer exists here, so the weak form is needed; plain canonical fails on
  // a missing path.
  EXPECT_NE(fs::weakly_canonical(folder), fs::weakly_canonical(fs::current_path()));
  EXPECT_FALSE(fs::exists(folder));
}

// A full record is built from lookup and version probe together; the cases are found and probed,
// found but not probed, and not found.
TEST(CliToolDetection, RecordsWhatThePathScanFound) {
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  detector_fixture(bin, "mytool", detector_script("--version) echo 'mytool 4.2' ;;"));
  const Variables variables{{"PATH", bin.string()}};

  // The leading space is ignored for the lookup and the id, but name and executable keep the text
  // as the caller gave it.
  const auto ready = detect_tool_with_managed_paths(" mytool", variables, std::nullopt, true);
  EXPECT_EQ(ready.id, "cli-tool-mytool");
  EXPECT_EQ(ready.name, " mytool");
  EXPECT_EQ(ready.executable, " mytool");
  EXPECT_EQ(ready.resolved_path, (bin / "mytool").string());
  EXPECT_EQ(ready.resolved_from, CliResolvedFrom::host_shell_path);
  EXPECT_EQ(ready.health, CliToolHealth::ready);
  EXPECT_EQ(ready.version, "mytool 4.2");
  EXPECT_EQ(ready.source, types::CliToolSource::system);
  EXPECT_GT(ready.last_checked_at.value_or(0), 0);
  EXPECT_EQ(ready.searched_path_entries_count, detector_search_list(variables, {bin.string()}).size());
  // The whole object is compared, so this route may add nothing else; the path scan and shell
  // entries belong to detection with a shell probe.
  EXPECT_EQ(ready.metadata, (Json{{"versionProbeSucceeded", true}}));

  // The entry is false when no probe was asked for as well, so false alone does not mean that the
  // tool failed to answer.
  const auto unprobed = detect_tool_with_managed_paths("mytool", variables, std::nullopt, false);
  EXPECT_FALSE(unprobed.version);
  EXPECT_EQ(unprobed.metadata, (Json{{"versionProbeSucceeded", false}}));

  // The name has a slash, so it is taken as a path: the record is missing yet carries the
  // explicit_path origin.
  const auto missing = detect_tool_with_managed_paths("./nope", variables, std::nullopt, true);
  EXPECT_EQ(missing.health, CliToolHealth::missing);
  EXPECT_EQ(missing.resolved_from, CliResolvedFrom::explicit_path);
  EXPECT_FALSE(missing.resolved_path);
}

TEST(CliShellProbe, OnlyPlainCommandNamesReachTheShell) {
  const std::optional<std::string> bash = "/bin/bash";
  // Each pair gives a command and whether it must be skipped. Letters, digits and the marks + _ .
  // @ - pass, even with a hyphen in front; spaces, slashes, backslashes, shell punctuation,
  // non-ASCII bytes and the empty name are refused.
  const std::vector<std::pair<std::string, bool>> cases{
      {"foo+bar", false}, {"my_tool.sh", false}, {"me@host", false}, {"-x", false},
      {"my tool", true},  {"../x", true},         {"a;b", true},     {"", true},
      {"$(id)", true},    {"a\\b", true},         {"caf\xC3\xA9", true},
  };
  for (const auto& [command, skipped] : cases) {
    // Names that pass really go to bash with no variables set. Only the skipped flag and the shell
    // path are checked for them.
    const auto probe = probe_shell_resolution(command, {}, bash);
    EXPECT_EQ(probe.skipped, skipped) << command;
    EXPECT_EQ(probe.shell_path, "/bin/bash");
    // A refused command still names the shell it would have gone to, but has no exit code because
    // nothing ran.
    if (skipped) {
      EXPECT_EQ(probe.skip_reason, "command is not safe for shell-native resolution probe") << command;
      EXPECT_EQ(probe.resolved_kind, CliShellResolvedKind::probe_unavailable);
      EXPECT_FALSE(probe.exit_code);
    }
  }
  // "ls" is an acceptable name, so the missing shell is the sole reason for skipping. A blank
  // shell path counts as none and is reported as null.
  for (const std::optional<std::string>& shell : {std::optional<std::string>(), std::optional<std::string>(" ")}) {
    const auto probe = probe_shell_resolution("ls", {}, shell);
    // Comparing the whole object fixes the key names and shows that absent values are written as
    // null, not left out.
    EXPECT_EQ(probe.to_json(), (Json{{"command", "ls"},
                                     {"exitCode", nullptr},
                                     {"resolvedKind", "probe_unavailable"},
                                     {"resolvedPath", nullptr},
                                     {"shellPath", nullptr},
                                     {"skipReason", "host shell path unavailable"},
                                     {"skipped", true},
                                     {"stderr", ""},
                                     {"stdout", ""}}));
  }
}

// The kind comes from the first line with text in it. An existing file wins; otherwise the words
// alias, function and builtin are looked for without regard to case.
TEST(CliShellProbe, TheShellsFirstLineIsJudged) {
  testing::TempHome home;
  const fs::path shells = home.root() / "shells";
  // This file has to exist, because a path in the answer counts as an executable only if something
  // is there.
  const fs::path existing = detector_fixture(home.root() / "bin", "real", "#!/bin/sh\n");
  struct Case {
    std::string answer;
    CliShellResolvedKind kind;
    std::optional<std::string> path;
  };
  // In the first case the blank line is passed over, the spaces are trimmed and the second line is
  // ignored. "/no/such/builtin" looks like a path but no such file exists, so the word inside it
  // decides and no path is reported.
  const std::vector<Case> cases{
      {"\n  " + existing.string() + "  \nignored\n", CliShellResolvedKind::executable_path, existing.string()},
      {"ls: aliased to ls -G\n", CliShellResolvedKind::alias, std::nullopt},
      {"foo is a shell Function\n", CliShellResolvedKind::shell_function, std::nullopt},
      {"cd is a shell builtin\n", CliShellResolvedKind::shell_builtin, std::nullopt},
      {"foo\n", CliShellResolvedKind::unknown, std::nullopt},
      {"/no/such/builtin\n", CliShellResolvedKind::shell_builtin, std::nullopt},
      {"", CliShellResolvedKind::unknown, std::nullopt},
  };
  int index = 0;
  for (const auto& item : cases) {
    // A stand-in shell that prints the answer and fails: the exit code is kept but
    // does not decide.
    const fs::path shell = detector_fixture(shells, "sh" + std::to_string(index++),
                                            "#!/bin/sh\nprintf '%s' '" + item.answer + "'\nexit 3\n");
    const auto probe = probe_shell_resolution("foo", {}, shell.string());
    EXPECT_EQ(probe.resolved_kind, item.kind) << item.answer;
    EXPECT_EQ(probe.resolved_path, item.path) << item.answer;
    EXPECT_EQ(probe.exit_code, 3);
    // The output is kept exactly as printed, blank lines and spaces included; trimming applies
    // only to the judging.
    EXPECT_EQ(probe.stdout_text, item.answer);
    EXPECT_FALSE(probe.skipped);
  }

  // A shell that cannot be started is not a skipped probe: the attempt was made, so the system's
  // message stands in the error text and there is no exit code.
  const auto missing = probe_shell_resolution("foo", {}, (shells / "none").string());
  EXPECT_EQ(missing.resolved_kind, CliShellResolvedKind::probe_unavailable);
  EXPECT_NE(missing.stderr_text.find("No such file or directory"), std::string::npos) << missing.stderr_text;
  EXPECT_FALSE(missing.skipped || missing.exit_code);

  // Sleeping far beyond the 300 ms limit forces a timeout, which ends like a failed start:
  // probe_unavailable and no exit code.
  const fs::path slow = detector_fixture(shells, "slow", "#!/bin/sh\nsleep 30\n");
  const auto timed_out = probe_shell_resolution("foo", {}, slow.string(), 300ms);
  EXPECT_EQ(timed_out.resolved_kind, CliShellResolvedKind::probe_unavailable);
  EXPECT_FALSE(timed_out.exit_code);
}

// Two tools share one name but print different versions, so the version shows which of the two
// files was really asked.
TEST(CliShellProbe, TheLoginShellFindsWhatThePathScanMissed) {
  testing::TempHome home;
  const fs::path bin = home.root() / "login-bin";
  detector_fixture(bin, "mytool", detector_script("--version) echo 'mytool 7' >&2 ;;"));
  const fs::path shadow = home.root() / "scan-bin";
  detector_fixture(shadow, "mytool", detector_script("--version) echo 'shadow 1' ;;"));
  // Opening a file for writing does not create its folder, so without this the profile would
  // silently not be written.
  fs::create_directories(home.home());
  // The login profile puts the tool's folder on the PATH; the probe's environment is
  // exactly the variables given.
  std::ofstream(home.home() / ".bash_profile") << "export PATH=\"$EXTRA_BIN:$PATH\"\n";
  // The path scan sees only "/nowhere" and finds nothing. Bash reads the profile and ends up with
  // login-bin in front of "/nowhere", so only the shell can name the tool.
  Variables variables{{"HOME", home.home().string()}, {"EXTRA_BIN", bin.string()}, {"PATH", "/nowhere"}};

  const auto found = detect_tool_with_shell_probe("mytool", variables, std::nullopt, true, "/bin/bash");
  EXPECT_EQ(found.health, CliToolHealth::ready);
  EXPECT_EQ(found.resolved_path, (bin / "mytool").string());
  // A path supplied by the shell gets the same origin as one from the scan. The pathScan entry,
  // with nulls here, is what tells the two apart.
  EXPECT_EQ(found.resolved_from, CliResolvedFrom::host_shell_path);
  EXPECT_EQ(found.version, "mytool 7");
  ASSERT_TRUE(found.metadata);
  const Json& metadata = *found.metadata;
  EXPECT_EQ(metadata["pathScan"], (Json{{"resolvedFrom", nullptr}, {"resolvedPath", nullptr}}));
  EXPECT_EQ(metadata["shellResolveProbe"]["resolvedKind"], "executable_path");
  EXPECT_EQ(metadata["shellResolveProbe"]["exitCode"], 0);
  EXPECT_EQ(metadata["shellResolveProbe"]["shellPath"], "/bin/bash");
  EXPECT_EQ(metadata["versionProbeSucceeded"], true);

  // What the path scan found stays, whatever file the shell names.
  variables["PATH"] = shadow.string();
  // The profile now yields login-bin before scan-bin, so the shell names a different file than the
  // scan did. The scan's file supplies path and version, and the shell's answer is only recorded
  // in the metadata.
  const auto kept = detect_tool_with_shell_probe("mytool", variables, std::nullopt, true, "/bin/bash");
  EXPECT_EQ(kept.resolved_path, (shadow / "mytool").string());
  EXPECT_EQ(kept.version, "shadow 1");
  EXPECT_EQ((*kept.metadata)["shellResolveProbe"]["resolvedPath"], (bin / "mytool").string());
  EXPECT_EQ((*kept.metadata)["pathScan"]["resolvedFrom"], "host_shell_path");

  // Detection does not fail on a name the shell may not see; the refusal is recorded in the
  // metadata and the tool is missing.
  const auto unsafe = detect_tool_with_shell_probe("a;b", variables, std::nullopt, false, "/bin/bash");
  EXPECT_EQ(unsafe.health, CliToolHealth::missing);
  EXPECT_EQ((*unsafe.metadata)["shellResolveProbe"]["skipped"], true);
  EXPECT_EQ((*unsafe.metadata)["versionProbeSucceeded"], false);
}

TEST(CliCommandDiscovery, ListsExecutablesOnceInPathOrder) {
  testing::TempHome home;
  const fs::path first = home.root() / "first";
  const fs::path second = home.root() / "second";
  // "legit" matches in the middle, "GITK" only without regard to case, and "ls" not at all.
  for (const char* name : {"git", "git-lfs", "legit", "GITK", "ls"}) detector_fixture(first, name, "#!/bin/sh\n");
  // The entries from here on each test one rule: a file without execute permission, a second "git"
  // later on the PATH, a folder with a matching name and a link whose target is gone. Of these
  // only "digit" may add a name to the listing.
  detector_fixture(first, "gitignore", "data", false);
  detector_fixture(second, "git", "#!/bin/sh\n");
  detector_fixture(second, "digit", "#!/bin/sh\n");
  fs::create_directories(second / "gitdir");
  fs::create_symlink(second / "gone", second / "git-broken");
  const Variables variables{{"PATH", first.string() + ":" + (home.root() / "missing").string() + ":" + second.string()}};

  // Only what the test made counts: the host's extra bin folders are searched too.
  const auto made_here = [&](const std::optional<std::string>& query, std::size_t limit) {
    std::vector<types::CliToolRecord> records;
    for (auto& record : discover_all_commands(variables, query, limit)) {
      // This filter runs after the limit was applied, so checks of the limit itself call
      // discover_all_commands directly.
      if (record.resolved_path && record.resolved_path->starts_with(home.root().string())) records.push_back(record);
    }
    return records;
  };
  const auto searched = detector_search_list(variables, {first.string(), (home.root() / "missing").string(), second.string()});
  auto found = made_here(std::string(" GIT "), 500);
  // A set would hide duplicates, so the number of records is compared as well: five names and five
  // records mean each was listed once.
  std::set<std::string> names;
  for (const auto& record : found) {
    names.insert(record.name);
    EXPECT_EQ(record.health, CliToolHealth::ready);
    EXPECT_EQ(record.resolved_from, CliResolvedFrom::host_shell_path);
    EXPECT_FALSE(record.version);
    EXPECT_EQ(record.searched_path_entries_count, searched.size());
    EXPECT_EQ(record.metadata, (Json{{"discoveredBy", "path-enumeration"}, {"versionProbeSucceeded", false}}));
    if (record.name == "git") {
      EXPECT_EQ(record.resolved_path, (first / "git").string());
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"git", "git-lfs", "legit", "GITK", "digit"}));
  EXPECT_EQ(found.size(), 5u);
  // A blank query filters nothing, which adds "ls" to the five matches.
  EXPECT_EQ(made_here(std::string("  "), 500).size(), 6u);
  // A limit of 0 is raised to 1.
  EXPECT_EQ(discover_all_commands(variables, std::nullopt, 0).size(), 1u);
  EXPECT_EQ(made_here(std::string("zzz"), 500).size(), 0u);
}

TEST(CliCommandDiscovery, TheLimitIsHeldToFiveHundred) {
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  // More files than the cap, so that exactly 500 results come from the cap and not from running
  // out. Empty files are enough, since listing goes by the execute permission.
  for (int i = 0; i < 510; ++i) detector_fixture(bin, "tool" + std::to_string(i), "");
  const Variables variables{{"PATH", bin.string()}};
  EXPECT_EQ(discover_all_commands(variables, std::nullopt, 1000).size(), 500u);
  EXPECT_EQ(discover_all_commands(variables, std::nullopt, 7).size(), 7u);
}

TEST(CliRuntimeInventory, ListsTheRuntimesOnThePath) {
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  // "python" is there as a decoy: the inventory looks for "python3", so python stays empty until
  // that file is added below.
  for (const char* name : {"node", "python", "go"}) detector_fixture(bin, name, "#!/bin/sh\n");
  auto inventory = detect_runtime_inventory({{"PATH", bin.string()}});
  EXPECT_EQ(inventory.node, (bin / "node").string());
  EXPECT_EQ(inventory.go, (bin / "go").string());
  EXPECT_FALSE(inventory.python || inventory.uv || inventory.pnpm || inventory.cargo);
  detector_fixture(bin, "python3", "#!/bin/sh\n");
  // The second call sees the new file on the same PATH, so the inventory is worked out afresh.
  EXPECT_EQ(detect_runtime_inventory({{"PATH", bin.string()}}).python, (bin / "python3").string());
}

}  // namespace
}  // namespace vantor::cli_runtime::detector
