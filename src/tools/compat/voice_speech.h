#pragma once

#include "base/json.h"

namespace vantor::tools::compat {

// Rewrites a speech payload into the shape "voice.speech" reads: the text under
// "input" (from "input", "text" or "script", also inside a nested "input" object), the
// voice under "voiceId" (from "voice", "voiceRef", "voice_ref" or "id") unless the top
// level already names one, and "waitForCompletion" true unless given. Values move as
// they are. A payload that is not an object counts as empty.
Json normalize_voice_speech_payload(const Json& payload);

}  // namespace vantor::tools::compat
