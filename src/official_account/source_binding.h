// src/official_account/source_binding.h
//
// The binding of the cloud session to the AI model routing in a settings object: the
// official provider source and the older route keys carry the session's key and the
// service's base URL. Both operations change the settings in place and never fail.
#pragma once

#include <string_view>

#include "base/json.h"

namespace vantor::official_account {

// Every source whose "id" is exactly "vantor_official_auto" gets the session's API key
// and the base URL; "api_key" and "video_api_key" become the key and "api_endpoint" the
// base URL, whether or not such a source exists.
void sync_official_route_credentials(Json& settings);

// Undoes the binding when the session with `previous_key` goes away: the official
// source is emptied, and a default source or older route keys that pointed at the
// cloud service move to the user's first own source (or are blanked).
void clear_official_source_binding(Json& settings, std::string_view previous_key);

}  // namespace vantor::official_account
