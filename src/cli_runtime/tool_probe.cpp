#include "cli_runtime/tool_probe.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/text_helpers.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/sandbox.h"
#include "platform/process.h"
#include "platform/sandbox_launch.h"

namespace vantor::cli_runtime::tool_probe {
namespace {

namespace fs = std::filesystem;

// An empty folder made for one run and removed with whatever the run left in it.
class ProbeFolder {
 public:
  static std::optional<ProbeFolder> create() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return std::nullopt;
    std::string pattern = (base / "vantor-cli-probe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return ProbeFolder(fs::path(pattern));
  }
  ProbeFolder(ProbeFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ProbeFolder& operator=(ProbeFolder&&) = delete;
  ~ProbeFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ProbeFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

std::optional<std::string> run_tool_probe(const fs::path& program, const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit) {
  auto output = run_tool_probe_output(program, arguments, limit);
  if (!output || !output->succeeded()) return std::nullopt;
  return std::move(output->text);
}

std::optional<ToolProbeOutput> run_tool_probe_output(const fs::path& program, const std::vector<std::string>& arguments,
                                                     std::chrono::milliseconds limit) {
  // Without a folder of its own the tool would run wherever this process stands;
  // better not to run it at all.
  auto folder = ProbeFolder::create();
  if (!folder) return std::nullopt;
  std::error_code error;
  const fs::path absolute = program.empty() ? program : fs::absolute(program, error);
  if (error) return std::nullopt;
  // bwrap itself starts even when the program cannot, and would answer with its own
  // complaint; a program that cannot be started prints nothing.
  if (!fs::is_regular_file(absolute, error) || ::access(absolute.c_str(), X_OK) != 0) return std::nullopt;

  // The program may be one a payload named or a script written into a PATH folder, so
  // it runs confined: the whole file system read-only, only its own folder writable,
  // no network. Without the confinement program nothing runs.
  const auto bwrap = platform::sandbox_launch::find_bwrap();
  if (!bwrap) return std::nullopt;
  platform::sandbox_launch::ConfinementRules rules;
  rules.read_roots = {"/"};
  // The shared temporary and runtime folders are empty in there; a program (or its
  // interpreter) that lives in one is bound back.
  std::map<std::string, std::string> env;
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  sandbox::push_tool_closure(rules.read_roots, absolute, env, 2);
  rules.write_paths = {folder->path().string()};
  rules.cwd = folder->path();
  rules.report_command_exit = true;
  rules.limits = platform::sandbox_watch::SandboxLimits{};
  auto confined = platform::sandbox_launch::confined_launch(std::move(rules));
  if (!confined) return std::nullopt;
  platform::process::ProcessOptions options;
  options.argv.push_back(bwrap->string());
  options.argv.insert(options.argv.end(), confined->arguments.begin(), confined->arguments.end());
  options.argv.push_back(absolute.string());
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.cwd = confined->prepare_starting_thread ? fs::path("/") : folder->path();
  options.prepare_starting_thread = confined->prepare_starting_thread;
  // A tool's version needs none of this program's keys.
  for (auto& variable : path_env::process_command_environment()) options.env.emplace_back(variable);
  options.clear_env = true;
  options.timeout = limit;
  options.inherited_files = std::move(confined->inherited_files);
  options.started_process_report = confined->started_process_report;
  options.end_with_program = true;
  if (confined->go_hold) options.held_by_keeper.push_back(confined->go_hold);
  auto output = platform::process::run_process(options);
  if (!output) return std::nullopt;
  if (output->timed_out) return ToolProbeOutput{.text = {}, .timed_out = true};
  // What bwrap prints when it cannot build the sandbox or start the program is no
  // answer of the tool's: only a run that bwrap saw the tool end counts.
  const auto code = platform::sandbox_launch::reported_command_exit(confined->status_report);
  if (!code) return std::nullopt;
  const int signal = platform::sandbox_launch::signal_of_exit_code(*code);
  return ToolProbeOutput{.text = utf8_lossy(output->stdout_text) + "\n" + utf8_lossy(output->stderr_text),
                         .timed_out = false,
                         .exit_code = signal != 0 ? -1 : *code,
                         .signal = signal};
}

std::optional<std::string_view> first_non_blank_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_text(line);
    if (!line.empty()) return line;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace vantor::cli_runtime::tool_probe
