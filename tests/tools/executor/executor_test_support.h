#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "store/app_store.h"
#include "support/event_recorder.h"

namespace vantor::tools::executor::executor_test {

// A store with the one chat session "s1", whose metadata is given.
inline store::AppStore store_with_session(Json metadata = Json::object(),
                                   std::vector<runtime_records::McpServerRecord> servers = {}) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s1";
  session.metadata = std::move(metadata);
  store.chat_sessions.push_back(session);
  store.mcp_servers = std::move(servers);
  return store;
}

// The envelopes of the runtime events of one type, in the order they were sent.
inline std::vector<Json> runtime_envelopes_of(const testing::EventRecorder& events, std::string_view type) {
  std::vector<Json> found;
  for (const Json& envelope : events.payloads_of("runtime:event")) {
    if (envelope.value("eventType", "") == type) found.push_back(envelope);
  }
  return found;
}

// Their payloads.
inline std::vector<Json> runtime_payloads_of(const testing::EventRecorder& events, std::string_view type) {
  std::vector<Json> payloads;
  for (Json& envelope : runtime_envelopes_of(events, type)) payloads.push_back(std::move(envelope["payload"]));
  return payloads;
}

}  // namespace vantor::tools::executor::executor_test
