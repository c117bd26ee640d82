/*
 * Runs the skill installer on real git repositories and folders created in a temporary home, so
 * cloning, ref selection, path filtering and copying are exercised and not simulated. Install
 * requests go through install_skills_from_repo into a user root, and uninstall_skill removes from
 * such a root. The parsing and path helpers are also called alone to pin their error texts. Within
 * a test the request object and the folders are reused, so later steps depend on what earlier ones
 * set or left behind.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "skills/installer.h"
#include "skill_test_files.h"
#include "support/temp_home.h"

namespace vantor::skills::installer {
namespace {

namespace fs = std::filesystem;

using test_files::git;
using test_files::write_file;

// A repository "<hosts>/owner/repo.git" with two selected skills and one outside the
// selection, committed on "main" and tagged "v1" before a later change.
fs::path make_hosted_repo(const fs::path& hosts) {
  // An ordinary work tree in a folder ending in ".git", because "owner/repo" is turned into a URL
  // with that ending.
  const fs::path repo = hosts / "owner" / "repo.git";
  write_file(repo / "skills" / "alpha" / "SKILL.md", "---\nname: \"Alpha\"\n---\nAlpha body v1");
  write_file(repo / "skills" / "alpha" / "references" / "notes.md", "notes");
  // Has no front matter and sits two levels deeper than alpha, so it tests both the recursive
  // search and the fallback to the folder name "beta".
  write_file(repo / "skills" / "nested" / "deeper" / "beta" / "SKILL.md", "Beta body");
  write_file(repo / "other" / "gamma" / "SKILL.md", "Gamma body");
  git(repo, {"init", "-q"});
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-qm", "one"});
  git(repo, {"tag", "v1"});
  // Comes after the tag, so the text of Alpha tells which commit an install used: v1 for the tag,
  // v2 for the newest.
  write_file(repo / "skills" / "alpha" / "SKILL.md", "---\nname: \"Alpha\"\n---\nAlpha body v2");
  git(repo, {"commit", "-qam", "two"});
  return repo;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SkillInstaller, InstallsSelectedPathsFromAGitRepositoryBySparseCheckout) {
  testing::TempHome home;
  const fs::path hosts = home.root() / "hosts";
  make_hosted_repo(hosts);
  const fs::path user_root = home.root() / "user-skills";

  InstallSkillsFromRepoRequest request;
  request.source = " owner/repo ";
  // The first two spellings both mean "skills" and the blank one is dropped, so alpha and beta are
  // installed once.
  request.paths = {" ./skills ", "././skills", ""};
  request.ref = "v1";
  request.repository_host_base_url = "file://" + hosts.string() + "/";
  auto outcome = install_skills_from_repo(request, user_root);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->scope, "user");
  EXPECT_EQ(outcome->ref, "v1");
  ASSERT_EQ(outcome->installed.size(), 2u);
  EXPECT_EQ(outcome->installed[0].name, "Alpha");
  EXPECT_EQ(outcome->installed[1].name, "beta");
  EXPECT_EQ(read_file(user_root / "Alpha" / "SKILL.md"), "---\nname: \"Alpha\"\n---\nAlpha body v1");
  EXPECT_EQ(read_file(user_root / "Alpha" / "references" / "notes.md"), "notes");
  EXPECT_TRUE(fs::exists(user_root / "beta" / "SKILL.md"));
  EXPECT_FALSE(fs::exists(user_root / "gamma"));
  // Compares the dumped text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(installed_repo_skill_json(outcome->installed[0]).dump(),
            "{\"name\":\"Alpha\",\"sourcePath\":\"" + outcome->installed[0].source_path + "\",\"path\":\"" +
                (user_root / "Alpha" / "SKILL.md").string() + "\",\"replaced\":false}");

  // A whole-repository install from a file URL at the newest commit replaces Alpha and
  // leaves neither the checkout nor a backup behind.
  request.source = "file://" + (hosts / "owner" / "repo.git").string() + "/";
  // The request is reused, so the paths and the ref must both be cleared. A leftover "v1" would
  // bring back the old text of Alpha, and a leftover path would leave out gamma.
  request.paths.clear();
  request.ref.reset();
  outcome = install_skills_from_repo(request, user_root);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->installed.size(), 3u);
  EXPECT_TRUE(outcome->installed[0].replaced);
  EXPECT_EQ(read_file(user_root / "Alpha" / "SKILL.md"), "---\nname: \"Alpha\"\n---\nAlpha body v2");
  // is_empty throws for a missing path, so this also requires that the staging folder itself still
  // exists.
  EXPECT_TRUE(fs::is_empty(user_root / ".install-staging"));

  // A failed selection leaves no checkout behind either.
  request.paths = {"nope"};
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(), "requested skill path does not exist: nope");
  EXPECT_TRUE(fs::is_empty(user_root / ".install-staging"));
}

TEST(SkillInstaller, RefusesOptionLikeSourcesRefsAndPaths) {
  testing::TempHome home;
  const fs::path marker = home.root() / "ran";
  InstallSkillsFromRepoRequest request;
  request.source = "--upload-pack=touch " + marker.string() + ";x.git";
  auto refused = install_skills_from_repo(request, home.root() / "skills");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "repository source must not start with \"-\": " + request.source);
  // The source text contains a touch command for this file, so its absence shows that the command
  // did not run.
  EXPECT_FALSE(fs::exists(marker));

  request.source = "owner/repo#--upload-pack=x";
  // The part after "#" becomes the ref, and the rule about a leading "-" holds for it as well as
  // for the whole source.
  EXPECT_EQ(install_skills_from_repo(request, home.root() / "skills").error().message(),
            "ref must not start with \"-\": --upload-pack=x");

  EXPECT_EQ(normalize_requested_paths({"skills/../../etc"}).error().message(),
            "repository path must stay inside the repository: skills/../../etc");
  // The path is trimmed before the check, so a leading space does not hide that it is absolute.
  EXPECT_EQ(normalize_requested_paths({" /etc"}).error().message(), "repository path must stay inside the repository: /etc");
  EXPECT_EQ(normalize_requested_paths({"--output=x"}).error().message(), "repository path must not start with \"-\": --output=x");
  // The result is sorted and free of duplicates: "b" and "b " become one entry and "./a" becomes
  // "a". The root "." stays beside the narrower paths.
  EXPECT_EQ(normalize_requested_paths({"b", "./a", "b ", "."}).value(), (std::vector<std::string>{".", "a", "b"}));
  // A "." part is dropped, but ".." is refused even where, as in "a/../b", the result would still
  // lie inside the root.
  EXPECT_EQ(checked_join("/repo", "a/./b").value(), fs::path("/repo/a/b"));
  EXPECT_EQ(checked_join("/repo", "a/../b").error().message(), "repository path escapes root: a/../b");
}

TEST(SkillInstaller, ParsesSourceForms) {
  testing::TempHome home;
  // The "@" in the folder name could be taken for the start of a ref, which two of the sources
  // below depend on.
  fs::create_directories(home.root() / "local@x");
  const std::string base = "https://host.example/";
  struct Case {
    std::string source;
    std::optional<std::string> ref;
    std::string expected;  // clone URL and ref, or the error text
  };
  // A ref argument replaces the one in the source even when blank, so "@v1" with " " ends up with
  // no ref. A URL on the base host loses its slashes and gains ".git", while one on another host
  // only loses the slash. In the "git@" form a later "@x" stays part of the URL.
  const std::vector<Case> cases = {
      {"Own.er_1/re-po.x", std::nullopt, "https://host.example/Own.er_1/re-po.x.git"},
      {"owner/repo.git", std::nullopt, "owner/repo.git"},  // a ".git" ending marks a git URL
      {"owner/repo#dev", std::nullopt, "https://host.example/owner/repo.git dev"},
      {"owner/repo@v1", std::string(" "), "https://host.example/owner/repo.git"},
      {"owner/repo#", std::string("main"), "https://host.example/owner/repo.git main"},
      {"https://host.example/a/b//", std::nullopt, "https://host.example/a/b.git"},
      {"https://other.example/a/b/", std::nullopt, "https://other.example/a/b"},
      {"git@host.example:a/b@x", std::nullopt, "git@host.example:a/b@x"},
      {"owner/repo/", std::nullopt, "invalid repository source; expected owner/repo, a git URL, or a local directory"},
      {"owner/re po", std::nullopt, "invalid repository source; expected owner/repo, a git URL, or a local directory"},
      {"..", std::nullopt, "invalid repository source; expected owner/repo, a git URL, or a local directory"},
      {"  ", std::nullopt, "repo source must not be empty"},
      {home.root().string() + "/local@x", std::nullopt, "ref is only supported for git repository sources"},
      {home.root().string() + "/missing", std::nullopt,
       "failed to resolve local repository source: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_repo_source(c.source, c.ref, base);
    // Stays empty if the source parses as a local folder. No row expects empty text, so such a
    // result fails the comparison.
    std::string shown;
    if (!parsed) {
      shown = parsed.error().message();
    } else if (const auto* remote = std::get_if<GitRepoSource>(&*parsed)) {
      shown = remote->url + (remote->ref ? " " + *remote->ref : "");
    }
    EXPECT_EQ(shown, c.expected) << c.source;
  }
  // The final "#" is taken as the ref separator with nothing after it, so "@x" remains part of the
  // folder name and the folder is found.
  auto local = parse_repo_source(home.root().string() + "/local@x#", std::nullopt, base);
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(std::holds_alternative<LocalRepoSource>(*local));

  for (const char* user : {"Global", " user ", ""}) EXPECT_EQ(normalized_install_scope(std::string(user)).value(), "user");
  EXPECT_EQ(normalized_install_scope(std::string("PROJECT")).value(), "workspace");
  // The error shows the scope after trimming and lower-casing, not as it was given.
  EXPECT_EQ(normalized_install_scope(std::string(" Team ")).error().message(), "unsupported skill install scope `team`");
}

TEST(SkillInstaller, ChecksPackagesFromALocalFolder) {
  testing::TempHome home;
  const fs::path repo = home.root() / "repo";
  const fs::path user_root = home.root() / "user-skills";
  write_file(repo / "linked" / "SKILL.md", "Linked body");
  fs::create_symlink("/etc/hostname", repo / "linked" / "host");
  // Only spaces follow the front matter, and a body like that counts as empty.
  write_file(repo / "empty" / "SKILL.md", "---\nname: empty\n---\n   ");
  write_file(repo / "dup1" / "SKILL.md", "---\nname: Same\n---\nOne");
  // Differs from dup1 only in case, and names are compared without regard to case.
  write_file(repo / "dup2" / "SKILL.md", "---\nname: same\n---\nTwo");
  // A bare | would open a block scalar in YAML. In quotes it is an ordinary one-character name.
  write_file(repo / "single" / "SKILL.md", "---\nname: '|'\n---\nSingle");

  InstallSkillsFromRepoRequest request;
  request.source = repo.string();
  request.paths = {"linked"};
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(),
            "skill package contains symlink: " + (repo / "linked" / "host").string());
  request.paths = {"empty"};
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(), "skill body is empty: " + (repo / "empty").string());
  request.paths = {"dup1", "dup2"};
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(),
            "duplicate skill name `same` found while installing repository");
  // Packages are installed one after another, so the first one is already in place when the second
  // is refused, and it stays there.
  EXPECT_TRUE(fs::exists(user_root / "Same" / "SKILL.md"));
  request.paths = {"missing"};
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(), "requested skill path does not exist: missing");
  // This path would lead back into the repository, but a ".." part is refused regardless of where
  // it ends.
  request.paths = {"../repo/single"};
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(),
            "repository path must stay inside the repository: ../repo/single");
  write_file(home.root() / "outside" / "private" / "SKILL.md", "Private");
  // The path "escape/private" has no ".." in it, so only following the link reveals that it leaves
  // the repository.
  fs::create_directory_symlink(home.root() / "outside", repo / "escape");
  request.paths = {"escape/private"};
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(),
            "repository path must stay inside the repository: escape/private");

  // A path may name the SKILL.md file itself. The folder around it is then the package.
  request.paths = {"single/SKILL.md"};
  auto single = install_skills_from_repo(request, user_root);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->installed[0].name, "|");
  EXPECT_TRUE(fs::exists(repo / "single" / "SKILL.md"));  // a local source is never cleaned up

  // A user root is passed here as well, but it does not stand in for the missing workspace root.
  request.scope = "workspace";
  EXPECT_EQ(install_skills_from_repo(request, user_root).error().message(), "workspace scope requires workspaceRoot");
}

TEST(SkillInstaller, UninstallRemovesOnlySkillFoldersInsideTheRoot) {
  testing::TempHome home;
  const fs::path user_root = home.root() / "user-skills";
  write_file(user_root / "a-b" / "SKILL.md", "x");
  write_file(user_root / "plain" / "README.md", "x");
  // The linked folder holds a SKILL.md, so the refusal for "link" can come only from its location.
  write_file(home.root() / "outside" / "SKILL.md", "x");
  fs::create_directory_symlink(home.root() / "outside", user_root / "link");

  UninstallSkillRequest request;
  request.name = " ";
  request.scope = "bogus";
  // The scope is invalid too, so this error shows that the name is checked first.
  EXPECT_EQ(uninstall_skill(request, user_root).error().message(), "skill name must not be empty");
  request.scope.reset();
  request.name = "link";
  EXPECT_EQ(uninstall_skill(request, user_root).error().message(), "refusing to delete a path outside the skill install root");
  request.name = "plain";
  EXPECT_EQ(uninstall_skill(request, user_root).error().message(),
            "refusing to delete directory without SKILL.md: " + (user_root / "plain").string());
  request.name = "nothing";
  EXPECT_EQ(uninstall_skill(request, user_root).error().message(),
            "skill directory does not exist: " + (user_root / "nothing").string());
  request.name = " a.b ";
  auto removed = uninstall_skill(request, user_root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->name, "a.b");
  // The name "a.b" maps to the folder "a-b", while the reported name keeps the dot and loses only
  // its outer spaces.
  EXPECT_EQ(removed->removed_path, (user_root / "a-b").string());
  EXPECT_FALSE(fs::exists(user_root / "a-b"));
  EXPECT_TRUE(fs::exists(home.root() / "outside" / "SKILL.md"));
}

TEST(SkillInstaller, GitFailuresCarryTheCommandAndItsOutput) {
  testing::TempHome home;
  auto failed = run_git({"clone", "--", "file://" + (home.root() / "none").string(), (home.root() / "co").string()},
                        std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("git clone -- file://")) << failed.error();
  // Git writes nothing to stdout here, so the two labels stand next to each other and its own
  // message follows "stderr:".
  EXPECT_NE(failed.error().message().find("failed with status exit status: 128\nstdout:\n\nstderr:\n"), std::string::npos)
      << failed.error();
  EXPECT_FALSE(fs::exists(home.root() / "co"));

  // A git that hangs is ended after its time limit.
  const auto started = std::chrono::steady_clock::now();
  // A git alias starting with "!" runs as a shell command, so this sleeps for 30 seconds against a
  // limit of one. The bound of 10 seconds below allows for a slow machine yet is well short of the
  // full sleep.
  auto hung = run_git({"-c", "alias.hang=!sleep 30", "hang"}, std::nullopt, std::chrono::seconds(1));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "git -c alias.hang=!sleep 30 hang timed out after 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // The transports that run commands are refused.
  auto ext = run_git({"clone", "--", "ext::sh -c touch% " + (home.root() / "ran").string(),
                      (home.root() / "co2").string()},
                     std::nullopt);
  // An "ext::" URL makes git run its text as a command, with "% " standing for a literal space.
  // The file "ran" would exist if that had happened.
  ASSERT_FALSE(ext);
  EXPECT_FALSE(fs::exists(home.root() / "ran"));
}

}  // namespace
}  // namespace vantor::skills::installer
