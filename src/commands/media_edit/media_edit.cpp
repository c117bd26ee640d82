#include "commands/media_edit/media_edit.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "cli_runtime/executor.h"
#include "commands/caller_paths.h"
#include "library/media_catalog.h"
#include "ffmpeg_runtime/ffmpeg_run.h"
#include "ffmpeg_runtime/media_binary.h"
#include "helpers/manuscript_package_paths.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/workspace.h"

namespace vantor::commands::media_edit {

namespace fs = std::filesystem;
namespace cli = cli_runtime::types;

namespace {

constexpr std::size_t kMediaEditLogTailChars = 8000;
constexpr std::size_t kMediaEditStemLimit = 32;

// "key A, else key B": the first key present decides, whatever it holds.
const Json* media_edit_first_present(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* found = json_member(&object, key)) return found;
  }
  return nullptr;
}

std::optional<std::int64_t> media_edit_integer(const Json& object, std::initializer_list<std::string_view> keys) {
  return json_whole_i64(media_edit_first_present(object, keys));
}

// The trimmed text of a value that is a non-blank string.
std::optional<std::string> media_edit_text(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return payload_value_as_string(*value);
}

// "/output/<key>" when the request has it, else the flat synonym.
const Json* media_edit_output_setting(const Json& request, std::string_view nested, std::string_view flat) {
  if (const Json* found = json_member(json_member(&request, "output"), nested)) return found;
  return json_member(&request, flat);
}

std::string media_edit_path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The folder the agent asked for (inside the workspace once links are followed), else
// the media folder's "edits".
Result<fs::path> media_edit_output_folder(AppState& state, const Json& request) {
  if (auto folder = media_edit_text(media_edit_output_setting(request, "directory", "outputDirectory"))) {
    return workspace_local_path(state, fs::path(*folder),
                                fmt::format("media.edit output directory must lie inside the workspace: {}", *folder));
  }
  auto media = workspace::media_root(state);
  return media ? *media / "edits" : fs::path("media") / "edits";
}

// Where one job stands between operations.
struct MediaEditJob {
  const state::AppHandle& app;
  AppState& state;
  const std::optional<std::string>& session_id;
  fs::path source;
  fs::path folder;
  std::optional<std::string> current_output;
  std::vector<std::string> clips{};
  Json artifacts = Json::array();

  // Checks every input, then runs ffmpeg with `build(inputs as ffmpeg arguments)`.
  template <class Build>
  Result<void> run(const std::vector<std::string>& inputs, const fs::path& out, Build&& build) {
    std::vector<std::string> arguments;
    arguments.reserve(inputs.size());
    for (const std::string& input : inputs) {
      const fs::path named{input};
      if (auto inside = workspace_local_path(
              state, named.is_absolute() ? named : folder / named,
              fmt::format("media.edit input must lie inside the workspace: {}", input));
          !inside) {
        return fail(std::move(inside.error()));
      }
      auto argument = media_edit_input_argument(input, folder);
      if (!argument) return fail(std::move(argument.error()));
      arguments.push_back(std::move(*argument));
    }
    return run_ffmpeg_args(app, state, session_id, folder, out, build(arguments));
  }

  void ran(const fs::path& out, Json artifact) {
    current_output = media_edit_path_text(out);
    artifacts.push_back(std::move(artifact));
  }

  Result<void> trim(std::size_t index, const Json& operation) {
    const std::string input = payload_string(operation, "inputPath").value_or(media_edit_path_text(source));
    const Json* label_value = json_member(&operation, "label");
    std::optional<std::string> label;
    if (label_value != nullptr && label_value->is_string()) label = label_value->get<std::string>();
    const fs::path out = media_edit_output_path(folder, index, "trim", label);
    const std::int64_t start = media_edit_integer(operation, {"startMs", "start"}).value_or(0);
    const std::optional<std::int64_t> duration = media_edit_integer(operation, {"durationMs", "duration"});
    const std::string out_text = media_edit_path_text(out);
    auto done = run({input}, out, [&](const std::vector<std::string>& in) {
      std::vector<std::string> args{"-y"};
      if (start > 0) args.insert(args.end(), {"-ss", fmt::format("{:.3f}", static_cast<double>(start) / 1000.0)});
      args.insert(args.end(), {"-i", in[0]});
      if (duration && *duration > 0) {
        args.insert(args.end(), {"-t", fmt::format("{:.3f}", static_cast<double>(*duration) / 1000.0)});
      }
      args.insert(args.end(),
                  {"-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac", "-movflags", "+faststart", out_text});
      return args;
    });
    if (!done) return done;
    ran(out, Json{{"durationMs", duration ? Json(*duration) : Json(nullptr)},
                  {"label", label_value != nullptr ? *label_value : Json(nullptr)},
                  {"path", out_text},
                  {"sourcePath", input},
                  {"startMs", start},
                  {"type", "trim"}});
    clips.push_back(out_text);
    return {};
  }

  Result<void> mute(std::size_t index, const Json& operation) {
    auto input = operation_input_path(operation, current_output);
    if (!input) return fail(std::move(input.error()));
    const fs::path out = media_edit_output_path(folder, index, "mute", std::nullopt);
    const std::string out_text = media_edit_path_text(out);
    auto done = run({*input}, out, [&](const std::vector<std::string>& in) {
      return std::vector<std::string>{"-y", "-i", in[0], "-an", "-c:v", "libx264", "-movflags", "+faststart", out_text};
    });
    if (!done) return done;
    ran(out, Json{{"path", out_text}, {"sourcePath", *input}, {"type", "mute"}});
    return {};
  }

  Result<void> speed(std::size_t index, const Json& operation) {
    auto input = operation_input_path(operation, current_output);
    if (!input) return fail(std::move(input.error()));
    const fs::path out = media_edit_output_path(folder, index, "speed", std::nullopt);
    const Json* given = json_member(&operation, "speed");
    const double factor = given != nullptr && given->is_number() ? given->get<double>() : 1.0;
    if (!(factor > 0)) return fail("speed must be greater than 0");
    const std::string filter = fmt::format("setpts={:.6f}*PTS", 1.0 / factor);
    const std::string out_text = media_edit_path_text(out);
    auto done = run({*input}, out, [&](const std::vector<std::string>& in) {
      return std::vector<std::string>{"-y",      "-i", in[0],         "-filter:v", filter,  "-an",
                                      "-c:v",    "libx264", "-movflags", "+faststart", out_text};
    });
    if (!done) return done;
    ran(out, Json{{"path", out_text}, {"sourcePath", *input}, {"speed", factor}, {"type", "speed"}});
    return {};
  }

  Result<void> concat(std::size_t index, const Json& operation) {
    std::vector<std::string> inputs;
    if (const Json* listed = json_member(&operation, "inputPaths"); listed != nullptr && listed->is_array()) {
      for (const Json& entry : *listed) {
        if (auto path = payload_value_as_string(entry)) inputs.push_back(std::move(*path));
      }
    }
    if (inputs.empty()) inputs = clips;
    if (inputs.empty() && current_output) inputs.push_back(*current_output);
    if (inputs.size() < 2) {
      // One piece is its own concatenation: nothing to run.
      if (!inputs.empty()) current_output = inputs.front();
      return {};
    }
    const fs::path out = media_edit_output_path(folder, index, "concat", std::nullopt);
    const std::string out_text = media_edit_path_text(out);
    auto done = run(inputs, out, [&](const std::vector<std::string>& in) {
      std::vector<std::string> args{"-y"};
      std::string graph;
      for (std::size_t position = 0; position < in.size(); ++position) {
        args.insert(args.end(), {"-i", in[position]});
        graph += fmt::format("[{0}:v:0][{0}:a:0]", position);
      }
      graph += fmt::format("concat=n={}:v=1:a=1[v][a]", in.size());
      args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-pix_fmt", "yuv420p", "-c:v",
                               "libx264", "-preset", "veryfast", "-c:a", "aac", "-movflags", "+faststart", out_text});
      return args;
    });
    if (!done) return done;
    ran(out, Json{{"inputs", inputs}, {"path", out_text}, {"type", "concat"}});
    clips = {out_text};
    return {};
  }

  Result<void> crop_scale(std::size_t index, const Json& operation) {
    auto input = operation_input_path(operation, current_output);
    if (!input) return fail(std::move(input.error()));
    const fs::path out = media_edit_output_path(folder, index, "crop-scale", std::nullopt);
    std::vector<std::string> filters;
    const std::int64_t width = media_edit_integer(operation, {"width"}).value_or(0);
    const std::int64_t height = media_edit_integer(operation, {"height"}).value_or(0);
    if (width >= 1 && height >= 1) {
      filters.push_back(fmt::format("crop={}:{}:{}:{}", width, height, media_edit_integer(operation, {"x"}).value_or(0),
                                    media_edit_integer(operation, {"y"}).value_or(0)));
    }
    const std::int64_t target_width = media_edit_integer(operation, {"targetWidth", "outputWidth"}).value_or(0);
    const std::int64_t target_height = media_edit_integer(operation, {"targetHeight", "outputHeight"}).value_or(0);
    if (target_width > 0 && target_height > 0) filters.push_back(fmt::format("scale={}:{}", target_width, target_height));
    if (filters.empty()) return fail("crop_scale requires crop or target dimensions");
    const std::string filter = fmt::format("{}", fmt::join(filters, ","));
    const std::string out_text = media_edit_path_text(out);
    auto done = run({*input}, out, [&](const std::vector<std::string>& in) {
      return std::vector<std::string>{"-y",      "-i",  in[0], "-vf",       filter,       "-c:v",  "libx264",
                                      "-preset", "veryfast", "-c:a", "aac", "-movflags", "+faststart", out_text};
    });
    if (!done) return done;
    ran(out, Json{{"path", out_text}, {"sourcePath", *input}, {"type", "crop_scale"}});
    return {};
  }

  Result<void> replace_audio(std::size_t index, const Json& operation) {
    auto input = operation_input_path(operation, current_output);
    if (!input) return fail(std::move(input.error()));
    auto audio = payload_string(operation, "audioPath");
    if (!audio) return fail("replace_audio requires audioPath");
    const fs::path out = media_edit_output_path(folder, index, "replace-audio", std::nullopt);
    const std::string out_text = media_edit_path_text(out);
    auto done = run({*input, *audio}, out, [&](const std::vector<std::string>& in) {
      return std::vector<std::string>{"-y",   "-i",    in[0], "-i",   in[1],  "-map",      "0:v:0",      "-map",
                                      "1:a:0", "-c:v", "copy", "-c:a", "aac", "-shortest", "-movflags", "+faststart",
                                      out_text};
    });
    if (!done) return done;
    ran(out, Json{{"audioPath", *audio}, {"path", out_text}, {"sourcePath", *input}, {"type", "replace_audio"}});
    return {};
  }

  Result<void> apply(std::size_t index, const Json& operation, bool& ran_concat) {
    auto type = media_edit_text(json_member(&operation, "type"));
    if (!type) return fail("media.edit operation requires type");
    if (*type == "trim") return trim(index, operation);
    if (*type == "mute") return mute(index, operation);
    if (*type == "speed") return speed(index, operation);
    if (*type == "concat") {
      ran_concat = true;
      return concat(index, operation);
    }
    if (*type == "crop_scale") return crop_scale(index, operation);
    if (*type == "replace_audio") return replace_audio(index, operation);
    return fail("unsupported media.edit operation: " + *type);
  }
};

}  // namespace

Result<Json> execute_media_edit(const state::AppHandle& app, AppState& state,
                                const std::optional<std::string>& session_id, const Json& request) {
  auto source = media_operation_source_path(state, request, "media.edit");
  if (!source) return fail(std::move(source.error()));
  const Json* operations = json_member(&request, "operations");
  if (operations == nullptr || !operations->is_array() || operations->empty()) {
    return fail("media.edit requires at least one operation");
  }

  // Ids come from the process's unique millisecond source, so two jobs started in the
  // same millisecond still get folders of their own.
  const std::string job_id = make_id("media-edit-job");
  // ffmpeg runs inside the job folder, so a relative folder would name a different
  // place for it than for us; the job works with the absolute form.
  auto output_folder = media_edit_output_folder(state, request);
  if (!output_folder) return fail(std::move(output_folder.error()));
  std::error_code error;
  fs::path folder = fs::absolute(*output_folder / job_id, error);
  if (error) return fail(os_error(error));
  MediaEditJob job{.app = app,
                   .state = state,
                   .session_id = session_id,
                   .source = *source,
                   .folder = std::move(folder),
                   .current_output = media_edit_path_text(*source)};
  fs::create_directories(job.folder, error);
  if (error) return fail(os_error(error));

  bool has_concat = false;
  for (std::size_t index = 0; index < operations->size(); ++index) {
    if (auto done = job.apply(index, (*operations)[index], has_concat); !done) return fail(std::move(done.error()));
  }

  const std::string kind = output_kind(request);
  std::vector<std::string> outputs;
  if ((kind == "auto" && job.clips.size() >= 2 && !has_concat) || kind == "clips") {
    outputs = job.clips;
  } else if (job.current_output) {
    outputs.push_back(*job.current_output);
  }
  if (outputs.empty()) return fail("media.edit did not produce output");

  auto assets = register_media_edit_assets(app, state, outputs, request, job_id);
  if (!assets) return fail(std::move(assets.error()));
  Json asset_values = Json::array();
  for (const store::MediaAssetRecord& asset : *assets) asset_values.push_back(record_io::to_value(asset));
  return Json{{"artifacts", std::move(job.artifacts)},
              {"assets", std::move(asset_values)},
              {"jobId", job_id},
              {"outputDir", media_edit_path_text(job.folder)},
              {"outputKind", kind},
              {"outputs", outputs},
              {"sourcePath", media_edit_path_text(*source)},
              {"success", true}};
}

Result<fs::path> media_operation_source_path(AppState& state, const Json& request, std::string_view operation) {
  const Json* given = media_edit_first_present(request, {"sourcePath", "path", "toolPath"});
  if (given == nullptr || !given->is_string()) return fail(fmt::format("{} requires sourcePath", operation));
  std::string text(trim_text(given->get_ref<const std::string&>()));
  if (text.empty()) return fail(fmt::format("{} requires a non-empty sourcePath", operation));
  std::replace(text.begin(), text.end(), '\\', '/');
  // The agent names the file: it is read only from the workspace, links followed.
  auto inside = workspace_local_path(state, fs::path(text),
                                     fmt::format("{} source must lie inside the workspace: {}", operation, text));
  if (!inside) return fail(std::move(inside.error()));
  const fs::path source = std::move(*inside);
  std::error_code error;
  if (!fs::is_regular_file(source, error)) {
    return fail(ErrorKind::not_found, fmt::format("{} source file not found: {}", operation, media_edit_path_text(source)));
  }
  return source;
}

cli::CliExecuteRequest media_edit_cli_request(std::string_view program, const std::optional<std::string>& session_id,
                                              const fs::path& working_folder, const fs::path& output_path,
                                              const std::vector<std::string>& args) {
  return ffmpeg_runtime::ffmpeg_cli_request(program, session_id, "media-edit", working_folder, output_path, args,
                                            std::chrono::milliseconds(kMediaEditRunTimeoutMs));
}

Result<void> run_ffmpeg_args(const state::AppHandle& app, AppState& state, const std::optional<std::string>& session_id,
                             const fs::path& working_folder, const fs::path& output_path,
                             const std::vector<std::string>& args) {
  auto program = ffmpeg_runtime::ffmpeg_program(&app);
  if (!program) return fail(std::move(program.error()));
  const cli::CliExecuteRequest request = media_edit_cli_request(*program, session_id, working_folder, output_path, args);
  auto snapshot = cli_runtime::executor::run_managed_cli_command(app, state, request, kMediaEditLogTailChars);
  if (!snapshot) return fail("ffmpeg failed: " + ffmpeg_runtime::last_log_lines(snapshot.error().message()));
  if (auto checked = ffmpeg_runtime::check_ffmpeg_output(&app, output_path); !checked) {
    return fail("ffmpeg failed: " + checked.error().message());
  }
  return {};
}

std::string output_kind(const Json& request) {
  auto kind = media_edit_text(media_edit_output_setting(request, "kind", "outputKind"));
  return kind ? ascii_lower(*kind) : std::string("auto");
}

Result<std::string> operation_input_path(const Json& operation, const std::optional<std::string>& current_output) {
  if (auto input = payload_string(operation, "inputPath")) return *input;
  if (current_output) return *current_output;
  return fail("operation requires inputPath or previous output");
}

fs::path media_edit_output_path(const fs::path& job_folder, std::size_t operation_index, std::string_view default_stem,
                                const std::optional<std::string>& label) {
  std::string stem;
  if (label) {
    // One "-" per character that is not kept, however many bytes it takes.
    for (char c : trim_text(*label)) {
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      stem.push_back(kept ? c : '-');
    }
    const std::size_t first = stem.find_first_not_of('-');
    const std::size_t last = stem.find_last_not_of('-');
    stem = first == std::string::npos ? std::string() : stem.substr(first, last - first + 1);
    if (stem.size() > kMediaEditStemLimit) stem.resize(kMediaEditStemLimit);
  }
  if (stem.empty()) stem = default_stem;
  return job_folder / fmt::format("{:02}-{}-{}.mp4", operation_index + 1, stem, unique_ms());
}

Result<std::string> media_edit_input_argument(std::string_view path, const fs::path& working_folder) {
  if (auto argument = ffmpeg_runtime::ffmpeg_file_input(path, working_folder)) return std::move(*argument);
  return fail(fmt::format("media.edit input must be an existing local file: {}", path));
}

Result<std::vector<store::MediaAssetRecord>> register_media_edit_assets(const state::AppHandle& app, AppState& state,
                                                                 const std::vector<std::string>& outputs,
                                                                 const Json& request, std::string_view job_id) {
  const std::optional<std::string> summary = payload_string(request, "intentSummary");
  std::optional<std::string> prompt;
  if (const Json* given = media_edit_first_present(request, {"instruction", "intentSummary"});
      given != nullptr && given->is_string()) {
    prompt = given->get<std::string>();
  }
  const std::string stamp = now_rfc3339();
  const std::size_t count = outputs.size();

  std::vector<store::MediaAssetRecord> records;
  records.reserve(count);
  for (std::size_t k = 1; k <= count; ++k) {
    const fs::path file(outputs[k - 1]);
    const workspace::MimeGuess guess = workspace::guess_mime_and_kind(file);
    store::MediaAssetRecord record;
    record.id = count > 1 ? fmt::format("{}-{}", make_id("media-edit"), k) : make_id("media-edit");
    record.source = "media-edit";
    record.project_id = std::string(job_id);
    if (summary) {
      record.title = count > 1 ? fmt::format("{} {}", *summary, k) : *summary;
    } else {
      record.title = fmt::format("Video edit {}", k);
    }
    record.prompt = prompt;
    record.provider = "ffmpeg";
    record.provider_template = "media.edit";
    record.mime_type = guess.mime_type;
    if (auto hash = workspace::file_content_hash(file)) record.content_hash = std::move(*hash);
    record.created_at = stamp;
    record.updated_at = stamp;
    record.absolute_path = outputs[k - 1];
    record.preview_url = helpers::file_url_for_path(file);
    if (guess.kind == "video") record.thumbnail_url = workspace::loaders::ensure_video_thumbnail_for_path(app, state, file);
    std::error_code error;
    record.exists = fs::is_regular_file(file, error);
    records.push_back(std::move(record));
  }

  // The catalogue is rewritten from the store below: assets a killed run left only in
  // the catalogue are folded in first, or that write would drop them.
  (void)workspace::loaders::ensure_store_hydrated_for_media(state);
  auto stored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store.media_assets.insert(store.media_assets.end(), records.begin(), records.end());
  });
  if (!stored) return fail(std::move(stored.error()));
  if (auto catalog = vantor::library::persist_media_workspace_catalog(state); !catalog) {
    return fail(std::move(catalog.error()));
  }
  return records;
}

}  // namespace vantor::commands::media_edit
