// Test helper: the keys of a JSON object in the order its written text lists them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vantor::tools::catalog::testing {

inline std::vector<std::string> keys_in_written_order(const Json& object) {
  const OrderedJson written = OrderedJson::parse(dump_compact(object));
  std::vector<std::string> keys;
  for (const auto& item : written.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace vantor::tools::catalog::testing
