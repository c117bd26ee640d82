#pragma once

// Readers of the memory channels' JSON payloads and the match rule of a memory search.
// Pure functions: no store, no file, no lock.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "memory/types.h"

namespace vantor::memory {

// The texts under `key`: the trimmed non-blank string elements of an array (other
// elements left out), else the trimmed non-blank pieces of one text split at ASCII
// commas, else nothing. Order and duplicates are kept.
std::vector<std::string> payload_string_list(const Json& payload, std::string_view key);

// The trimmed text, absent when absent or blank.
std::optional<std::string> normalized_optional_string(std::optional<std::string> value);

// The number under `key`: a JSON number, or a string that parses whole (untrimmed) as
// a decimal floating-point number; absent for anything else.
std::optional<double> payload_f64(const Json& payload, std::string_view key);

// The search options of a "memory:search" (default limit 50) or "memory:recall"
// (default limit 8) payload. The limit is kept within 1..200.
index::MemorySearchOptions memory_search_options_from_payload(const Json& payload, std::size_t default_limit);

// True when the memory, in its JSON form, passes the status, scope, type, project and
// session tests of the options (exact byte comparisons; the query plays no part).
bool memory_value_matches_options(const Json& memory, const index::MemorySearchOptions& options);

}  // namespace vantor::memory
