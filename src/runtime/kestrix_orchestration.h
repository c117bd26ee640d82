#pragma once

// The Kestrix content orchestration: the plan and registry a goal is run with, and the
// project kept in step with the runtime task that ran it.
#include "runtime/kestrix_orchestration/plan.h"
#include "runtime/kestrix_orchestration/project_sync.h"
