#include "ai_model_manager/protocol_inference.h"

#include "http_utils/text.h"

namespace vantor::ai_model_manager {

namespace text = http_utils::text;

std::string infer_protocol(std::string_view base_url, const std::optional<std::string>& preset_id,
                           const std::optional<std::string>& explicit_protocol) {
  if (explicit_protocol) {
    std::string trimmed = text::trim_copy(*explicit_protocol);
    if (!trimmed.empty()) return trimmed;
  }
  if (preset_id) {
    std::string_view preset = text::trim(*preset_id);
    if (!preset.empty()) {
      if (text::contains(preset, "anthropic")) return "anthropic";
      if (text::contains(preset, "gemini")) return "gemini";
    }
  }
  std::string url = text::unicode_lower(base_url);
  if (text::contains(url, "/anthropic") || text::contains(url, "anthropic.com")) return "anthropic";
  if (text::contains(url, "/openai") || text::contains(url, "/compatible-mode")) return "openai";
  if (text::contains(url, "gemini") || text::contains(url, "googleapis.com") ||
      text::contains(url, "generativelanguage")) {
    return "gemini";
  }
  return "openai";
}

}  // namespace vantor::ai_model_manager
