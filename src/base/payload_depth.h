#pragma once

#include <cstddef>

#include "base/json.h"
#include "base/result.h"

namespace vantor {

// The deepest a channel payload may nest, the payload itself counting as the first
// level. Payload values are stored inside records (a memory's `source` sits five levels
// down in the store's history records) and every stored file is read back within
// JsonParseOptions::max_depth: this leaves the deepest stored place ample room, so
// whatever a payload brings in is read back after a restart.
inline constexpr std::size_t kMaxPayloadDepth = 100;

// Levels of arrays and objects in the value: 0 for a scalar, 1 for {} or [1]. Walks
// without recursion.
std::size_t json_nesting_depth(const Json& value);

// Fails with "payload nests too deeply: more than 100 levels of arrays and objects" when
// the payload is deeper than kMaxPayloadDepth.
Result<void> check_payload_depth(const Json& payload);

// Fails with "payload holds a NUL character at <place>" (a JSON pointer such as
// `/path`) when a string or a key of the payload holds U+0000. The system cuts a path or
// a name at the first NUL, so such a value would name another file than it shows.
Result<void> check_payload_has_no_nul(const Json& payload);

}  // namespace vantor
