#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::library {

// A refusal the user is meant to read: {"error": text, "success": false}. The library's
// operations answer it as a value, so the page shows the text where the call was made.
inline Json refusal(std::string_view text) {
  return Json{{"error", std::string(text)}, {"success", false}};
}

}  // namespace vantor::library
