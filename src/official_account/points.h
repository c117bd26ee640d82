// src/official_account/points.h
//
// The one fixed shape of a user's points (the points snapshot), made from any of the
// shapes the cloud service answers with, and the reader of the cached points.
#pragma once

#include <optional>

#include "base/json.h"

namespace vantor::official_account {

// The thirteen-key snapshot ("points", "balance", "pointsBalance", "currentPoints",
// "availablePoints", "totalEarned", "totalSpent", "appId", "userId",
// "sourceUpdatedAt", "refreshedAt", "refreshedAtMs", "pricing"); nothing for a payload
// that is not an object, rejects the sign-in, or names no balance and no totals.
// Accepts its own output.
std::optional<Json> normalize_official_points_payload(const Json& payload);

// The normalised cached points of the settings; else the normalised local snapshot
// from the session's user; else that raw snapshot.
Json cached_official_points(const Json& settings);

}  // namespace vantor::official_account
