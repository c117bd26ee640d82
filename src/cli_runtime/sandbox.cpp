#include "cli_runtime/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "cli_runtime/detector.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/policy.h"
#include "persistence/store_paths.h"
#include "platform/checked_path.h"
#include "platform/sandbox_launch.h"

namespace vantor::cli_runtime::sandbox {
namespace {

namespace fs = std::filesystem;

void sort_unique(std::vector<std::string>& paths) {
  std::erase_if(paths, [](const std::string& path) { return is_blank(path); });
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The first line of a script after "#!", or nothing when the file is not a script. A
// kernel reads no more than a few hundred bytes of it, so a bounded read is enough.
std::optional<std::string> shebang_line(const fs::path& program) {
  std::ifstream in(program, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (!head.starts_with("#!")) return std::nullopt;
  const auto line_end = head.find('\n', 2);
  return utf8_lossy(std::string_view(head).substr(2, line_end == std::string::npos ? std::string::npos : line_end - 2));
}

// The interpreter a script's first line names: the program itself, or for
// "env [options] name" the name found on PATH.
std::optional<fs::path> script_interpreter(const fs::path& program, const std::map<std::string, std::string>& env) {
  const auto line = shebang_line(program);
  if (!line) return std::nullopt;
  const auto words = split_unicode_white_space(trim_text(*line));
  if (words.empty()) return std::nullopt;
  const fs::path first(std::string(words.front()));
  if (first.filename() != "env") return first;
  std::optional<std::string> name;
  for (std::size_t at = 1; at < words.size(); ++at) {
    const std::string_view word = words[at];
    if (word == "-S") {
      if (at + 1 < words.size()) name = std::string(words[at + 1]);
      break;
    }
    if (word.starts_with("-") || word.find('=') != std::string_view::npos) continue;
    name = std::string(word);
    break;
  }
  if (!name) return std::nullopt;
  return detector::find_executable(*name, env, std::nullopt);
}

bool is_absolute_text(const std::string& path) { return path.starts_with('/'); }

// bwrap binds only what exists, and a path left out would meet the read-only view
// around it (or no folder at all). Binding its folder instead would open every
// neighbour to writing, so the approved path itself is made first: a folder for mkdir,
// else an empty file, and only where its folder is there already (a file's missing
// folders are not the command's to get). Commands that only remove get nothing made.
void make_new_write_paths(const std::vector<std::string>& write_paths, const std::vector<std::string>& argv) {
  const std::string program = argv.empty() ? std::string() : fs::path(argv.front()).filename().string();
  if (program == "rm" || program == "rmdir" || program == "unlink") return;
  for (const std::string& path : write_paths) {
    if (!is_absolute_text(path)) continue;
    std::error_code error;
    if (fs::symlink_status(path, error).type() != fs::file_type::not_found) continue;
    if (program == "mkdir") {
      fs::create_directories(path, error);
      continue;
    }
    const fs::path folder = fs::path(path).parent_path();
    if (!fs::is_directory(folder, error)) continue;
    // O_EXCL with O_NOFOLLOW: a link or file that appeared meanwhile is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

bool macos_sandbox_available() { return platform::sandbox_launch::find_bwrap().has_value(); }

void push_homebrew_runtime_roots(std::vector<std::string>& paths, const fs::path& path) {
  std::vector<fs::path> components(path.begin(), path.end());
  const auto cellar = std::find(components.begin(), components.end(), fs::path("Cellar"));
  if (cellar == components.end() || components.end() - cellar < 3) return;
  fs::path prefix;
  for (auto it = components.begin(); it != cellar; ++it) prefix /= *it;
  fs::path keg = prefix;
  for (auto it = cellar; it != cellar + 3; ++it) keg /= *it;
  for (const char* name : {"Cellar", "opt", "lib", "etc"}) {
    if (path_exists(prefix / name)) path_env::push_unique_path(paths, path_text(prefix / name));
  }
  for (const char* name : {"lib", "Frameworks", "share"}) {
    if (path_exists(keg / name)) path_env::push_unique_path(paths, path_text(keg / name));
  }
}

void push_node_package_roots(std::vector<std::string>& paths, const fs::path& path) {
  const std::string text = path_text(path);
  constexpr std::string_view kMarker = "/node_modules/";
  if (const auto at = text.find(kMarker); at != std::string::npos) {
    const std::string before = text.substr(0, at);
    std::vector<std::string_view> segments;
    std::string_view rest = std::string_view(text).substr(at + kMarker.size());
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const std::string_view segment = rest.substr(0, slash);
      if (!segment.empty()) segments.push_back(segment);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (segments.empty()) return;
    std::string package = before + std::string(kMarker) + std::string(segments[0]);
    if (segments[0].starts_with('@') && segments.size() > 1) package += "/" + std::string(segments[1]);
    path_env::push_unique_path(paths, before + "/node_modules");
    path_env::push_unique_path(paths, std::move(package));
    return;
  }
  const fs::path parent = path.parent_path();
  if (parent.filename() != "bin") return;
  const fs::path modules = parent.parent_path() / "lib" / "node_modules";
  if (path_exists(modules)) path_env::push_unique_path(paths, path_text(modules));
}

void push_tool_closure(std::vector<std::string>& paths, const fs::path& program,
                       const std::map<std::string, std::string>& env, int depth,
                       const std::vector<std::string>& writable) {
  // The program is looked at through one checked walk: what its real place is, and
  // whether that is where a link planted in the workspace leads.
  const auto checked = platform::checked_path::open_checked(fs::absolute(program).lexically_normal().string(), writable);
  if (!checked || checked->is_directory) return;
  const fs::path real(checked->real_path);
  if (::access(real.c_str(), X_OK) != 0) return;
  path_env::push_unique_path(paths, path_text(program.parent_path()));
  push_homebrew_runtime_roots(paths, program);
  path_env::push_unique_path(paths, path_text(real.parent_path()));
  push_homebrew_runtime_roots(paths, real);
  push_node_package_roots(paths, real);
  push_node_package_roots(paths, program);
  if (depth <= 0) return;
  // A script the workspace holds names what it likes; only an interpreter it asks to
  // be found on PATH is one this program resolves.
  const bool workspace_script = std::any_of(writable.begin(), writable.end(), [&](const std::string& folder) {
    return platform::checked_path::is_same_or_inside(checked->real_path, folder);
  });
  const auto line = shebang_line(real);
  if (!line) return;
  const auto words = split_unicode_white_space(trim_text(*line));
  const bool looked_up = !words.empty() && fs::path(std::string(words.front())).filename() == "env";
  if (workspace_script && !looked_up) return;
  if (auto interpreter = script_interpreter(real, env)) {
    push_tool_closure(paths, *interpreter, env, depth - 1, writable);
  }
}

std::vector<std::string> command_tool_closure(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env,
                                              const std::vector<std::string>& writable, bool named_by_app) {
  if (argv.empty()) return {};
  const std::string word(trim_text(argv.front()));
  std::optional<fs::path> program;
  if (word.find_first_of("/\\") != std::string::npos) {
    if (named_by_app) program = fs::path(word);
  } else if (!word.empty()) {
    program = detector::resolve_executable(word, env, std::nullopt).resolved_path;
  }
  std::vector<std::string> closure;
  if (program) push_tool_closure(closure, *program, env, 2, writable);
  return closure;
}

CliSandboxSpec build_cli_sandbox_spec(const types::CliExecuteRequest& request,
                                      const types::CliEnvironmentRecord& environment, const fs::path& cwd,
                                      const std::map<std::string, std::string>& env,
                                      const types::CliPermissionGrantSet& granted) {
  const auto mode = request.execution_mode.value_or(types::CliExecutionMode::host_compatible);
  CliSandboxSpec launch_rules;
  launch_rules.mode = std::string(types::as_str(mode));
  launch_rules.root_path = environment.root_path;
  const std::string cwd_text = path_text(cwd);

  launch_rules.allow_network =
      granted.network || std::any_of(request.argv.begin(), request.argv.end(),
                                     [](const std::string& word) { return policy::is_url_like(word); });

  // The command policy asks for approval only of what reaches beyond the workspace, so
  // the workspace an environment serves is the command's own ground as well.
  std::vector<std::string> own_ground{environment.root_path, cwd_text};
  if (environment.workspace_root) own_ground.push_back(*environment.workspace_root);

  // What commands may change, at its real place: a link in there is the workspace's,
  // not a way for this program to find a tool.
  std::vector<std::string> writable;
  {
    std::vector<std::string> ground = own_ground;
    ground.insert(ground.end(), granted.paths.begin(), granted.paths.end());
    if (request.confinement) ground = request.confinement->write_paths;
    for (const auto& path : ground) {
      if (!is_absolute_text(path)) continue;
      if (auto checked = platform::checked_path::open_checked(path, {})) writable.push_back(checked->real_path);
    }
  }

  launch_rules.allow_read_paths = own_ground;
  if (mode == types::CliExecutionMode::host_compatible && !request.confinement) {
    const auto closure = command_tool_closure(request.argv, env, writable);
    launch_rules.allow_read_paths.insert(launch_rules.allow_read_paths.end(), closure.begin(), closure.end());
  }
  sort_unique(launch_rules.allow_read_paths);

  launch_rules.allow_write_paths = own_ground;
  launch_rules.allow_write_paths.insert(launch_rules.allow_write_paths.end(), granted.paths.begin(),
                                        granted.paths.end());
  sort_unique(launch_rules.allow_write_paths);
  // Rewritten skill files would steer the model; only the skills area, behind the
  // user's approval, writes there.
  if (environment.workspace_root && is_absolute_text(*environment.workspace_root)) {
    launch_rules.read_only_paths = {path_text(fs::path(*environment.workspace_root) / "skills")};
  }

  if (request.confinement) {
    // Nothing of the command's usual ground is writable and nothing granted applies:
    // only the output folders the app named.
    launch_rules.allow_network = false;
    launch_rules.allow_read_paths.insert(launch_rules.allow_read_paths.end(), request.confinement->read_paths.begin(),
                                         request.confinement->read_paths.end());
    const auto closure = command_tool_closure(request.argv, env, writable, /*named_by_app=*/true);
    launch_rules.allow_read_paths.insert(launch_rules.allow_read_paths.end(), closure.begin(), closure.end());
    sort_unique(launch_rules.allow_read_paths);
    launch_rules.allow_write_paths = request.confinement->write_paths;
    sort_unique(launch_rules.allow_write_paths);
    launch_rules.read_only_paths.clear();
    launch_rules.backend = macos_sandbox_available() ? kBackendBwrap : kBackendPolicy;
  } else if (mode == types::CliExecutionMode::unrestricted) {
    launch_rules.backend = kBackendNone;
  } else {
    launch_rules.backend = macos_sandbox_available() ? kBackendBwrap : kBackendPolicy;
  }
  launch_rules.metadata = Json{{"environmentScope", std::string(types::as_str(environment.scope))},
                               {"taskId", request.task_id ? Json(*request.task_id) : Json()},
                               {"usePty", request.use_pty}};
  return launch_rules;
}

Json sandbox_metadata(const CliSandboxSpec& launch_rules) {
  return Json{{"allowNetwork", launch_rules.allow_network},
              {"allowReadPaths", launch_rules.allow_read_paths},
              {"allowWritePaths", launch_rules.allow_write_paths},
              {"backend", launch_rules.backend},
              {"metadata", launch_rules.metadata ? *launch_rules.metadata : Json()},
              {"mode", launch_rules.mode},
              {"readOnlyPaths", launch_rules.read_only_paths},
              {"rootPath", launch_rules.root_path}};
}

std::optional<CliSandboxSpec> launch_rules_from_metadata(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const Json* member = json_member(&value, key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  const auto texts = [&](const char* key) -> std::optional<std::vector<std::string>> {
    const Json* member = json_member(&value, key);
    if (member == nullptr || !member->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& item : *member) {
      if (!item.is_string()) return std::nullopt;
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  const Json* network = json_member(&value, "allowNetwork");
  auto backend = text("backend");
  auto mode = text("mode");
  auto root = text("rootPath");
  auto reads = texts("allowReadPaths");
  auto writes = texts("allowWritePaths");
  if (!backend || !mode || !root || !reads || !writes || network == nullptr || !network->is_boolean()) {
    return std::nullopt;
  }
  CliSandboxSpec launch_rules;
  launch_rules.backend = std::move(*backend);
  launch_rules.mode = std::move(*mode);
  launch_rules.root_path = std::move(*root);
  launch_rules.allow_read_paths = std::move(*reads);
  launch_rules.allow_write_paths = std::move(*writes);
  if (auto read_only = texts("readOnlyPaths")) launch_rules.read_only_paths = std::move(*read_only);
  launch_rules.allow_network = network->get<bool>();
  if (const Json* extra = json_member(&value, "metadata"); extra != nullptr && !extra->is_null()) {
    launch_rules.metadata = *extra;
  }
  return launch_rules;
}

Result<CliLaunchPlan> prepare_cli_launch(const CliSandboxSpec& launch_rules, const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env,
                                         const std::optional<fs::path>& cwd) {
  if (argv.empty()) return fail("cli execute requires argv[0]");
  if (launch_rules.backend == kBackendNone) {
    return CliLaunchPlan{argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), env, {}, {}};
  }
  // Every other backend asks for confinement. Launch rules made while bwrap was missing
  // ("policy") are confined too once bwrap is back; without bwrap nothing runs, since an
  // unconfined run would give the command the whole machine.
  const auto bwrap = platform::sandbox_launch::find_bwrap();
  if (!bwrap) {
    // Confinement in the unrestricted mode is the app's own program's (see
    // CliExecuteRequest::confinement); the mode would not let it run unconfined.
    const bool app_program = launch_rules.mode == types::as_str(types::CliExecutionMode::unrestricted);
    return fail(app_program ? kAppProgramSandboxUnavailableError : kSandboxUnavailableError);
  }
  // Inside the sandbox bwrap starts the command and could report a missing program only
  // as a failed run; it is told apart here as a direct start would tell it.
  const auto own_path = env.find("PATH");
  const char* app_path = std::getenv("PATH");
  const std::string_view path_value =
      own_path != env.end() ? std::string_view(own_path->second) : std::string_view(app_path ? app_path : "");
  if (!platform::sandbox_launch::find_on_path(argv.front(), path_value, cwd.value_or(fs::path()))) {
    return fail(fmt::format("failed to start `{}`: {}", argv.front(), std::strerror(ENOENT)));
  }

  platform::sandbox_launch::ConfinementRules rules;
  rules.read_roots = platform::sandbox_launch::system_read_roots();
  rules.read_roots.push_back(launch_rules.root_path);
  rules.read_roots.insert(rules.read_roots.end(), launch_rules.allow_read_paths.begin(),
                          launch_rules.allow_read_paths.end());
  // A relative folder means nothing inside the sandbox's own mount tree.
  std::erase_if(rules.read_roots, [](const std::string& path) { return !is_absolute_text(path); });
  sort_unique(rules.read_roots);
  rules.write_paths = launch_rules.allow_write_paths;
  std::erase_if(rules.write_paths, [](const std::string& path) { return !is_absolute_text(path); });
  make_new_write_paths(rules.write_paths, argv);
  for (const std::string& path : launch_rules.read_only_paths) {
    if (!is_absolute_text(path)) continue;
    const std::string place = path_text(fs::path(path).lexically_normal());
    const auto holds = [&](const std::string& write) {
      std::string folder = path_text(fs::path(write).lexically_normal());
      if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      return platform::checked_path::is_same_or_inside(place, folder);
    };
    const bool in_writes = std::any_of(rules.write_paths.begin(), rules.write_paths.end(), holds);
    // Made now, so that a folder made later inside the run cannot be written: bwrap
    // can bind only what exists. A name taken already (a file, a link) is left as it is,
    // and nothing is made where the command may not write anyway.
    if (in_writes) ::mkdir(place.c_str(), 0777);
    rules.read_only_inside_writes.push_back(place);
  }
  // The program's own store folder (its keys, settings and chats) stays out of reach
  // even when the command's ground holds it.
  rules.hidden_inside.push_back(path_text(persistence::store_folder_path()));
  rules.allow_network = launch_rules.allow_network;
  rules.limits = launch_rules.limits;
  if (cwd) {
    std::error_code error;
    const fs::path absolute = fs::absolute(*cwd, error);
    rules.cwd = error ? *cwd : absolute;
  }

  auto confined = platform::sandbox_launch::confined_launch(std::move(rules));
  if (!confined) return fail(std::move(confined.error()));
  CliLaunchPlan plan;
  plan.program = bwrap->string();
  plan.args = std::move(confined->arguments);
  plan.args.insert(plan.args.end(), argv.begin(), argv.end());
  plan.env = env;
  plan.inherited_files = std::move(confined->inherited_files);
  plan.started_process_report = std::move(confined->started_process_report);
  plan.watch = std::move(confined->watch);
  plan.status_report = std::move(confined->status_report);
  plan.prepare_starting_thread = std::move(confined->prepare_starting_thread);
  plan.end_with_program = true;
  plan.go_hold = std::move(confined->go_hold);
  return plan;
}

platform::process::ExitStatus command_exit_status(const CliSandboxSpec& launch_rules,
                                                 platform::process::ExitStatus status) {
  if (launch_rules.backend == kBackendNone || status.signal != 0) return status;
  if (const int signal = platform::sandbox_launch::signal_of_exit_code(status.code); signal != 0) {
    return platform::process::ExitStatus{.code = -1, .signal = signal};
  }
  return status;
}

}  // namespace vantor::cli_runtime::sandbox
