#include "memory/recall.h"

#include <algorithm>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "memory/index.h"
#include "memory/records.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "state/app_state.h"

namespace vantor::memory::recall {

namespace {

constexpr std::size_t kRecallContentChars = 180;

struct RecallQueryFacts {
  std::string query;
  std::size_t active_count = 0;
};

std::vector<std::string> session_context_terms(const vantor::store::AppStore& store, std::optional<std::string_view> session_id) {
  std::vector<std::string> terms;
  if (!session_id) return terms;
  const vantor::store::ChatSessionRecord* session = vantor::store::find_session_record(store.chat_sessions, *session_id);
  if (!session || !session->metadata) return terms;
  for (std::string_view key : {"advisorId", "contextType", "intent"}) {
    if (auto text = payload_string(*session->metadata, key)) terms.push_back(std::move(*text));
  }
  return terms;
}

types::MemoryRecallItem recall_item(const vantor::store::UserMemoryRecord& memory, std::vector<std::string> reasons, double score) {
  return types::MemoryRecallItem{
      .id = memory.id,
      .type = memory.type,
      .content = truncate_chars(trim_text(memory.content), kRecallContentChars),
      .reasons = std::move(reasons),
      .tags = memory.tags,
      .score = score,
      .updated_at = store::memory_recency_key(memory),
  };
}

}  // namespace

std::string memory_recall_query(std::string_view runtime_mode, const std::vector<std::string>& context_terms) {
  std::string joined_terms;
  for (const std::string& term : context_terms) {
    if (!joined_terms.empty()) joined_terms += ' ';
    joined_terms += term;
  }
  std::string query;
  for (std::string_view part : {runtime_mode, std::string_view(joined_terms)}) {
    if (trim_text(part).empty()) continue;
    if (!query.empty()) query += ' ';
    query += part;
  }
  return query;
}

std::vector<types::MemoryRecallItem> scan_memories_for_recall(const std::vector<vantor::store::UserMemoryRecord>& active,
                                                              std::string_view query, std::size_t limit) {
  const std::string needle = http_utils::text::unicode_lower(trim_text(query));
  std::vector<types::MemoryRecallItem> items;
  for (const vantor::store::UserMemoryRecord& memory : active) {
    if (needle.empty()) {
      items.push_back(recall_item(memory, {"recent"}, 0.35));
      continue;
    }
    double score = 0.0;
    std::vector<std::string> reasons;
    if (http_utils::text::unicode_lower(memory.content).find(needle) != std::string::npos) {
      score = 0.9;
      reasons.emplace_back("content");
    }
    if (http_utils::text::unicode_lower(memory.type).find(needle) != std::string::npos) {
      score += 0.4;
      reasons.emplace_back("type");
    }
    if (std::ranges::any_of(memory.tags, [&](const std::string& tag) {
          return http_utils::text::unicode_lower(tag).find(needle) != std::string::npos;
        })) {
      score += 0.5;
      reasons.emplace_back("tags");
    }
    if (score > 0.0) items.push_back(recall_item(memory, std::move(reasons), score));
  }
  std::ranges::stable_sort(items, [](const types::MemoryRecallItem& a, const types::MemoryRecallItem& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.updated_at > b.updated_at;
  });
  items.resize(std::min(items.size(), std::max<std::size_t>(limit, 1)));
  return items;
}

std::string memory_recall_lines(const std::vector<types::MemoryRecallItem>& items) {
  std::string text;
  for (const types::MemoryRecallItem& item : items) {
    if (!text.empty()) text += '\n';
    text += "- [" + item.type + "] " + item.content;
  }
  return text;
}

Result<types::MemoryRecallSummary> build_memory_recall_summary(AppState& state, std::string_view runtime_mode,
                                                               std::optional<std::string_view> session_id,
                                                               std::size_t limit, std::string_view user_message) {
  persistence::await_memory_lists(state.store_path);
  auto facts = persistence::with_store(state, [&](const vantor::store::AppStore& store) {
    std::size_t active = std::ranges::count_if(store.memories, store::is_active_memory);
    std::string query = !trim_text(user_message).empty()
                            ? std::string(trim_text(user_message))
                            : memory_recall_query(runtime_mode, session_context_terms(store, session_id));
    return RecallQueryFacts{std::move(query), active};
  });
  if (!facts) return fail(facts.error());

  std::vector<types::MemoryRecallItem> items;
  if (!trim_text(facts->query).empty()) {
    index::MemorySearchOptions options;
    options.query = facts->query;
    options.limit = limit;
    if (auto found = index::recall_memory_matches_indexed(state, options)) items = std::move(*found);
  }
  if (items.empty()) {
    auto scanned = persistence::with_store(state, [&](const vantor::store::AppStore& store) {
      return scan_memories_for_recall(store::list_active_memories(store), facts->query, limit);
    });
    if (!scanned) return fail(scanned.error());
    items = std::move(*scanned);
  }

  types::MemoryRecallSummary summary;
  summary.query = std::move(facts->query);
  summary.summary_text = memory_recall_lines(items);
  summary.active_count = facts->active_count;
  summary.recalled_count = items.size();
  summary.items = std::move(items);
  return summary;
}

}  // namespace vantor::memory::recall
