// src/commands/media_jobs/video_retalk/source_preparation.cpp
#include "commands/media_jobs/video_retalk/source_preparation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/caller_paths.h"
#include "ffmpeg_runtime/ffmpeg_run.h"
#include "ffmpeg_runtime/media_binary.h"
#include "platform/process.h"
#include "platform/stamped_file.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::media_jobs::video_retalk {
namespace {

// "generation:prepare-video-retalk-source" as it comes over the wire; texts as sent.
struct RetalkSourceRequest {
  std::optional<std::string> path, file_path, source_path;
  std::optional<std::string> resolution;
};

}  // namespace
}  // namespace vantor::commands::media_jobs::video_retalk

namespace vantor {

VANTOR_RECORD(commands::media_jobs::video_retalk::RetalkSourceRequest, "RetalkSourceRequest",
    optional("path", &R::path), optional("filePath", &R::file_path), optional("sourcePath", &R::source_path),
    optional("resolution", &R::resolution));

}  // namespace vantor

namespace vantor::commands::media_jobs::video_retalk {

namespace {

namespace fs = std::filesystem;
namespace process = platform::process;

// A probe reads a header; a scale re-encodes the whole clip. Neither may hang the
// channel call for ever.
constexpr std::chrono::milliseconds kProbeTimeLimit{60'000};
constexpr std::chrono::milliseconds kScaleTimeLimit{30 * 60'000};

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The operating system's part of a start failure, else the failure as it stands.
std::string start_failure_reason(const Error& error) {
  return error.facts().cause_text.value_or(error.message());
}

// A run that ended badly, in the words the callers show: its standard error, else
// `fallback`; a run stopped at its time limit says so.
std::string failed_run_detail(const process::ProcessOutput& output, std::string_view program,
                              std::chrono::milliseconds limit, std::string_view fallback) {
  if (output.timed_out) {
    return fmt::format("{} timed out after {} s", program,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  const std::string error = utf8_lossy(output.stderr_text);
  const std::string_view trimmed = trim_text(error);
  return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

std::uint32_t saturate_u32(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t even_down(std::uint32_t value) { return value & ~1u; }
std::uint32_t even_up(std::uint32_t value) {
  if (value % 2 == 0) return value;
  return value == std::numeric_limits<std::uint32_t>::max() ? value - 1 : value + 1;
}

FrameSize scaled_down_to_long_side(FrameSize source) {
  const double factor = static_cast<double>(kMaxLongSide) / std::max(source.width, source.height);
  return {even_down(saturate_u32(std::floor(source.width * factor))),
          even_down(saturate_u32(std::floor(source.height * factor)))};
}

fs::path resolve_local_source(const AppState& state, std::string_view source) {
  if (source.starts_with("file://")) source.remove_prefix(7);
  const fs::path named{std::string(source)};
  if (named.is_absolute()) return named;
  auto workspace = workspace::workspace_root(state);
  return (workspace ? *workspace : fs::path(".")) / named;
}

Result<process::ProcessOutput> run_media_program(const state::AppHandle& app, std::string_view name,
                                                 std::vector<std::string> args, std::chrono::milliseconds limit) {
  auto program = ffmpeg_runtime::resolve_media_binary(&app, name);
  if (!program) return fail(std::move(program.error()));
  process::ProcessOptions options;
  options.argv.push_back(program->string());
  options.argv.insert(options.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  options.timeout = limit;
  auto output = process::run_process(options);
  if (!output) return fail(fmt::format("failed to start {}: {}", name, start_failure_reason(output.error())));
  return std::move(*output);
}

// The text ffmpeg and ffprobe are handed for a local file: "file:" and the absolute
// path, so no name is ever read as a protocol or an option.
std::string media_input_argument(const fs::path& file) {
  return ffmpeg_runtime::ffmpeg_file_input(file.string(), fs::path(".")).value_or("file:" + file.string());
}

Result<fs::path> prepared_copies_folder(const AppState& state) {
  auto media = workspace::media_root(state);
  const fs::path folder = (media ? *media : fs::path("media")) / "prepared" / "video-retalk";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error, "failed to create VideoRetalk prepared video directory: "));
  return folder;
}

}  // namespace

std::uint32_t target_short_edge(const std::optional<std::string>& resolution) {
  if (!resolution) return kDefaultShortEdge;
  const std::string key = ascii_lower(trim_text(*resolution));
  for (std::string_view full_hd : {"fhd", "1080", "1080p", "fullhd", "full_hd"}) {
    if (key == full_hd) return kFullHdShortEdge;
  }
  return kDefaultShortEdge;
}

Result<std::optional<FrameSize>> scaled_frame_size(FrameSize source, std::uint32_t short_edge) {
  const std::uint32_t long_side = std::max(source.width, source.height);
  const std::uint32_t short_side = std::min(source.width, source.height);
  if (long_side <= kMaxLongSide && short_side >= short_edge) return std::optional<FrameSize>();
  FrameSize scaled;
  if (long_side > kMaxLongSide) {
    scaled = scaled_down_to_long_side(source);
  } else {
    const double factor = static_cast<double>(short_edge) / short_side;
    if (std::max(source.width * factor, source.height * factor) > kMaxLongSide) {
      scaled = scaled_down_to_long_side(source);
    } else {
      scaled = {even_up(saturate_u32(std::ceil(source.width * factor))),
                even_up(saturate_u32(std::ceil(source.height * factor)))};
    }
  }
  if (std::min(scaled.width, scaled.height) < kMinShortSide || std::max(scaled.width, scaled.height) > kMaxLongSide) {
    return fail(fmt::format("VideoRetalk reference video aspect ratio cannot fit {}~{}px bounds without cropping: {}x{}",
                            kMinShortSide, kMaxLongSide, source.width, source.height));
  }
  return std::optional<FrameSize>(scaled);
}

Result<FrameSize> probe_video_dimensions(const state::AppHandle& app, const fs::path& file) {
  auto output = run_media_program(app, "ffprobe",
                                  {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                   "-of", "json", media_input_argument(file)},
                                  kProbeTimeLimit);
  if (!output) return fail(std::move(output.error()));
  if (output->timed_out || !output->status.success()) {
    return fail("failed to inspect VideoRetalk reference video: " +
                failed_run_detail(*output, "ffprobe", kProbeTimeLimit, "ffprobe exited with error"));
  }
  auto parsed = parse_json(output->stdout_text);
  if (!parsed) return fail("failed to parse ffprobe output: " + parsed.error().message());
  const Json* streams = json_member(&*parsed, "streams");
  if (streams == nullptr || !streams->is_array() || streams->empty()) {
    return fail("VideoRetalk reference video has no video stream");
  }
  const Json& stream = streams->front();
  auto dimension = [&](const char* key) -> std::optional<std::uint64_t> {
    const Json* value = json_member(&stream, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
  };
  const std::optional<std::uint64_t> width = dimension("width");
  if (!width) return fail("VideoRetalk reference video is missing width metadata");
  const std::optional<std::uint64_t> height = dimension("height");
  if (!height) return fail("VideoRetalk reference video is missing height metadata");
  constexpr std::uint64_t kMaxDimension = std::numeric_limits<std::uint32_t>::max();
  if (*width == 0 || *height == 0 || *width > kMaxDimension || *height > kMaxDimension) {
    return fail("VideoRetalk reference video has invalid dimensions");
  }
  return FrameSize{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

Result<Json> prepare_source(const state::AppHandle& app, AppState& state, const Json& payload, ChannelCaller caller) {
  auto request = record_io::read_request<RetalkSourceRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  std::optional<std::string> source;
  for (const std::optional<std::string>* given : {&request->path, &request->file_path, &request->source_path}) {
    if ((source = normalize_optional_string(*given))) break;
  }
  if (!source) return fail("generation:prepare-video-retalk-source requires path");
  if (source->starts_with("http://") || source->starts_with("https://")) {
    return Json{{"success", true}, {"path", *source}, {"normalized", false}, {"remote", true}};
  }
  auto allowed = caller_local_path(state, caller, resolve_local_source(state, *source),
                                   "only files inside the workspace can be prepared");
  if (!allowed) return fail(std::move(allowed.error()));
  const fs::path local = std::move(*allowed);
  std::error_code error;
  if (!fs::is_regular_file(local, error)) {
    return fail("VideoRetalk reference video does not exist: " + path_text(local));
  }
  auto size = probe_video_dimensions(app, local);
  if (!size) return fail(std::move(size.error()));
  const std::uint32_t short_edge = target_short_edge(normalize_optional_string(request->resolution));
  auto scaled = scaled_frame_size(*size, short_edge);
  if (!scaled) return fail(std::move(scaled.error()));
  if (!*scaled) {
    return Json{{"success", true},
                {"path", path_text(local)},
                {"normalized", false},
                {"width", size->width},
                {"height", size->height}};
  }

  auto folder = prepared_copies_folder(state);
  if (!folder) return fail(std::move(folder.error()));
  // The name is taken exclusively, so two preparations in one millisecond never write
  // into one file.
  auto output = platform::create_stamped_file(*folder, unique_ms(), [](std::int64_t stamp) {
    return fmt::format("video-retalk-source-{}.mp4", stamp);
  });
  if (!output) return fail("failed to create VideoRetalk prepared video directory: " + output.error().message());
  const FrameSize target = **scaled;
  auto run = run_media_program(app, "ffmpeg",
                               {"-y", "-i", media_input_argument(local), "-vf",
                                fmt::format("scale={}:{}:flags=lanczos", target.width, target.height), "-an", "-c:v",
                                "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags",
                                "+faststart", output->path.string()},
                               kScaleTimeLimit);
  if (!run || run->timed_out || !run->status.success()) {
    fs::remove(output->path, error);
    if (!run) return fail(std::move(run.error()));
    return fail("failed to prepare VideoRetalk reference video: " +
                failed_run_detail(*run, "ffmpeg", kScaleTimeLimit, "ffmpeg exited with error"));
  }
  auto written = probe_video_dimensions(app, output->path);
  if (!written) return fail(std::move(written.error()));
  return Json{{"success", true},
              {"path", path_text(output->path)},
              {"normalized", true},
              {"width", written->width},
              {"height", written->height},
              {"sourceWidth", size->width},
              {"sourceHeight", size->height},
              {"targetShortEdge", short_edge}};
}

}  // namespace vantor::commands::media_jobs::video_retalk
