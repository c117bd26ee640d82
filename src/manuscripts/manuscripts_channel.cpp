#include "manuscripts/manuscripts_channel.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manuscripts/operations.h"

namespace vantor::manuscripts {

Result<Json> call_editor_manuscripts_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                             Json payload) {
  const ManuscriptsChannelEntry* entry =
      channel.starts_with("manuscripts:")
          ? find_manuscripts_operation(channel, /*workspace_only=*/true)
          : nullptr;
  if (entry == nullptr) return fail(fmt::format("Manuscript channel not handled: {}", channel));
  return entry->operation(app, state, payload);
}

}  // namespace vantor::manuscripts
