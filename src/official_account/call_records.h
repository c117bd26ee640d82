// src/official_account/call_records.h
//
// The user's recent calls of the cloud service's AI models, read from the service's
// usage log whatever shape the answer takes, as one fixed record each: "id", "model",
// "endpoint", "tokens", "points", "status", "createdAt" and the row as "raw".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

inline constexpr const char* kCallRecordsUnrecognised = "官方调用记录接口返回了无法识别的数据结构";

// GET "/users/me/ai-usage-logs?limit=30&page=1" with the session: the normalised
// records, newest first, at most 30; "官方调用记录接口返回了无法识别的数据结构" when the
// answer yields none.
Result<std::vector<Json>> fetch_remote_official_call_records(const state::AppHandle& app, AppState& state,
                                                             Json& settings,
                                                             std::optional<std::uint64_t> expected_generation);

// The rows of an answer: an array's elements; for an object, the rows under each of the
// usage-log container keys in turn, searched recursively.
std::vector<Json> extract_official_call_record_rows(const Json& value);

// One record per object row (duplicate ids dropped, the first kept), newest first,
// cut to 30.
std::vector<Json> normalize_official_call_record_items(const std::vector<Json>& rows);

}  // namespace vantor::official_account
