#pragma once

// Speech sequences: a speech payload whose "segments" array holds 1 to 50 runs of
// text, each spoken with the parent's controls and its own laid over them.

#include <cstddef>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::voice_service {

// The segments in payload order, each a copy with "input" set to its trimmed text
// ("input", else "text"). Errors: "voice.speech sequence requires segments", "... requires
// at least one segment", "... supports at most 50 segments", "voice.speech sequence
// segment N requires input".
Result<std::vector<Json>> speech_sequence_segments(const Json& payload);

// The speech payload of one segment (`index` counted from 0): the parent's inherited
// controls, "voice_setting" and "audio_setting" merged entry by entry, the parent's
// "extra", then the segment's own keys; "input" trimmed, a default "title" and
// "runtimeBypass" true.
Result<Json> speech_sequence_segment_payload(const Json& parent, const Json& segment, std::size_t index);

}  // namespace vantor::voice_service
