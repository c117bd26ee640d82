#include "commands/kestrix_task_control/caller_trust.h"

namespace vantor::commands::kestrix_task_control {

bool caller_vouches_for_intent(ChannelCaller caller) { return caller == ChannelCaller::front_end; }

scheduler::task_policy::CreatorTrust creator_trust(ChannelCaller caller) {
  return caller_vouches_for_intent(caller) ? scheduler::task_policy::CreatorTrust::front_end
                                           : scheduler::task_policy::CreatorTrust::unverified;
}

}  // namespace vantor::commands::kestrix_task_control
