#pragma once

// The "voice:" channels of the front end and the agent: voice lookup, listing, cloning,
// speech, deletion and the binding of a voice to a subject of the asset library.
// Cloning and speech run as media jobs unless the payload asks to run them directly.

#include <cstdint>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"
#include "voice_service/requests.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::voice {

// How long a request with "waitForCompletion" waits for its job without "timeoutMs".
inline constexpr std::uint64_t kDefaultVoiceJobWaitMs = 1'800'000;

// Serves "voice:get", "voice:list", "voice:clone", "voice:speech", "voice:delete",
// "voice:bind-asset" and "assets:bind-voice"; every other name is not this handler's.
// Before any speech the session's active media task may refuse the voice or the text;
// the refusal object is the error, as compact JSON text.
ChannelOutcome handle_voice_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// "voice:clone": directly with "runtimeBypass" true, else as a "voice_clone" job of the
// payload whose owner subject is marked queued; with "waitForCompletion" true the job's
// outcome.
Result<Json> clone_voice_request(const state::AppHandle& app, AppState& state,
                                 const voice_service::VoiceCloneRequest& request, const Json& payload);

// The clone payload a job stores, with its sample file held inside the workspace when
// the caller is confined to it (the agent, the local listener): the sample the request
// names, links followed, must lie in the real workspace folder and is named by that
// path from then on, in the request too; one outside is refused before anything is read
// or uploaded. The user's payloads come back as they are.
Result<Json> confined_clone_payload(AppState& state, ChannelCaller caller, const Json& payload,
                                    voice_service::VoiceCloneRequest& request);

// "voice:speech": the session's active media task may refuse the voice or the text
// first (its refusal object is the error, as compact JSON text); then directly with
// "runtimeBypass" true, else as an "audio" job of the payload ("audio_sequence" for two
// or more "segments"); with "waitForCompletion" true the finished job's final audio.
Result<Json> speech_request(const state::AppHandle& app, AppState& state,
                            const voice_service::SpeechRequest& request, const Json& payload);

// The answer of a finished speech job: {"finalAudio", "jobId", "message",
// "segmentCount", "status", "success": true} from its last "audio" artifact, or the
// completion unchanged when it has none.
Json voice_completion_with_final_audio(const Json& completion);

}  // namespace vantor::commands::voice
