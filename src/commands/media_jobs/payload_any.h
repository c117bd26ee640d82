// src/commands/media_jobs/payload_any.h
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::commands::media_jobs {

// The trimmed text of the first of `keys` (tried in order) whose value is a JSON string
// that is not blank; absent when none is.
std::optional<std::string> payload_string_any(const Json& payload, std::initializer_list<std::string_view> keys);

}  // namespace vantor::commands::media_jobs
