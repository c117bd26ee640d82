#include "session_manager/session_runtime_seam.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "text_helpers.h"

namespace vantor::session_manager::session_runtime_seam {

namespace {

template <class Record>
std::vector<Record> of_session_by_time(const std::vector<Record>& records, std::string_view session_id) {
  std::vector<Record> matching;
  for (const auto& record : records) {
    if (record.session_id == session_id) matching.push_back(record);
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return matching;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool in_space = false;
  std::string_view trimmed = trim_text(text);
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.push_back(static_cast<char>(c));
      in_space = false;
    }
  }
  return out;
}

}  // namespace

std::vector<runtime::types::SessionTranscriptRecord> trace_for_session(const AppStore& store,
                                                                       std::string_view session_id) {
  return of_session_by_time(store.session_transcript_records, session_id);
}

std::vector<runtime::types::SessionCheckpointRecord> checkpoints_for_session(const AppStore& store,
                                                                             std::string_view session_id) {
  return of_session_by_time(store.session_checkpoints, session_id);
}

std::vector<runtime::types::SessionToolResultRecord> tool_results_for_session(const AppStore& store,
                                                                              std::string_view session_id) {
  return of_session_by_time(store.session_tool_results, session_id);
}

std::vector<ChatMessageRecord> chat_messages_for_session(const AppStore& store, std::string_view session_id) {
  std::vector<ChatMessageRecord> messages;
  for (const auto& message : store.chat_messages) {
    if (message.session_id == session_id) messages.push_back(message);
  }
  std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    auto left = parse_i64_decimal(a.created_at);
    auto right = parse_i64_decimal(b.created_at);
    if (left && right) return *left < *right;
    return a.created_at < b.created_at;
  });
  return messages;
}

std::optional<runtime::types::SessionCheckpointRecord> last_checkpoint_for_session(
    const AppStore& store, std::string_view session_id) {
  auto checkpoints = checkpoints_for_session(store, session_id);
  if (checkpoints.empty()) return std::nullopt;
  return checkpoints.back();
}

std::string session_summary_text_for_session(const AppStore& store, std::string_view session_id) {
  for (const auto& context : store.session_context_records) {
    if (context.session_id == session_id) {
      if (!is_blank(context.summary)) return context.summary;
      break;
    }
  }
  for (const auto& message : store.chat_messages) {
    if (message.session_id != session_id || message.role != "user") continue;
    return truncate_chars(collapse_white_space(message.content), 120);
  }
  return {};
}

Json session_context_value_for_session(const AppStore& store, std::string_view session_id) {
  for (const auto& context : store.session_context_records) {
    if (context.session_id == session_id) return record_io::to_value(context);
  }
  return nullptr;
}

std::vector<Json> runtime_context_messages_for_session(const AppStore& store, std::string_view session_id,
                                                       std::size_t limit) {
  auto messages = chat_messages_for_session(store, session_id);
  const std::size_t start = messages.size() > limit ? messages.size() - limit : 0;
  std::vector<Json> values;
  for (std::size_t i = start; i < messages.size(); ++i) {
    values.push_back(Json{{"role", messages[i].role}, {"content", messages[i].content}});
  }
  return values;
}

}  // namespace vantor::session_manager::session_runtime_seam
