#include "chat_attachments/channels.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/transcription_settings.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "chat_attachments/attachment_value.h"
#include "chat_attachments/registry.h"
#include "chat_attachments/staging.h"
#include "diagnostics/debug_trace.h"
#include "helpers/desktop_io.h"
#include "helpers/transcription.h"
#include "knowledge/chat_attachment_import.h"
#include "persistence/store_access.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::chat_attachments {

namespace fs = std::filesystem;

namespace {

// A new file "<ms>-<name>" in `folder` (created with its parents) that nobody else can
// have made or planted: the caller's name is cleaned to one file name first.
Result<fs::path> new_private_file_in(const fs::path& folder, std::string_view cleaned_name) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return create_stamped_file_exclusively(folder, cleaned_name);
}

Result<void> write_payload_into_reserved_file(std::string_view payload, const fs::path& file) {
  Result<void> written = helpers::write_base64_payload_to_file(payload, file);
  if (!written) {
    std::error_code error;
    fs::remove(file, error);
  }
  return written;
}

void thumbnail_line(AppState& state, const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  append_debug_log_state(state, line);
}

struct VideoThumbnailWire {
  std::optional<std::string> path;
  std::optional<std::string> source;
};

struct TranscribeAudioWire {
  std::optional<std::string> audio_base64;
  std::optional<std::string> mime_type;
  std::optional<std::string> file_name;
};

}  // namespace

}  // namespace vantor::chat_attachments

namespace vantor {

VANTOR_RECORD(chat_attachments::PathAttachmentRequest, "PathAttachmentRequest", optional("path", &R::path));

VANTOR_RECORD(chat_attachments::InlineAttachmentRequest, "InlineAttachmentRequest",
    optional("dataUrl", &R::data_url), optional("fileName", &R::file_name));

VANTOR_RECORD(chat_attachments::DiscardAttachmentsRequest, "DiscardAttachmentsRequest",
    optional("attachments", &R::attachments));

VANTOR_RECORD(chat_attachments::VideoThumbnailWire, "VideoThumbnailRequest",
    optional("path", &R::path), optional("source", &R::source));

VANTOR_RECORD(chat_attachments::TranscribeAudioWire, "TranscribeAudioRequest",
    optional("audioBase64", &R::audio_base64), optional("mimeType", &R::mime_type),
    optional("fileName", &R::file_name));

}  // namespace vantor

namespace vantor::chat_attachments {

Result<PathAttachmentRequest> read_path_attachment_request(const Json& payload) {
  auto request = record_io::read_request<PathAttachmentRequest>(payload);
  if (request) request->path = normalize_optional_string(std::move(request->path));
  return request;
}

Result<InlineAttachmentRequest> read_inline_attachment_request(const Json& payload) {
  auto request = record_io::read_request<InlineAttachmentRequest>(payload);
  if (request) {
    request->data_url = normalize_optional_string(std::move(request->data_url));
    request->file_name = normalize_optional_string(std::move(request->file_name));
  }
  return request;
}

Result<DiscardAttachmentsRequest> read_discard_attachments_request(const Json& payload) {
  return record_io::read_request<DiscardAttachmentsRequest>(payload);
}

Result<VideoThumbnailRequest> read_video_thumbnail_request(const Json& payload) {
  auto wire = record_io::read_request<VideoThumbnailWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  std::optional<std::string> source = normalize_optional_string(std::move(wire->path));
  if (!source) source = normalize_optional_string(std::move(wire->source));
  return VideoThumbnailRequest{std::move(source)};
}

// A text of another kind counts as missing: no audio, or the default type or name.
Result<TranscribeAudioRequest> read_transcribe_audio_request(const Json& payload) {
  auto wire = record_io::read_payload_request<TranscribeAudioWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  TranscribeAudioRequest request;
  request.audio_base64 = normalize_optional_string(std::move(wire->audio_base64));
  if (auto mime_type = normalize_optional_string(std::move(wire->mime_type))) request.mime_type = std::move(*mime_type);
  request.file_name = normalize_optional_string(std::move(wire->file_name));
  return request;
}

Result<Json> pick_chat_attachment(const state::AppHandle& app, AppState& state) {
  Result<std::vector<std::string>> picked = pick_files_native("选择要发送给 AI 的文件", false, false);
  if (!picked) {
    if (picked.error().is(ErrorKind::cancelled)) return Json{{"canceled", true}, {"success", true}};
    return fail(picked.error());
  }
  if (picked->empty()) return Json{{"canceled", true}, {"success", true}};
  Result<Json> attachment = create_chat_attachment_for_path(app, state, picked->front());
  if (!attachment) return fail(attachment.error());
  return Json{{"attachment", std::move(*attachment)}, {"canceled", false}, {"success", true}};
}

Result<Json> create_path_chat_attachment(const state::AppHandle& app, AppState& state,
                                         const PathAttachmentRequest& request) {
  if (!request.path) return fail("缺少文件路径");
  Result<Json> attachment = create_chat_attachment_for_path(app, state, *request.path);
  if (!attachment) return fail(attachment.error());
  return Json{{"attachment", std::move(*attachment)}, {"success", true}};
}

Result<Json> create_inline_chat_attachment(const state::AppHandle& app, AppState& state,
                                           const InlineAttachmentRequest& request) {
  if (!request.data_url) return fail("缺少 dataUrl");
  const std::string name =
      sanitize_chat_attachment_name(request.file_name.value_or(fmt::format("inline-image-{}.png", unique_ms())));
  Result<fs::path> root = workspace::store_root(state);
  if (!root) return fail(root.error());
  Result<fs::path> file = new_private_file_in(*root / "tmp" / "chat-inline-attachments", name);
  if (!file) return fail(file.error());
  if (auto written = write_payload_into_reserved_file(*request.data_url, *file); !written) {
    return fail(written.error());
  }
  std::error_code error;
  const std::uint64_t size = fs::file_size(*file, error);
  if (error) return fail(os_error(error));
  const std::string kind = workspace::guess_mime_and_kind(*file).kind;

  fs::path stored = *file;
  std::optional<std::string> relative;
  std::optional<store::MediaAssetRecord> asset;
  if (kind == "image") {
    if (Result<store::MediaAssetRecord> imported = knowledge::import_chat_attachment_image(&app, state, *file)) {
      asset = std::move(*imported);
      if (asset->absolute_path) stored = *asset->absolute_path;
    }
  }
  if (!asset && !attachment_can_use_original_media_path(kind)) {
    std::string why;
    std::optional<StagedChatAttachment> staged = stage_chat_attachment_for_workspace(state, *file, size, &why);
    if (!staged) {
      // A refused attachment leaves nothing behind: the page's bytes go with it.
      std::error_code ignored;
      fs::remove(*file, ignored);
      if (size == 0) return fail(kChatAttachmentEmptyError);
      if (size > kChatAttachmentStagingLimitBytes) return fail(chat_attachment_too_large_error());
      return fail(chat_attachment_staging_failure(why));
    }
    stored = staged->absolute_path;
    relative = staged->workspace_relative_path;
  }
  Json attachment = chat_attachment_value_for_path(app, state, *file, stored, size, std::move(relative),
                                                   asset ? &*asset : nullptr);
  register_pending_chat_attachment(state, attachment);
  return Json{{"attachment", std::move(attachment)}, {"success", true}};
}

Result<Json> discard_chat_attachments(AppState& state, const DiscardAttachmentsRequest& request) {
  if (auto discarded = discard_chat_attachments_state(state, request.attachments); !discarded) {
    return fail(discarded.error());
  }
  return Json{{"success", true}};
}

Result<Json> create_chat_video_thumbnail(const state::AppHandle& app, AppState& state,
                                         const VideoThumbnailRequest& request) {
  const std::optional<std::string>& given = request.source;
  if (!given) return fail("缺少视频路径");
  const std::string resolved = workspace::resolve_local_path(*given).value_or(*given);
  thumbnail_line(state, fmt::format("[chat-thumbnail] request source={} resolved={}", *given, resolved));
  std::string why;
  std::optional<std::string> thumbnail = workspace::loaders::ensure_video_thumbnail_for_path(app, state, resolved, &why);
  if (!thumbnail) return fail("无法生成视频封面: " + resolved + (why.empty() ? "" : "（" + why + "）"));
  thumbnail_line(state, fmt::format("[chat-thumbnail] success source={} thumbnail={}", *given, *thumbnail));
  return Json{{"success", true}, {"thumbnailDataUrl", *thumbnail}, {"thumbnailUrl", *thumbnail}};
}

Json chat_transcription_failure_answer(const Error& failure) {
  if (failure.is(ErrorKind::outside_failure)) {
    return Json{{"diagnostic", std::string(trim_text(failure.message()))},
                {"error", "音频已接收，但当前转写接口不可用"},
                {"reason", "transcription_unavailable"},
                {"success", false}};
  }
  return Json{{"error", failure.message()}, {"reason", "transcription_failed"}, {"success", false}};
}

Result<Json> transcribe_chat_audio(AppState& state, const TranscribeAudioRequest& request) {
  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  if (!request.audio_base64) return Json{{"error", "缺少音频内容"}, {"success", false}};
  const std::string& mime_type = request.mime_type;
  const std::string name =
      sanitize_chat_attachment_name(request.file_name.value_or(fmt::format("chat-audio-{}.webm", unique_ms())));
  std::optional<ai_model_manager::TranscriptionSettings> service =
      ai_model_manager::resolve_transcription_settings(*settings);
  if (!service) {
    return Json{{"error", "未配置音频转写服务，请先在设置中填写 transcription endpoint/model。"}, {"success", false}};
  }
  Result<fs::path> root = workspace::store_root(state);
  if (!root) return fail(root.error());
  Result<fs::path> file = new_private_file_in(*root / "tmp", name);
  if (!file) return fail(file.error());
  if (auto written = write_payload_into_reserved_file(*request.audio_base64, *file); !written) {
    return fail(written.error());
  }

  Result<std::string> transcript = helpers::run_curl_transcription_with_parse_format(
      service->endpoint, service->api_key, service->model, *file, mime_type, std::nullopt, std::nullopt);
  Error failure("");
  if (!transcript) {
    std::error_code error;
    const std::uintmax_t bytes = fs::file_size(*file, error);
    const std::string detail =
        error ? fmt::format("mime={}, source_error={}", mime_type, transcript.error())
              : fmt::format("mime={}, bytes={}, source_error={}", mime_type, bytes, transcript.error());
    failure = Error(detail, ErrorKind::outside_failure);
  }
  std::error_code removal;
  fs::remove(*file, removal);

  if (!transcript) return chat_transcription_failure_answer(failure);
  const std::string text(trim_text(*transcript));
  if (text.empty()) return Json{{"error", "未识别到可用语音内容"}, {"reason", "empty_transcript"}, {"success", false}};
  return Json{{"success", true}, {"text", text}};
}

}  // namespace vantor::chat_attachments
