#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "session_runtime/transcript_index.h"
#include "store/app_store.h"

namespace vantor::session_manager {

// The JSON answers the front end and the session bridge get for a chat session. Each
// reads the store value it is given (under the caller's lock, or a copy) and changes
// nothing. `entry` is the session's transcript index entry when the caller has one.
using session_runtime::SessionTranscriptFileMeta;

struct SessionChatSummary {
  std::string created_at;
  std::string id;
  std::string title;
  std::string updated_at;
};

struct SessionContextSummary {
  std::optional<std::string> context_id;
  std::string context_type;
  std::optional<std::string> initial_context;
  bool is_context_bound = true;
};

struct SessionSummary {
  SessionChatSummary chat_session;
  std::uint64_t checkpoint_count = 0;
  std::optional<SessionContextSummary> context;
  std::uint64_t message_count = 0;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::string runtime_mode;
  std::string summary;
  std::uint64_t transcript_count = 0;
};

struct SessionSnapshot {
  Json context_record;   // object or null
  Json last_checkpoint;  // object or null
  std::vector<Json> resume_messages;
  SessionSummary session;
};

Json to_json(const SessionSummary& summary);
Json to_json(const SessionSnapshot& snapshot);

SessionSummary build_session_summary(const store::AppStore& store, const store::ChatSessionRecord& session,
                                     const std::optional<SessionTranscriptFileMeta>& entry);

std::optional<SessionSnapshot> build_session_snapshot(const store::AppStore& store, std::string_view session_id,
                                                      const std::optional<SessionTranscriptFileMeta>& entry,
                                                      std::optional<std::vector<Json>> resume_messages);

// Null for an unknown session id.
Json session_detail_value(const store::AppStore& store, std::string_view session_id,
                          const std::optional<SessionTranscriptFileMeta>& entry);
Json session_resume_value(const store::AppStore& store, std::string_view session_id,
                          const std::optional<SessionTranscriptFileMeta>& entry,
                          std::optional<std::vector<Json>> resume_messages);
Json session_list_item_value(const store::AppStore& store, const store::ChatSessionRecord& session,
                             const std::optional<SessionTranscriptFileMeta>& entry);
Json session_bridge_summary_value(const store::AppStore& store, const store::ChatSessionRecord& session,
                                  const std::optional<SessionTranscriptFileMeta>& entry);
// session_bridge_summary_value of each session with its entry (same positions; null for
// none), from lookups made once over the store rather than once per session.
std::vector<Json> session_bridge_summary_values(const store::AppStore& store, const std::vector<store::ChatSessionRecord>& sessions,
                                                const std::vector<const SessionTranscriptFileMeta*>& entries);
Json session_bridge_detail_value(const store::AppStore& store, std::string_view session_id,
                                 const std::vector<Json>& background_tasks,
                                 const std::optional<SessionTranscriptFileMeta>& entry);

}  // namespace vantor::session_manager
