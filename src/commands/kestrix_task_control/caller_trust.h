#pragma once

#include "commands/channel_call.h"
#include "scheduler/task_preview.h"

namespace vantor::commands::kestrix_task_control {

// An intent may exempt itself from parts of the task policy (creatorMode "admin" from
// the minimum frequency, "ui-manual" or createdBy "kestrix-task-center" from the review
// docket). Those claims are believed only when the person at the front end made the
// request; a model, a tool or another program could write anything into an intent.
bool caller_vouches_for_intent(ChannelCaller caller);
scheduler::task_policy::CreatorTrust creator_trust(ChannelCaller caller);

}  // namespace vantor::commands::kestrix_task_control
