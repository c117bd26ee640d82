#pragma once

// In-memory runtime types without a JSON form: the runtime warm cache (prebuilt
// interactive contexts per runtime mode) and the chat configuration resolved for one
// request. All are plain values that copy deeply, so a cache look-up hands out a copy
// and never lends the guarded state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>  // the entries hold JSON values by value

#include "base/json.h"
#include "runtime_records/context_bundle.h"

namespace vantor::runtime_records {

// One prebuilt interactive context of one runtime mode.
struct RuntimeWarmEntry {
  std::string runtime_mode;  // also the entry's key in the cache
  std::string context_prompt;
  runtime_records::RuntimeContextBundleSummary context_summary;
  std::optional<Json> metadata;  // {"runtimeMode":"wander"} for the wander entry only
  std::int64_t warmed_at = 0;    // epoch milliseconds

  bool operator==(const RuntimeWarmEntry&) const = default;
};

// The warm cache kept in the application state behind its own mutex. A refresh
// replaces the fingerprint and `refreshed_at` and the entries of the modes it rebuilt;
// entries of other modes stay.
struct RuntimeWarmState {
  std::string settings_fingerprint;  // only ever compared for equality
  std::map<std::string, RuntimeWarmEntry> entries;
  std::int64_t refreshed_at = 0;  // epoch milliseconds

  bool operator==(const RuntimeWarmState&) const = default;
};

// The chat model configuration of one request. Whoever resolves it gives none at all
// rather than one with a blank base URL or model name.
struct ResolvedChatConfig {
  std::string protocol;  // "anthropic", "gemini", or an OpenAI-compatible one such as "openai"
  std::string base_url;
  std::string model_name;
  std::optional<std::string> api_key;
  std::optional<std::string> reasoning_effort;

  bool operator==(const ResolvedChatConfig&) const = default;
};

}  // namespace vantor::runtime_records
