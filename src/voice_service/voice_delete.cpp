#include "voice_service/voice_delete.h"

#include <cstdint>

#include "base/text_helpers.h"
#include "voice_service/voice_http.h"

namespace vantor::voice_service {

namespace {

// DELETE "/audio/voices/<id>", the id as one escaped path segment.
Result<void> run_voice_delete(const VoiceGatewayConfig& config, std::string_view voice_id,
                              std::uint64_t timeout_secs) {
  const VoiceHttpClient client{timeout_secs};
  const std::string url = gateway_url(config, "/audio/voices/" + encode_url_component(voice_id));
  auto response = send_voice_request(authorized_request(client, "DELETE", url, config.api_key));
  if (!response) return fail(response.error());
  if (is_success_status(response->status)) return {};
  return fail("voice delete failed with HTTP " + http_status_text(response->status) + ": " +
              utf8_lossy(response->body));
}

}  // namespace

Result<Json> delete_voice(const AppState& state, const VoiceLookupRequest& request) {
  const auto& voice_id = request.voice_id;
  if (!voice_id) return fail("voice.delete requires voiceId");
  auto config = resolve_voice_config(state, request.gateway);
  if (!config) return fail(config.error());
  auto deleted = run_voice_delete(*config, *voice_id, kVoiceDeleteTimeoutSecs);
  if (!deleted) return fail(deleted.error());
  return Json{{"success", true}, {"voiceId", *voice_id}};
}

Result<void> delete_platform_voice(const VoiceGatewayConfig& config, std::string_view voice_id) {
  return run_voice_delete(config, voice_id, kPlatformVoiceDeleteTimeoutSecs);
}

}  // namespace vantor::voice_service
