/*
 * Measures a session by the characters of its history messages and decides from count and size
 * whether it gets a compaction record. The update path counts first, then either removes the
 * record or builds one from all but the newest eight messages. The record's summary length feeds
 * back into the usage view, which counts summary plus tail in place of the whole history. Messages
 * themselves are not deleted or changed here; only the records in the store are.
 */
#include "session_runtime/context_usage.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "record_io/codec.h"
#include "session_runtime/runtime_history.h"
#include "session_runtime/storage_names.h"

namespace vantor::session_runtime {

namespace {

// Both minimums must stay above kCompactTailMessages, since the update subtracts that tail from an
// unsigned count. With a tail of 8, a forced run archives at least 1 message and an automatic one
// at least 4.
constexpr std::size_t kMinMessagesForced = 9;
constexpr std::size_t kMinMessagesAutomatic = 12;

std::uint64_t content_chars(const std::vector<store::ChatMessageRecord>& messages, std::size_t from = 0) {
  std::uint64_t chars = 0;
  for (std::size_t i = from; i < messages.size(); ++i) chars += char_count(messages[i].content);
  return chars;
}

// The pointer leads into the store's own vector, so it must not be used after a record is added or
// erased.
const store::ChatSessionContextRecord* find_record(const store::AppStore& store, std::string_view session_id) {
  for (const auto& record : store.session_context_records) {
    if (record.session_id == session_id) return &record;
  }
  return nullptr;
}

std::optional<std::string> optional_snippet(const store::ChatMessageRecord* message, std::size_t limit) {
  if (message == nullptr) return std::nullopt;
  return snippet(message->content, limit);
}

// Expects the messages in conversation order, as first and last are taken by position. A line
// whose message does not exist is left out, so an archive without user messages has only the
// counts and perhaps the assistant reply.
std::string compaction_summary(const std::vector<store::ChatMessageRecord>& archived) {
  std::size_t users = 0;
  std::size_t assistants = 0;
  const store::ChatMessageRecord* first_user = nullptr;
  const store::ChatMessageRecord* last_user = nullptr;
  const store::ChatMessageRecord* last_assistant = nullptr;
  for (const auto& message : archived) {
    if (message.role == "user") {
      ++users;
      if (first_user == nullptr) first_user = &message;
      last_user = &message;
    } else if (message.role == "assistant") {
      ++assistants;
      last_assistant = &message;
    }
  }
  std::string lines = fmt::format("Archived {} messages ({} user / {} assistant) from this session.",
                                  archived.size(), users, assistants);
  if (first_user != nullptr) lines += "\nConversation started with: " + snippet(first_user->content, 180);
  if (last_user != nullptr) lines += "\nLatest archived user intent: " + snippet(last_user->content, 220);
  if (last_assistant != nullptr) {
    lines += "\nLatest archived assistant reply: " + snippet(last_assistant->content, 220);
  }
  return snippet(lines, 1200);
}

}  // namespace

// Rounding up means that any text counts for something: 0 characters give 0 tokens, 1 to 4 give 1,
// and 5 give 2.
std::int64_t estimate_tokens_for_chars(std::uint64_t chars) {
  const double tokens = std::ceil(static_cast<double>(chars) / 4.0);
  if (tokens >= 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(tokens);
}

std::int64_t session_compact_target_tokens(const store::AppStore& store) {
  std::optional<std::int64_t> configured;
  if (store.settings.is_object()) {
    auto found = store.settings.find("kestrix_compact_target_tokens");
    if (found != store.settings.end()) {
      // The unsigned test has to come first because the JSON library also reports unsigned numbers
      // as integers. A value above the signed range stays unset and so yields the default, instead
      // of wrapping to a negative number.
      if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          configured = static_cast<std::int64_t>(value);
        }
      } else if (found->is_number_integer()) {
        configured = found->get<std::int64_t>();
      } else if (found->is_string()) {
        configured = parse_i64_decimal(trim_text(found->get_ref<const std::string&>()));
      }
    }
  }
  if (!configured) return kDefaultCompactTargetTokens;
  // Small and negative settings are raised, not rejected: 500 becomes 16000. The result is
  // therefore above zero, which the ratio in the usage view needs as its divisor.
  return std::max(*configured, kMinCompactTargetTokens);
}

std::optional<store::ChatSessionContextRecord> update_session_context_record(store::AppStore& store,
                                                                      std::string_view session_id,
                                                                      std::string_view summary_source,
                                                                      bool force) {
  // Counted where the messages lie: every round of a chat ends here, and most find no
  // record to make, for which the session's messages need not be copied and ordered.
  std::size_t n = 0;
  std::uint64_t chars = 0;
  for (const auto& message : store.chat_messages) {
    if (is_history_message_of(message, session_id)) {
      ++n;
      chars += char_count(message.content);
    }
  }
  const std::int64_t tokens = estimate_tokens_for_chars(chars);
  // Below 12 messages size does not matter: 10 messages are compacted when forced and otherwise
  // not, however long they are. From 12 on, force suffices, or the estimate must reach the target;
  // the default of 256000 tokens is reached at 1023997 characters.
  const bool go_on = n < kMinMessagesAutomatic
                         ? (force && n >= kMinMessagesForced)
                         : (force || tokens >= session_compact_target_tokens(store));
  if (!go_on) {
    // A session that no longer qualifies loses its earlier record even on a forced call, and its
    // round count goes with it, so a later compaction starts again at 1.
    std::erase_if(store.session_context_records,
                  [&](const auto& record) { return record.session_id == session_id; });
    return std::nullopt;
  }

  // The slice below uses n as the length of this list, so chat_messages_for_session must select
  // the same messages as is_history_message_of did in the count above.
  const auto messages = chat_messages_for_session(store, session_id);
  const store::ChatSessionContextRecord* previous = find_record(store, session_id);
  // With 20 messages the first 12 are archived and the last 8 remain as the tail.
  const std::size_t archived_count = n - kCompactTailMessages;
  const std::vector<store::ChatMessageRecord> archived(messages.begin(),
                                                messages.begin() + static_cast<std::ptrdiff_t>(archived_count));
  std::int64_t rounds = 1;
  // Only a forced run counts as a new round: a record at 2 goes to 3 when forced and stays at 2
  // when refreshed automatically. The old record must be read before it is overwritten below.
  if (previous != nullptr) rounds = force ? previous->compact_rounds + 1 : std::max<std::int64_t>(previous->compact_rounds, 1);

  // These are taken from the whole session, tail included, whereas the summary describes the
  // archived part alone. The last user message here can thus be newer than the one the summary
  // names.
  const store::ChatMessageRecord* first_user = nullptr;
  const store::ChatMessageRecord* last_user = nullptr;
  const store::ChatMessageRecord* last_assistant = nullptr;
  for (const auto& message : messages) {
    if (message.role == "user") {
      if (first_user == nullptr) first_user = &message;
      last_user = &message;
    } else {
      last_assistant = &message;
    }
  }

  store::ChatSessionContextRecord record;
  record.session_id = std::string(session_id);
  record.summary = compaction_summary(archived);
  record.summary_source = std::string(summary_source);
  record.total_message_count = static_cast<std::int64_t>(n);
  record.compacted_message_count = static_cast<std::int64_t>(archived_count);
  record.tail_message_count = static_cast<std::int64_t>(std::min(n, kCompactTailMessages));
  record.compact_rounds = rounds;
  record.summary_chars = static_cast<std::int64_t>(char_count(record.summary));
  record.estimated_total_tokens = tokens;
  record.first_user_message = optional_snippet(first_user, 160);
  record.last_user_message = optional_snippet(last_user, 200);
  record.last_assistant_message = optional_snippet(last_assistant, 200);
  record.updated_at = now_iso();

  auto existing = std::find_if(store.session_context_records.begin(), store.session_context_records.end(),
                               [&](const auto& stored) { return stored.session_id == session_id; });
  if (existing != store.session_context_records.end()) {
    *existing = record;
  } else {
    store.session_context_records.push_back(record);
  }
  return record;
}

// For example, 20 messages of 4000 characters each with a stored summary of 600 give a total of
// 20000 tokens, but 8150 effective ones: 8 messages are 32000 characters, plus 600, divided by 4.
// The effective message count is then 9, the summary counting as one. Without a record both pairs
// of figures are equal.
Json session_context_usage_value(const store::AppStore& store, std::string_view session_id) {
  const auto messages = chat_messages_for_session(store, session_id);
  const std::size_t n = messages.size();
  const std::int64_t total = estimate_tokens_for_chars(content_chars(messages));
  const std::size_t recent = std::min(n, kCompactTailMessages);
  const store::ChatSessionContextRecord* record = find_record(store, session_id);

  std::int64_t effective_tokens = total;
  std::size_t effective_messages = n;
  if (record != nullptr && record->compacted_message_count > 0) {
    const std::uint64_t summary_chars =
        record->summary_chars > 0 ? static_cast<std::uint64_t>(record->summary_chars) : 0;
    effective_tokens = estimate_tokens_for_chars(content_chars(messages, n - recent) + summary_chars);
    effective_messages = recent + 1;
  }
  const std::int64_t threshold = session_compact_target_tokens(store);
  Json usage = Json::object();
  usage["success"] = true;
  usage["estimatedTotalTokens"] = total;
  usage["estimatedEffectiveTokens"] = effective_tokens;
  usage["totalMessages"] = n;
  usage["effectiveMessages"] = effective_messages;
  usage["compactedMessageCount"] = record ? record->compacted_message_count : 0;
  usage["recentMessageCount"] = recent;
  usage["compactThreshold"] = threshold;
  usage["compactRatio"] = static_cast<double>(effective_tokens) / static_cast<double>(threshold);
  usage["compactRounds"] = record ? record->compact_rounds : 0;
  usage["compactUpdatedAt"] = record ? Json(record->updated_at) : Json(nullptr);
  usage["summaryChars"] = record ? record->summary_chars : 0;
  return usage;
}

Json session_context_value_for_session(const store::AppStore& store, std::string_view session_id) {
  const store::ChatSessionContextRecord* record = find_record(store, session_id);
  if (record == nullptr) return Json(nullptr);
  return record_io::to_value(*record);
}

std::string session_summary_text_for_session(const store::AppStore& store, std::string_view session_id) {
  const store::ChatSessionContextRecord* record = find_record(store, session_id);
  if (record != nullptr && !is_blank(record->summary)) return record->summary;
  // A missing record and a blank summary both lead here. Assistant messages are passed over, so a
  // session holding only those yields the empty text.
  for (const auto& message : chat_messages_for_session(store, session_id)) {
    if (message.role == "user") return snippet(message.content, 120);
  }
  return {};
}

std::size_t session_message_count_for_session(const store::AppStore& store, std::string_view session_id) {
  return chat_messages_for_session(store, session_id).size();
}

}  // namespace vantor::session_runtime
