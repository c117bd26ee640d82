#include "ffmpeg_runtime/ffmpeg_run.h"

#include "base/text_helpers.h"

namespace vantor::ffmpeg_runtime {

namespace fs = std::filesystem;
namespace cli = cli_runtime::types;

std::optional<std::string> ffmpeg_file_input(std::string_view path, const fs::path& working_folder) {
  const fs::path named{std::string(path)};
  fs::path absolute = named.is_absolute() ? named : working_folder / named;
  std::error_code error;
  absolute = fs::absolute(absolute, error);
  if (error || !fs::is_regular_file(absolute, error) || error) return std::nullopt;
  // "file:" makes ffmpeg open the text as a plain file whatever else it looks like.
  return "file:" + utf8_lossy(absolute.lexically_normal().string());
}

cli::CliExecuteRequest ffmpeg_cli_request(std::string_view program, const std::optional<std::string>& session_id,
                                          std::string_view runtime_id, const fs::path& working_folder,
                                          const fs::path& output_path, const std::vector<std::string>& args,
                                          std::chrono::milliseconds time_limit) {
  cli::CliExecuteRequest request;
  request.session_id = session_id;
  request.runtime_id = std::string(runtime_id);
  request.tool_id = "ffmpeg";
  request.argv.reserve(args.size() + 2);
  request.argv.emplace_back(program);
  // ffmpeg reads keys from standard input unless told not to, and a run that waits
  // there never ends.
  request.argv.emplace_back("-nostdin");
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.cwd = utf8_lossy(working_folder.string());
  request.use_pty = false;
  // The program and its arguments are ours, so the configured mode and its approvals do
  // not apply; the confinement does. The inputs the step checked stay readable wherever
  // they are (a file the user picked); what those files name in turn (an HLS playlist's
  // segments, a concat list's entries) is reached only inside the readable folders.
  request.execution_mode = cli::CliExecutionMode::unrestricted;
  cli::CliExecuteRequest::AppProgramConfinement confinement;
  for (const std::string& arg : args) {
    if (arg.starts_with("file:")) confinement.read_paths.push_back(arg.substr(5));
  }
  std::error_code error;
  const fs::path output_folder = fs::absolute(output_path, error).parent_path();
  confinement.write_paths.push_back(utf8_lossy(output_folder.lexically_normal().string()));
  request.confinement = std::move(confinement);
  request.time_limit = time_limit;
  request.verification_rules.push_back(cli::CliVerifyRule{cli::CliVerifyRule::ExitCode{0}});
  request.verification_rules.push_back(
      cli::CliVerifyRule{cli::CliVerifyRule::FileExists{utf8_lossy(output_path.string())}});
  return request;
}

}  // namespace vantor::ffmpeg_runtime
