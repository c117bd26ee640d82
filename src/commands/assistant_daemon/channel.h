// src/commands/assistant_daemon/channel.h
//
// The "assistant:" channels through which the front end reads and changes the daemon
// (status, settings, start, stop, the two steps of the Weixin sidecar login, the
// listener's secret and the hooks' tokens, which only the front end is given), and the
// background worker summary of "background-workers:get-pool-state".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::assistant_daemon {

ChannelOutcome handle_assistant_daemon_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The request of "assistant:daemon-set-config" and "assistant:daemon-start": each part
// given replaces the stored one. A hook's settings ("feishu", "relay", "weixin") and
// "knowledgeApi" are carried into the record as they come, less their credential keys.
// A request value kept as it came, null included, with whether the key was there at
// all: a hook's settings given as null clear the stored ones.
struct GivenValue {
  bool given = false;
  Json value;
};
bool read_request_value(const Json& value, GivenValue& out, std::string_view path, std::string& error);

struct DaemonConfigRequest {
  std::optional<bool> enabled;
  std::optional<bool> auto_start;                // "autoStart"
  std::optional<bool> keep_alive_when_no_window;  // "keepAliveWhenNoWindow"
  std::optional<std::string> host;               // kept when not blank
  std::optional<std::int64_t> port;
  GivenValue feishu, relay, weixin, knowledge_api;
};

// Merges a settings request into the stored record (see "assistant:daemon-set-config"):
// the credential keys of the hook objects go to the credential store first. The status
// object after the merge.
Result<Json> set_assistant_daemon_config(const state::AppHandle& app, AppState& state, DaemonConfigRequest request);

}  // namespace vantor::commands::assistant_daemon
