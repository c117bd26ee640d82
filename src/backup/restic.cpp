/*
 * Runs restic as a child process and turns the way it ends into a failure category and a sentence
 * for the user. read_target checks and normalizes a location from the page, and run_restic relies
 * on that form when it builds the command, the ssh line and the environment. The password and the
 * repository location reach restic through pipes instead of arguments. While restic runs, one loop
 * reads both output streams and watches for a stop, a deadline or endless retries;
 * classify_restic_failure then judges the exit code and the error text. Nothing is remembered
 * between runs.
 */
#include "backup/restic.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "ffmpeg_runtime/media_binary.h"
#include "platform/process.h"

namespace vantor::backup {

namespace fs = std::filesystem;
namespace process = platform::process;

namespace {

// The kinds read_target accepts. A kind other than folder gets its name as a location prefix;
// sftp, s3 and rclone also have their own branches in run_restic, which a new kind with a login
// would need too.
constexpr std::string_view kKinds[] = {"folder", "sftp", "rest", "s3", "rclone"};

// A name or path that ssh could read as an option, or that would split restic's ssh
// command line: only plain characters pass.
bool plain_ssh_word(std::string_view word, bool path) {
  // Bytes from 0x80 up pass so that names outside ASCII work. The slash, tilde and plus pass in
  // paths only: ~/.ssh/id_key is accepted as a path and refused as a host.
  if (word.empty() || word.front() == '-') return false;
  return std::all_of(word.begin(), word.end(), [path](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c >= 0x80 || (path && (c == '/' || c == '~' || c == '+'));
  });
}

// The user is empty when the location names none, and ssh then picks its own default.
struct SftpAddress {
  std::string user;
  std::string host;
};

// "sftp:user@host:/path" → user and host; the path is restic's.
std::optional<SftpAddress> sftp_address(std::string_view location) {
  if (!location.starts_with("sftp:")) return std::nullopt;
  location.remove_prefix(5);
  if (location.starts_with("//")) return std::nullopt;  // the URL form is not taken
  // The first colon ends the login part, so sftp:bob@nas:/backups gives user bob and host nas,
  // while sftp:bob@nas has no colon left and is refused.
  const auto colon = location.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view login = location.substr(0, colon);
  SftpAddress address;
  if (const auto at = login.find('@'); at != std::string_view::npos) {
    address.user = std::string(login.substr(0, at));
    login.remove_prefix(at + 1);
  }
  address.host = std::string(login);
  return address;
}

// Can be applied twice without harm: for sftp, nas:/b becomes sftp:nas:/b, and that stays as it
// is. A folder is passed to restic as a bare path.
std::string with_prefix(std::string_view kind, std::string location) {
  if (kind == "folder") return location;
  const std::string prefix = std::string(kind) + ":";
  if (location.starts_with(prefix)) return location;
  return prefix + location;
}

// Expects the rclone: prefix to be there, as with_prefix leaves it. From rclone:drive:backups it
// takes drive; without a second colon the whole rest is the name.
std::string rclone_remote(std::string_view location) {
  std::string_view rest = location.substr(std::string_view("rclone:").size());
  return std::string(rest.substr(0, rest.find(':')));
}

// Letters and digits are raised to upper case and any other byte becomes an underscore, so
// my-drive turns into MY_DRIVE.
std::string env_name(std::string_view text) {
  std::string name;
  for (unsigned char c : text) name += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
  return name;
}

// A pipe whose read end the child finds open and whose write end already holds `text`
// and is closed, so the child reads the text and then its end.
Result<process::SharedFd> pipe_holding(std::string_view text) {
  // The text is written before any child exists to read it, so it must fit in the pipe's buffer,
  // as a password or a location does. Both ends are close-on-exec, which keeps them from reaching
  // unrelated children; the reader is handed on by number in run_restic.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(fmt::format("无法为备份程序准备管道：{}", std::strerror(errno)));
  auto reader = process::SharedFd::adopt(ends[0]);
  const int writer = ends[1];
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part of the text, so each round goes on from what has been written; an
    // interrupted one is repeated.
    const ssize_t n = ::write(writer, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(writer);
      return fail(fmt::format("无法为备份程序准备管道：{}", std::strerror(errno)));
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(writer);
  return reader;
}

// rclone keeps passwords in its configuration obscured; `rclone obscure -` reads the
// password from its standard input, so it is never in an argument list either.
Result<std::string> rclone_obscured(std::string_view secret) {
  process::ProcessOptions options;
  options.argv = {"rclone", "obscure", "-"};
  options.stdin_data = std::string(secret);
  options.timeout = std::chrono::seconds(30);
  auto output = process::run_process(options);
  // A missing rclone, a timeout and a bad exit are reported alike.
  if (!output || !output->status.success()) return fail("无法准备 rclone 的登录信息：请确认已安装 rclone。");
  // The line end rclone prints is not part of the value and would spoil it in the environment
  // variable.
  std::string text = output->stdout_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Case matters in this search, which is why the classifier lists both "i/o timeout" and "Timeout".
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Uses the same keys as read_target, so the result can be read back. Optional fields that are
// unset are left out instead of being written as null.
Json target_to_json(const BackupTarget& target) {
  Json value = {{"kind", target.kind}, {"location", target.location}};
  if (target.port) value["port"] = *target.port;
  if (target.identity_file) value["identityFile"] = *target.identity_file;
  if (target.known_hosts_file) value["knownHostsFile"] = *target.known_hosts_file;
  if (!target.rclone_options.empty()) value["rclone"] = target.rclone_options;
  return value;
}

// The gate for targets that come from outside: what run_restic later puts into a command line is
// checked here. Missing optional fields are fine, and a wrong kind, location, port or path is
// refused with a sentence the user can act on.
Result<BackupTarget> read_target(const Json& value) {
  if (!value.is_object()) return fail("备份位置无效：请重新选择备份位置。");
  BackupTarget target;
  target.kind = payload_string(value, "kind").value_or("");
  if (std::find(std::begin(kKinds), std::end(kKinds), target.kind) == std::end(kKinds)) {
    return fail("备份位置的类型无效：请选择文件夹、SFTP、REST、S3 或 rclone。");
  }
  auto location = payload_string(value, "location");
  if (!location) return fail("备份位置为空：请填写备份位置。");
  // The prefix goes on before the checks below, because sftp_address and rclone_remote both expect
  // it.
  target.location = with_prefix(target.kind, *location);
  // A relative path would depend on the working directory of each restic run, which the caller can
  // choose.
  if (target.kind == "folder" && !fs::path(target.location).is_absolute()) {
    return fail("备份文件夹必须是完整路径：请选择一个文件夹。");
  }
  // A port that is not an integer, such as the string "22", is ignored and leaves the default; an
  // integer out of range, such as 70000, is refused.
  if (auto port = value.find("port"); port != value.end() && port->is_number_integer()) {
    const auto number = port->get<std::int64_t>();
    if (number < 1 || number > 65535) return fail("SFTP 端口无效：请填写 1 到 65535 之间的端口。");
    target.port = static_cast<int>(number);
  }
  target.identity_file = payload_string(value, "identityFile");
  target.known_hosts_file = payload_string(value, "knownHostsFile");
  if (target.kind == "sftp") {
    // Host, user and the two file paths are later joined, unquoted, into one ssh command string,
    // so a space or a quote in any of them would change its meaning.
    auto address = sftp_address(target.location);
    if (!address || !plain_ssh_word(address->host, false) ||
        (!address->user.empty() && !plain_ssh_word(address->user, false))) {
      return fail("SFTP 地址无效：请按 sftp:用户@主机:/路径 填写。");
    }
    for (const auto& file : {target.identity_file, target.known_hosts_file}) {
      if (file && !plain_ssh_word(*file, true)) return fail("SSH 密钥或已知主机文件的路径无效：请换一个不含空格和引号的路径。");
    }
  }
  if (target.kind == "rclone") {
    if (rclone_remote(target.location).empty()) return fail("rclone 位置无效：请按 rclone:远程名:路径 填写。");
    if (auto options = value.find("rclone"); options != value.end() && options->is_object()) {
      // Options whose value is not a string are dropped without an error.
      for (const auto& [key, option] : options->items()) {
        if (option.is_string()) target.rclone_options[key] = option.get<std::string>();
      }
    }
  }
  return target;
}

// An empty answer becomes not_installed in run_restic and resticAvailable false in the settings
// view.
std::optional<fs::path> restic_program() {
  // Looked up as ffmpeg is: a copy the application carries, else the program on PATH.
  auto found = ffmpeg_runtime::resolve_media_binary(nullptr, "restic");
  if (!found) return std::nullopt;
  return *found;
}

// The first match wins, so the order of the tests carries meaning. A text with both "dial tcp" and
// "unable to open config file" is unreachable, not no_repository; the target test would otherwise
// try to create a repository on a server that is merely away. Likewise "unexpected EOF" beside
// "ciphertext verification failed" counts as a connection problem, not as damage.
ResticFailure classify_restic_failure(int exit_code, std::string_view text) {
  if (exit_code == 0) return ResticFailure::none;
  if (contains(text, "wrong password") || contains(text, "no key found")) return ResticFailure::wrong_password;
  if (contains(text, "no space left on device") || contains(text, "file too large") ||
      contains(text, "disk quota exceeded") || contains(text, "Insufficient Storage")) {
    return ResticFailure::target_full;
  }
  if (contains(text, "unable to create lock") || contains(text, "repository is already locked")) {
    return ResticFailure::locked;
  }
  // restic says it cannot open the config file of a server it cannot even connect to:
  // that server is away, which is no sign that no repository is there.
  for (std::string_view part : {"dial tcp", "connection refused", "no route to host", "network is unreachable", "no such host"}) {
    if (contains(text, part)) return ResticFailure::unreachable;
  }
  if (contains(text, "Is there a repository at the following location?") ||
      contains(text, "unable to open config file") || contains(text, "config file does not exist") ||
      contains(text, "config: no such file")) {
    // A repository folder that is gone with its drive reads the same: the caller knows
    // whether one was ever set up there.
    return ResticFailure::no_repository;
  }
  for (std::string_view part : {"i/o timeout", "connection reset", "ssh command exited", "unexpected EOF", "broken pipe", "server response unexpected", "rclone: ",
                                "Timeout", "500 Internal Server Error", "502 Bad Gateway", "503 Service Unavailable"}) {
    if (contains(text, part)) return ResticFailure::unreachable;
  }
  if (contains(text, "Fatal: repository contains errors") || contains(text, "Pack ID does not match") ||
      contains(text, "ciphertext verification failed") || contains(text, "error for tree")) {
    return ResticFailure::damaged;
  }
  return ResticFailure::other;
}

// Fills in the arguments and the stop flag; the other fields keep their defaults, and a caller
// that needs a timeout or on_line sets them itself.
ResticCall restic_call(std::vector<std::string> arguments, std::optional<base::StopFlag> stop) {
  ResticCall call;
  call.arguments = std::move(arguments);
  call.stop = std::move(stop);
  return call;
}

// Best effort: the result is dropped, since the run that follows meets and reports the same
// trouble. Such locks arise here too, because run_restic ends restic with SIGKILL, which gives it
// no chance to remove its own.
void clear_stale_locks(const BackupTarget& target, const ResticSecrets& secrets, std::optional<base::StopFlag> stop) {
  // `unlock` without --remove-all removes only the locks whose process is gone.
  (void)run_restic(target, secrets, restic_call({"unlock"}, std::move(stop)));
}

// Fixed words for code to compare, while failure_text is for people. The switch has no default, so
// compilers can warn when a new category lacks a case.
std::string_view failure_kind(ResticFailure failure) {
  switch (failure) {
    case ResticFailure::none: return "";
    case ResticFailure::not_installed: return "not-installed";
    case ResticFailure::unreachable: return "unreachable";
    case ResticFailure::wrong_password: return "wrong-password";
    case ResticFailure::no_repository: return "no-repository";
    case ResticFailure::target_full: return "target-full";
    case ResticFailure::locked: return "locked";
    case ResticFailure::damaged: return "damaged";
    case ResticFailure::stopped: return "stopped";
    case ResticFailure::other: break;
  }
  return "other";
}

// The sentences name the next step, so they depend on what the program offers: the one for
// no_repository relies on test_backup_target creating the repository.
std::string failure_text(ResticFailure failure) {
  switch (failure) {
    case ResticFailure::none: return "";
    case ResticFailure::not_installed: return "未找到备份程序 restic：请先安装 restic（Debian 软件包 restic）。";
    case ResticFailure::unreachable: return "无法连接备份位置：请检查网络、服务器或移动硬盘，连接恢复后会自动重试。";
    case ResticFailure::wrong_password: return "备份密码不正确：请在备份设置中填写这个备份库的密码。";
    case ResticFailure::no_repository: return "备份位置还没有备份库：请先在备份设置中测试连接以创建备份库。";
    case ResticFailure::target_full: return "备份位置空间已满：请清理空间或换一个位置后重试。";
    case ResticFailure::locked: return "备份库正被另一个程序使用：请稍后重试。";
    case ResticFailure::damaged: return "备份库已损坏：请运行检查，找出受损的快照。";
    case ResticFailure::stopped: return "备份已中止：程序正在退出，下次启动后会继续。";
    case ResticFailure::other: break;
  }
  return "备份失败：请检查备份设置后重试。";
}

// Fails as a Result only when the run could not be prepared or started. Otherwise it returns a
// ResticRun, and the caller must look at its failure before using the output.
Result<ResticRun> run_restic(const BackupTarget& target, const ResticSecrets& secrets, const ResticCall& call) {
  ResticRun run;
  auto program = restic_program();
  if (!program) {
    // A run with a failure, not a failed Result, so that callers show the sentence about
    // installing restic as they do for other categories.
    run.failure = ResticFailure::not_installed;
    return run;
  }
  auto password = pipe_holding(secrets.password);
  if (!password) return fail(password.error());
  auto repository = pipe_holding(target.location);
  if (!repository) return fail(repository.error());

  process::ProcessOptions options;
  // The numbers 3 and 4 must match inherited_files below: 3 holds the password and 4 the location.
  options.argv = {program->string(), "--repository-file", "/dev/fd/4", "--password-file", "/dev/fd/3"};
  if (target.kind == "sftp") {
    auto address = sftp_address(target.location);
    // BatchMode keeps ssh from asking questions nobody could answer. With a probe every 10 seconds
    // and 3 allowed to go unanswered, a dead connection ends after about 30 seconds.
    std::string ssh = "ssh -o BatchMode=yes -o ServerAliveInterval=10 -o ServerAliveCountMax=3";
    if (target.port) ssh += fmt::format(" -p {}", *target.port);
    // IdentitiesOnly makes ssh offer the configured key and not the others an agent may hold.
    if (target.identity_file) ssh += " -o IdentitiesOnly=yes -i " + *target.identity_file;
    if (target.known_hosts_file) {
      // With a known-hosts file given, a host whose key is not in it is refused instead of being
      // accepted on first use.
      ssh += " -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + *target.known_hosts_file;
    }
    // The finished string is a single argument that restic splits itself. For user bob and host
    // nas it ends in "bob@nas -s sftp", which asks the server for its sftp subsystem.
    ssh += " " + (address->user.empty() ? address->host : address->user + "@" + address->host) + " -s sftp";
    options.argv.insert(options.argv.end(), {"-o", "sftp.command=" + ssh});
  }
  options.argv.insert(options.argv.end(), call.arguments.begin(), call.arguments.end());
  options.inherited_files = {{*password, 3}, {*repository, 4}};
  options.cwd = call.cwd;
  options.end_with_program = true;
  if (target.kind == "s3") {
    // A key that is not stored is simply not set, and restic falls back on what it finds by
    // itself.
    if (auto key = secrets.storage_keys.find("accessKeyId"); key != secrets.storage_keys.end()) {
      options.env.emplace_back("AWS_ACCESS_KEY_ID", key->second);
    }
    if (auto key = secrets.storage_keys.find("secretAccessKey"); key != secrets.storage_keys.end()) {
      options.env.emplace_back("AWS_SECRET_ACCESS_KEY", key->second);
    }
  }
  if (target.kind == "rclone") {
    // rclone reads a remote's settings from variables of this form: for the remote my-drive, the
    // option client_id becomes RCLONE_CONFIG_MY_DRIVE_CLIENT_ID.
    const std::string prefix = "RCLONE_CONFIG_" + env_name(rclone_remote(target.location)) + "_";
    for (const auto& [key, value] : target.rclone_options) options.env.emplace_back(prefix + env_name(key), value);
    for (const auto& [key, value] : secrets.storage_keys) {
      // Both names end up as the PASS variable, in the obscured form rclone expects there; the
      // other storage keys are passed as they are.
      if (key == "pass" || key == "password") {
        auto obscured = rclone_obscured(value);
        if (!obscured) return fail(obscured.error());
        options.env.emplace_back(prefix + "PASS", *obscured);
      } else {
        options.env.emplace_back(prefix + env_name(key), value);
      }
    }
  }

  auto child = process::ChildProcess::spawn(options);
  if (!child) return fail(fmt::format("无法启动备份程序 restic：{}", child.error()));
  // restic then meets the end of its input at once, so a prompt cannot hang the run.
  child->close_stdin();
  // A deadline of 0 stands for no time limit.
  const std::int64_t deadline = call.timeout ? now_ms() + call.timeout->count() : 0;
  std::string line_buffer;
  bool out_open = true, err_open = true, stopped = false, gave_up = false;
  std::int64_t retrying_since = 0;
  std::uint64_t bytes_sent = 0;
  char chunk[8192];
  while (out_open || err_open) {
    // A missed deadline and a requested stop take the same path, so both are reported as stopped.
    // The whole process group is killed, which takes in the ssh or rclone that restic started.
    if ((call.stop && call.stop->stop_requested()) || (deadline != 0 && now_ms() > deadline)) {
      child->kill_group(SIGKILL);
      stopped = true;
      break;
    }
    // restic may retry for a long time while the target is away. The clock runs from the first
    // retry message since the last progress and is judged as unreachable once it exceeds the
    // caller's limit.
    if (retrying_since != 0 && now_ms() - retrying_since > call.give_up_retrying_after.count()) {
      child->kill_group(SIGKILL);
      gave_up = true;
      break;
    }
    // poll skips a negative descriptor, so a stream that has ended no longer wakes the loop while
    // the other is still being read.
    pollfd fds[2] = {{out_open ? child->stdout_fd() : -1, POLLIN, 0}, {err_open ? child->stderr_fd() : -1, POLLIN, 0}};
    // Waking at least every 100 ms lets a stop or a deadline be noticed even when restic prints
    // nothing.
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Also reached when the other side has hung up: reads then deliver what is left, and a
      // result of 0 marks the end of the stream.
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      if (i == 1) {
        // Standard error holds restic's messages; a runaway one is kept to its end.
        const std::string_view text(chunk, static_cast<std::size_t>(n));
        // Later retry messages do not restart the clock; only progress on standard output clears
        // it.
        if (retrying_since == 0 && text.find("retrying after") != std::string_view::npos) retrying_since = now_ms();
        run.stderr_text.append(text);
        // Keeps the last 1,048,576 bytes: at 1,050,000 the first 1,424 are dropped. The end is the
        // part worth keeping, as the fatal message comes last.
        if (run.stderr_text.size() > (1 << 20)) run.stderr_text.erase(0, run.stderr_text.size() - (1 << 20));
        continue;
      }
      line_buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // Handles complete lines only. If a chunk ends in the middle of a line, that piece stays in
      // line_buffer until the rest arrives.
      for (std::size_t end; (end = line_buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(line_buffer.data() + start, end - start);
        if (line.find("\"bytes_done\"") != std::string_view::npos) {
          // Bytes going out again: the target answers, whatever restic retried before.
          Json status = Json::parse(line, nullptr, false);
          const std::uint64_t done = status.is_object() ? status.value("bytes_done", std::uint64_t{0}) : 0;
          // Must exceed the highest count seen: after 5000, a line with 7000 clears the retry
          // clock, and a repeated 7000 does not.
          if (done > bytes_sent) {
            bytes_sent = done;
            retrying_since = 0;
          }
        }
        // A caller that reads the lines as they come gets them there alone: a long
        // backup's progress lines are not kept.
        if (call.on_line) {
          call.on_line(line);
        } else {
          run.stdout_text.append(line).push_back('\n');
        }
      }
      // Done once after the loop, because the line views point into this buffer.
      line_buffer.erase(0, start);
    }
  }
  // Output that ends without a line break is delivered too. After a kill this can be half a line,
  // so on_line must cope with incomplete text.
  if (!line_buffer.empty()) {
    if (call.on_line) {
      call.on_line(line_buffer);
    } else {
      run.stdout_text += line_buffer;
    }
  }
  // Needed after a kill as well, to collect the ended child.
  const auto status = child->wait();
  run.exit_code = status.code;
  // The flags come before the exit code: a killed restic's status tells nothing about why it was
  // killed.
  if (gave_up) {
    run.failure = ResticFailure::unreachable;
  } else if (stopped) {
    run.failure = ResticFailure::stopped;
  } else {
    run.failure = classify_restic_failure(status.code, run.stderr_text);
  }
  return run;
}

}  // namespace vantor::backup
