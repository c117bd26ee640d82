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
  if (error) return fail(io_error_text(error));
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

}  // namespace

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

Result<Json> create_path_chat_attachment(const state::AppHandle& app, AppState& state, const Json& payload) {
  std::optional<std::string> path = payload_string(payload, "path");
  if (!path) return fail("缺少文件路径");
  Result<Json> attachment = create_chat_attachment_for_path(app, state, *path);
  if (!attachment) return fail(attachment.error());
  return Json{{"attachment", std::move(*attachment)}, {"success", true}};
}

Result<Json> create_inline_chat_attachment(const state::AppHandle& app, AppState& state, const Json& payload) {
  std::optional<std::string> data_url = payload_string(payload, "dataUrl");
  if (!data_url) return fail("缺少 dataUrl");
  const std::string name = sanitize_chat_attachment_name(
      payload_string(payload, "fileName").value_or(fmt::format("inline-image-{}.png", unique_ms())));
  Result<fs::path> root = store_root(state);
  if (!root) return fail(root.error());
  Result<fs::path> file = new_private_file_in(*root / "tmp" / "chat-inline-attachments", name);
  if (!file) return fail(file.error());
  if (auto written = write_payload_into_reserved_file(*data_url, *file); !written) return fail(written.error());
  std::error_code error;
  const std::uint64_t size = fs::file_size(*file, error);
  if (error) return fail(io_error_text(error));
  const std::string kind = guess_mime_and_kind(*file).kind;

  fs::path stored = *file;
  std::optional<std::string> relative;
  std::optional<MediaAssetRecord> asset;
  if (kind == "image") {
    if (Result<MediaAssetRecord> imported = knowledge::import_chat_attachment_image(&app, state, *file)) {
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

Result<Json> discard_chat_attachments(AppState& state, const Json& payload) {
  if (auto discarded = discard_chat_attachments_state(state, payload_field(payload, "attachments")); !discarded) {
    return fail(discarded.error());
  }
  return Json{{"success", true}};
}

Result<Json> create_chat_video_thumbnail(const state::AppHandle& app, AppState& state, const Json& payload) {
  std::optional<std::string> given = payload_string(payload, "path");
  if (!given) given = payload_string(payload, "source");
  if (!given) return fail("缺少视频路径");
  const std::string resolved = resolve_local_path(*given).value_or(*given);
  thumbnail_line(state, fmt::format("[chat-thumbnail] request source={} resolved={}", *given, resolved));
  std::string why;
  std::optional<std::string> thumbnail = ensure_video_thumbnail_for_path(app, state, resolved, &why);
  if (!thumbnail) return fail("无法生成视频封面: " + resolved + (why.empty() ? "" : "（" + why + "）"));
  thumbnail_line(state, fmt::format("[chat-thumbnail] success source={} thumbnail={}", *given, *thumbnail));
  return Json{{"success", true}, {"thumbnailDataUrl", *thumbnail}, {"thumbnailUrl", *thumbnail}};
}

Json chat_transcription_failure_answer(const Error& failure) {
  if (failure.is(ErrorKind::outside_failure)) {
    return Json{{"diagnostic", std::string(trim_text(failure))},
                {"error", "音频已接收，但当前转写接口不可用"},
                {"reason", "transcription_unavailable"},
                {"success", false}};
  }
  return Json{{"error", std::string(failure)}, {"reason", "transcription_failed"}, {"success", false}};
}

Result<Json> transcribe_chat_audio(AppState& state, const Json& payload) {
  auto settings = persistence::with_store(state, [](const AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  std::optional<std::string> audio = payload_string(payload, "audioBase64");
  if (!audio) return Json{{"error", "缺少音频内容"}, {"success", false}};
  const std::string mime_type = payload_string(payload, "mimeType").value_or("audio/webm");
  const std::string name = sanitize_chat_attachment_name(
      payload_string(payload, "fileName").value_or(fmt::format("chat-audio-{}.webm", unique_ms())));
  std::optional<ai_model_manager::TranscriptionSettings> service =
      ai_model_manager::resolve_transcription_settings(*settings);
  if (!service) {
    return Json{{"error", "未配置音频转写服务，请先在设置中填写 transcription endpoint/model。"}, {"success", false}};
  }
  Result<fs::path> root = store_root(state);
  if (!root) return fail(root.error());
  Result<fs::path> file = new_private_file_in(*root / "tmp", name);
  if (!file) return fail(file.error());
  if (auto written = write_payload_into_reserved_file(*audio, *file); !written) return fail(written.error());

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
