#pragma once

// The review docket decision reaches the draft confirmation of the task control
// commands under the Kestrix area's name.

#include "commands/kestrix_task_control/confirm.h"

namespace vantor::commands::kestrix {

using kestrix_task_control::handle_task_confirm;

}  // namespace vantor::commands::kestrix
