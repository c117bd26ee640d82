#include "commands/manuscripts/manuscripts.h"

#include <array>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/manuscripts/attachments.h"
#include "commands/manuscripts/short_video.h"

namespace vantor::commands::manuscripts {

namespace {

constexpr std::string_view kPrefix = "manuscripts:";

// The package attachments reach into the media library's catalog, so they are served
// here beside the manuscripts area's operations.
constexpr std::array<vantor::manuscripts::ManuscriptsChannelEntry, 3> kAttachmentChannels = {{
    {"manuscripts:attach-package-file", &attach_package_file},
    {"manuscripts:attach-external-files", &attach_external_files},
    // A short video from a manuscript attaches the manuscript's pictures to it.
    {"manuscripts:make-short-video", &make_short_video},
}};

// The attachment the agent and other programs on this machine reach in a narrower form
// than the user: what they copy stays inside the workspace.
constexpr std::array<vantor::manuscripts::ManuscriptsChannelEntry, 2> kOutsideCallerAttachments = {{
    {"manuscripts:attach-package-file", &attach_workspace_package_file},
    {"manuscripts:make-short-video", &make_workspace_short_video},
}};

bool is_outside_caller(ChannelCaller caller) {
  return caller == ChannelCaller::agent || caller == ChannelCaller::local_listener;
}

const vantor::manuscripts::ManuscriptsChannelEntry* find_channel(std::string_view channel, ChannelCaller caller) {
  const bool outside = is_outside_caller(caller);
  if (outside) {
    for (const vantor::manuscripts::ManuscriptsChannelEntry& entry : kOutsideCallerAttachments) {
      if (entry.channel == channel) return &entry;
    }
  }
  for (const vantor::manuscripts::ManuscriptsChannelEntry& entry : kAttachmentChannels) {
    if (entry.channel == channel) return &entry;
  }
  return vantor::manuscripts::find_manuscripts_operation(channel, outside);
}

}  // namespace

std::span<const vantor::manuscripts::ManuscriptsChannelEntry> manuscripts_channel_table() {
  static const std::vector<vantor::manuscripts::ManuscriptsChannelEntry> table = [] {
    const std::span<const vantor::manuscripts::ManuscriptsChannelEntry> operations =
        vantor::manuscripts::manuscripts_operation_table();
    std::vector<vantor::manuscripts::ManuscriptsChannelEntry> all(operations.begin(), operations.end());
    all.insert(all.end(), kAttachmentChannels.begin(), kAttachmentChannels.end());
    return all;
  }();
  return table;
}

ChannelOutcome handle_manuscripts_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with(kPrefix)) return ChannelOutcome::not_mine();
  const vantor::manuscripts::ManuscriptsChannelEntry* entry = find_channel(call.channel, call.caller);
  if (entry == nullptr) return ChannelOutcome::error(unknown_channel_error(call.channel));
  if (entry->answer_operation != nullptr) return ChannelOutcome::from(entry->answer_operation(app, state, call.payload));
  return ChannelOutcome::from(entry->operation(app, state, call.payload));
}

}  // namespace vantor::commands::manuscripts
