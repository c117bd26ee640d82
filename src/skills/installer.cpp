#include "skills/installer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "helpers/skill_loader.h"
#include "platform/process.h"

namespace vantor::skills::installer {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxScanDepth = 8;
constexpr int kMaxVisitedFolders = 3000;
constexpr std::size_t kMaxSkillsPerInstall = 128;
constexpr std::uint64_t kMaxFilesPerSkill = 2000;
constexpr std::uint64_t kMaxBytesPerSkill = 26214400;

// The transports a repository source may use. Anything else (notably "ext::", which
// runs a command) is refused by git itself.
constexpr std::string_view kAllowedGitProtocols = "file:git:http:https:ssh";

std::string display(const fs::path& path) { return utf8_lossy(path.string()); }

bool is_repo_shorthand_part(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::optional<std::string> trimmed_ref(std::string_view ref) {
  const std::string_view trimmed = trim_text(ref);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string remove_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// True when `path` starts with every component of `root`.
bool has_path_prefix(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool is_strictly_inside(const fs::path& path, const fs::path& root) {
  return has_path_prefix(path, root) && path.lexically_normal() != root.lexically_normal();
}

Result<fs::path> install_root_for(const std::string& scope, const std::optional<fs::path>& workspace,
                                  const fs::path& user_root) {
  if (scope == "user") return user_root;
  if (!workspace) return fail("workspace scope requires workspaceRoot");
  return *workspace / "skills";
}

Result<std::string> read_utf8_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(last_os_error());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(last_os_error());
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::string exit_status_text(const platform::process::ExitStatus& status) {
  if (status.signal != 0) return fmt::format("signal: {}", status.signal);
  return fmt::format("exit status: {}", status.code);
}

Result<fs::path> fetch_git_remote_into(const GitRepoSource& source, const std::vector<std::string>& paths,
                                       const fs::path& checkout) {
  const std::string checkout_text = display(checkout);
  // "--" ends the options: a URL or path can never be read as one.
  if (paths.empty()) {
    if (auto cloned = run_git({"clone", "--", source.url, checkout_text}, std::nullopt); !cloned) {
      return fail(cloned.error());
    }
    if (source.ref) {
      if (auto checked = run_git({"checkout", *source.ref, "--"}, checkout); !checked) return fail(checked.error());
    }
    return checkout;
  }
  if (auto cloned = run_git({"clone", "--filter=blob:none", "--no-checkout", "--", source.url, checkout_text},
                            std::nullopt);
      !cloned) {
    return fail(cloned.error());
  }
  auto normalized = normalize_requested_paths(paths);
  if (!normalized) return fail(normalized.error());
  std::vector<std::string> sparse = {"sparse-checkout", "set", "--"};
  sparse.insert(sparse.end(), normalized->begin(), normalized->end());
  if (auto set = run_git(sparse, checkout); !set) return fail(set.error());
  if (auto checked = run_git({"checkout", source.ref.value_or("HEAD"), "--"}, checkout); !checked) {
    return fail(checked.error());
  }
  return checkout;
}

// A failed fetch leaves no partial checkout in the staging folder.
Result<fs::path> fetch_git_remote(const GitRepoSource& source, const std::vector<std::string>& paths,
                                  const fs::path& staging) {
  const fs::path checkout = unique_staging_path(staging, "repo");
  auto fetched = fetch_git_remote_into(source, paths, checkout);
  if (!fetched) cleanup_best_effort(checkout, staging);
  return fetched;
}

struct InstallContext {
  fs::path install_root;
  fs::path staging;
  fs::path repository;
  std::unordered_set<std::string> names;
};

Result<InstalledRepoSkill> install_candidate(InstallContext& context, const SkillCandidate& candidate) {
  if (!context.names.insert(ascii_lower(candidate.name)).second) {
    cleanup_best_effort(context.repository, context.staging);
    return fail(fmt::format("duplicate skill name `{}` found while installing repository", candidate.name));
  }
  const fs::path target = context.install_root / helpers::slug_from_relative_path(candidate.name);
  const fs::path skill_file = candidate.folder / "SKILL.md";
  std::error_code error;
  if (!fs::is_regular_file(skill_file, error)) {
    return fail("skill directory missing SKILL.md: " + display(candidate.folder));
  }
  auto text = read_utf8_file(skill_file);
  if (!text) return fail("failed to read skill file before install: " + text.error().message());
  if (is_blank(helpers::skill_loader::split_skill_body(*text).second)) {
    return fail("skill body is empty: " + display(candidate.folder));
  }

  const fs::path copy = unique_staging_path(context.staging, "skill-copy");
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  if (auto copied = copy_dir_checked_inner(candidate.folder, copy, files, bytes); !copied) {
    cleanup_best_effort(copy, context.staging);  // a refused package leaves no partial copy
    return fail(copied.error());
  }
  const fs::path backup = unique_staging_path(context.staging, "skill-backup");
  const bool replaced = fs::exists(target, error);
  if (replaced) {
    fs::rename(target, backup, error);
    if (error) return fail(os_error(error, "failed to move existing skill aside: "));
  }
  fs::create_directories(target.parent_path(), error);
  if (error) return fail(os_error(error, "failed to create skill target parent: "));
  fs::rename(copy, target, error);
  if (error) {
    std::error_code restore_error;
    if (replaced) fs::rename(backup, target, restore_error);
    return fail(os_error(error, "failed to install skill directory: "));
  }
  if (replaced) fs::remove_all(backup, error);
  return InstalledRepoSkill{candidate.name, display(candidate.file), display(target / "SKILL.md"), replaced};
}

}  // namespace

OrderedJson installed_repo_skill_json(const InstalledRepoSkill& skill) {
  OrderedJson out = OrderedJson::object();
  out["name"] = skill.name;
  out["sourcePath"] = skill.source_path;
  out["path"] = skill.path;
  out["replaced"] = skill.replaced;
  return out;
}

Result<std::string> normalized_install_scope(const std::optional<std::string>& scope) {
  if (!scope) return std::string("user");
  const std::string lowered = ascii_lower(trim_text(*scope));
  if (lowered.empty() || lowered == "user" || lowered == "global") return std::string("user");
  if (lowered == "project" || lowered == "workspace") return std::string("workspace");
  return fail(fmt::format("unsupported skill install scope `{}`", lowered));
}

Result<RepoSource> parse_repo_source(std::string_view source, const std::optional<std::string>& request_ref,
                                     std::string_view repository_host_base_url) {
  const std::string_view text = trim_text(source);
  if (text.empty()) return fail("repo source must not be empty");
  // A leading "-" would reach git as an option ("--upload-pack=..." runs a command).
  if (text.starts_with('-')) return fail("repository source must not start with \"-\": " + std::string(text));

  std::string_view base = text;
  std::optional<std::string> ref;
  const bool url_like = text.find("://") != std::string_view::npos ||
                        (text.starts_with("git@") && text.find(':') != std::string_view::npos);
  if (const auto hash = text.rfind('#'); hash != std::string_view::npos) {
    base = text.substr(0, hash);
    ref = trimmed_ref(text.substr(hash + 1));
  } else if (!url_like) {
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
      base = text.substr(0, at);
      ref = trimmed_ref(text.substr(at + 1));
    }
  }
  if (request_ref) ref = trimmed_ref(*request_ref);

  const bool local = base.starts_with("/") || base.starts_with("./") || base.starts_with("../") || base.starts_with("~/");
  if (local && !base.empty()) {
    if (ref) return fail("ref is only supported for git repository sources");
    std::error_code error;
    fs::path folder = fs::canonical(fs::path(std::string(base)), error);
    if (error) return fail(os_error(error, "failed to resolve local repository source: "));
    if (!fs::is_directory(folder, error)) return fail("local repository source must be a directory");
    return RepoSource{LocalRepoSource{std::move(folder)}};
  }

  if (ref && ref->starts_with('-')) return fail("ref must not start with \"-\": " + *ref);
  const bool git_url = !base.empty() && (base.starts_with("https://") || base.starts_with("http://") ||
                                         base.starts_with("file://") || base.ends_with(".git") ||
                                         base.starts_with("ssh://") ||
                                         (base.starts_with("git@") && base.find(':') != std::string_view::npos));
  if (git_url) {
    std::string url = remove_trailing_slashes(base);
    if (url.starts_with(repository_host_base_url) && !url.ends_with(".git")) url.append(".git");
    return RepoSource{GitRepoSource{std::move(url), std::move(ref)}};
  }

  const auto slash = base.find('/');
  const bool valid = slash != std::string_view::npos && base.find('/', slash + 1) == std::string_view::npos &&
                     is_repo_shorthand_part(base.substr(0, slash)) && is_repo_shorthand_part(base.substr(slash + 1));
  if (!valid) return fail("invalid repository source; expected owner/repo, a git URL, or a local directory");
  return RepoSource{GitRepoSource{std::string(repository_host_base_url) + std::string(base) + ".git", std::move(ref)}};
}

Result<fs::path> checked_join(const fs::path& base, std::string_view relative) {
  fs::path joined = base;
  for (const auto& component : fs::path(std::string(relative))) {
    const std::string part = component.string();
    if (part.empty() || part == ".") continue;
    if (part == ".." || component.has_root_directory() || part == "/") {
      return fail("repository path escapes root: " + std::string(relative));
    }
    joined /= component;
  }
  return joined;
}

Result<std::vector<std::string>> normalize_requested_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& given : paths) {
    std::string_view path = trim_text(given);
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path.empty()) continue;
    const std::string shown(path);
    if (path.starts_with('/')) return fail("repository path must stay inside the repository: " + shown);
    for (const auto& component : fs::path(shown)) {
      if (component == "..") return fail("repository path must stay inside the repository: " + shown);
    }
    if (path.starts_with('-')) return fail("repository path must not start with \"-\": " + shown);
    kept.push_back(shown);
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

Result<std::vector<fs::path>> scan_roots_for_paths(const fs::path& repository, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<fs::path>{repository};
  auto normalized = normalize_requested_paths(paths);
  if (!normalized) return fail(normalized.error());
  std::error_code error;
  const fs::path canonical_repository = fs::canonical(repository, error);
  std::vector<fs::path> roots;
  for (const auto& path : *normalized) {
    auto joined = checked_join(repository, path);
    if (!joined) return fail(joined.error());
    if (!fs::exists(*joined, error)) return fail("requested skill path does not exist: " + path);
    // A symbolic link in the repository must not carry the selection out of it.
    const fs::path resolved = fs::canonical(*joined, error);
    if (error || !has_path_prefix(resolved, canonical_repository)) {
      return fail("repository path must stay inside the repository: " + path);
    }
    roots.push_back(std::move(*joined));
  }
  return roots;
}

Result<std::vector<SkillCandidate>> discover_skill_candidates(const std::vector<fs::path>& roots) {
  std::vector<SkillCandidate> candidates;
  int visited = 0;
  for (const auto& root : roots) {
    std::error_code error;
    if (fs::is_regular_file(root, error)) {
      if (root.filename() != "SKILL.md") continue;
      auto candidate = skill_candidate_from_file(root);
      if (!candidate) return fail(candidate.error());
      candidates.push_back(std::move(*candidate));
      continue;
    }
    if (auto walked = discover_skill_candidates_in_dir(root, 0, visited, candidates); !walked) {
      return fail(walked.error());
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const SkillCandidate& a, const SkillCandidate& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
  if (candidates.size() > kMaxSkillsPerInstall) {
    return fail(fmt::format("too many SKILL.md files found: {} (max {})", candidates.size(), kMaxSkillsPerInstall));
  }
  return candidates;
}

Result<void> discover_skill_candidates_in_dir(const fs::path& folder, int depth, int& visited,
                                              std::vector<SkillCandidate>& candidates) {
  if (depth > kMaxScanDepth) return {};
  if (++visited > kMaxVisitedFolders) {
    return fail(fmt::format("repository skill scan visited too many directories (max {})", kMaxVisitedFolders));
  }
  std::error_code error;
  if (fs::is_regular_file(folder / "SKILL.md", error)) {
    auto candidate = skill_candidate_from_file(folder / "SKILL.md");
    if (!candidate) return fail(candidate.error());
    candidates.push_back(std::move(*candidate));
    return {};
  }
  fs::directory_iterator entries(folder, error);
  if (error) return fail(os_error(error, fmt::format("failed to read repository directory {}: ", display(folder))));
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    const auto status = fs::symlink_status(entries->path(), kind_error);
    if (kind_error) {
      return fail(os_error(kind_error, fmt::format("failed to inspect {}: ", display(entries->path()))));
    }
    if (!fs::is_directory(status)) continue;
    if (auto walked = discover_skill_candidates_in_dir(entries->path(), depth + 1, visited, candidates); !walked) {
      return walked;
    }
  }
  return {};
}

Result<SkillCandidate> skill_candidate_from_file(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (folder.empty()) return fail("skill file has no parent: " + display(file));
  auto raw = read_utf8_file(file);
  if (!raw) return fail(fmt::format("failed to read {}: {}", display(file), raw.error()));
  const std::string normalized = helpers::skill_loader::normalize_line_endings(*raw);
  std::string_view text = normalized;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\v' || text.front() == '\f')) {
    text.remove_prefix(1);
  }
  std::string name;
  if (text.starts_with("---\n")) {
    if (const auto close = text.find("\n---\n", 4); close != std::string_view::npos) {
      std::string_view block = text.substr(4, close - 4);
      while (!block.empty() && name.empty()) {
        const auto end = block.find('\n');
        const std::string_view line = trim_text(block.substr(0, end));
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (ascii_lower(trim_text(line.substr(0, colon))) != "name") continue;
        name = helpers::skill_loader::normalize_string(line.substr(colon + 1));
      }
    }
  }
  if (is_blank(name)) {
    const std::string folder_name = folder.filename().string();
    name = folder_name.empty() || !is_valid_utf8(folder_name) ? std::string("skill")
                                                               : std::string(trim_text(folder_name));
  }
  if (is_blank(name)) return fail("skill name is empty in " + display(file));
  return SkillCandidate{std::move(name), folder, file};
}

Result<void> copy_dir_checked_inner(const fs::path& source, const fs::path& target, std::uint64_t& files,
                                    std::uint64_t& bytes) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail(os_error(error, fmt::format("failed to create {}: ", display(target))));
  fs::directory_iterator entries(source, error);
  if (error) return fail(os_error(error, fmt::format("failed to read {}: ", display(source))));
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    std::error_code kind_error;
    const auto status = fs::symlink_status(path, kind_error);
    if (kind_error) return fail(os_error(kind_error, fmt::format("failed to inspect {}: ", display(path))));
    const fs::path destination = target / path.filename();
    if (fs::is_symlink(status)) return fail("skill package contains symlink: " + display(path));
    if (fs::is_directory(status)) {
      if (auto copied = copy_dir_checked_inner(path, destination, files, bytes); !copied) return copied;
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    if (++files > kMaxFilesPerSkill) {
      return fail(fmt::format("skill package contains too many files (max {})", kMaxFilesPerSkill));
    }
    const std::uint64_t size = fs::file_size(path, kind_error);
    bytes = kind_error ? bytes : (bytes > UINT64_MAX - size ? UINT64_MAX : bytes + size);
    if (bytes > kMaxBytesPerSkill) {
      return fail(fmt::format("skill package is too large (max {} bytes)", kMaxBytesPerSkill));
    }
    fs::copy_file(path, destination, fs::copy_options::overwrite_existing, kind_error);
    if (!kind_error) fs::permissions(destination, status.permissions(), fs::perm_options::replace, kind_error);
    if (kind_error) {
      return fail(os_error(kind_error, fmt::format("failed to copy {} to {}: ", display(path), display(destination))));
    }
  }
  return {};
}

fs::path unique_staging_path(const fs::path& staging, std::string_view prefix) {
  // unique_ms never repeats within the process, so two folders made in one millisecond
  // still get different names.
  return staging / fmt::format("{}-{}-{}", prefix, ::getpid(), std::max<std::int64_t>(unique_ms(), 0));
}

void cleanup_best_effort(const fs::path& path, const fs::path& root) {
  if (!has_path_prefix(path, root)) return;
  std::error_code error;
  fs::remove_all(path, error);
}

Result<void> run_git(const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                     std::chrono::seconds time_limit) {
  platform::process::ProcessOptions options;
  options.argv.push_back("git");
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  options.env = {{"GIT_TERMINAL_PROMPT", "0"},
                 {"GIT_OPTIONAL_LOCKS", "0"},
                 {"GIT_ALLOW_PROTOCOL", std::string(kAllowedGitProtocols)}};
  options.timeout = time_limit;
  const std::string shown = fmt::format("{}", fmt::join(args, " "));
  auto output = platform::process::run_process(options);
  if (!output) return fail(fmt::format("failed to run git {}: {}", shown, output.error()));
  if (output->timed_out) return fail(fmt::format("git {} timed out after {} seconds", shown, time_limit.count()));
  if (!output->status.success()) {
    return fail(fmt::format("git {} failed with status {}\nstdout:\n{}\nstderr:\n{}", shown,
                            exit_status_text(output->status), trim_text(utf8_lossy(output->stdout_text)),
                            trim_text(utf8_lossy(output->stderr_text))));
  }
  return {};
}

Result<InstallSkillsFromRepoOutcome> install_skills_from_repo(const InstallSkillsFromRepoRequest& request,
                                                              const fs::path& user_skill_root) {
  auto scope = normalized_install_scope(request.scope);
  if (!scope) return fail(scope.error());
  auto root = install_root_for(*scope, request.workspace_root, user_skill_root);
  if (!root) return fail(root.error());
  std::error_code error;
  fs::create_directories(*root, error);
  if (error) return fail(os_error(error, "failed to create skill install root: "));
  auto source = parse_repo_source(request.source, request.ref, request.repository_host_base_url);
  if (!source) return fail(source.error());
  InstallContext context;
  context.install_root = *root;
  context.staging = *root / ".install-staging";
  fs::create_directories(context.staging, error);
  if (error) return fail(os_error(error, "failed to create skill install staging root: "));

  std::optional<std::string> ref;
  if (const auto* git = std::get_if<GitRepoSource>(&*source)) {
    auto checkout = fetch_git_remote(*git, request.paths, context.staging);
    if (!checkout) return fail(checkout.error());
    context.repository = std::move(*checkout);
    ref = git->ref;
  } else {
    context.repository = std::get<LocalRepoSource>(*source).folder;
  }

  // Whatever fails from here on, a downloaded checkout is not left behind.
  auto abandon = [&](std::string error) -> Result<InstallSkillsFromRepoOutcome> {
    cleanup_best_effort(context.repository, context.staging);
    return fail(std::move(error));
  };
  auto roots = scan_roots_for_paths(context.repository, request.paths);
  if (!roots) return abandon(roots.error().message());
  auto candidates = discover_skill_candidates(*roots);
  if (!candidates) return abandon(candidates.error().message());
  if (candidates->empty()) {
    cleanup_best_effort(context.repository, context.staging);
    return fail("no SKILL.md files were found in the repository selection");
  }
  InstallSkillsFromRepoOutcome outcome;
  for (const auto& candidate : *candidates) {
    auto installed = install_candidate(context, candidate);
    if (!installed) return abandon(installed.error().message());
    outcome.installed.push_back(std::move(*installed));
  }
  cleanup_best_effort(context.repository, context.staging);
  outcome.source = request.source;
  outcome.scope = *scope;
  outcome.install_root = display(*root);
  outcome.ref = std::move(ref);
  return outcome;
}

Result<UninstallSkillOutcome> uninstall_skill(const UninstallSkillRequest& request, const fs::path& user_skill_root) {
  const std::string name(trim_text(request.name));
  if (name.empty()) return fail("skill name must not be empty");
  auto scope = normalized_install_scope(request.scope);
  if (!scope) return fail(scope.error());
  auto root = install_root_for(*scope, request.workspace_root, user_skill_root);
  if (!root) return fail(root.error());
  fs::path target = *root / helpers::slug_from_relative_path(name);
  if (request.folder) {
    if (auto own = helpers::skill_loader::skill_folder_in_root(*request.folder, *root)) target = std::move(*own);
  }
  std::error_code error;
  const fs::path canonical_root = fs::canonical(*root, error);
  if (error) return fail(os_error(error, fmt::format("failed to resolve skill install root {}: ", display(*root))));
  if (!fs::exists(target, error)) return fail("skill directory does not exist: " + display(target));
  const fs::path canonical_target = fs::canonical(target, error);
  if (error) {
    return fail(os_error(error, fmt::format("failed to resolve skill directory before delete {}: ", display(target))));
  }
  if (!is_strictly_inside(canonical_target, canonical_root)) {
    return fail("refusing to delete a path outside the skill install root");
  }
  if (canonical_target.filename() == ".install-staging") {
    return fail("refusing to delete the skill install staging directory");
  }
  if (!fs::is_regular_file(canonical_target / "SKILL.md", error)) {
    return fail("refusing to delete directory without SKILL.md: " + display(canonical_target));
  }
  // The folder of a name's slug may be another skill's (folders need not bear their
  // skills' names): only a folder whose skill goes by the same slug is the named one's.
  const auto there = helpers::skill_loader::skill_name_in_folder(target);
  if (!there || !helpers::skill_loader::same_skill_folder_name(*there, name)) {
    return fail("该文件夹中是另一个技能，未删除：" + display(target));
  }
  fs::remove_all(target, error);
  if (error) return fail(os_error(error, fmt::format("failed to remove skill directory {}: ", display(target))));
  return UninstallSkillOutcome{name, *scope, display(*root), display(target)};
}

}  // namespace vantor::skills::installer
