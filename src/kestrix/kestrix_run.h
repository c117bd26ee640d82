// src/kestrix/kestrix_run.h
#pragma once

// The Kestrix runs under the names the channel handler and the runner wiring use; they
// live with their outputs in kestrix/run.h, in the namespace of their own.

#include "kestrix/run.h"

namespace vantor::kestrix {

using kestrix::runs::execute_kestrix_run;
using kestrix::runs::execute_kestrix_task_run;

}  // namespace vantor::kestrix
