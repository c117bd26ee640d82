#pragma once

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The user's spaces: separate workspaces, one of them active.
namespace vantor::commands::spaces {

// {"activeSpaceId": the active id, "spaces": every space in store order}; fails only with
// the store lock's text.
Result<Json> list_spaces(const AppState& state);

}  // namespace vantor::commands::spaces
