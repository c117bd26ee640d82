#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"
#include "platform/sandbox_watch.h"

// The confinement program child commands run under: bubblewrap ("bwrap"). It gives the
// command a fresh mount tree in which only the listed folders exist (read-only or
// writable), its own user namespace without any capability (whoever started this
// program, root included) and without the right to make further user namespaces, its
// own process-id namespace that dies with it, and no network unless the command may use
// it. Started by root, it runs as the unprivileged account nobody on the host (see
// ConfinedLaunch).
namespace vantor::platform::sandbox_launch {

// The bwrap program on this process's PATH, as an absolute path; nothing when there is
// none (or only a relative PATH entry offers one). Looked up at every call, so a
// program installed or removed later is seen.
std::optional<std::filesystem::path> find_bwrap();

// The executable file `program` names: itself when it holds a slash (relative to
// `base`), else the first one in the folders of `path_value` (a PATH value; empty
// entries are skipped). Nothing when there is none.
std::optional<std::filesystem::path> find_on_path(const std::string& program, std::string_view path_value,
                                                  const std::filesystem::path& base = {});

// The system folders every confined command may read: the programs, libraries and
// configuration of the system and the variable folder. /dev and /proc are not in the
// list: they are given as fresh device and process file systems.
const std::vector<std::string>& system_read_roots();

// The empty, writable temporary folder of each confined command (TMPDIR inside).
inline constexpr char kPrivateTemporaryFolder[] = "/var/tmp";

// The variables that tell a program where the user's ssh agent, display and session
// bus listen; a confined command never sees them.
inline constexpr const char* kSessionSocketVariables[] = {"SSH_AUTH_SOCK", "DISPLAY", "WAYLAND_DISPLAY",
                                                          "DBUS_SESSION_BUS_ADDRESS"};

struct ConfinementRules {
  std::vector<std::string> read_roots;   // bound read-only
  std::vector<std::string> write_paths;  // bound writable, after the read roots
  // Folders inside the write paths that stay read-only, bound over them after them (a
  // workspace's skills folder: what a command rewrites there would reach the model as
  // instructions). One whose real place lies outside every write path is left alone:
  // it is read-only there or not in the sandbox at all.
  std::vector<std::string> read_only_inside_writes;
  // Folders the command must not see at all even where what is bound holds them (this
  // program's own settings, keys and sessions inside a workspace chosen as the home
  // folder): an empty folder is mounted over each, after every bind.
  std::vector<std::string> hidden_inside;
  bool allow_network = false;
  // The folder the command starts in; without it bwrap keeps the caller's folder when
  // it exists inside the sandbox.
  std::optional<std::filesystem::path> cwd;
  // The descriptor number at which bwrap finds the socket filter (see
  // unix_socket_filter); it is installed on the command when the network is allowed.
  std::optional<int> socket_filter_fd;
  // The descriptor number at which bwrap finds the write end of a pipe, to report the
  // pid of the sandbox's first process there ("--info-fd").
  std::optional<int> started_process_report_fd;
  // The descriptor number at which bwrap finds the write end of a pipe on which it
  // reports how the command ended ("--json-status-fd"); see reported_command_exit.
  std::optional<int> status_report_fd;
  // For confined_launch: whether to set up that pipe.
  bool report_command_exit = false;
  // For confined_launch: the limits the command is held to (see sandbox_watch); the
  // status report is then always set up, and bwrap waits ("--block-fd") until they are
  // set.
  std::optional<sandbox_watch::SandboxLimits> limits;
  // The descriptor number at which bwrap waits for the go of the watch.
  std::optional<int> release_fd;
};

// The arguments and the descriptors of the folders they bind: each folder or file is
// opened once, by a walk that follows no link it did not read itself
// (checked_path::open_checked), and bwrap binds what that descriptor holds
// ("--ro-bind-fd" / "--bind-fd"), so no link or swap after the look changes what the
// command gets.
struct BwrapArguments {
  std::vector<std::string> arguments;
  std::vector<process::InheritedFile> bound_files;
  std::vector<int> writable_descriptors;  // the numbers of the bound files bound writable
  // Those that are the user's own: the writable ones and the read-only ones outside the
  // system folders (and not the whole root), such as the workspace, a tool's folder in
  // the home folder or a file the program wrote for the command.
  std::vector<int> owned_descriptors;
};

// The bwrap arguments that come before the command, ending with "--". Each list is
// bound in ascending order, so a folder comes before the folders inside it; every path
// is bound at its real place (behind any linked folder on the way), and a root inside
// one already bound is left out, since that one brings it along. A link in the host's
// root that a listed path goes through (/bin to usr/bin on a merged /usr) is recreated
// as the same link, unless the root itself is bound and holds it. Paths that do not
// exist are skipped. A write path below a read root stays writable (it is bound later);
// a read root below a write path comes writable with it. A path reached through a link
// that lies inside a write path and leads out of all of them is not bound: the command
// could have planted that link (or swapped a folder for it). The starting folder is
// the real place of `cwd` when that is reached the same way, else `cwd` as given, which
// then names nothing inside.
// The host's /tmp, /run (/var/run) and $XDG_RUNTIME_DIR, where sockets live, are never
// seen: the command gets empty writable ones of its own (and an empty /var/tmp), and a
// listed folder inside them is bound on top, so it alone of them is there. The
// variables in kSessionSocketVariables are removed from the command's environment.
// With `socket_filter_fd` and the network allowed, bwrap installs that filter on the
// command. The bound descriptors are numbered from kFirstBoundDescriptor up.
BwrapArguments bwrap_arguments(const ConfinementRules& rules);

// Whether the bwrap found now offers `option` ("--disable-userns"), as its help lists
// it; asked once per bwrap program.
bool bwrap_supports(std::string_view option);

// Fails, with a text a user reads, when confined commands cannot be run here as they
// must be: no bwrap, a bwrap without the options the confinement needs, or one that
// cannot make a user namespace without capabilities. Once it succeeded for a bwrap it
// is not tried again.
Result<void> confinement_available();

// A command that may use the network shares the host's network namespace, and with it
// the abstract Unix socket names (the X server's "@/tmp/.X11-unix/X0", session buses)
// that no folder hides. This filter, compiled for bwrap's "--seccomp", makes creating a
// Unix-domain socket fail with EACCES (socketpair() still works, so pipes between a
// program and its children do) and io_uring unavailable (ENOSYS), since its requests
// would create sockets past the filter. 32-bit x86 programs are filtered as well; those
// that create sockets through the old multiplexed call (which hides the domain from any
// filter) get EACCES for every kind. Each call gives a fresh file read from its start.
Result<process::SharedFd> unix_socket_filter();

// The numbers the socket filter, the start report and the status report have in bwrap.
inline constexpr int kSocketFilterDescriptor = 3;
inline constexpr int kStartedProcessReportDescriptor = 4;
inline constexpr int kStatusReportDescriptor = 5;
inline constexpr int kReleaseDescriptor = 6;
inline constexpr int kFirstBoundDescriptor = 7;

// The bwrap arguments of `rules` (as bwrap_arguments) and the files bwrap is to find
// open: the bound folders, the start report's pipe and, with the network allowed, the
// socket filter. With `limits`, `watch` holds the command to them from its start.
// Fails with confinement_available's text when the sandbox cannot be had.
// `started_process_report` is that pipe's read end, for
// ProcessOptions::started_process_report, so that killing bwrap's group also ends a
// sandbox bwrap started just before. With `report_command_exit`, `status_report` is the
// read end of the status report's pipe, for reported_command_exit once bwrap has ended.
// Fails when the filter or a pipe cannot be made; a command is then not started with
// the host's sockets in reach.
// Run as root, bwrap is started as the unprivileged account nobody, and the user's own
// folders the command is given (see BwrapArguments::owned_descriptors) are lent to it
// through id-mapped mounts (their files stay as they are on disk); `prepare_starting_thread` is then set, for
// ProcessOptions::prepare_starting_thread, and bwrap's own folder must be one the
// account can enter ("/"). Fails, saying so, where that cannot be had: a command is
// never run as root on the host.
struct ConfinedLaunch {
  std::vector<std::string> arguments;
  std::vector<process::InheritedFile> inherited_files;
  process::SharedFd started_process_report;
  process::SharedFd status_report;
  std::shared_ptr<sandbox_watch::SandboxWatch> watch;
  std::function<Result<void>()> prepare_starting_thread;
  // With `limits`: the write end of the pipe at which bwrap waits for the watch's go,
  // for ProcessOptions::held_by_keeper. bwrap goes on at the pipe's end as at a byte,
  // so the end of this program must not be that end: the keeper holds it open until
  // the sandbox is gone.
  process::SharedFd go_hold;
};
// Start bwrap with ProcessOptions::end_with_program (and `go_hold` held by the keeper):
// bwrap ties itself to its launcher, and the sandbox's first process to bwrap, only
// late in their start-up, so without a keeper this program's death at the wrong moment
// would leave the sandbox running.
Result<ConfinedLaunch> confined_launch(ConfinementRules rules);

// The exit code bwrap reported for its command on the status report (`status_report`
// of a confined launch), read once bwrap has ended. Nothing when the command never ran:
// bwrap could not set the sandbox up (a folder it refused to mount, namespaces it may
// not create) or could not start the program. bwrap then exits with 1 and its own
// complaint on standard error, which is no answer of the command's.
std::optional<int> reported_command_exit(const process::SharedFd& status_report);

// bwrap answers for a command that a signal ended with the shell's 128 + signal number;
// this turns such an exit code back into the signal. (A command that itself exits with
// such a code reads as killed; bwrap reports nothing that tells the two apart.)
int signal_of_exit_code(int code);

}  // namespace vantor::platform::sandbox_launch
