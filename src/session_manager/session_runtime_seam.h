#pragma once

// Stand-ins for the per-session reads of the session runtime store, under their own
// names, holding just what the session views need. When the session runtime store
// brings the real ones, the views call those and this file goes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "store/app_store.h"

namespace vantor::session_manager::session_runtime_seam {

// The transcript index entry of a session, as far as the views read it.
struct SessionTranscriptFileMeta {
  std::string created_at;
  std::string updated_at;
  std::string protocol;
  std::optional<std::string> model_name;
  std::uint64_t message_count = 0;
};

// The session's records in the store, ordered by `createdAt` ascending (stable).
std::vector<runtime::types::SessionTranscriptRecord> trace_for_session(const AppStore& store,
                                                                       std::string_view session_id);
std::vector<runtime::types::SessionCheckpointRecord> checkpoints_for_session(const AppStore& store,
                                                                             std::string_view session_id);
std::vector<runtime::types::SessionToolResultRecord> tool_results_for_session(const AppStore& store,
                                                                              std::string_view session_id);
// Messages ordered by `createdAt`: numerically when both are integers, else as text.
std::vector<ChatMessageRecord> chat_messages_for_session(const AppStore& store, std::string_view session_id);

// The latest checkpoint (the later one on equal times), if any.
std::optional<runtime::types::SessionCheckpointRecord> last_checkpoint_for_session(
    const AppStore& store, std::string_view session_id);

// The context summary when not blank, else the first user message's text with white
// space runs joined and cut to 120 characters, else "".
std::string session_summary_text_for_session(const AppStore& store, std::string_view session_id);

// The session's context record in its JSON value form, or null.
Json session_context_value_for_session(const AppStore& store, std::string_view session_id);

// The last `limit` stored messages as {"role", "content"} values.
std::vector<Json> runtime_context_messages_for_session(const AppStore& store, std::string_view session_id,
                                                       std::size_t limit);

}  // namespace vantor::session_manager::session_runtime_seam
