/*
 * Builds the maintenance prompt's data by copying from a store it never modifies. Memories are
 * split by status into two lists and the history is copied whole, while chat sessions are
 * filtered, sorted by update time and reduced to a few shortened messages. The result holds its
 * own copies, so it stays usable after the store changes.
 */
#include "memory/maintenance_snapshot.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "memory/maintenance.h"

namespace vantor::memory::maintenance {

namespace {

constexpr std::size_t kMaxConversations = 5;
constexpr std::size_t kMaxMessagesPerConversation = 6;
constexpr std::size_t kMaxMessageChars = 180;

// Falls back to "unknown" when the metadata is absent or not an object, or when the type is
// missing, not a string or blank. Such a session still passes the type filter.
std::string session_context_type(const vantor::store::ChatSessionRecord& session) {
  if (session.metadata && session.metadata->is_object()) {
    auto found = session.metadata->find("contextType");
    if (found != session.metadata->end() && found->is_string()) {
      std::string_view trimmed = trim_text(found->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return "unknown";
}

// Conversations bound to a context or held for tooling tell nothing about the user.
bool is_kept_conversation(const vantor::store::ChatSessionRecord& session, std::string_view context_type) {
  if (session.id.starts_with("context-session:")) return false;
  // Lowered for the comparison only; the snapshot reports the type in its stored case.
  std::string lowered = ascii_lower(context_type);
  return lowered != "chatroom-advisor" && lowered != "diagnostics" && lowered != "file";
}

std::vector<Json> recent_conversations(const vantor::store::AppStore& store) {
  struct Candidate {
    // Points into the store's session list, so candidates must not outlive this call or a change
    // to that list.
    const vantor::store::ChatSessionRecord* session;
    std::string context_type;
    std::int64_t updated_at;
  };
  std::vector<Candidate> candidates;
  for (const auto& session : store.chat_sessions) {
    std::string context_type = session_context_type(session);
    if (!is_kept_conversation(session, context_type)) continue;
    candidates.push_back({&session, std::move(context_type), parse_timestamp(session.updated_at)});
  }
  // Stable, so sessions with equal times keep their store order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.updated_at > b.updated_at; });

  std::vector<Json> conversations;
  for (const auto& candidate : candidates) {
    // Checked here rather than by cutting the candidates to five, because sessions without
    // messages take no place: if the second of seven is empty, the first, third, fourth, fifth and
    // sixth are shown.
    if (conversations.size() >= kMaxConversations) break;
    Json messages = Json::array();
    for (const auto& message : store.chat_messages) {
      if (message.session_id != candidate.session->id) continue;
      messages.push_back(Json{{"role", message.role},
                              {"content", truncate_chars(message.content, kMaxMessageChars)},
                              {"timestamp", message.created_at}});
      // Keeps the first six in store order; messages beyond them are not counted in messageCount
      // either.
      if (messages.size() >= kMaxMessagesPerConversation) break;
    }
    if (messages.empty()) continue;
    // Read before the array is moved into the object below.
    const auto count = messages.size();
    conversations.push_back(Json{{"sessionId", candidate.session->id},
                                 {"title", candidate.session->title},
                                 {"updatedAt", candidate.session->updated_at},
                                 {"contextType", candidate.context_type},
                                 {"messageCount", count},
                                 {"messages", std::move(messages)}});
  }
  return conversations;
}

}  // namespace

MemoryMaintenancePromptSnapshot memory_maintenance_prompt_snapshot(const vantor::store::AppStore& store) {
  MemoryMaintenancePromptSnapshot snapshot;
  for (const auto& memory : store.memories) {
    if (!memory.status || *memory.status == "active") snapshot.active_memories.push_back(memory);
  }
  // A memory with any other status lands in neither list.
  for (const auto& memory : store.memories) {
    if (memory.status && *memory.status == "archived") snapshot.archived_memories.push_back(memory);
  }
  snapshot.history = store.memory_history;
  snapshot.recent_conversations = recent_conversations(store);
  return snapshot;
}

}  // namespace vantor::memory::maintenance
