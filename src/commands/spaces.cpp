#include "commands/spaces.h"

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "record_io/codec.h"

namespace vantor::commands::spaces {

Result<Json> list_spaces(const AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) {
    Json spaces = Json::array();
    for (const SpaceRecord& space : store.spaces) spaces.push_back(record_io::to_value(space));
    return Json{{"activeSpaceId", store.active_space_id}, {"spaces", std::move(spaces)}};
  });
}

}  // namespace vantor::commands::spaces
