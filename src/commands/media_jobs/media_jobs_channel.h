// src/commands/media_jobs/media_jobs_channel.h
//
// The "generation:" channels through which the front end and the agent drive durable
// media jobs. The handler keeps no state: each channel is one call into the media job
// store, whose answer or error text is passed on unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::media_jobs {

// NotMine for any name outside the fifteen "generation:" channels (whole name,
// case-sensitive); else the store's answer or error text. A job channel without a
// usable "jobId" fails with "<channel> requires jobId" and calls nothing. An image or
// video submit whose target the generation area refuses queues nothing.
ChannelOutcome handle_media_jobs_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The fifteen names served here: the submits, then the other channels, then those that
// name one job.
std::vector<std::string_view> media_jobs_channel_names();

}  // namespace vantor::commands::media_jobs
