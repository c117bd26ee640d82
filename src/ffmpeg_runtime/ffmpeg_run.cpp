#include "ffmpeg_runtime/ffmpeg_run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text_helpers.h"
#include "ffmpeg_runtime/media_binary.h"
#include "platform/process.h"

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
  // Without its banner, the last lines ffmpeg prints on a failure are its reasons.
  request.argv.emplace_back("-hide_banner");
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
  // No verification rules: a failed rule's summary would stand in for ffmpeg's own
  // error lines as the run's reason, and the exit code already decides failure. What
  // the run produced is checked by check_ffmpeg_output.
  return request;
}

namespace {

std::optional<double> probe_seconds(const Json* value) {
  if (value == nullptr) return std::nullopt;
  double seconds = 0;
  if (value->is_number()) {
    seconds = value->get<double>();
  } else if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;  // "N/A"
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

}  // namespace

std::string last_log_lines(std::string_view log, std::size_t count) {
  std::deque<std::string_view> kept;
  std::size_t start = 0;
  while (start <= log.size() && count > 0) {
    std::size_t end = log.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view line = trim_text(log.substr(start, end - start));
    if (!line.empty()) {
      kept.push_back(line);
      if (kept.size() > count) kept.pop_front();
    }
    start = end + 1;
  }
  return fmt::format("{}", fmt::join(kept, "\n"));
}

Result<MediaProbe> probe_media_file(const fs::path& ffprobe, const fs::path& file, std::chrono::milliseconds limit) {
  const auto input = ffmpeg_file_input(file.string(), fs::path("."));
  if (!input) return fail(fmt::format("媒体文件不存在或不是普通文件: {}", utf8_lossy(file.string())));
  platform::process::ProcessOptions options;
  // Only local files may be opened, so a playlist or a list the file turns out to be
  // never makes ffprobe reach the network.
  options.argv = {ffprobe.string(), "-v", "error", "-protocol_whitelist", "file", "-show_entries",
                  "format=duration:stream=codec_type,duration", "-of", "json", *input};
  options.timeout = limit;
  auto output = platform::process::run_process(options);
  if (!output) return fail(fmt::format("无法启动 ffprobe: {}", output.error()));
  if (output->timed_out) {
    return fail(fmt::format("ffprobe 读取超时（{} 秒）",
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  const std::string errors = last_log_lines(utf8_lossy(output->stderr_text));
  if (!output->status.success()) {
    return fail(errors.empty() ? fmt::format("ffprobe 无法读取该文件（退出码 {}）", output->status.code)
                               : fmt::format("ffprobe: {}", errors));
  }
  auto parsed = parse_json(output->stdout_text);
  if (!parsed || !parsed->is_object()) return fail("ffprobe 的输出不是 JSON");
  MediaProbe probe;
  std::optional<double> longest_stream;
  if (const Json* streams = json_member(&*parsed, "streams"); streams != nullptr && streams->is_array()) {
    for (const Json& stream : *streams) {
      const Json* kind = json_member(&stream, "codec_type");
      probe.stream_kinds.push_back(kind != nullptr && kind->is_string() ? kind->get<std::string>() : std::string());
      if (auto seconds = probe_seconds(json_member(&stream, "duration"))) {
        longest_stream = std::max(longest_stream.value_or(*seconds), *seconds);
      }
    }
  }
  probe.duration_seconds = probe_seconds(json_member(json_member(&*parsed, "format"), "duration"));
  if (!probe.duration_seconds) probe.duration_seconds = longest_stream;
  return probe;
}

Result<MediaProbe> probe_media_file(const state::AppHandle* app, const fs::path& file,
                                    std::chrono::milliseconds limit) {
  auto ffprobe = resolve_media_binary(app, "ffprobe");
  if (!ffprobe) return fail(std::move(ffprobe.error()));
  return probe_media_file(*ffprobe, file, limit);
}

Result<void> check_ffmpeg_output(const state::AppHandle* app, const fs::path& output_path) {
  const std::string shown = utf8_lossy(output_path.string());
  std::error_code error;
  if (!fs::is_regular_file(output_path, error)) return fail(fmt::format("ffmpeg 没有生成输出文件: {}", shown));
  auto probe = probe_media_file(app, output_path);
  if (!probe) return fail(fmt::format("ffmpeg 的输出无法读取（{}）: {}", probe.error(), shown));
  const bool has_media = std::any_of(probe->stream_kinds.begin(), probe->stream_kinds.end(),
                                     [](const std::string& kind) { return kind == "video" || kind == "audio"; });
  if (!has_media) {
    return fail(fmt::format("ffmpeg 的输出不含音视频流（ffprobe 读到 {} 个流；常见原因是裁剪起点超出了素材长度）: {}",
                            probe->stream_kinds.size(), shown));
  }
  if (!probe->duration_seconds || !(*probe->duration_seconds > 0)) {
    return fail(fmt::format("ffmpeg 的输出时长为 0（ffprobe 读到的时长: {}）: {}",
                            probe->duration_seconds ? fmt::format("{:.3f} 秒", *probe->duration_seconds)
                                                    : std::string("未知"),
                            shown));
  }
  return {};
}

}  // namespace vantor::ffmpeg_runtime
