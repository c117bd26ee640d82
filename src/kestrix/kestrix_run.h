// src/commands/kestrix/kestrix_run.h
#pragma once

// The Kestrix runs as the channel handler and the runner wiring of this folder name
// them; they live with their outputs in commands/kestrix_runtime.

#include "commands/kestrix_runtime/run.h"

namespace vantor::commands::kestrix {

using kestrix_runtime::execute_kestrix_run;
using kestrix_runtime::execute_kestrix_task_run;

}  // namespace vantor::commands::kestrix
