#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "runtime/media_followup/followup_record.h"
#include "tools/app_cli/action_ids.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/media_commands.h"
#include "tools/app_cli/payload_helpers.h"

// The "media" namespace: the media library's assets, edits and transcriptions of media
// files, the generation jobs, and VideoRetalk (lip-sync) jobs. Each verb is one call of
// another area whose answer is passed on, at most reshaped.
namespace vantor::tools::app_cli {

namespace {

Guarded<AppCliMediaCommands>& media_command_slot() {
  static Guarded<AppCliMediaCommands> slot;
  return slot;
}

// The registered commands; none when their lock is unusable.
AppCliMediaCommands registered_media_commands() {
  auto commands = media_command_slot().with([](const AppCliMediaCommands& held) { return held; }, "");
  return commands ? std::move(*commands) : AppCliMediaCommands{};
}

std::optional<std::string> media_first_positional(const CliArgs& args) {
  if (args.positionals.empty()) return std::nullopt;
  return args.positionals.front();
}

// "get": the asset with exactly this id in the library list; not finding it is an
// answer, not a failure.
Json media_asset_lookup_answer(const Json& listed, const std::string& asset_id) {
  const Json* assets = json_member(&listed, "assets");
  if (assets && assets->is_array()) {
    for (const Json& asset : *assets) {
      const Json* id = json_member(&asset, "id");
      if (id && id->is_string() && id->get_ref<const std::string&>() == asset_id) {
        return Json{{"success", true}, {"asset", asset}};
      }
    }
  }
  return Json{{"success", false}, {"asset", nullptr}};
}

constexpr std::string_view kRetalkWaitingLine = "VideoRetalk 任务已提交，正在等待生成视频完成。";
constexpr std::string_view kRetalkBackgroundLine = "VideoRetalk 任务已提交，后台会持续等待结果。";

}  // namespace

void set_app_cli_media_commands(AppCliMediaCommands commands) {
  (void)media_command_slot().with([&](AppCliMediaCommands& held) { held = std::move(commands); }, "");
}

Result<Json> AppCliExecutor::handle_media(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("media");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const CliArgs& args = *parsed;
  const std::string& verb = words.front();

  if (verb == "list") return call_channel("media:list", Json::object());
  if (verb == "get") {
    auto asset_id = args.string({"id", "asset-id"});
    if (!asset_id) asset_id = media_first_positional(args);
    if (!asset_id) return fail("media get requires --id");
    auto listed = call_channel("media:list", Json::object());
    if (!listed) return listed;
    return media_asset_lookup_answer(*listed, *asset_id);
  }
  if (verb == "update" || verb == "bind") return call_channel("media:" + verb, merge_payload(args.options, payload));
  if (verb == "delete") {
    auto asset_id = args.string({"asset-id", "id"});
    if (!asset_id) asset_id = media_first_positional(args);
    if (!asset_id) return fail("media delete requires --asset-id");
    return call_channel("media:delete", Json{{"assetId", *asset_id}});
  }
  if (verb == "edit" || verb == "transcribe") {
    Json request = merge_payload(args.options, payload);
    auto source = args.string({"source-path", "sourcePath", "path", "tool-path", "toolPath"});
    if (!source) source = media_first_positional(args);
    if (source) request["sourcePath"] = *source;
    const AppCliMediaCommands commands = registered_media_commands();
    const std::optional<std::string> session =
        session_id ? std::optional<std::string>(std::string(*session_id)) : std::nullopt;
    if (verb == "edit") {
      if (auto summary = args.string({"intent-summary", "intentSummary"})) request["intentSummary"] = *summary;
      if (!commands.edit) return action_not_available("media.edit");
      return commands.edit(app, state, session, request);
    }
    if (auto format = args.string({"format", "response-format", "responseFormat"})) request["format"] = *format;
    if (auto language = args.string({"language", "lang"})) request["language"] = *language;
    if (!commands.transcribe) return action_not_available("media.transcribe");
    return commands.transcribe(app, state, session, request);
  }
  if (verb == "status" || verb == "job" || verb == "job-get" || verb == "progress" || verb == "generation-job") {
    auto job_id = args.string({"job-id", "jobId", "id"});
    if (!job_id) job_id = job_id_in(payload);
    if (!job_id) job_id = media_first_positional(args);
    if (!job_id) return fail("media job status requires jobId");
    return call_channel("generation:get-job", Json{{"jobId", *job_id}});
  }
  if (verb == "jobs" || verb == "job-list" || verb == "generation-jobs") {
    return call_channel("generation:list-jobs", payload);
  }
  if (verb == "retalk" || verb == "videoretalk" || verb == "video-retalk") {
    Json request = merge_payload(args.options, payload);
    request["mode"] = "videoretalk";
    request["generationMode"] = "video-retalk";
    if (!request.contains("source")) request["source"] = "tool";
    const auto video_url = args.string({"video-url", "videoUrl", "video_url"});
    const auto audio_url = args.string({"audio-url", "audioUrl", "audio_url"});
    if ((video_url || audio_url) && !request.contains("input")) request["input"] = Json::object();
    if (video_url && request["input"].is_object()) request["input"]["video_url"] = *video_url;
    if (audio_url && request["input"].is_object()) request["input"]["audio_url"] = *audio_url;
    if (auto duration = args.string({"duration-seconds", "durationSeconds", "duration_seconds"})) {
      request["durationSeconds"] = *duration;
    }
    if (auto resolution = args.string({"resolution"})) request["resolution"] = *resolution;
    if (auto extension = args.boolean({"video-extension", "videoExtension", "video_extension"})) {
      request["videoExtension"] = *extension;
    }
    if (session_id) request["sessionId"] = std::string(*session_id);
    if (call_id) {
      request["toolCallId"] = std::string(*call_id);
      request["toolName"] = "workflow";
    }

    bool wait = false;
    if (auto asked = payload_bool(request, {"waitForCompletion"})) {
      wait = *asked;
    } else if (session_id) {
      wait = !payload_bool(request, {"backgroundFollowup", "background", "asyncSubmit", "submitOnly"}).value_or(false);
    }
    if (wait) {
      emit_tool_partial(kRetalkWaitingLine);
      return call_channel("video-gen:generate", std::move(request));
    }

    emit_tool_partial(kRetalkBackgroundLine);
    auto submitted = call_channel("generation:submit-video", std::move(request));
    if (!submitted) return submitted;
    const Json* job_id = json_member(&*submitted, "jobId");
    if (session_id && job_id && job_id->is_string()) {
      auto follow_up = runtime::media_followup::spawn_media_job_followup_for_kind(
          app, runtime_mode, *session_id, job_id->get<std::string>(), "video", 1);
      (*submitted)["followUp"] =
          follow_up ? std::move(*follow_up) : Json{{"success", false}, {"error", follow_up.error().message()}};
    }
    return submitted;
  }
  return fail("unsupported media action: " + verb);
}

}  // namespace vantor::tools::app_cli
