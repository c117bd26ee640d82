#include "commands/kestrix/kestrix_outputs.h"

#include "base/text_helpers.h"

namespace vantor::commands::kestrix_runtime {

std::string detect_kestrix_artifact_kind(std::string_view text, std::string_view source) {
  const std::string lowered = ascii_lower(text);
  auto has = [&](std::string_view needle) { return lowered.find(needle) != std::string::npos; };
  if (has("save-copy") || has("文案包")) return "copy";
  if (has("save-image") || has("配图")) return "image";
  if (has("封面")) return "image";
  if (has("save-retro") || has("复盘")) return "retro";
  if (source.find("scheduled") != std::string_view::npos) return "automation";
  if (source.find("long-cycle") != std::string_view::npos) return "automation";
  return "run";
}

Result<std::vector<Json>> save_kestrix_outputs(AppState&, std::string_view, std::string_view, std::string_view,
                                               std::string_view, std::string_view) {
  return fail("kestrix output saving is not available");
}

agent::chat::KestrixOutputServices kestrix_chat_output_services() {
  return {detect_kestrix_artifact_kind, save_kestrix_outputs};
}

}  // namespace vantor::commands::kestrix_runtime
