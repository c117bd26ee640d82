#include "session_runtime/runtime_history.h"

#include <array>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "session_runtime/bundles.h"
#include "session_runtime/storage_names.h"
#include "session_runtime/transcripts.h"

namespace vantor::session_runtime {

namespace {

constexpr std::size_t kMaxAssetRefs = 12;
constexpr std::string_view kUnnamedAsset = "未命名资产";
constexpr std::string_view kAssetBlockHeader = "Referenced assets from this user message:";
constexpr std::string_view kAssetBlockOrigin =
    "- These are resolved asset-library selections originally made with `@`.";

// Notes the chat runtime injects as user messages during a turn; a rebuilt history
// never carries them.
constexpr std::string_view kToolBudgetNote =
    "你已经用完本次会话允许的工具轮次预算。不要继续调用工具；基于已有上下文和工具结果直接完成最终答复，如果仍有缺口，请明确指出缺口。";
constexpr std::array<std::string_view, 6> kStatusNotePrefixes = {
    "系统状态更新：以下技能已激活并写入当前会话：",
    "系统状态更新：以下技能已激活并加入当前轮上下文：",
    "当前写稿工程已创建并绑定为 `",
    "你刚才发送了空的 `workflow` 调用",
    "当前任务是执行型创作任务，不要先输出计划、承诺或阶段说明。",
    "当前任务还没有完成这些必需动作：",
};

bool is_status_note(std::string_view content) {
  if (content == kToolBudgetNote) return true;
  for (std::string_view prefix : kStatusNotePrefixes) {
    if (content.starts_with(prefix)) return true;
  }
  return false;
}

// The trimmed text of the first of the keys that is present; nothing when that key's
// value is not a string or is blank (a present but unusable key does not fall back).
std::optional<std::string> first_present_text(const Json& object, std::string_view first,
                                              std::string_view second) {
  auto found = object.find(first);
  if (found == object.end()) found = object.find(second);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_text(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string asset_reference_lines(const Json& metadata) {
  if (!metadata.is_object()) return {};
  auto refs = metadata.find("explicitAssetRefs");
  if (refs == metadata.end() || !refs->is_array() || refs->empty()) return {};
  std::vector<std::string> lines;
  std::size_t looked_at = 0;
  for (const Json& ref : *refs) {
    if (looked_at++ >= kMaxAssetRefs) break;
    if (!ref.is_object()) continue;
    auto id = first_present_text(ref, "assetId", "id");
    if (!id) continue;
    auto name = first_present_text(ref, "name", "title");
    lines.push_back(fmt::format("{}. name: {}; id: {}", lines.size() + 1,
                                name ? *name : std::string(kUnnamedAsset), *id));
  }
  if (lines.empty()) return {};
  std::string block = fmt::format("{}\n{}", kAssetBlockHeader, kAssetBlockOrigin);
  for (const auto& line : lines) {
    block += '\n';
    block += line;
  }
  return block;
}

Json runtime_message(std::string_view role, std::string content) {
  return Json{{"role", role}, {"content", std::move(content)}};
}

std::optional<std::string> initial_context_note(const store::AppStore& store, std::string_view session_id) {
  if (const store::ChatSessionRecord* found = store::find_session_record(store.chat_sessions, session_id)) {
    const store::ChatSessionRecord& session = *found;
    if (!session.metadata || !session.metadata->is_object()) return std::nullopt;
    auto context = session.metadata->find("initialContext");
    if (context == session.metadata->end() || !context->is_string()) return std::nullopt;
    const std::string_view trimmed = trim_text(context->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return fmt::format("{}\n{}", kInitialContextHeader, trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::vector<store::ChatMessageRecord> chat_messages_for_session(const store::AppStore& store, std::string_view session_id) {
  std::vector<store::ChatMessageRecord> messages;
  for (const auto& message : store.chat_messages) {
    if (is_history_message_of(message, session_id)) {
      messages.push_back(message);
    }
  }
  stable_sort_by_timestamp(messages, [](const store::ChatMessageRecord& m) -> std::string_view { return m.created_at; });
  return messages;
}

Json runtime_history_message_from_chat_record(store::ChatMessageRecord record) {
  Json message = runtime_message(record.role, std::move(record.content));
  if (record.metadata) message["metadata"] = std::move(*record.metadata);
  return message;
}

std::optional<Json> canonical_history_message(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto role = message.find("role");
  if (role == message.end() || !role->is_string()) return std::nullopt;
  const std::string& role_text = role->get_ref<const std::string&>();
  if (role_text != "user" && role_text != "assistant") return std::nullopt;
  auto content_value = message.find("content");
  std::string content;
  if (content_value != message.end() && content_value->is_string()) {
    content = std::string(trim_text(content_value->get_ref<const std::string&>()));
  }
  if (content.empty()) return std::nullopt;
  if (role_text == "assistant") return runtime_message("assistant", std::move(content));

  if (is_status_note(content)) return std::nullopt;
  auto metadata = message.find("metadata");
  if (metadata != message.end()) {
    const std::string block = asset_reference_lines(*metadata);
    if (!block.empty()) content += "\n\n" + block;
  }
  return runtime_message("user", std::move(content));
}

bool is_canonical_history_message(const Json& message) {
  if (!message.is_object() || message.size() != 2) return false;
  auto role = message.find("role");
  auto content = message.find("content");
  if (role == message.end() || !role->is_string() || content == message.end() || !content->is_string()) {
    return false;
  }
  const std::string& role_text = role->get_ref<const std::string&>();
  const std::string& text = content->get_ref<const std::string&>();
  return !text.empty() && trim_text(text).size() == text.size() &&
         (role_text == "assistant" || (role_text == "user" && !is_status_note(text)));
}

std::optional<Json> canonical_history_message(Json&& message) {
  // The bundle stores its messages as this function makes them, {"role", "content"}
  // with the content trimmed; rebuilding each of them on every round is a copy of the
  // whole history.
  if (is_canonical_history_message(message)) return std::move(message);
  return canonical_history_message(static_cast<const Json&>(message));
}

std::vector<Json> bundle_messages_for_runtime(const std::vector<Json>& messages,
                                              const std::optional<std::string>& summary_note,
                                              std::size_t keep) {
  std::vector<Json> window;
  if (messages.empty()) return window;
  const bool cut = keep < messages.size();
  const std::size_t start = cut ? messages.size() - keep : 0;
  if (cut && summary_note && !is_blank(*summary_note)) window.push_back(runtime_message("user", *summary_note));
  window.insert(window.end(), messages.begin() + static_cast<std::ptrdiff_t>(start), messages.end());
  return window;
}

std::optional<std::string> session_resume_summary_note(const store::AppStore& store, std::string_view session_id) {
  for (const auto& record : store.session_context_records) {
    if (record.session_id == session_id && record.compacted_message_count > 0) {
      return fmt::format("{}\n{}\n\n{}", kResumeSummaryHeader, record.summary, kResumeSummaryClosing);
    }
  }
  return std::nullopt;
}

std::vector<Json> runtime_context_messages_for_session(const AppState* state, const store::AppStore& store,
                                                       std::string_view session_id, std::size_t keep) {
  const auto initial_note = initial_context_note(store, session_id);
  const auto resume_note = session_resume_summary_note(store, session_id);

  std::vector<Json> window;
  if (state != nullptr) {
    // Only the messages the window keeps are converted, from the newest back, read where
    // the bundle's messages are held; one more usable message before them tells that the
    // window cut the history.
    (void)read_session_bundle_messages(*state, session_id, [&](const std::vector<Json>& messages, std::uint64_t) {
      std::vector<Json> newest_first;
      bool cut = false;
      for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        auto converted = canonical_history_message(*message);
        if (!converted) continue;
        if (newest_first.size() == keep) {
          cut = true;
          break;
        }
        newest_first.push_back(std::move(*converted));
      }
      if (newest_first.empty() && !cut) return;
      if (cut && resume_note && !is_blank(*resume_note)) window.push_back(runtime_message("user", *resume_note));
      window.insert(window.end(), std::make_move_iterator(newest_first.rbegin()),
                    std::make_move_iterator(newest_first.rend()));
    });
  }
  if (window.empty()) {
    std::vector<Json> usable;
    for (auto& record : chat_messages_for_session(store, session_id)) {
      if (auto message = canonical_history_message(runtime_history_message_from_chat_record(std::move(record)))) {
        usable.push_back(std::move(*message));
      }
    }
    window = bundle_messages_for_runtime(usable, resume_note, keep);
  }
  if (initial_note) window.insert(window.begin(), runtime_message("user", *initial_note));
  return window;
}

Result<std::vector<Json>> transcript_resume_messages(const AppState& state, const store::AppStore& store,
                                                     std::string_view session_id, std::size_t keep) {
  auto resolved = resolve_session_id_or_latest(state, session_id);
  if (!resolved) return fail(resolved.error());
  auto entries = load_transcript_entries(state, *resolved);
  if (!entries) return fail(entries.error());
  if (entries->empty()) return runtime_context_messages_for_session(nullptr, store, session_id, keep);

  const TranscriptCompactBoundaryEntry* boundary = nullptr;
  std::size_t boundary_position = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (const auto* found = std::get_if<TranscriptCompactBoundaryEntry>(&(*entries)[i])) {
      boundary = found;
      boundary_position = i;
    }
  }

  std::vector<Json> messages;
  if (boundary == nullptr) {
    for (const auto& entry : *entries) {
      if (const auto* message = std::get_if<TranscriptMessageEntry>(&entry)) messages.push_back(message->message);
    }
    return bundle_messages_for_runtime(messages, std::nullopt, keep);
  }
  const std::unordered_set<std::string> preserved(boundary->preserved_entry_ids.begin(),
                                                  boundary->preserved_entry_ids.end());
  for (const auto& entry : *entries) {
    const auto* message = std::get_if<TranscriptMessageEntry>(&entry);
    if (message != nullptr && preserved.contains(message->entry_id)) messages.push_back(message->message);
  }
  for (std::size_t i = boundary_position + 1; i < entries->size(); ++i) {
    if (const auto* message = std::get_if<TranscriptMessageEntry>(&(*entries)[i])) messages.push_back(message->message);
  }
  return bundle_messages_for_runtime(messages, boundary->summary, keep);
}

}  // namespace vantor::session_runtime
