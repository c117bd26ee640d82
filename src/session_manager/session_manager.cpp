/*
 * Creates, renames, forks, binds and looks up chat session records directly in the store value
 * passed in. Session records handed back are copies, so a later change to one does not reach the
 * store. A context session is first made or found like a plain one and then bound through
 * apply_context_binding_metadata. Pointers and references into the store's vectors are used only
 * until the next append to that vector, since an append may move its elements.
 */
#include "session_manager/session_manager.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "helpers/relative_paths.h"
#include "session_manager/chat_state.h"

namespace vantor::session_manager {

namespace {

store::ChatSessionRecord* find_session(store::AppStore& store, std::string_view session_id) {
  return store::find_session_record(store.chat_sessions, session_id);
}

}  // namespace

std::string normalize_title(std::string_view title) {
  std::string_view trimmed = trim_text(title);
  // The result owns its text, so it stays valid when the string behind `title` changes; "  Plan  "
  // gives "Plan" and "   " gives "New Chat".
  return trimmed.empty() ? std::string("New Chat") : std::string(trimmed);
}

store::ChatSessionRecord create_session(store::AppStore& store, std::string_view title,
                                 std::optional<Json> metadata) {
  store::ChatSessionRecord record;
  record.created_at = now_iso();
  record.updated_at = record.created_at;
  record.id = make_id("session");
  record.title = normalize_title(title);
  record.metadata = std::move(metadata);
  // The store gets its own copy; a caller that goes on to change the returned record must write it
  // back, as create_context_session does.
  store.chat_sessions.push_back(record);
  return record;
}

// Only builds the message: the caller appends it to the store, and neither the role nor the
// session id is checked here.
store::ChatMessageRecord new_chat_message(std::string_view session_id, std::string_view role, std::string_view content) {
  store::ChatMessageRecord message;
  message.id = make_id("message");
  message.session_id = std::string(session_id);
  message.role = std::string(role);
  message.content = std::string(content);
  message.created_at = now_iso();
  return message;
}

std::optional<store::ChatSessionRecord> rename_session(store::AppStore& store, std::string_view session_id,
                                                std::string_view title) {
  // Normalised into an owned string before the record is touched, so `title` may even view the
  // session's present title.
  std::string normalized = normalize_title(title);
  store::ChatSessionRecord* session = find_session(store, session_id);
  if (!session) return std::nullopt;
  session->title = std::move(normalized);
  session->updated_at = now_iso();
  return *session;
}

bool update_metadata(store::AppStore& store, std::string_view session_id, std::optional<Json> metadata) {
  store::ChatSessionRecord* session = find_session(store, session_id);
  if (!session) return false;
  // The whole value is replaced, keys missing from the new one included;
  // merge_session_metadata_fields is the variant that keeps them.
  session->metadata = std::move(metadata);
  session->updated_at = now_iso();
  return true;
}

std::optional<ForkedSession> fork_session(store::AppStore& store, std::string_view source_id) {
  const store::ChatSessionRecord* source = find_session(store, source_id);
  if (!source) return std::nullopt;
  const std::string now = now_iso();
  ForkedSession fork;
  fork.session.id = make_id("session");
  fork.session.title = source->title + " (Fork)";
  fork.session.created_at = now;
  fork.session.updated_at = now;
  fork.session.metadata = source->metadata;
  // An owned copy of the id, so the comparisons below still hold if `source_id` views the source
  // record, which the append to the sessions may move.
  const std::string source_key(source_id);
  for (const auto& record : store.session_transcript_records) {
    if (record.session_id == source_key) ++fork.transcript_count;
  }
  for (const auto& record : store.session_checkpoints) {
    if (record.session_id == source_key) ++fork.checkpoint_count;
  }
  // From here on `source` may dangle, which is why the title and metadata were taken from it
  // before this append.
  store.chat_sessions.push_back(fork.session);

  // The messages are gathered first and appended afterwards: appending to chat_messages while
  // iterating over it would invalidate the loop. The copies keep the source's store order, and as
  // they all get the same creation time, that order is what a stable sort by time preserves.
  std::vector<store::ChatMessageRecord> copies;
  for (const auto& message : store.chat_messages) {
    if (message.session_id == source_key) copies.push_back(message);
  }
  for (auto& copy : copies) {
    copy.id = make_id("message");
    copy.session_id = fork.session.id;
    copy.created_at = now;
    store.chat_messages.push_back(std::move(copy));
  }
  auto context = std::find_if(store.session_context_records.begin(), store.session_context_records.end(),
                              [&](const auto& record) { return record.session_id == source_key; });
  if (context != store.session_context_records.end()) {
    // Copied by value before the append, since growing the vector may invalidate `context`.
    store::ChatSessionContextRecord copy = *context;
    copy.session_id = fork.session.id;
    copy.updated_at = now;
    store.session_context_records.push_back(std::move(copy));
  }
  return fork;
}

std::vector<store::ChatSessionRecord> list_context_sessions(const store::AppStore& store,
                                                     std::string_view context_type,
                                                     std::string_view context_id) {
  std::vector<store::ChatSessionRecord> sessions;
  for (const auto& session : store.chat_sessions) {
    if (session_matches_context_binding(session, context_type, context_id)) {
      sessions.push_back(session);
    }
  }
  // The times are compared as text, so the order is chronological only while they share one format
  // and offset; equal texts keep store order.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return sessions;
}

store::ChatSessionRecord create_context_session(store::AppStore& store, std::string_view context_type,
                                         std::string_view context_id, std::string_view title,
                                         std::optional<std::string_view> initial_context) {
  store::ChatSessionRecord record = create_session(store, title, std::nullopt);
  apply_context_binding_metadata(record, context_type, context_id, initial_context);
  // create_session has already stored the record without its binding, so the bound copy is written
  // over it; otherwise only the caller would see the binding.
  if (store::ChatSessionRecord* stored = find_session(store, record.id)) *stored = record;
  return record;
}

// The id is derived from the context rather than made fresh, so repeated calls reach the same
// session. Context ids that yield the same slug under one type therefore share a session.
store::ChatSessionRecord ensure_context_session(store::AppStore& store, std::string_view context_type,
                                         std::string_view context_id, std::string_view title,
                                         std::optional<std::string_view> initial_context) {
  const std::string session_id = "context-session:" + std::string(context_type) + ":" +
                                 helpers::slug_from_relative_path(context_id);
  const std::string normalized = normalize_title(title);
  store::ChatSessionRecord& session = ensure_chat_session(store.chat_sessions, session_id, normalized).first;
  apply_context_binding_metadata(session, context_type, context_id, initial_context);
  session.updated_at = now_iso();
  return session;
}

std::optional<std::string> resolve_resume_target_session_id(
    const store::AppStore& store, const std::optional<std::string_view>& requested_id) {
  if (requested_id) {
    std::string_view trimmed = trim_text(*requested_id);
    // An explicit id is returned without checking that such a session exists; the caller has to
    // deal with an unknown one. " latest " counts as "latest" after trimming, but "Latest" is
    // taken as an id.
    if (!trimmed.empty() && trimmed != "latest") return std::string(trimmed);
  }
  if (store.chat_sessions.empty()) return std::nullopt;
  return latest_session_id(store);
}

std::int64_t session_timestamp_score(std::string_view text) {
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return 0;
  if (auto value = parse_i64_decimal(trimmed)) {
    // "1700000000000" is returned unchanged, while "1700000000" is read as seconds and becomes
    // 1700000000000. Exactly 1000000000000 still counts as seconds.
    if (*value > 1'000'000'000'000) return *value;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Checked before multiplying, because signed overflow is undefined: -9223372036854775 can
    // still be scaled, anything lower gives the minimum.
    if (*value < kMin / 1000) return kMin;
    if (*value > kMax / 1000) return kMax;  // cannot happen: such values count as ms
    return *value * 1000;
  }
  if (auto instant = parse_timestamp_ms(trimmed)) return *instant;
  return 0;
}

}  // namespace vantor::session_manager
