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

namespace vantor::kestrix::runs {

// The artifact kind a request asks for, from its text (Unicode lower-cased) and its
// run label (as it is): "copy" (save-copy, 文案包), "image" (save-image, 配图, 封面),
// "retro" (save-retro, 复盘), "automation" (a label naming "scheduled" or
// "long-cycle"), else "run". The first rule that matches decides.
std::string detect_kestrix_artifact_kind(std::string_view text, std::string_view run_label);

// The file stem every output of one save shares: the slug of
// "<session id>-<run label>-<time>", which holds no "/" or ".", so whatever the session
// id holds, the files stay in their folders.
std::string kestrix_output_stem(std::string_view session_id, std::string_view run_label, std::string_view time);

// Writes the run log into the kestrix folder's "runs" and, by kind, the copy package
// manuscript (manuscripts "kestrix/", the response alone, named by the run label and the
// time, never by the session), the retro note ("retro") or the image prompt pack
// ("images"); answers the artifact records ({"kind", "label", "path", and
// "relativePath" for the manuscript}), the run log's first. The first failure ends the
// save with its text; files written before it stay.
Result<std::vector<Json>> save_kestrix_outputs(AppState& state, std::string_view artifact_kind,
                                               std::string_view session_id, std::string_view prompt,
                                               std::string_view response, std::string_view run_label);

// The two operations above as the chat send turn's postprocess takes them.
agent::chat::KestrixOutputServices kestrix_chat_output_services();

}  // namespace vantor::kestrix::runs
