#pragma once

// Stand-ins for the two sign-in helpers the save needs, so the store file never holds
// the cloud tokens and keys. They follow the sign-in code's rules for these settings
// keys; when the cloud client brings `official_support::official_settings_session` and
// `auth::clear_persisted_auth_fields`, the save calls those and this file goes.

#include <optional>

#include "json.h"

namespace vantor::persistence::auth_fields_seam {

// The signed-in cloud session: the setting "vantor_auth_session_json" parsed as JSON,
// when it is text holding an object. Never fails.
std::optional<Json> official_settings_session(const Json& settings);

// Removes the sign-in secrets from the settings (in place): the stored session, the
// official AI source's key in "ai_sources_json" unless it is a key of the user's own,
// and "api_key" / "video_api_key" when they are copies of the session's token or key.
void clear_persisted_auth_fields(Json& settings, const std::optional<Json>& session);

}  // namespace vantor::persistence::auth_fields_seam
