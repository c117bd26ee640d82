#include "manuscripts/ffmpeg_recipe.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "cli_runtime/executor.h"
#include "ffmpeg_runtime/ffmpeg_run.h"
#include "ffmpeg_runtime/media_binary.h"
#include "state/app_state.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFfmpegLogTailChars = 8000;

// "key A, else key B": A decides whenever it is present, whatever it holds.
const Json* ffmpeg_first_present(const Json& operation, std::string_view first, std::string_view second) {
  if (const Json* found = json_member(&operation, first)) return found;
  return json_member(&operation, second);
}

std::optional<std::int64_t> ffmpeg_integer(const Json& operation, std::string_view key) {
  return json_whole_i64(json_member(&operation, key));
}

const Json& ffmpeg_operation_list(const Json& operations) {
  static const Json empty = Json::array();
  return operations.is_array() ? operations : empty;
}

std::string ffmpeg_path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// Where one recipe stands between operations.
struct FfmpegRecipeRun {
  const state::AppHandle& app;
  AppState& state;
  std::string_view session_label;
  const fs::path& package_folder;
  const std::vector<Json>& asset_items;
  std::optional<fs::path> workspace{};
  std::optional<std::string> current_output{};
  std::vector<std::string> segments{};
  std::vector<Json> artifacts{};

  // The text ffmpeg is handed for an input. Recipes may come from the model, and an input
  // that ffmpeg reads as a protocol ("concat:", "http://", a playlist name), standard
  // input or a file outside the workspace could read or send out anything; so the text
  // must name an existing regular file inside the workspace, handed over as an absolute
  // "file:" path, which ffmpeg always opens as a plain file.
  Result<std::string> checked_input(const std::string& text) {
    if (!workspace) {
      auto root = workspace::workspace_root(state);
      if (!root) return fail(std::move(root.error()));
      workspace = std::move(*root);
    }
    const fs::path named(workspace::resolve_local_path(text).value_or(text));
    const fs::path absolute = named.is_absolute() ? named : package_folder / named;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    const fs::path root = error ? fs::path() : fs::weakly_canonical(*workspace, error);
    const fs::path inside = resolved.lexically_relative(root);
    if (error || root.empty() || inside.empty() || *inside.begin() == "..") {
      return fail(fmt::format("ffmpeg 输入文件不在工作区内: {}", text));
    }
    if (auto argument = ffmpeg_runtime::ffmpeg_file_input(resolved.string(), package_folder)) return std::move(*argument);
    return fail(fmt::format("ffmpeg 输入文件不存在或不是普通文件: {}", text));
  }

  Result<std::string> output(std::size_t index, std::string_view kind) const {
    auto path = ffmpeg_output_path(package_folder, index, kind);
    if (!path) return fail(std::move(path.error()));
    return ffmpeg_path_text(*path);
  }

  // What every single-input operation starts with: its input text, the checked file for
  // ffmpeg and the output path.
  struct FfmpegStep {
    std::string input;
    std::string source;
    std::string out;
  };
  Result<FfmpegStep> prepare(std::size_t index, const Json& operation, std::string_view kind) {
    auto input = ffmpeg_operation_input_path(operation, current_output, asset_items);
    if (!input) return fail(std::move(input.error()));
    auto source = checked_input(*input);
    if (!source) return fail(std::move(source.error()));
    auto out = output(index, kind);
    if (!out) return fail(std::move(out.error()));
    return FfmpegStep{std::move(*input), std::move(*source), std::move(*out)};
  }

  Result<void> run(const std::string& output_path, const std::vector<std::string>& args, Json artifact) {
    if (auto ran = run_ffmpeg_args(app, state, session_label, package_folder, output_path, args); !ran) {
      // What a failed run left (cut short by a full disk, or without streams) is no
      // output of the recipe.
      std::error_code ignored;
      fs::remove(fs::path(output_path), ignored);
      return ran;
    }
    current_output = output_path;
    artifacts.push_back(std::move(artifact));
    return {};
  }

  Result<void> trim(std::size_t index, const std::string& type, const Json& operation) {
    auto step = prepare(index, operation, "trim");
    if (!step) return fail(std::move(step.error()));
    const auto& [input, source, out] = *step;
    auto start = ffmpeg_integer(operation, "startMs");
    if (!start) start = ffmpeg_integer(operation, "trimInMs");
    const std::int64_t duration = ffmpeg_integer(operation, "durationMs").value_or(0);
    std::vector<std::string> args{"-y"};
    if (start.value_or(0) > 0) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", *start / 1000.0)});
    args.insert(args.end(), {"-i", source});
    if (duration > 0) args.insert(args.end(), {"-t", fmt::format("{:.3f}", duration / 1000.0)});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", out});
    if (auto ran = run(out, args, Json{{"path", out}, {"sourcePath", input}, {"type", type}}); !ran) return ran;
    segments.push_back(out);
    return {};
  }

  Result<void> mute(std::size_t index, const std::string& type, const Json& operation) {
    auto step = prepare(index, operation, "mute");
    if (!step) return fail(std::move(step.error()));
    const auto& [input, source, out] = *step;
    return run(out, {"-y", "-i", source, "-an", "-c:v", "libx264", out},
               Json{{"path", out}, {"sourcePath", input}, {"type", type}});
  }

  Result<void> speed(std::size_t index, const std::string& type, const Json& operation) {
    auto step = prepare(index, operation, "speed");
    if (!step) return fail(std::move(step.error()));
    const auto& [input, source, out] = *step;
    const Json* given = json_member(&operation, "speed");
    const double factor = given != nullptr && given->is_number() ? given->get<double>() : 1.0;
    if (!(factor > 0)) return fail("speed 必须大于 0");
    const std::string filter = fmt::format("setpts={:.6f}*PTS", 1.0 / factor);
    return run(out, {"-y", "-i", source, "-filter:v", filter, "-an", "-c:v", "libx264", out},
               Json{{"path", out}, {"sourcePath", input}, {"speed", factor}, {"type", type}});
  }

  Result<void> concat(std::size_t index, const std::string& type, const Json& operation) {
    std::vector<std::string> inputs;
    if (const Json* listed = json_member(&operation, "assetIds"); listed != nullptr && listed->is_array()) {
      for (const Json& id : *listed) {
        auto asset_id = payload_value_as_string(id);
        if (!asset_id) continue;
        auto path = resolve_ffmpeg_asset_path(asset_items, *asset_id);
        if (!path) return fail(std::move(path.error()));
        inputs.push_back(std::move(*path));
      }
    }
    if (inputs.empty()) inputs = segments;
    if (inputs.empty() && current_output) inputs.push_back(*current_output);
    if (inputs.empty()) return fail("concat 操作缺少可拼接的输入片段");
    if (inputs.size() == 1) {
      // One piece is its own concatenation: nothing to run.
      current_output = inputs.front();
      return {};
    }
    std::vector<std::string> sources;
    for (const std::string& input : inputs) {
      auto source = checked_input(input);
      if (!source) return fail(std::move(source.error()));
      sources.push_back(std::move(*source));
    }
    auto out = output(index, "concat");
    if (!out) return fail(std::move(out.error()));
    std::vector<std::string> args{"-y"};
    std::string filter;
    for (std::size_t k = 0; k < sources.size(); ++k) {
      args.insert(args.end(), {"-i", sources[k]});
      filter += fmt::format("[{}:v:0]", k);
    }
    filter += fmt::format("concat=n={}:v=1:a=0[v]", sources.size());
    args.insert(args.end(), {"-filter_complex", filter, "-map", "[v]", "-pix_fmt", "yuv420p", "-c:v", "libx264", *out});
    if (auto ran = run(*out, args, Json{{"inputs", inputs}, {"path", *out}, {"type", type}}); !ran) return ran;
    segments = {*out};
    return {};
  }

  Result<void> crop_scale(std::size_t index, const std::string& type, const Json& operation) {
    auto step = prepare(index, operation, "crop-scale");
    if (!step) return fail(std::move(step.error()));
    const auto& [input, source, out] = *step;
    std::vector<std::string> filters;
    const std::int64_t width = ffmpeg_integer(operation, "width").value_or(0);
    const std::int64_t height = ffmpeg_integer(operation, "height").value_or(0);
    if (width >= 1 && height >= 1) {
      filters.push_back(fmt::format("crop={}:{}:{}:{}", width, height, ffmpeg_integer(operation, "x").value_or(0),
                                    ffmpeg_integer(operation, "y").value_or(0)));
    }
    const std::int64_t target_width =
        json_whole_i64(ffmpeg_first_present(operation, "targetWidth", "outputWidth")).value_or(0);
    const std::int64_t target_height =
        json_whole_i64(ffmpeg_first_present(operation, "targetHeight", "outputHeight")).value_or(0);
    if (target_width > 0 && target_height > 0) filters.push_back(fmt::format("scale={}:{}", target_width, target_height));
    if (filters.empty()) return fail("crop_scale 至少需要裁剪参数或目标尺寸");
    return run(out,
               {"-y", "-i", source, "-vf", fmt::format("{}", fmt::join(filters, ",")), "-c:v", "libx264", "-preset",
                "veryfast", "-c:a", "aac", out},
               Json{{"path", out}, {"sourcePath", input}, {"type", type}});
  }

  Result<void> replace_audio(std::size_t index, const std::string& type, const Json& operation) {
    auto input = ffmpeg_operation_input_path(operation, current_output, asset_items);
    if (!input) return fail(std::move(input.error()));
    const Json* audio_id_value = ffmpeg_first_present(operation, "audioAssetId", "assetId");
    auto audio_id = audio_id_value != nullptr ? payload_value_as_string(*audio_id_value) : std::nullopt;
    if (!audio_id) return fail("replace_audio 缺少 audioAssetId");
    auto audio = resolve_ffmpeg_asset_path(asset_items, *audio_id);
    if (!audio) return fail(std::move(audio.error()));
    auto video_source = checked_input(*input);
    if (!video_source) return fail(std::move(video_source.error()));
    auto audio_source = checked_input(*audio);
    if (!audio_source) return fail(std::move(audio_source.error()));
    auto out = output(index, "replace-audio");
    if (!out) return fail(std::move(out.error()));
    return run(*out,
               {"-y", "-i", *video_source, "-i", *audio_source, "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy",
                "-c:a", "aac", "-shortest", *out},
               Json{{"audioPath", *audio}, {"path", *out}, {"sourcePath", *input}, {"type", type}});
  }

  Result<void> apply(std::size_t index, const Json& operation) {
    auto type = payload_string(operation, "type");
    if (!type) return fail("ffmpeg operation 缺少 type");
    if (*type == "trim") return trim(index, *type, operation);
    if (*type == "mute") return mute(index, *type, operation);
    if (*type == "speed") return speed(index, *type, operation);
    if (*type == "concat") return concat(index, *type, operation);
    if (*type == "crop_scale") return crop_scale(index, *type, operation);
    if (*type == "replace_audio") return replace_audio(index, *type, operation);
    return fail(fmt::format("暂不支持的 ffmpeg operation: {}", *type));
  }
};

}  // namespace

Result<FfmpegRecipeResult> execute_ffmpeg_edit_recipe(const state::AppHandle& app, AppState& state,
                                                      std::string_view session_label,
                                                      const fs::path& package_folder,
                                                      const std::vector<Json>& asset_items, const Json& operations) {
  FfmpegRecipeRun run{.app = app,
                      .state = state,
                      .session_label = session_label,
                      .package_folder = package_folder,
                      .asset_items = asset_items};
  // The outputs' folders are made by the first run; a recipe that fails before any
  // output stands takes back the folders it made.
  std::error_code unknown;
  const fs::path cache = package_folder / "cache";
  const bool had_cache = fs::exists(cache, unknown);
  const bool had_edits = fs::exists(cache / "ai-edits", unknown);
  const Json& list = ffmpeg_operation_list(operations);
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (auto done = run.apply(index, list[index]); !done) {
      std::error_code ignored;
      if (!had_edits && fs::remove(cache / "ai-edits", ignored) && !had_cache) fs::remove(cache, ignored);
      return fail(std::move(done.error()));
    }
  }
  if (!run.current_output) return fail("ffmpeg_edit 没有生成任何输出");
  return FfmpegRecipeResult{.output_path = std::move(*run.current_output), .artifacts = std::move(run.artifacts)};
}

std::vector<Json> ffmpeg_asset_items(const Json& package_state) {
  const Json* assets = json_member(&package_state, "assets");
  const Json* items = json_member(assets, "items");
  if (items == nullptr || !items->is_array()) return {};
  return std::vector<Json>(items->begin(), items->end());
}

Result<std::string> resolve_ffmpeg_asset_path(const std::vector<Json>& asset_items, std::string_view asset_id) {
  for (const Json& item : asset_items) {
    auto id = payload_string(item, "assetId");
    if (!id) id = payload_string(item, "id");
    if (id != asset_id) continue;
    for (const char* key : {"absolutePath", "mediaPath", "previewUrl", "relativePath", "src"}) {
      if (auto path = payload_string(item, key)) return *path;
    }
    break;
  }
  return fail(fmt::format("未找到素材 `{}` 的可用路径", asset_id));
}

Result<std::string> ffmpeg_operation_input_path(const Json& operation, const std::optional<std::string>& current_output,
                                                const std::vector<Json>& asset_items) {
  if (auto input = payload_string(operation, "inputPath")) return *input;
  if (auto asset_id = payload_string(operation, "assetId")) return resolve_ffmpeg_asset_path(asset_items, *asset_id);
  if (current_output) return *current_output;
  return fail("当前操作缺少输入视频，请提供 assetId 或 inputPath");
}

Result<fs::path> ffmpeg_output_path(const fs::path& package_folder, std::size_t operation_index,
                                    std::string_view kind) {
  const fs::path folder = package_folder / "cache" / "ai-edits";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return folder / fmt::format("{:02}-{}-{}.mp4", operation_index + 1, kind, unique_ms());
}

Result<void> run_ffmpeg_args(const state::AppHandle& app, AppState& state, std::string_view session_label,
                             const fs::path& package_folder, std::string_view output_path,
                             const std::vector<std::string>& args) {
  auto program = ffmpeg_runtime::ffmpeg_program(&app);
  if (!program) return fail(std::move(program.error()));
  const auto request = ffmpeg_runtime::ffmpeg_cli_request(
      *program, std::string(session_label), "video-editor", package_folder, fs::path(std::string(output_path)), args,
      std::chrono::milliseconds(kFfmpegRunTimeoutMs));
  auto snapshot = cli_runtime::executor::run_managed_cli_command(app, state, request, kFfmpegLogTailChars);
  if (!snapshot) return fail(fmt::format("执行 ffmpeg 失败: {}", ffmpeg_runtime::last_log_lines(snapshot.error().message())));
  if (auto checked = ffmpeg_runtime::check_ffmpeg_output(&app, fs::path(std::string(output_path))); !checked) {
    return fail(fmt::format("执行 ffmpeg 失败: {}", checked.error()));
  }
  return {};
}

std::int64_t ffmpeg_recipe_duration_ms(const Json& operations, std::int64_t fallback) {
  const Json& list = ffmpeg_operation_list(operations);
  std::int64_t trimmed_total = 0;
  for (const Json& operation : list) {
    const Json* type = json_member(&operation, "type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "trim") continue;
    if (auto duration = ffmpeg_integer(operation, "durationMs")) {
      // Saturating, so absurd inputs cannot wrap around into a plausible length.
      std::int64_t sum = 0;
      trimmed_total = __builtin_add_overflow(trimmed_total, *duration, &sum)
                          ? (*duration > 0 ? std::numeric_limits<std::int64_t>::max()
                                           : std::numeric_limits<std::int64_t>::min())
                          : sum;
    }
  }
  if (trimmed_total > 0) return trimmed_total;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (auto duration = ffmpeg_integer(*it, "durationMs")) return *duration;
  }
  return fallback < 0 ? 0 : fallback;
}

std::vector<std::string> ffmpeg_recipe_source_asset_ids(const Json& operations) {
  std::vector<std::string> ids;
  auto add = [&ids](std::optional<std::string> id) {
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
  };
  for (const Json& operation : ffmpeg_operation_list(operations)) {
    add(payload_string(operation, "assetId"));
    if (const Json* listed = json_member(&operation, "assetIds"); listed != nullptr && listed->is_array()) {
      for (const Json& id : *listed) add(payload_value_as_string(id));
    }
    add(payload_string(operation, "audioAssetId"));
  }
  return ids;
}

}  // namespace vantor::manuscripts
