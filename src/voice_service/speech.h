#pragma once

// Speech synthesis: one text spoken with one voice through the voice gateway, written
// into the media folder as "generated/tts/tts-<ms>.<ext>" and, when asked, registered as
// a media asset in the store and the media catalogue.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "voice_service/requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::voice_service {

// Speaks the request's input with its voice. The TTS model is the request's "model",
// else the model the subjects bind the voice to, else the configured one; the voice must
// be usable with it (the target model the request names, system voices under CosyVoice,
// the subjects' voices and their mappings). Answers {"asset", "path", "relativePath",
// "success": true, "voiceId"}; with `register_asset` false neither the store nor the
// catalogue changes. A file already written stays when a later step fails.
Result<Json> synthesize_speech_inner(AppState& state, const SpeechRequest& request, bool register_asset,
                                     std::string_view provider_template);

// Audio bytes and the file extension they get.
struct DecodedAudio {
  std::string bytes;
  std::string extension;
};

// Reads the gateway's answer: a JSON content type carries Base64 audio under
// "b64_json", "audio" or "audio_base64" (at the top, else inside "data"); any other
// content type is the audio itself. The extension is that of the audio the bytes hold
// ("mp3", "wav", "ogg", "flac", "aac", "m4a", "webm"), whatever the type or the format
// asked for; bytes that are no audio (an error page, text) fail with "the speech answer
// is not audio data (…)".
Result<DecodedAudio> decode_audio_response(std::string_view body, const std::optional<std::string>& content_type,
                                           std::string_view response_format);

// The extension a speech file is written with: the given one trimmed and
// ASCII-lowercased when it is 1 to 8 letters and digits, else "mp3", so a format text
// can never lead the file out of its folder.
std::string speech_file_extension(std::string_view extension);

}  // namespace vantor::voice_service
