#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

namespace {

struct DispatcherSlot {
  std::mutex mutex;
  AppCliChannelDispatcher dispatcher;
};

DispatcherSlot& dispatcher_slot() {
  static DispatcherSlot slot;
  return slot;
}

// Channels whose jobs run for a chat session: they learn which session and tool call
// asked, unless the payload names them itself.
constexpr std::array<std::string_view, 5> kMediaChannelPrefixes = {"voice:", "media:", "generation:", "image-gen:",
                                                                   "video-gen:"};

bool is_media_channel(std::string_view channel) {
  for (std::string_view prefix : kMediaChannelPrefixes) {
    if (channel.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

void set_app_cli_channel_dispatcher(AppCliChannelDispatcher dispatcher) {
  DispatcherSlot& slot = dispatcher_slot();
  const std::lock_guard lock(slot.mutex);
  slot.dispatcher = std::move(dispatcher);
}

Result<Json> AppCliExecutor::call_channel(std::string_view channel, Json payload) const {
  if (payload.is_object() && is_media_channel(channel)) {
    // Members the request already has are kept.
    if (session_id) {
      payload.emplace("sessionId", std::string(*session_id));
      payload.emplace("ownerSessionId", std::string(*session_id));
    }
    if (call_id) payload.emplace("toolCallId", std::string(*call_id));
  }
  AppCliChannelDispatcher dispatcher;
  {
    DispatcherSlot& slot = dispatcher_slot();
    const std::lock_guard lock(slot.mutex);
    dispatcher = slot.dispatcher;
  }
  if (!dispatcher) return fail(std::string(kChannelBridgeNotAvailable));
  return dispatcher(app, state, channel, std::move(payload));
}

}  // namespace vantor::tools::app_cli
