// src/llm_transport/transport_modes.h
//
// The process-wide memory of endpoints that only work over HTTP/1.1: once a call to an
// endpoint and model succeeded in "http1.1", later calls start there. Lost at exit.
#pragma once

#include <string>

#include "llm_transport/error.h"
#include "runtime_records/warm_cache.h"

namespace vantor::llm_transport::openai {

// "<normalised base URL, lower case>::<model, trimmed, lower case>".
std::string transport_preference_key(const runtime_records::ResolvedChatConfig& config);
// The remembered mode, else "http1.1" for MiniMax endpoints and "default" otherwise.
TransportMode preferred_transport_mode(const runtime_records::ResolvedChatConfig& config);
// Remembers "http1.1" for the configuration's endpoint and model.
void remember_transport_mode(const runtime_records::ResolvedChatConfig& config);

}  // namespace vantor::llm_transport::openai
