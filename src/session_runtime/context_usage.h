#pragma once

// How big a chat session has grown, when its older messages are folded into a
// compaction record (`ChatSessionContextRecord` in the store), and the usage and summary
// views built on it. Every operation works on the store value passed in and must run
// while the caller holds the store lock; none fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::session_runtime {

inline constexpr std::int64_t kDefaultCompactTargetTokens = 256000;
inline constexpr std::int64_t kMinCompactTargetTokens = 16000;
inline constexpr std::size_t kCompactTailMessages = 8;

// Characters (Unicode scalar values) divided by 4, rounded up; held at the largest
// signed 64-bit value.
std::int64_t estimate_tokens_for_chars(std::uint64_t chars);

// The setting "kestrix_compact_target_tokens" (integer, or text holding one), at least
// 16000; 256000 when missing or unusable.
std::int64_t session_compact_target_tokens(const store::AppStore& store);

// Inserts, replaces or (when the thresholds are not met) removes the session's record
// and returns a copy of the new one.
std::optional<store::ChatSessionContextRecord> update_session_context_record(store::AppStore& store,
                                                                      std::string_view session_id,
                                                                      std::string_view summary_source,
                                                                      bool force);

// {"success", "estimatedTotalTokens", "estimatedEffectiveTokens", "totalMessages",
//  "effectiveMessages", "compactedMessageCount", "recentMessageCount", "compactThreshold",
//  "compactRatio", "compactRounds", "compactUpdatedAt", "summaryChars"}.
Json session_context_usage_value(const store::AppStore& store, std::string_view session_id);

// The session's record as a JSON value (13 keys), or null.
Json session_context_value_for_session(const store::AppStore& store, std::string_view session_id);

// The record's summary when it has one, else the first user message on one line (120
// characters), else empty.
std::string session_summary_text_for_session(const store::AppStore& store, std::string_view session_id);

// The number of the session's user and assistant messages.
std::size_t session_message_count_for_session(const store::AppStore& store, std::string_view session_id);

}  // namespace vantor::session_runtime
