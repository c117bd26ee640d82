#include "session_runtime/git_branch.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "base/async.h"
#include "base/text_helpers.h"
#include "platform/process.h"
#include "session_runtime/runtime_files.h"

namespace vantor::session_runtime {

namespace fs = std::filesystem;

namespace {

// git answers this query at once; the limit only guards a chat save against a git that
// hangs (a stuck file system, a credential prompt).
constexpr std::chrono::milliseconds kGitTimeout{15000};
// Even an unchanged HEAD is trusted only this long: git also heeds things the file check
// does not see (GIT_DIR and ceiling variables, a bare repository, ownership rules). An
// older answer under the same HEAD is still given while git is asked again beside it, so
// a chat save never waits for git unless the files say the branch may have changed.
constexpr std::chrono::seconds kRememberedBranchMaxAge{5};

std::atomic<std::uint64_t> queries_started{0};

// The identity of one file: all zero when it does not exist.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const fs::path& file, struct stat* found = nullptr) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  if (found) *found = info;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// What git's answer for a folder depends on, as far as files tell: which folder it is,
// the work tree's HEAD file and where that file lives. The folder counts by its device
// and inode alone: a ".git" made in it or above it is found by the walk on every call,
// while its other entries (which the start and the tools add to a workspace all along)
// change nothing git answers.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  bool operator==(const FolderIdentity&) const = default;
};

struct HeadStamp {
  FolderIdentity folder;
  std::string head_path;
  FileIdentity head;

  bool operator==(const HeadStamp&) const = default;
};

// The repository folder a ".git" file points to ("gitdir: <path>", relative to the
// file's own folder), as linked work trees and submodules have.
std::optional<fs::path> linked_git_dir(const fs::path& git_file) {
  auto text = read_file_or_missing(git_file);
  if (!text || !text->has_value()) return std::nullopt;
  std::string_view content = trim_text(**text);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!content.starts_with(kPrefix)) return std::nullopt;
  const fs::path target(std::string(trim_text(content.substr(kPrefix.size()))));
  return target.is_absolute() ? target : git_file.parent_path() / target;
}

// Looks for ".git" from the folder upwards, as git does.
HeadStamp head_stamp(const fs::path& folder) {
  HeadStamp stamp;
  const FileIdentity own = identity_of(folder);
  stamp.folder = FolderIdentity{own.device, own.inode};
  for (fs::path at = folder;; at = at.parent_path()) {
    const fs::path dot_git = at / ".git";
    struct stat info {};
    if (identity_of(dot_git, &info) != FileIdentity{}) {
      std::optional<fs::path> git_dir;
      if (S_ISDIR(info.st_mode)) git_dir = dot_git;
      if (S_ISREG(info.st_mode)) git_dir = linked_git_dir(dot_git);
      // An unreadable ".git" file is still a place git looks at; its path stands in for HEAD.
      stamp.head_path = git_dir ? (*git_dir / "HEAD").string() : dot_git.string();
      stamp.head = identity_of(git_dir ? *git_dir / "HEAD" : dot_git);
      return stamp;
    }
    if (!at.has_relative_path()) return stamp;
  }
}

std::optional<std::string> ask_git_for_branch(const fs::path& folder) {
  ++queries_started;
  platform::process::ProcessOptions options;
  options.argv = {"git", "rev-parse", "--abbrev-ref", "HEAD"};
  options.cwd = folder;
  options.timeout = kGitTimeout;
  auto output = platform::process::run_process(options);
  if (!output || output->timed_out || !output->status.success()) return std::nullopt;
  return std::string(trim_text(utf8_lossy(output->stdout_text)));
}

struct RememberedBranch {
  HeadStamp stamp;
  std::optional<std::string> branch;
  std::chrono::steady_clock::time_point asked_at;
  bool asking_again = false;  // git runs beside the saves for a fresher answer
};

// Never destroyed: a background save may still ask while the process exits.
std::mutex remembered_lock;
std::unordered_map<std::string, RememberedBranch>& remembered_branches() {
  static auto* branches = new std::unordered_map<std::string, RememberedBranch>;
  return *branches;
}

}  // namespace

std::optional<std::string> workspace_git_branch(const fs::path& folder) {
  // git walks up from the physical folder, so links are resolved before looking for ".git".
  // An existing folder is resolved in one call that reads each component once; a path
  // with parts that do not exist is resolved as far as it exists.
  fs::path resolved;
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  } else {
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    if (error) return ask_git_for_branch(folder);
    resolved = fs::weakly_canonical(absolute, error);
    if (error) return ask_git_for_branch(folder);
  }
  if (!resolved.has_filename()) resolved = resolved.parent_path();
  const std::string key = resolved.string();

  HeadStamp stamp = head_stamp(resolved);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(remembered_lock);
    auto found = remembered_branches().find(key);
    if (found != remembered_branches().end() && found->second.stamp == stamp) {
      RememberedBranch& remembered = found->second;
      if (now - remembered.asked_at >= kRememberedBranchMaxAge && !remembered.asking_again) {
        remembered.asking_again = true;
        try {
          base::post_blocking([key, folder = folder, stamp] {
            auto branch = ask_git_for_branch(folder);
            std::lock_guard lock(remembered_lock);
            RememberedBranch& again = remembered_branches()[key];
            again.asking_again = false;
            // Kept only while the files still say what they said when git was started.
            if (again.stamp == stamp) {
              again.branch = std::move(branch);
              again.asked_at = std::chrono::steady_clock::now();
            }
          });
        } catch (const std::system_error&) {
          remembered.asking_again = false;  // no worker to be had: the next save asks again
        }
      }
      return remembered.branch;
    }
  }
  // git runs outside the lock so that saves in other folders never wait for it.
  auto branch = ask_git_for_branch(folder);
  std::lock_guard lock(remembered_lock);
  remembered_branches()[key] = RememberedBranch{std::move(stamp), branch, now};
  return branch;
}

std::uint64_t git_branch_queries_started() { return queries_started.load(); }

}  // namespace vantor::session_runtime
