// src/official_account/settings_update.h
//
// How a cloud-account operation's edited copy of the settings reaches the store: only
// the account and model-routing keys are copied, the official provider source is
// replaced inside the source list, and a user's custom default source keeps the route
// keys. After the write the model configuration file, the sign-in runtime and the
// front end are brought up to date.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

inline constexpr const char* kOfficialSourceId = "vantor_official_auto";
// Answered, with the kind `cancelled`, for an update a newer sign-in generation overtook.
inline constexpr const char* kStaleUpdateDropped = "auth generation changed; stale update dropped";

// Copies the merge keys of `incoming` into `target` (see the .cpp for the list); a
// `target` that is not an object becomes a copy of `incoming`. Never deletes a key.
// Given the settings `incoming` was made from (`read`), a key `incoming` holds as it was
// read is left as `target` has it: the update did not change it, and the store may
// hold a newer value by now.
void merge_official_settings(Json& target, const Json& incoming, const Json* read = nullptr);

// Writes `settings` into the store through the merge, after seeding the cloud default
// models on first use and repairing unconfigured scopes; rewrites model-config.json
// when seeding or repair changed something; re-syncs the sign-in runtime; emits
// "settings:updated" {"source","updatedAt"}, "vantor-auth:session-updated" and, with
// `data`, "vantor-auth:data-updated". With `check_generation`, a sign-in change since
// `expected_generation` drops the update with "auth generation changed; stale update
// dropped" before anything is written. An update that changes the stored settings
// writes the auth cache file and the store before it returns; a write that fails (a
// full disk) takes the change back and returns its error before anything is emitted.
// `read`, when given, is the store's settings `settings` was made from (see the merge).
Result<void> apply_official_settings_update(const state::AppHandle& app, AppState& state, const Json& settings,
                                            std::string_view source, const std::optional<Json>& data,
                                            bool check_generation, std::uint64_t expected_generation,
                                            const Json* read = nullptr);

}  // namespace vantor::official_account
