#include "chat_attachments/attachment_value.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "chat_attachments/capabilities.h"
#include "helpers/manuscript_package_paths.h"
#include "workspace/loaders/video_thumbnails.h"
#include "workspace/local_paths.h"

namespace vantor::chat_attachments {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsupportedAttachmentReason = "文件未能进入工作区暂存区，当前工具无法稳定读取。";

std::string path_as_text(const fs::path& path) { return utf8_lossy(path.string()); }

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::vector<std::string> path_components_without_empties(const fs::path& path) {
  std::vector<std::string> components;
  for (const fs::path& part : path) {
    if (!part.empty()) components.push_back(part.string());
  }
  return components;
}

}  // namespace

bool same_path_components(const fs::path& a, const fs::path& b) {
  return path_components_without_empties(a) == path_components_without_empties(b);
}

std::string chat_attachment_display_name(const fs::path& path) {
  const fs::path name = path.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || !is_valid_utf8(text)) return "attachment";
  return text;
}

std::string chat_attachment_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!is_valid_utf8(name) || name == "." || name == "..") return "";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

Json chat_attachment_value_for_path(const state::AppHandle& app, AppState& state, const fs::path& source,
                                    const fs::path& stored, std::uint64_t size,
                                    std::optional<std::string> workspace_relative_path,
                                    const store::MediaAssetRecord* media_asset) {
  const workspace::MimeGuess guess = workspace::guess_mime_and_kind(source);

  std::optional<std::string> thumbnail;
  if (guess.kind == "image") {
    thumbnail = inline_image_thumbnail_data_url(stored, guess.mime_type, size);
  } else if (guess.kind == "video") {
    thumbnail = workspace::loaders::ensure_video_thumbnail_for_path(app, state, stored);
  }

  std::optional<std::string> relative = std::move(workspace_relative_path);
  if (media_asset != nullptr && media_asset->relative_path) relative = "media/" + *media_asset->relative_path;

  std::string strategy;
  std::optional<std::string> tool_path;
  const bool media_kind = guess.kind == "image" || guess.kind == "audio" || guess.kind == "video";
  if (relative) {
    strategy = guess.kind == "document" ? "document-tool" : media_kind ? "media-tool" : "workspace-tool";
    tool_path = *relative;
  } else if (guess.kind == "audio" || guess.kind == "video") {
    strategy = "media-tool";
    tool_path = path_as_text(stored);
  } else {
    strategy = "unsupported";
  }
  const bool has_tool_path = tool_path.has_value();

  Json value = Json::object();
  value["absolutePath"] = path_as_text(stored);
  value["attachmentId"] = make_id("attachment");
  value["attachmentLifecycle"] = "pending";
  value["capabilities"] = attachment_capabilities(guess.kind, has_tool_path, guess.direct_upload_eligible);
  value["deliveryPlan"] = Json{{"mode", strategy},
                               {"reason", has_tool_path ? "" : kUnsupportedAttachmentReason},
                               {"requiresTool", has_tool_path},
                               {"toolPath", optional_text_json(tool_path)}};
  value["directUploadEligible"] = guess.direct_upload_eligible;
  value["ext"] = chat_attachment_extension(source);
  value["intakeStatus"] = has_tool_path ? "ready" : "unsupported";
  value["kind"] = guess.kind;
  value["localUrl"] = helpers::file_url_for_path(stored);
  value["mediaAssetId"] = media_asset != nullptr ? Json(media_asset->id) : Json(nullptr);
  value["mediaRelativePath"] = media_asset != nullptr ? optional_text_json(media_asset->relative_path) : Json(nullptr);
  value["mediaSource"] = media_asset != nullptr ? Json(media_asset->source) : Json(nullptr);
  value["mimeType"] = guess.mime_type;
  value["name"] = chat_attachment_display_name(source);
  value["originalAbsolutePath"] = path_as_text(source);
  value["processingStrategy"] = strategy;
  value["requiresMultimodal"] = media_kind;
  value["size"] = size;
  value["storageMode"] = same_path_components(stored, source) ? "absolute" : "staged";
  value["summary"] = path_as_text(source);
  value["thumbnailDataUrl"] = optional_text_json(thumbnail);
  value["thumbnailUrl"] = optional_text_json(thumbnail);
  value["toolPath"] = optional_text_json(tool_path);
  value["type"] = "uploaded-file";
  value["workspaceRelativePath"] = optional_text_json(relative);
  return value;
}

Json lightweight_image_attachment_value_for_path(const fs::path& path, std::uint64_t size) {
  const workspace::MimeGuess guess = workspace::guess_mime_and_kind(path);
  const std::optional<std::string> thumbnail = inline_image_thumbnail_data_url(path, guess.mime_type, size);
  Json value = Json::object();
  value["absolutePath"] = path_as_text(path);
  value["attachmentId"] = make_id("attachment");
  value["attachmentLifecycle"] = "pending";
  value["capabilities"] = attachment_capabilities("image", false, true);
  value["deliveryMode"] = "direct-input";
  value["deliveryPlan"] =
      Json{{"mode", "direct-input"}, {"reason", ""}, {"requiresTool", false}, {"toolPath", nullptr}};
  value["directUploadEligible"] = guess.direct_upload_eligible;
  value["ext"] = chat_attachment_extension(path);
  value["intakeStatus"] = "ready";
  value["kind"] = guess.kind;
  value["localUrl"] = helpers::file_url_for_path(path);
  value["mediaAssetId"] = nullptr;
  value["mediaRelativePath"] = nullptr;
  value["mediaSource"] = nullptr;
  value["mimeType"] = guess.mime_type;
  value["name"] = chat_attachment_display_name(path);
  value["originalAbsolutePath"] = path_as_text(path);
  value["processingStrategy"] = "direct-input";
  value["requiresMultimodal"] = true;
  value["size"] = size;
  value["storageMode"] = "absolute";
  value["summary"] = path_as_text(path);
  value["thumbnailDataUrl"] = optional_text_json(thumbnail);
  value["thumbnailUrl"] = optional_text_json(thumbnail);
  value["toolPath"] = nullptr;
  value["type"] = "uploaded-file";
  value["workspaceRelativePath"] = nullptr;
  return value;
}

}  // namespace vantor::chat_attachments
