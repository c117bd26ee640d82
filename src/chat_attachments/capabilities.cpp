#include "chat_attachments/capabilities.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "workspace/local_files.h"

namespace vantor::chat_attachments {

Json attachment_capabilities(std::string_view kind, bool workspace_readable, bool direct_upload_eligible) {
  const bool image = kind == "image";
  const bool audio = kind == "audio";
  const bool video = kind == "video";
  const bool text = kind == "text";
  const bool document = kind == "document";
  const bool readable = workspace_readable;
  return Json{
      {"audioTranscribe", readable && audio},
      {"directInput", direct_upload_eligible || image || audio || video || text || document},
      {"documentTextExtract", readable && document},
      {"imageVision", image},
      {"textExtract", readable && (text || document)},
      {"videoAnalyze", readable && video},
      {"videoEdit", readable && video},
      {"workspaceRead", readable},
  };
}

std::optional<std::string> inline_image_thumbnail_data_url(const std::filesystem::path& path,
                                                           std::string_view mime_type, std::uint64_t size) {
  if (!mime_type.starts_with("image/")) return std::nullopt;
  if (size == 0 || size > kInlineImageThumbnailLimitBytes) return std::nullopt;
  std::optional<std::string> bytes = workspace::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::string url = "data:";
  url += mime_type;
  url += ";base64,";
  url += encode_base64(*bytes);
  return url;
}

}  // namespace vantor::chat_attachments
