#pragma once

// A request value kept as it came, null included, with whether its key was there at all:
// for a field whose null says something a missing key does not (a null that clears what
// is stored). A request record holds it as a field of its Schema like any other.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vantor::record_io {

struct GivenValue {
  bool given = false;
  Json value;

  bool operator==(const GivenValue&) const = default;
};

inline bool read_request_value(const Json& value, GivenValue& out, std::string_view, std::string&) {
  out.given = true;
  out.value = value;
  return true;
}

}  // namespace vantor::record_io
