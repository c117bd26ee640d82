#include "store/assistant_state.h"

#include "record_io/codec.h"

namespace vantor::store {

// Each default is made once and copied: every store made empty (the save's snapshot
// of the store among them) takes them, and a copy costs less than making them again.
Json default_feishu_settings() {
  static const Json settings{{"enabled", false},
                             {"endpointPath", "/hooks/feishu/events"},
                             {"receiveMode", "webhook"},
                             {"replyUsingChatId", true},
                             {"webhookUrl", ""},
                             {"websocketRunning", false}};
  return settings;
}

Json default_relay_settings() {
  static const Json settings{
      {"authToken", ""}, {"enabled", true}, {"endpointPath", "/hooks/channel/relay"}, {"webhookUrl", ""}};
  return settings;
}

Json default_weixin_settings() {
  static const Json settings{{"accountId", ""},
                             {"authToken", ""},
                             {"autoStartSidecar", false},
                             {"availableAccountIds", Json::array()},
                             {"connected", false},
                             {"cursorFile", ""},
                             {"enabled", false},
                             {"endpointPath", "/hooks/weixin/relay"},
                             {"sidecarArgs", Json::array()},
                             {"sidecarCommand", ""},
                             {"sidecarCwd", ""},
                             {"sidecarEnv", Json::object()},
                             {"sidecarRunning", false},
                             {"stateDir", ""},
                             {"webhookUrl", ""}};
  return settings;
}

Json default_knowledge_api_settings() {
  static const Json settings{{"endpointPath", "/api/knowledge"}, {"webhookUrl", ""}};
  return settings;
}

}  // namespace vantor::store

namespace vantor {

VANTOR_RECORD_ALL_DEFAULTED(store::AssistantStateRecord, "AssistantStateRecord",
    defaulted("enabled", &R::enabled), defaulted("autoStart", &R::auto_start),
    defaulted("keepAliveWhenNoWindow", &R::keep_alive_when_no_window), defaulted("host", &R::host),
    defaulted("port", &R::port), defaulted("listening", &R::listening),
    defaulted("lockState", &R::lock_state), defaulted("blockedBy", &R::blocked_by),
    defaulted("lastError", &R::last_error), defaulted("activeTaskCount", &R::active_task_count),
    defaulted("queuedPeerCount", &R::queued_peer_count), defaulted("inFlightKeys", &R::in_flight_keys),
    defaulted("feishu", &R::feishu), defaulted("relay", &R::relay), defaulted("weixin", &R::weixin),
    defaulted("knowledgeApi", &R::knowledge_api));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(AssistantStateRecord)

Result<void> write_assistant_state_entry(OrderedJson& document, const AssistantStateRecord& state) {
  document["assistantState"] = record_io::to_ordered(state);
  return {};
}

}  // namespace vantor::store
