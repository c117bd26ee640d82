#pragma once

// A space: a separate workspace of the user with its own workspace folder. The store's
// "activeSpaceId" names the one in use.

#include <string>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::store {

struct SpaceRecord {
  std::string id;  // "default" is the base workspace folder itself
  std::string name;
  std::string created_at;
  std::string updated_at;

  bool operator==(const SpaceRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SpaceRecord);

}  // namespace vantor::store
