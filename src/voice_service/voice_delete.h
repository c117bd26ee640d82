#pragma once

// Deleting a voice on the voice gateway. Only the gateway changes: subjects whose voice
// record names the deleted id keep it.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "voice_service/voice_config.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::voice_service {

// The delete request by the user or the agent ("voice.delete requires voiceId" without
// a voice), to the gateway the request resolves, on on a 45-second client. Answers
// {"success": true, "voiceId": id}; a status outside 200-299 fails with
// "voice delete failed with HTTP <code reason>: <body>".
Result<Json> delete_voice(const AppState& state, const VoiceLookupRequest& request);

// The same request for callers that already hold the configuration, on a 30-second
// client.
Result<void> delete_platform_voice(const VoiceGatewayConfig& config, std::string_view voice_id);

}  // namespace vantor::voice_service
