#include "platform/sandbox_launch.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "base/json.h"
#include "platform/checked_path.h"
#include "platform/desktop_session.h"

namespace vantor::platform::sandbox_launch {
namespace {

using checked_path::CheckedPath;
using checked_path::is_same_or_inside;

bool inside_any(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return is_same_or_inside(path, folder); });
}

// The host's shared runtime folders, each at its real place, without the ones inside
// another. Only folders that exist are listed: bwrap could not create a mount point
// inside a folder that is bound read-only.
std::vector<std::string> runtime_folders() {
  std::vector<std::string> given{"/tmp", "/run", "/var/run"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    given.emplace_back(runtime);
  }
  std::vector<std::string> folders;
  for (const auto& path : given) {
    std::error_code error;
    const auto real = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_directory(real, error) || real == real.root_path()) continue;
    folders.push_back(real.string());
  }
  // The command's own temporary folder is always a fresh one, whether or not the host
  // has it.
  folders.emplace_back(kPrivateTemporaryFolder);
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::vector<std::string> outermost;
  for (const auto& folder : folders) {
    if (outermost.empty() || !is_same_or_inside(folder, outermost.back())) outermost.push_back(folder);
  }
  return outermost;
}

// The links in the host's root that `paths` go through (/bin for /bin/sh where /bin is
// a link to usr/bin), each with the text it holds, for links that lead somewhere.
std::vector<std::pair<std::string, std::string>> root_links(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto& path : paths) {
    const std::filesystem::path given(path);
    if (!given.is_absolute()) continue;
    const auto first = std::next(given.begin());
    if (first == given.end() || first->empty()) continue;
    const std::filesystem::path top = given.root_path() / *first;
    std::error_code error;
    if (!std::filesystem::is_symlink(top, error) || !std::filesystem::exists(top, error)) continue;
    const auto target = std::filesystem::read_symlink(top, error);
    if (error) continue;
    links.emplace_back(top.string(), target.string());
  }
  std::sort(links.begin(), links.end());
  links.erase(std::unique(links.begin(), links.end()), links.end());
  return links;
}

// Opens each path (see checked_path::open_checked), sorted by real place and without
// repeats; what is missing or redirected out of `untrusted` is left out.
std::vector<CheckedPath> open_all(const std::vector<std::string>& paths, const std::vector<std::string>& untrusted) {
  std::vector<CheckedPath> opened;
  for (const auto& path : paths) {
    if (auto checked = checked_path::open_checked(path, untrusted)) opened.push_back(std::move(*checked));
  }
  std::sort(opened.begin(), opened.end(),
            [](const CheckedPath& a, const CheckedPath& b) { return a.real_path < b.real_path; });
  opened.erase(std::unique(opened.begin(), opened.end(),
                           [](const CheckedPath& a, const CheckedPath& b) { return a.real_path == b.real_path; }),
               opened.end());
  return opened;
}

std::vector<std::string> real_paths(const std::vector<CheckedPath>& opened) {
  std::vector<std::string> paths;
  for (const auto& checked : opened) paths.push_back(checked.real_path);
  return paths;
}

bool is_executable_file(const std::filesystem::path& candidate) {
  std::error_code error;
  return std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

// The account a command started by root runs as: nobody, which owns nothing of the
// host's (root's files that others may not read stay unreadable to it).
struct Account {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

const Account& unprivileged_account() {
  static const Account account = [] {
    Account found;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_uid != 0 && result->pw_gid != 0) {
      found.uid = result->pw_uid;
      found.gid = result->pw_gid;
    }
    return found;
  }();
  return account;
}

// This thread alone takes on `account`: the raw calls change the calling thread only,
// where the C library's would change every thread of the program.
Result<void> become(const Account& account) {
  if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
      ::syscall(SYS_setresgid, account.gid, account.gid, account.gid) != 0 ||
      ::syscall(SYS_setresuid, account.uid, account.uid, account.uid) != 0) {
    return fail(fmt::format("cannot take on the unprivileged account: {}", std::strerror(errno)));
  }
  return {};
}

// A user namespace in which `owner` and `group` are the account's ids, for an id-mapped
// mount: through it the account sees the owner's files as its own, and what it creates
// there is stored as the owner's.
Result<process::SharedFd> owner_mapping(uid_t owner, gid_t group, const Account& account) {
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return fail(fmt::format("pipe: {}", std::strerror(errno)));
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe between fork and exit in a threaded program.
    ::close(ready[0]);
    ::close(hold[1]);
    char byte = ::unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  const auto finish = [&] {
    // The child is told to go by a byte, not by the pipe's end: another child forked
    // meanwhile holds a copy of this write end until it ends itself.
    const char go = 'g';
    while (::write(hold[1], &go, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    ::close(hold[1]);
    if (child > 0) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  };
  if (child < 0) {
    finish();
    return fail(fmt::format("fork: {}", std::strerror(errno)));
  }
  char byte = 'n';
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }
  const auto write_map = [&](const char* name, unsigned inside, unsigned outside) {
    const int fd = ::open(fmt::format("/proc/{}/{}", child, name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string line = fmt::format("{} {} 1\n", inside, outside);
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return written;
  };
  process::SharedFd mapping;
  if (byte == 'y' && write_map("uid_map", owner, account.uid) && write_map("gid_map", group, account.gid)) {
    mapping = process::SharedFd::adopt(::open(fmt::format("/proc/{}/ns/user", child).c_str(), O_RDONLY | O_CLOEXEC));
  }
  const int error = errno;
  finish();
  if (!mapping) return fail(fmt::format("no user namespace for the mapping: {}", std::strerror(error)));
  return mapping;
}

// A bound folder or file as the unprivileged account gets it: a copy of its mount (an
// id-mapped one where it is writable), mounted where bwrap finds it (see
// enter_staged_places).
struct StagedTree {
  process::SharedFd tree;
  int child_fd = 0;
  bool is_directory = true;
};

// Where the copies are mounted, in a mount namespace only the starting thread (and
// bwrap after it) sees: bwrap makes this folder its own mount point as well.
constexpr char kStagingFolder[] = "/tmp";

std::string fd_place(int fd) {
  std::error_code error;
  const auto place = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
  return error ? std::string("a bound folder") : place.string();
}

// Replaces every bound file by a detached copy of its mount. One of the user's own (see
// BwrapArguments::owned_descriptors) is id-mapped for the account: the files stay as
// they are, owned by whom they were, while the command reads (and where writable,
// changes) them as their owner would (no change of ownership or ACL to undo, none left
// behind by a crash, and what the command makes belongs to the folder's owner). The
// system folders are not: there root's own files stay closed to the command.
Result<std::vector<StagedTree>> stage_bound_files(std::vector<process::InheritedFile>& files,
                                                  const std::vector<int>& owned, const Account& account) {
  std::map<std::pair<uid_t, gid_t>, process::SharedFd> mappings;
  std::vector<StagedTree> staged;
  for (auto& file : files) {
    struct stat info {};
    if (::fstat(file.file.get(), &info) != 0) return fail(fmt::format("fstat: {}", std::strerror(errno)));
    auto tree = process::SharedFd::adopt(::open_tree(file.file.get(), "",
                                                     OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH | AT_RECURSIVE));
    if (!tree) return fail(fmt::format("{} cannot be copied: {}", fd_place(file.file.get()), std::strerror(errno)));
    if (std::find(owned.begin(), owned.end(), file.child_fd) != owned.end()) {
      auto& mapping = mappings[{info.st_uid, info.st_gid}];
      if (!mapping) {
        auto made = owner_mapping(info.st_uid, info.st_gid, account);
        if (!made) return fail(std::move(made.error()));
        mapping = std::move(*made);
      }
      mount_attr attributes{};
      attributes.attr_set = MOUNT_ATTR_IDMAP;
      attributes.userns_fd = static_cast<std::uint64_t>(mapping.get());
      if (::mount_setattr(tree.get(), "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof attributes) != 0) {
        return fail(fmt::format("the file system of {} cannot be lent to it ({})", fd_place(file.file.get()),
                                std::strerror(errno)));
      }
    }
    staged.push_back(StagedTree{tree, file.child_fd, S_ISDIR(info.st_mode)});
    file.file = std::move(tree);
  }
  return staged;
}

// Run on the thread that starts bwrap: a mount namespace of its own (changes in it
// reach no other), the copies mounted in a folder the account may enter (bwrap, run as
// the account, could not pass through a folder closed to it, such as a home folder of
// mode 0700, to bind what lies there), then the account.
Result<void> enter_staged_places(const std::vector<StagedTree>& staged, const Account& account) {
  const auto failed = [](const char* step) {
    return fail(fmt::format("cannot prepare the command's folders ({}): {}", step, std::strerror(errno)));
  };
  if (::unshare(CLONE_NEWNS) != 0) return failed("mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
  if (::mount("tmpfs", kStagingFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
    return failed("staging folder");
  }
  for (const auto& tree : staged) {
    const std::string place = fmt::format("{}/{}", kStagingFolder, tree.child_fd);
    if (tree.is_directory) {
      if (::mkdir(place.c_str(), 0755) != 0) return failed("mount point");
    } else {
      const int fd = ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return failed("mount point");
      ::close(fd);
    }
    if (::move_mount(tree.tree.get(), "", AT_FDCWD, place.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
      return failed("mount");
    }
  }
  return become(account);
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& program, std::string_view path_value,
                                                  const std::filesystem::path& base) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    const std::filesystem::path given(program);
    const auto candidate = given.is_absolute() || base.empty() ? given : base / given;
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
  }
  while (true) {
    const auto colon = path_value.find(':');
    const std::string_view entry = path_value.substr(0, colon);
    if (!entry.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(entry) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

int signal_of_exit_code(int code) { return code > 128 && code - 128 < NSIG ? code - 128 : 0; }

std::optional<std::filesystem::path> find_bwrap() {
  auto found = desktop_session::find_program("bwrap");
  // An empty or relative PATH entry would pick a program from whatever folder the
  // application happens to run in; the confinement program must come from a fixed place.
  if (!found || !found->is_absolute()) return std::nullopt;
  return found;
}

const std::vector<std::string>& system_read_roots() {
  static const std::vector<std::string> roots{"/bin",    "/etc",  "/lib", "/lib32", "/lib64",
                                              "/libx32", "/sbin", "/usr", "/var"};
  return roots;
}

BwrapArguments bwrap_arguments(const ConfinementRules& rules) {
  BwrapArguments out;
  std::vector<std::string>& args = out.arguments;
  // The sandbox dies with its launcher, so killing the launcher's process group (a
  // time limit, a cancellation) ends everything the command started: the pid
  // namespace goes with its first process. A new session keeps the command off the
  // application's terminal.
  args = {"--die-with-parent", "--new-session"};
  // A user namespace of its own and no capability in it, whoever started this program:
  // run as root, a command would otherwise keep root's powers inside (remount its
  // read-only folders, open files by handle past every mount). Nor may it make a user
  // namespace of its own, where it would hold capabilities again.
  args.insert(args.end(), {"--unshare-user", "--cap-drop", "ALL"});
  if (bwrap_supports("--disable-userns")) args.emplace_back("--disable-userns");
  args.insert(args.end(), {"--unshare-pid", "--unshare-ipc"});
  if (!rules.allow_network) args.emplace_back("--unshare-net");
  // These name the user's agent, display and session bus; the command is to reach
  // none of them, so it is not told where they are either.
  for (const char* name : kSessionSocketVariables) args.insert(args.end(), {"--unsetenv", name});

  int next_fd = kFirstBoundDescriptor;
  const auto bind = [&](const char* option, const CheckedPath& checked) {
    args.insert(args.end(), {option, std::to_string(next_fd), checked.real_path});
    out.bound_files.push_back(process::InheritedFile{checked.fd, next_fd});
    const bool writable = std::string_view(option) == "--bind-fd";
    if (writable) out.writable_descriptors.push_back(next_fd);
    if (writable || (checked.real_path != "/" && !inside_any(checked.real_path, system_read_roots()))) {
      out.owned_descriptors.push_back(next_fd);
    }
    ++next_fd;
  };

  // The write paths are what the command may change, links included: a second walk
  // follows no link inside any of them out of them all. A write path inside another
  // comes with that one.
  std::vector<std::optional<std::string>> first_places;
  for (const auto& path : rules.write_paths) {
    auto checked = checked_path::open_checked(path, {});
    first_places.push_back(checked ? std::optional<std::string>(checked->real_path) : std::nullopt);
  }
  std::vector<CheckedPath> opened_writes;
  for (std::size_t index = 0; index < rules.write_paths.size(); ++index) {
    // Its own first look does not count: a folder swapped for a link to the home
    // folder would otherwise vouch for the home folder.
    std::vector<std::string> others;
    for (std::size_t other = 0; other < first_places.size(); ++other) {
      if (other != index && first_places[other]) others.push_back(*first_places[other]);
    }
    if (auto checked = checked_path::open_checked(rules.write_paths[index], others)) {
      opened_writes.push_back(std::move(*checked));
    }
  }
  std::sort(opened_writes.begin(), opened_writes.end(),
            [](const CheckedPath& a, const CheckedPath& b) { return a.real_path < b.real_path; });
  std::vector<CheckedPath> writes;
  for (auto& checked : opened_writes) {
    if (writes.empty() || !is_same_or_inside(checked.real_path, writes.back().real_path)) {
      writes.push_back(std::move(checked));
    }
  }
  const std::vector<std::string> write_places = real_paths(writes);

  // connect() on a Unix socket needs no write access, so a read-only view of /tmp or
  // /run would still let the command talk to every server, agent and X display whose
  // socket lies there, and read what other programs left there. Each command gets
  // empty ones of its own instead; only the allowed folders inside them are bound back,
  // after the empty folder is mounted.
  const auto hidden = runtime_folders();
  // A root inside one bound already came along with it, and binding it again would
  // mount onto what the outer one holds there, which may be a link bwrap refuses.
  std::vector<std::string> bound;
  std::vector<CheckedPath> reads_inside_hidden;
  for (auto& checked : open_all(rules.read_roots, write_places)) {
    const std::string& root = checked.real_path;
    if (inside_any(root, write_places)) continue;
    if (inside_any(root, hidden)) {
      if (reads_inside_hidden.empty() || !is_same_or_inside(root, reads_inside_hidden.back().real_path)) {
        reads_inside_hidden.push_back(std::move(checked));
      }
      continue;
    }
    if (inside_any(root, bound)) continue;
    bind("--ro-bind-fd", checked);
    bound.push_back(root);
  }

  std::optional<CheckedPath> start;
  if (rules.cwd) start = checked_path::open_checked(rules.cwd->lexically_normal().string(), write_places);
  std::vector<std::string> given = rules.read_roots;
  given.insert(given.end(), rules.write_paths.begin(), rules.write_paths.end());
  if (rules.cwd) given.push_back(rules.cwd->string());
  if (start) given.push_back(start->real_path);
  for (const auto& [link, target] : root_links(given)) {
    if (!inside_any(link, bound)) args.insert(args.end(), {"--symlink", target, link});
  }
  args.insert(args.end(), {"--dev", "/dev", "--proc", "/proc"});
  for (const auto& folder : hidden) {
    // A command's own temporary files live in memory: they count against its memory.
    // Where the run's memory cgroup counts them, each may take the whole limit (a little
    // more, so that the cgroup's limit is the one met and named); else together they
    // fit in it.
    if (rules.limits && bwrap_supports("--size")) {
      const std::uint64_t limit = rules.limits->max_memory_bytes;
      const std::uint64_t size = sandbox_watch::kernel_counts_memory() ? limit + limit / 4 : limit / hidden.size();
      args.insert(args.end(), {"--size", std::to_string(size)});
    }
    args.insert(args.end(), {"--tmpfs", folder});
  }
  // Programs need a temporary folder they can write: TMPDIR points at the command's own.
  args.insert(args.end(), {"--setenv", "TMPDIR", kPrivateTemporaryFolder});
  // With the network allowed, name lookups must keep working where the resolver
  // configuration is a link into /run (systemd-resolved): that one file is bound back.
  if (rules.allow_network) {
    if (auto resolver = checked_path::open_checked("/etc/resolv.conf", {});
        resolver && !resolver->is_directory && inside_any(resolver->real_path, hidden)) {
      bind("--ro-bind-fd", *resolver);
    }
  }
  for (const auto& checked : reads_inside_hidden) bind("--ro-bind-fd", checked);
  for (const auto& checked : writes) bind("--bind-fd", checked);
  // Walked like the write paths, so a link planted under the folder's name can lead it
  // nowhere but elsewhere inside them (which is then what stays read-only).
  for (const auto& path : rules.read_only_inside_writes) {
    auto checked = checked_path::open_checked(path, write_places);
    if (checked && inside_any(checked->real_path, write_places)) bind("--ro-bind-fd", *checked);
  }
  for (const auto& path : rules.hidden_inside) {
    auto checked = checked_path::open_checked(path, {});
    if (!checked || !checked->is_directory) continue;
    // Only where a bound folder holds it: a command whose ground lies inside it keeps
    // that ground.
    const bool holds_ground = std::any_of(write_places.begin(), write_places.end(), [&](const std::string& place) {
      return is_same_or_inside(place, checked->real_path);
    });
    if (!holds_ground && (inside_any(checked->real_path, write_places) || inside_any(checked->real_path, bound))) {
      args.insert(args.end(), {"--tmpfs", checked->real_path});
    }
  }
  if (rules.cwd) {
    args.insert(args.end(), {"--chdir", start ? start->real_path : rules.cwd->lexically_normal().string()});
  }
  if (rules.allow_network && rules.socket_filter_fd) {
    args.insert(args.end(), {"--seccomp", std::to_string(*rules.socket_filter_fd)});
  }
  if (rules.started_process_report_fd) {
    args.insert(args.end(), {"--info-fd", std::to_string(*rules.started_process_report_fd)});
  }
  if (rules.status_report_fd) {
    args.insert(args.end(), {"--json-status-fd", std::to_string(*rules.status_report_fd)});
  }
  if (rules.release_fd) args.insert(args.end(), {"--block-fd", std::to_string(*rules.release_fd)});
  args.emplace_back("--");
  return out;
}

namespace {

// What bwrap's help says, once per program; empty when it cannot be run or fails.
std::string bwrap_help(const std::filesystem::path& bwrap) {
  static std::mutex mutex;
  static std::map<std::string, std::string> known;
  std::lock_guard lock(mutex);
  if (auto found = known.find(bwrap.string()); found != known.end()) return found->second;
  process::ProcessOptions options;
  options.argv = {bwrap.string(), "--help"};
  options.timeout = std::chrono::seconds(10);
  auto output = process::run_process(options);
  // A bwrap that fails on --help prints a complaint, which lists no option of its own.
  const bool answered = output && !output->timed_out && output->status.success();
  std::string help = answered ? output->stdout_text + output->stderr_text : std::string();
  if (!help.empty()) known[bwrap.string()] = help;
  return help;
}

bool help_lists(const std::string& help, std::string_view option) {
  for (std::size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    if (end == help.size() || help[end] == ' ' || help[end] == '\n' || help[end] == '\t') return true;
  }
  return false;
}

}  // namespace

bool bwrap_supports(std::string_view option) {
  const auto bwrap = find_bwrap();
  return bwrap && help_lists(bwrap_help(*bwrap), option);
}

Result<void> confinement_available() {
  const auto bwrap = find_bwrap();
  if (!bwrap) return fail("cli sandbox unavailable: bwrap (bubblewrap) was not found on PATH");
  static std::mutex mutex;
  static std::vector<std::string> ready;
  {
    std::lock_guard lock(mutex);
    if (std::find(ready.begin(), ready.end(), bwrap->string()) != ready.end()) return {};
  }
  const std::string help = bwrap_help(*bwrap);
  for (const char* option : {"--unshare-user", "--cap-drop", "--ro-bind-fd", "--bind-fd", "--json-status-fd",
                             "--block-fd", "--info-fd"}) {
    if (!help_lists(help, option)) {
      return fail(fmt::format("cli sandbox unavailable: {} has no {} option, which confined commands need; "
                              "install a newer bubblewrap",
                              bwrap->string(), option));
    }
  }
  // A user namespace without capabilities is what keeps a command from its launcher's
  // powers; where the system allows none, nothing is run rather than run with them.
  process::ProcessOptions options;
  // Started by root, bwrap runs as the unprivileged account (see confined_launch).
  const bool as_root = ::geteuid() == 0;
  if (as_root) options.prepare_starting_thread = [] { return become(unprivileged_account()); };
  options.argv = {bwrap->string(), "--unshare-user", "--cap-drop", "ALL"};
  if (help_lists(help, "--disable-userns")) options.argv.emplace_back("--disable-userns");
  options.argv.insert(options.argv.end(), {"--ro-bind", "/", "/", "--", "true"});
  options.timeout = std::chrono::seconds(10);
  auto output = process::run_process(options);
  if (!output || output->timed_out || !output->status.success()) {
    std::string reason = output ? output->stderr_text : output.error().message();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    if (as_root) {
      return fail(fmt::format("cli sandbox unavailable: this program runs as root, and bwrap cannot start the "
                              "command as the unprivileged account nobody here ({}); confined commands are refused "
                              "rather than run as root",
                              reason.empty() ? "no reason given" : reason));
    }
    return fail(fmt::format("cli sandbox unavailable: bwrap cannot give the command a user namespace without "
                            "capabilities here ({}); confined commands are refused rather than run with this "
                            "program's privileges",
                            reason.empty() ? "no reason given" : reason));
  }
  std::lock_guard lock(mutex);
  ready.push_back(bwrap->string());
  return {};
}

Result<process::SharedFd> unix_socket_filter() {
  struct Context {
    scmp_filter_ctx value = seccomp_init(SCMP_ACT_ALLOW);
    ~Context() {
      if (value != nullptr) seccomp_release(value);
    }
  } context;
  if (context.value == nullptr) return fail("the socket filter could not be set up");
  const auto failed = [](const char* step, int code) {
    return fail(fmt::format("the socket filter could not be built ({}): {}", step, std::strerror(-code)));
  };
  // The 32-bit ABIs a 64-bit kernel also runs are filtered too, not left as a way around
  // it (without them the kernel would kill such a program outright).
#if defined(__x86_64__)
  for (const std::uint32_t arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
    if (const int code = seccomp_arch_add(context.value, arch); code != 0 && code != -EEXIST) {
      return failed("architecture", code);
    }
  }
#endif
  if (const int code = seccomp_rule_add(context.value, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1,
                                        SCMP_A0(SCMP_CMP_EQ, AF_UNIX));
      code != 0) {
    return failed("socket", code);
  }
  // The multiplexed socket call of 32-bit x86 keeps the domain in memory, where no
  // filter can read it, so creating a socket through it is refused whatever the domain
  // (its socketpair stays, as do the direct calls the filter reads).
#if defined(__x86_64__)
  constexpr scmp_datum_t kSocketcallSocket = 1;  // SYS_SOCKET
  if (const int code = seccomp_rule_add(context.value, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketcall), 1,
                                        SCMP_A0(SCMP_CMP_EQ, kSocketcallSocket));
      code != 0) {
    return failed("socketcall", code);
  }
#endif
  for (const int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
    if (const int code = seccomp_rule_add(context.value, SCMP_ACT_ERRNO(ENOSYS), call, 0); code != 0) {
      return failed("io_uring", code);
    }
  }
  auto file = process::SharedFd::adopt(::memfd_create("vantor-socket-filter", MFD_CLOEXEC));
  if (!file) return fail(fmt::format("the socket filter has no file: {}", std::strerror(errno)));
  if (const int code = seccomp_export_bpf(context.value, file.get()); code != 0) return failed("export", code);
  if (::lseek(file.get(), 0, SEEK_SET) != 0) {
    return fail(fmt::format("the socket filter file cannot be rewound: {}", std::strerror(errno)));
  }
  return file;
}

Result<ConfinedLaunch> confined_launch(ConfinementRules rules) {
  if (auto available = confinement_available(); !available) return fail(std::move(available.error()));
  ConfinedLaunch launch;
  rules.socket_filter_fd.reset();
  if (rules.allow_network) {
    auto filter = unix_socket_filter();
    if (!filter) return fail(std::move(filter.error()));
    rules.socket_filter_fd = kSocketFilterDescriptor;
    launch.inherited_files.push_back(process::InheritedFile{std::move(*filter), kSocketFilterDescriptor});
  }
  const auto report_pipe = [&](int child_fd, bool child_writes) -> Result<process::SharedFd> {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return fail(fmt::format("the sandbox's reports could not be set up: {}", std::strerror(errno)));
    }
    const int child_end = child_writes ? ends[1] : ends[0];
    const int own_end = child_writes ? ends[0] : ends[1];
    launch.inherited_files.push_back(process::InheritedFile{process::SharedFd::adopt(child_end), child_fd});
    return process::SharedFd::adopt(own_end);
  };
  auto started = report_pipe(kStartedProcessReportDescriptor, true);
  if (!started) return fail(std::move(started.error()));
  launch.started_process_report = std::move(*started);
  rules.started_process_report_fd = kStartedProcessReportDescriptor;
  rules.status_report_fd.reset();
  rules.release_fd.reset();
  if (rules.report_command_exit || rules.limits) {
    auto status = report_pipe(kStatusReportDescriptor, true);
    if (!status) return fail(std::move(status.error()));
    launch.status_report = std::move(*status);
    rules.status_report_fd = kStatusReportDescriptor;
  }
  process::SharedFd release;
  if (rules.limits) {
    auto go = report_pipe(kReleaseDescriptor, false);
    if (!go) return fail(std::move(go.error()));
    release = std::move(*go);
    launch.go_hold = release;
    rules.release_fd = kReleaseDescriptor;
  }
  auto arguments = bwrap_arguments(rules);
  std::vector<process::SharedFd> writable;
  for (const auto& file : arguments.bound_files) {
    const auto& numbers = arguments.writable_descriptors;
    if (std::find(numbers.begin(), numbers.end(), file.child_fd) != numbers.end()) writable.push_back(file.file);
  }
  // Inside its user namespace the command has no capability, but its files' owner on
  // the host is the account bwrap runs as: run as root, the command would own every
  // root file in its read-only folders (/etc/shadow, a key file of mode 0600). So bwrap
  // runs as an unprivileged account, and the user's own folders the command is given
  // (the writable ones above all) are lent to that account.
  if (::geteuid() == 0) {
    const Account& account = unprivileged_account();
    auto staged = stage_bound_files(arguments.bound_files, arguments.owned_descriptors, account);
    if (!staged) {
      return fail(fmt::format("cli sandbox unavailable: this program runs as root, so confined commands run as the "
                              "unprivileged account nobody, and {}; confined commands are refused rather than run as "
                              "root",
                              staged.error()));
    }
    launch.prepare_starting_thread = [staged = std::move(*staged), account] {
      return enter_staged_places(staged, account);
    };
  }
  launch.arguments = std::move(arguments.arguments);
  for (auto& file : arguments.bound_files) launch.inherited_files.push_back(std::move(file));
  // The files are handed over one after the other; one that sits at a number another
  // is to take would be gone before its own turn, so every one is moved above them all.
  int highest = 0;
  for (const auto& file : launch.inherited_files) highest = std::max(highest, file.child_fd);
  for (auto& file : launch.inherited_files) {
    if (file.file.get() > highest) continue;
    auto moved = process::SharedFd::adopt(::fcntl(file.file.get(), F_DUPFD_CLOEXEC, highest + 1));
    if (!moved) return fail(fmt::format("the sandbox's folders could not be handed over: {}", std::strerror(errno)));
    file.file = std::move(moved);
  }
  if (rules.limits) {
    launch.watch =
        sandbox_watch::SandboxWatch::start(launch.status_report, std::move(release), *rules.limits, std::move(writable));
  }
  return launch;
}

std::optional<int> reported_command_exit(const process::SharedFd& status_report) {
  if (!status_report) return std::nullopt;
  // bwrap has ended, so all it wrote is in the pipe; a command that keeps the write end
  // open must not make this wait.
  const int fd = status_report.get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string report;
  char buffer[4096];
  while (report.size() < 64 * 1024) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      report.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // One JSON document a line: {"child-pid": N, ...} as the sandbox starts, then
  // {"exit-code": N} once the command has ended.
  std::optional<int> code;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const Json document = Json::parse(report.begin() + static_cast<std::ptrdiff_t>(start),
                                      report.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (const Json* exit = json_member(&document, "exit-code"); exit != nullptr && exit->is_number_integer()) {
      code = exit->get<int>();
    }
    start = end + 1;
  }
  return code;
}

}  // namespace vantor::platform::sandbox_launch
