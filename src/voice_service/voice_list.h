#pragma once

// The voices speech synthesis can use for a TTS model: the subjects' voices, then the
// gateway's voices, then (for MiniMax models) the built-in system voices. Listing also
// deletes, on the gateway, the gateway voices of the listed model that are unusable.

#include "base/json.h"
#include "voice_service/requests.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::voice_service {

// The request's model filters the list; its gateway fields choose the gateway. Answers {"success": true, "voices"}
// with "configError" (no gateway), "remoteError" (the gateway failed or refused) or
// "raw" (the gateway's parsed body, else {"raw": text}). Fails only when the subjects
// cannot be loaded, the store lock is damaged or the body cannot be read.
Result<Json> list_voices(AppState& state, const VoiceListRequest& request);

// Looks one voice up on the gateway ("voice.get requires voiceId" without one), its id sent as one escaped path segment of
// "/audio/voices/<id>" on a 45-second client. Answers {"success": true, "voice": the
// parsed body, else {"raw": text}}; a status outside 200-299 fails with
// "voice get failed with HTTP <code reason>: <body>".
Result<Json> get_voice(const AppState& state, const VoiceLookupRequest& request);

}  // namespace vantor::voice_service
