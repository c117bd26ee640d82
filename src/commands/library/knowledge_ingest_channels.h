#pragma once

#include <string_view>

#include "base/json.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// The knowledge ingest and import channels: captured entries, batches, Zhihu captures, media assets, document sources, the file and folder pickers and document-source deletion.
ChannelOutcome handle_knowledge_ingest_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                              const Json& payload);

}  // namespace vantor::commands::library
