#pragma once

// Ids and time stamps of the runtime records' constructors. These stand in for the
// shared id and time helpers of the workspace helpers module until that exists; the
// rules are the same: whole epoch milliseconds, 0 for a clock that reads before 1970.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::runtime::types::detail {

// The current Unix-epoch time in whole milliseconds; 0 before 1970.
std::int64_t stamp_now_ms();

// `prefix`, "-" and `epoch_ms` in plain decimal (a negative time counts as 0).
std::string stamp_id(std::string_view prefix, std::int64_t epoch_ms);

// `stamp_id` with the current time.
std::string stamp_id_now(std::string_view prefix);

}  // namespace vantor::runtime::types::detail
