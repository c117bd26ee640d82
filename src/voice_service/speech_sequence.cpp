/*
 * Splits a speech request that carries segments into requests that can be spoken one by one. One
 * function checks the segment list and returns a copy of it; the other builds the request for a
 * single segment by laying its controls over the parent's. Neither changes its arguments or keeps
 * state, and both report missing text through the same helper.
 */
#include "voice_service/speech_sequence.h"

#include <string>
#include <string_view>

#include "voice_service/speech_body.h"

namespace vantor::voice_service {

namespace {

// The limit is also spelled out in the error text of speech_sequence_segments, so the two must
// change together.
constexpr std::size_t kSpeechSequenceMaxSegments = 50;

// Takes the number counted from 1; both callers add 1 to their zero-based index.
std::string segment_requires_input(std::size_t number) {
  return "voice.speech sequence segment " + std::to_string(number) + " requires input";
}

// The segment's value when it sets one, else the parent's.
template <class T>
void overlay(std::optional<T>& target, const std::optional<T>& parent, const std::optional<T>& segment) {
  // Presence decides, not content, so a segment value of zero or false still replaces the
  // parent's.
  target = segment ? segment : parent;
}

}  // namespace

Result<std::vector<SpeechSegment>> speech_sequence_segments(const SpeechRequest& request) {
  if (!request.segments) return fail("voice.speech sequence requires segments");
  const std::vector<SpeechSegment>& segments = *request.segments;
  if (segments.empty()) return fail("voice.speech sequence requires at least one segment");
  if (segments.size() > kSpeechSequenceMaxSegments) return fail("voice.speech sequence supports at most 50 segments");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i].controls.input) return fail(segment_requires_input(i + 1));
  }
  return segments;
}

Result<SpeechRequest> speech_sequence_segment_request(const SpeechRequest& parent, const SpeechSegment& segment,
                                                      std::size_t index) {
  if (!segment.controls.input) return fail(segment_requires_input(index + 1));
  const SpeechControls& from = parent.controls;
  const SpeechControls& own = segment.controls;
  SpeechRequest request;
  SpeechControls& controls = request.controls;
  // The text comes from the segment alone; the parent's input is no fallback.
  controls.input = own.input;
  overlay(controls.voice_id, from.voice_id, own.voice_id);
  overlay(controls.voice_ref, from.voice_ref, own.voice_ref);
  overlay(controls.model, from.model, own.model);
  overlay(controls.response_format, from.response_format, own.response_format);
  overlay(controls.format, from.format, own.format);
  overlay(controls.style_prompt, from.style_prompt, own.style_prompt);
  overlay(controls.language_hints, from.language_hints, own.language_hints);
  overlay(controls.language_boost, from.language_boost, own.language_boost);
  overlay(controls.speed, from.speed, own.speed);
  overlay(controls.pitch, from.pitch, own.pitch);
  overlay(controls.emotion, from.emotion, own.emotion);
  overlay(controls.add_silence, from.add_silence, own.add_silence);
  overlay(controls.prefer_sync_tts, from.prefer_sync_tts, own.prefer_sync_tts);
  overlay(controls.prefer_async_tts, from.prefer_async_tts, own.prefer_async_tts);
  overlay(controls.async_tts, from.async_tts, own.async_tts);
  // These two are merged rather than overlaid, so a segment can change one entry and keep the
  // others: a parent's {"speed": 1, "vol": 2} under a segment's {"speed": 1.5} gives {"speed":
  // 1.5, "vol": 2}.
  controls.voice_setting = merged_setting(from.voice_setting, own.voice_setting);
  controls.audio_setting = merged_setting(from.audio_setting, own.audio_setting);
  overlay(controls.project_id, from.project_id, own.project_id);
  overlay(controls.bound_manuscript_path, from.bound_manuscript_path, own.bound_manuscript_path);
  overlay(controls.session_id, from.session_id, own.session_id);
  overlay(controls.owner_session_id, from.owner_session_id, own.owner_session_id);
  // For index 2, a parent titled "Intro" gives "Intro segment 3", and no title at all gives "TTS
  // sequence segment 3".
  controls.title = own.title ? own.title
                             : from.title.value_or("TTS sequence") + " segment " + std::to_string(index + 1);
  // A segment's model is its TTS model and the route its gateway resolves with, as the
  // request's own "model" is.
  request.gateway.model = controls.model;
  request.extra = parent.extra;
  request.job_id = parent.job_id;
  request.source = parent.source;
  request.runtime_bypass = true;
  return request;
}

}  // namespace vantor::voice_service
