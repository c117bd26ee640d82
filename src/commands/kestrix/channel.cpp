#include "commands/kestrix/channel.h"

#include "commands/kestrix_task_control/cancel.h"
#include "commands/kestrix_task_control/confirm.h"
#include "commands/kestrix_task_control/create.h"
#include "commands/kestrix_task_control/list.h"
#include "commands/kestrix_task_control/preview.h"
#include "commands/kestrix_task_control/stats.h"
#include "commands/kestrix_task_control/update.h"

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
  if (channel == "kestrix:task-update") {
    return ChannelOutcome::from(control::handle_task_update(app, state, call.payload, call.caller));
  }
  if (channel == "kestrix:task-cancel") {
    return ChannelOutcome::from(control::handle_task_cancel(app, state, call.payload));
  }
  if (channel == "kestrix:task-list") return ChannelOutcome::from(control::handle_task_list(state, call.payload));
  if (channel == "kestrix:task-stats") return ChannelOutcome::from(control::handle_task_stats(state));
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::kestrix
