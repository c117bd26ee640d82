#pragma once

// Speech sequences: a speech request whose segments hold 1 to 50 runs of text, each
// spoken with the parent's controls and its own laid over them.

#include <cstddef>
#include <vector>

#include "base/result.h"
#include "voice_service/requests.h"

namespace vantor::voice_service {

// The request's segments in order, each with its text. Errors: "voice.speech sequence
// requires segments", "... requires at least one segment", "... supports at most 50
// segments", "voice.speech sequence segment N requires input".
Result<std::vector<SpeechSegment>> speech_sequence_segments(const SpeechRequest& request);

// The speech request of one segment (`index` counted from 0): the parent's controls
// with the segment's own set over them, "voice_setting" and "audio_setting" merged entry
// by entry, the parent's "extra" and job; the segment's title, else the parent's (else
// "TTS sequence") followed by " segment N"; spoken directly, not as a job of its own.
// The parent's gateway fields and target model are not carried over: a segment speaks
// through the configured gateway, its model naming the route as a request's does.
Result<SpeechRequest> speech_sequence_segment_request(const SpeechRequest& parent, const SpeechSegment& segment,
                                                      std::size_t index);

}  // namespace vantor::voice_service
