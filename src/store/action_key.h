#pragma once

#include <string>
#include <string_view>

namespace vantor::store {

// The key under which freely spelt action and operation names are compared: only the
// ASCII letters and digits of `name`, in order, letters in lower case. Web-Fetch,
// web_fetch, webFetch and "WEB FETCH" all give "webfetch"; every character outside
// ASCII is dropped, letters of other scripts included.
std::string ascii_alnum_lower(std::string_view name);

}  // namespace vantor::store
