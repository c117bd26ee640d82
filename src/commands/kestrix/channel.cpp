#include "commands/kestrix/channel.h"

#include "commands/kestrix_task_control/confirm.h"
#include "commands/kestrix_task_control/create.h"
#include "commands/kestrix_task_control/preview.h"

namespace vantor::commands::kestrix {

namespace control = kestrix_task_control;

ChannelOutcome handle_kestrix_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  if (channel == "kestrix:task-preview") {
    return ChannelOutcome::from(control::handle_task_preview(app, state, call.payload, call.caller));
  }
  if (channel == "kestrix:task-create") {
    return ChannelOutcome::from(control::handle_task_create(app, state, call.payload, call.caller));
  }
  if (channel == "kestrix:task-confirm") {
    return ChannelOutcome::from(control::handle_task_confirm(app, state, call.payload));
  }
  if (channel == "kestrix:task-update" || channel == "kestrix:task-cancel" || channel == "kestrix:task-list" ||
      channel == "kestrix:task-stats") {
    return ChannelOutcome::error("Kestrix task " + channel.substr(channel.find('-') + 1) + " is not available");
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::kestrix
