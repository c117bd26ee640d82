#pragma once

// Saving a Kestrix answer as run outputs, and choosing the kind of artifact it is.

#include <string>
#include <string_view>
#include <vector>

#include "agent/chat.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix_runtime {

// The artifact kind a request asks for, from its text (lower-cased) and its source:
// "copy" (save-copy, 文案包), "image" (save-image, 配图, 封面), "retro" (save-retro, 复盘),
// "automation" (a scheduled or long-cycle source), else "run".
std::string detect_kestrix_artifact_kind(std::string_view text, std::string_view source);

// Writes the run outputs of an answer into the workspace and returns the saved artifact
// records ({"kind", "label", "path", "relativePath"}). The export writers are not part
// of this build yet, so it fails with "kestrix output saving is not available".
Result<std::vector<Json>> save_kestrix_outputs(AppState& state, std::string_view artifact_kind,
                                               std::string_view session_id, std::string_view message,
                                               std::string_view response, std::string_view source);

// The two operations above as the chat send turn's postprocess takes them.
agent::chat::KestrixOutputServices kestrix_chat_output_services();

}  // namespace vantor::commands::kestrix_runtime
