#include "chat_turn/chat_turn_services.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "chat_turn/chat_turn_store.h"
#include "session_runtime/runtime_history.h"

namespace vantor::chat_turn {

const store::ChatSessionRecord* find_chat_session(const store::AppStore& store, std::string_view session_id) {
  return store::find_session_record(store.chat_sessions, session_id);
}

store::ChatSessionRecord* find_chat_session(store::AppStore& store, std::string_view session_id) {
  return store::find_session_record(store.chat_sessions, session_id);
}

Json canonical_text_message(std::string_view role, std::string_view content) {
  return Json{{"role", std::string(role)}, {"content", std::string(content)}};
}

std::vector<Json> bundle_messages_for_runtime(const std::vector<Json>& messages,
                                              const std::optional<std::string>& summary,
                                              std::size_t limit) {
  if (messages.empty()) return {};
  if (messages.size() <= limit) return messages;
  std::vector<Json> bundled;
  if (summary && !is_blank(*summary)) bundled.push_back(canonical_text_message("user", *summary));
  bundled.insert(bundled.end(), messages.end() - static_cast<std::ptrdiff_t>(limit), messages.end());
  return bundled;
}

std::vector<Json> runtime_context_messages_for_session(const store::AppStore& store,
                                                       std::string_view session_id,
                                                       std::size_t limit) {
  std::vector<Json> messages;
  for (const auto& message : session_runtime::chat_messages_for_session(store, session_id)) {
    Json entry = canonical_text_message(message.role, message.content);
    if (message.metadata) entry["metadata"] = *message.metadata;
    messages.push_back(std::move(entry));
  }
  std::vector<Json> context =
      bundle_messages_for_runtime(messages, resume_summary_for_session(store, session_id), limit);
  if (const store::ChatSessionRecord* session = find_chat_session(store, session_id);
      session && session->metadata) {
    if (auto initial = payload_string(*session->metadata, "initialContext")) {
      context.insert(context.begin(),
                     canonical_text_message("user", "[Session initial context]\n" + *initial));
    }
  }
  return context;
}

std::optional<std::string> session_resources_prompt_for_session(const store::AppStore&,
                                                                std::string_view,
                                                                std::size_t) {
  return std::nullopt;
}

void append_session_transcript(store::AppStore& store, std::string_view session_id,
                               std::string_view record_type, std::string_view role,
                               SharedText content, Json payload) {
  runtime_records::SessionTranscriptRecord record;
  record.id = make_id("transcript");
  record.session_id = std::string(session_id);
  record.record_type = std::string(record_type);
  record.role = std::string(role);
  record.content = std::move(content);
  record.payload = std::move(payload);
  record.created_at = now_ms();
  store.session_transcript_records.push_back(std::move(record));
}

}  // namespace vantor::chat_turn
