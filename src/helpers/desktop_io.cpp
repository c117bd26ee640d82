#include "helpers/desktop_io.h"

#include "base/text_helpers.h"
#include "http_utils/curl_requests.h"
#include "platform/atomic_file.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "workspace/local_files.h"

namespace vantor {

Result<std::vector<std::string>> pick_files_native(std::string_view prompt, bool choose_folder, bool multiple) {
  platform::dialogs::FileDialogRequest request;
  request.kind = platform::dialogs::FileDialogKind::open;
  request.prompt = std::string(prompt);
  request.choose_folder = choose_folder;
  request.multiple = multiple;
  auto answer = platform::dialogs::show_file_dialog(request);
  if (!answer) return fail(answer.error());
  if (!*answer) return fail(ErrorKind::cancelled, std::string(platform::dialogs::kDialogDismissedText));
  return std::move(**answer);
}

Result<std::optional<std::string>> pick_save_file_native(std::string_view prompt, std::string_view default_name,
                                                         const std::optional<std::string>& default_folder) {
  platform::dialogs::FileDialogRequest request;
  request.kind = platform::dialogs::FileDialogKind::save;
  request.prompt = std::string(prompt);
  request.default_name = std::string(default_name);
  request.default_folder = default_folder;
  auto answer = platform::dialogs::show_file_dialog(request);
  if (!answer) return fail(answer.error());
  if (!*answer || (*answer)->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*answer)->front()));
}

}  // namespace vantor

namespace vantor::helpers {

namespace {

// The clipboard type of image bytes the desktop can paste as they are.
std::optional<std::string_view> clipboard_image_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  return std::nullopt;
}

std::string unsupported_image_text(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);  // the leading dot
  if (extension.empty() || !is_valid_utf8(extension)) extension = "unknown";
  return "无法将图片复制到剪贴板：暂不支持该图片格式 (" + extension + ")";
}

}  // namespace

Result<void> copy_image_to_clipboard(const std::filesystem::path& path) {
  std::optional<std::string> bytes = workspace::read_file_bytes(path);
  std::optional<std::string_view> type = bytes ? clipboard_image_type(*bytes) : std::nullopt;
  if (!type) return fail(unsupported_image_text(path));
  return platform::clipboard::set_clipboard_data(*bytes, *type);
}

Result<void> write_base64_payload_to_file(std::string_view payload, const std::filesystem::path& path) {
  std::string_view encoded = trim_text(payload);
  if (std::size_t comma = encoded.find(','); comma != std::string_view::npos) {
    std::string_view after = trim_text(encoded.substr(comma + 1));
    if (!after.empty()) encoded = after;
  }
  auto bytes = http_utils::decode_base64_bytes(encoded);
  if (!bytes) return fail("base64 decode failed: " + bytes.error().message());
  return platform::replace_file_atomically(path, *bytes, platform::Durability::synced);
}

}  // namespace vantor::helpers
