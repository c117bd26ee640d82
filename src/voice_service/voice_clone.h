#pragma once

// Cloning a voice on the voice gateway from a recorded sample and recording the new
// voice on the subject of the asset library that owns it.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"
#include "voice_service/requests.h"
#include "voice_service/voice_config.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::voice_service {

// Clones a voice for one target TTS model: checks the gateway configuration (an API key,
// a clone model and a TTS model), prepares the local sample (or hands a sample file key
// to `clone_voice_from_managed_key`), posts it to "/audio/voices/clone" on a 180-second
// client and builds the voice object. With an owner subject and a write-back not
// turned off, the voice is written into the subject's voice record and the voice it
// replaces is deleted on the gateway; a clone whose job no longer owns the record
// deletes its own new voice instead and answers with "stale" true. Answers {"ownerAssetId", "raw",
// "samplePath", "success": true, "voice"}. `app` serves only to find an ffmpeg shipped
// with the application.
Result<Json> clone_voice(const state::AppHandle* app, AppState& state, const VoiceCloneRequest& clone);

// The same clone from a sample the gateway already holds: a JSON body with
// "sample_file_key" instead of the upload; the answer and the logs carry
// "sampleFileKey" instead of "samplePath".
Result<Json> clone_voice_from_managed_key(const state::AppHandle* app, AppState& state,
                                          const VoiceCloneRequest& clone, const VoiceGatewayConfig& config,
                                          std::string_view api_key, std::string_view sample_file_key);

}  // namespace vantor::voice_service
