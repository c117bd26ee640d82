// src/llm_transport/runtime_events.h
//
// The runtime events the streaming transport pushes to the front end are the
// application's own (envelope, trace lines, legacy chat events); the transport uses
// them under its own namespace.
#pragma once

#include "events/runtime_events.h"

namespace vantor::llm_transport::events {

using vantor::events::emit_runtime_stream_start;
using vantor::events::emit_runtime_task_checkpoint_saved;
using vantor::events::emit_runtime_text_delta;

}  // namespace vantor::llm_transport::events
