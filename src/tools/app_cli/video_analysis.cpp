#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_support/video_analysis.h"
#include "persistence/store_access.h"
#include "persistence/written_files.h"
#include "provider_runtime/config_runtime.h"
#include "record_io/request.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/envelopes.h"
#include "tools/app_cli/payload_helpers.h"
#include "tools/app_cli/video_analysis_cache.h"
#include "tools/workspace_tool_paths.h"
#include "workspace/local_paths.h"
#include "workspace/markdown.h"
#include "workspace/workspace.h"

// The "video.analyze" action: one workspace video, whole and inline, to the model of the
// video-analysis scope, answered as a structured analysis and cached per workspace.
namespace vantor::tools::app_cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVideoAnalyzeAction = "video.analyze";
constexpr std::string_view kVideoAnalysisAgentRole = "Video Analysis Agent";
constexpr std::uint64_t kVideoAnalysisDefaultMaxBytes = 64ULL * 1024 * 1024;

constexpr std::string_view kVideoAnalysisSystemPrompt =
    "你是应用内部专用 Video Analysis Agent。\n"
    "你只负责根据提供的视频和用户指令输出结构化视频理解结果，不写最终发布文案，不冒充主聊天 agent。\n"
    "如果用户目标是识别字幕、提取字幕、转录、SRT、VTT、ASR 或口播文字，主 agent 应调用 media.transcribe；这不是 "
    "Video Analysis Agent 的职责。\n"
    "必须输出严格 JSON，字段包括：success, summary, transcript, scenes, highlights, editingSuggestions, warnings。\n"
    "scenes 每项应尽量包含 startSec, endSec, title, description, visualNotes, speechNotes, importance。\n"
    "highlights 每项应尽量包含 startSec, endSec, reason, suggestedUse。\n"
    "如果无法确认时间戳、画面或声音，必须写入 warnings，不要编造。\n"
    "如果指令要求剪口播、智能剪辑或精彩切片，只输出分析依据和剪辑建议，最终成稿由主 agent 完成。";

std::string video_analysis_error(std::string_view code, std::string_view message, bool retryable = false,
                                 std::optional<Json> details = std::nullopt) {
  return app_cli_error_json(kVideoAnalyzeAction, code, message, retryable, std::move(details));
}

// The endpoint, key, model and protocol of one call: the video-analysis route first,
// then the older settings keys.
struct VideoAnalysisConfig {
  std::string protocol;
  std::string base_url;
  std::optional<std::string> api_key;
  std::string model_name;
  std::uint64_t max_bytes = kVideoAnalysisDefaultMaxBytes;
};

Result<VideoAnalysisConfig> video_analysis_config(const Json& settings) {
  const auto route = ai_model_manager::AiModelManager::resolve(settings, ai_model_manager::AiModelScope::VideoAnalysis);
  VideoAnalysisConfig config;
  if (route && !is_blank(route->base_url)) {
    config.base_url = route->base_url;
  } else {
    config.base_url = first_payload_string(settings, {"video_analysis_endpoint", "api_endpoint"}).value_or("");
  }
  if (route && !is_blank(route->model)) {
    config.model_name = route->model;
  } else {
    config.model_name = payload_string(settings, "video_analysis_model").value_or("");
  }
  if (is_blank(config.base_url) || is_blank(config.model_name)) {
    return fail(video_analysis_error(
        "MISSING_VIDEO_MODEL", "Video Analysis Agent 缺少 endpoint 或模型名。", false,
        Json{{"agentRole", kVideoAnalysisAgentRole},
             {"requiredSettings", Json::array({"video_analysis_endpoint", "video_analysis_model"})}}));
  }
  if (route && route->api_key) {
    config.api_key = route->api_key;
  } else {
    config.api_key = first_payload_string(settings, {"video_analysis_api_key", "api_key"});
  }
  if (route && !is_blank(route->protocol)) {
    config.protocol = route->protocol;
  } else if (auto protocol = payload_string(settings, "video_analysis_protocol")) {
    config.protocol = *protocol;
  } else {
    config.protocol = ai_model_manager::infer_protocol(config.base_url);
  }
  if (auto max_bytes = payload_count(settings, "video_analysis_max_direct_video_bytes")) config.max_bytes = *max_bytes;
  return config;
}

std::string video_analysis_replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string video_analysis_user_text(std::string_view mode, const std::optional<std::string>& attachment_id,
                                     const fs::path& video_path, std::string_view instruction) {
  std::string text = "请作为 Video Analysis Agent 分析这个视频。\n\n";
  text += "analysisMode: " + std::string(mode) + "\n";
  text += "attachmentId: " + attachment_id.value_or("") + "\n";
  text += "videoPath: " + video_path.string() + "\n";
  text += "instruction: " + std::string(instruction) + "\n\n";
  text += "只输出 JSON。";
  return text;
}

Json video_analysis_fallback_result(const std::string& answer) {
  return Json{{"success", true},
              {"summary", answer},
              {"scenes", Json::array()},
              {"highlights", Json::array()},
              {"editingSuggestions", Json::array()},
              {"warnings", Json::array({"Video Analysis Agent returned non-JSON text; wrapped as summary."})}};
}

}  // namespace

namespace {

// "video.analyze" as the model may give it: the video (toolPath, else path, else
// workspaceRelativePath), its attachment and type, the kind of analysis and what to look
// for. Texts are trimmed; a blank one counts as none.
struct VideoAnalyzeInput {
  std::optional<std::string> tool_path;
  std::optional<std::string> path;
  std::optional<std::string> workspace_relative_path;
  std::optional<std::string> attachment_id;
  std::optional<std::string> mime_type;
  std::optional<std::string> mode;
  std::optional<std::string> instruction;
};

}  // namespace

}  // namespace vantor::tools::app_cli

namespace vantor {

VANTOR_RECORD(tools::app_cli::VideoAnalyzeInput, "VideoAnalyzeInput",
    optional("toolPath", &R::tool_path), optional("path", &R::path),
    optional("workspaceRelativePath", &R::workspace_relative_path),
    optional("attachmentId", &R::attachment_id), optional("mimeType", &R::mime_type),
    optional("mode", &R::mode), optional("instruction", &R::instruction));

}  // namespace vantor

namespace vantor::tools::app_cli {

Result<Json> AppCliExecutor::handle_video_analyze(const Json& payload) const {
  auto read = record_io::read_request<VideoAnalyzeInput>(payload);
  if (!read) return fail(video_analysis_error("INVALID_INPUT", read.error().message()));
  VideoAnalyzeInput& input = *read;
  for (std::optional<std::string>* text : {&input.tool_path, &input.path, &input.workspace_relative_path,
                                           &input.attachment_id, &input.mime_type, &input.mode, &input.instruction}) {
    *text = normalize_optional_string(std::move(*text));
  }
  auto given = input.tool_path ? input.tool_path : input.path ? input.path : input.workspace_relative_path;
  if (!given) return fail(video_analysis_error("FILE_UNAVAILABLE", "video.analyze requires payload.path or payload.toolPath"));
  const std::string slashed = video_analysis_replace_all(*given, "\\", "/");

  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(std::move(workspace.error()));
  // The video is uploaded whole, so the model may name only files inside the roots the
  // session's file tools may open; links are followed before that check.
  auto resolved = tools::resolve_workspace_tool_path_for_session(state, session_id, slashed);
  if (!resolved) return fail(video_analysis_error("FILE_UNAVAILABLE", resolved.error().message()));
  const fs::path& video_path = *resolved;

  std::error_code error;
  if (!fs::is_regular_file(video_path, error)) {
    return fail(video_analysis_error("FILE_UNAVAILABLE", "video file is not available: " + video_path.string()));
  }
  const std::uintmax_t listed_size = fs::file_size(video_path, error);
  if (error) return fail(video_analysis_error("FILE_UNAVAILABLE", io_error_text(error)));

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(std::move(settings.error()));
  auto config = video_analysis_config(*settings);
  if (!config) return fail(std::move(config.error()));

  const auto too_large = [&](std::uint64_t size) {
    const std::string message =
        size == 0 ? "视频文件为空（0 bytes），Video Analysis Agent 无法分析。"
                  : "视频文件大小为 " + std::to_string(size) + " bytes，超过 Video Analysis Agent 直传上限 " +
                        std::to_string(config->max_bytes) + " bytes。";
    return fail(video_analysis_error("FILE_TOO_LARGE", message, false,
                                     Json{{"size", size}, {"maxBytes", config->max_bytes}}));
  };
  if (listed_size == 0 || listed_size > config->max_bytes) return too_large(listed_size);

  const workspace::MimeGuess guess = workspace::guess_mime_and_kind(video_path);
  if (guess.kind != "video") {
    return fail(video_analysis_error("UNSUPPORTED_MEDIA", "video.analyze 只接受视频文件。", false,
                                     Json{{"kind", guess.kind}, {"path", video_path.string()}}));
  }
  const std::string mime_type =
      video_analysis_replace_all(input.mime_type.value_or("video/*"), "video/*", "video/mp4");

  auto bytes = persistence::read_file_bytes(video_path);
  if (!bytes) return fail(video_analysis_error("FILE_UNAVAILABLE", bytes.error().message()));
  // The file may have changed since it was measured; what is sent is what was read.
  const std::uint64_t size = bytes->size();
  if (size == 0 || size > config->max_bytes) return too_large(size);

  const std::string mode = input.mode.value_or("summary");
  const std::string instruction = input.instruction.value_or("");
  const std::optional<std::string>& attachment_id = input.attachment_id;

  const std::string file_hash = short_sha256_hex(*bytes);
  const std::string cache_key = video_analysis_cache_key(file_hash, size, mode, config->model_name, instruction);
  auto cache_root = workspace::workspace_root(state);
  if (!cache_root) return fail(std::move(cache_root.error()));
  const fs::path cache_path = *cache_root / ".vantor" / "video-analysis-cache" / (cache_key + ".json");

  if (auto cached = read_video_analysis_cache(cache_path)) {
    if (cached->is_object()) {
      (*cached)["cacheHit"] = true;
      (*cached)["cachePath"] = cache_path.string();
    }
    return std::move(*cached);
  }

  auto answer = official_support::invoke_video_analysis_by_protocol(
      config->protocol, config->base_url, config->api_key, config->model_name, kVideoAnalysisSystemPrompt,
      video_analysis_user_text(mode, attachment_id, video_path, instruction), mime_type, encode_base64(*bytes));
  if (!answer) {
    return fail(video_analysis_error("PROVIDER_ERROR", answer.error().message(), true,
                                     Json{{"agentRole", kVideoAnalysisAgentRole},
                                          {"modelName", config->model_name},
                                          {"protocol", config->protocol}}));
  }
  std::optional<Json> result = workspace::parse_json_value_from_text(*answer);

  Json record = Json::object();
  record["analysisId"] = make_id("video-analysis");
  record["cacheHit"] = false;
  record["cacheKey"] = cache_key;
  record["cachePath"] = cache_path.string();
  record["agentRole"] = kVideoAnalysisAgentRole;
  record["modelName"] = config->model_name;
  record["source"] = Json{{"attachmentId", attachment_id ? Json(*attachment_id) : Json(nullptr)},
                          {"path", video_path.string()},
                          {"mimeType", mime_type},
                          {"size", size},
                          {"fileHash", file_hash}};
  record["mode"] = mode;
  record["result"] = result ? std::move(*result) : video_analysis_fallback_result(*answer);
  record["createdAt"] = now_iso();
  write_video_analysis_cache(cache_path, record);
  return record;
}

}  // namespace vantor::tools::app_cli
