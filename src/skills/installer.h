#pragma once

// Installs skills from a git repository or a local folder into the user or workspace
// skill root, and removes installed skills. Runs on the caller's thread; talks only to
// the file system and to `git` child processes. Every failure is one plain error text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::skills::installer {

// The public repository host that owner/repo shorthands name (scheme, host, final "/").
inline constexpr std::string_view kDefaultRepositoryHostBaseUrl = "https://github.com/";

// Each git command gets this long before it is ended with its process group.
inline constexpr std::int64_t kGitTimeoutSeconds = 600;

struct InstallSkillsFromRepoRequest {
  std::string source;                  // owner/repo, a git URL or a local folder, "#ref" or "@ref" allowed
  std::vector<std::string> paths;      // repository paths to install from; empty: the whole repository
  std::optional<std::string> ref;      // replaces a ref written into the source, also when blank
  std::optional<std::string> scope;    // "user" (also "global", blank, absent) or "workspace" ("project")
  std::optional<std::filesystem::path> workspace_root;
  // Setting: where owner/repo shorthands are cloned from.
  std::string repository_host_base_url = std::string(kDefaultRepositoryHostBaseUrl);
};

struct LocalRepoSource {
  std::filesystem::path folder;  // canonical
};
struct GitRepoSource {
  std::string url;
  std::optional<std::string> ref;
};
using RepoSource = std::variant<LocalRepoSource, GitRepoSource>;

struct SkillCandidate {
  std::string name;
  std::filesystem::path folder;
  std::filesystem::path file;
};

struct InstalledRepoSkill {
  std::string name;
  std::string source_path;
  std::string path;
  bool replaced = false;
};
// {"name", "sourcePath", "path", "replaced"} in that order.
OrderedJson installed_repo_skill_json(const InstalledRepoSkill& skill);

struct InstallSkillsFromRepoOutcome {
  std::string source;
  std::string scope;
  std::string install_root;
  std::vector<InstalledRepoSkill> installed;
  std::optional<std::string> ref;
};

struct UninstallSkillRequest {
  std::string name;
  std::optional<std::string> scope;
  std::optional<std::filesystem::path> workspace_root;
  // The folder the skill was read from; removed instead of the folder of the name's slug
  // when it lies directly in the install root.
  std::optional<std::filesystem::path> folder;
};

struct UninstallSkillOutcome {
  std::string name;
  std::string scope;
  std::string install_root;
  std::string removed_path;
};

Result<InstallSkillsFromRepoOutcome> install_skills_from_repo(const InstallSkillsFromRepoRequest& request,
                                                              const std::filesystem::path& user_skill_root);
Result<UninstallSkillOutcome> uninstall_skill(const UninstallSkillRequest& request,
                                              const std::filesystem::path& user_skill_root);

// Steps, exposed for the callers above and for tests.
Result<std::string> normalized_install_scope(const std::optional<std::string>& scope);
Result<RepoSource> parse_repo_source(std::string_view source, const std::optional<std::string>& request_ref,
                                     std::string_view repository_host_base_url);
Result<std::filesystem::path> checked_join(const std::filesystem::path& base, std::string_view relative);
Result<std::vector<std::string>> normalize_requested_paths(const std::vector<std::string>& paths);
Result<std::vector<std::filesystem::path>> scan_roots_for_paths(const std::filesystem::path& repository,
                                                                const std::vector<std::string>& paths);
Result<std::vector<SkillCandidate>> discover_skill_candidates(const std::vector<std::filesystem::path>& roots);
Result<void> discover_skill_candidates_in_dir(const std::filesystem::path& folder, int depth, int& visited,
                                              std::vector<SkillCandidate>& candidates);
Result<SkillCandidate> skill_candidate_from_file(const std::filesystem::path& file);
Result<void> copy_dir_checked_inner(const std::filesystem::path& source, const std::filesystem::path& target,
                                    std::uint64_t& files, std::uint64_t& bytes);
std::filesystem::path unique_staging_path(const std::filesystem::path& staging, std::string_view prefix);
void cleanup_best_effort(const std::filesystem::path& path, const std::filesystem::path& root);
// Runs git with prompts off, only the file, git, http, https and ssh transports, and
// the time limit, after which its process group is ended.
Result<void> run_git(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& cwd,
                     std::chrono::seconds time_limit = std::chrono::seconds(kGitTimeoutSeconds));

}  // namespace vantor::skills::installer
