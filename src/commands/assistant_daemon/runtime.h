// src/commands/assistant_daemon/runtime.h
#pragma once

#include "assistant_core/daemon_runtime.h"

namespace vantor::commands::assistant_daemon {

using assistant_core::AssistantRuntime;
using assistant_core::AssistantSidecarRuntime;

}  // namespace vantor::commands::assistant_daemon
