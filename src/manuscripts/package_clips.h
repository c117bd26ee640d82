#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Clips of the package timeline.
namespace vantor::manuscripts {

// "manuscripts:add-package-clip".
Result<Json> add_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-package-clip".
Result<Json> update_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:delete-package-clip".
Result<Json> delete_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:split-package-clip".
Result<Json> split_package_clip(const state::AppHandle& app, AppState& state, const Json& payload);

// The payload's "durationMs" when it is a JSON integer within the signed 64-bit range
// (negative values included), else nothing.
std::optional<std::int64_t> payload_clip_duration_ms(const Json& payload);

// Where the payload's "order" puts a clip among `count` clips: a negative integer at the
// front, one past the end at the end; nothing when "order" is not an integer within the
// signed 64-bit range.
std::optional<std::size_t> payload_clip_order(const Json& payload, std::size_t count);

}  // namespace vantor::manuscripts
