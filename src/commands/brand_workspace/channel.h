#pragma once

#include <string_view>

#include "base/json.h"
#include "commands/channel_outcome.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::brand_workspace_channel {

// The "brand-workspace:" channels: list, get, brand:upsert, product:upsert, sku:upsert,
// product-detail-page:upsert and rebuild-ai-index (names matched exactly; any other
// name is not this handler's). Every call opens its own connection through
// prepare_workspace; answers carry "success": true and at most one further key;
// failures are error texts. The upserts refuse ids that could name a place outside the
// brand workspace folder.
ChannelOutcome handle_brand_workspace_channel(AppState& state, std::string_view channel, const Json& payload);

}  // namespace vantor::commands::brand_workspace_channel
