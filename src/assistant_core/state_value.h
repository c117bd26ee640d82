// src/assistant_core/state_value.h
//
// The assistant daemon's status object for the front end, built from the stored
// `AssistantStateRecord`, and the daemon's two front-end events. Pure apart from the
// emitters; nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "state/app_handle.h"
#include "store/assistant_state.h"

namespace vantor::assistant_core {

// The stored path, or `default_path` when it is missing or blank; a leading "/" added
// when missing and trailing "/" removed.
std::string normalize_endpoint_path(const std::optional<std::string>& path, std::string_view default_path);

// A copy of a stored channel object with "endpointPath" normalised and "webhookUrl" the
// base URL followed by that path ("" without a base URL); other values unchanged.
Json assistant_channel_public_value(const Json& stored, std::string_view base_url, std::string_view default_path);

// The status object of the record (keys in byte order).
Json assistant_state_value(const store::AssistantStateRecord& record);

// "assistant:daemon-status" with the record's status object.
void emit_assistant_status(const state::AppHandle& app, const store::AssistantStateRecord& record);
// "assistant:daemon-log" with {"at": now_iso, "level": "info", "message": message}.
void emit_assistant_log(const state::AppHandle& app, std::string_view message);

}  // namespace vantor::assistant_core
