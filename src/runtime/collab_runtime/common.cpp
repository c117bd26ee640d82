/*
 * Settles raw request values and finds a member by its pair of ids; texts are rewritten in place,
 * so the caller goes on with the same objects.
 */
#include "runtime/collab_runtime/common.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::runtime::collab_runtime {

// The sign is checked before the cast: -1 cast straight to an unsigned size would become a huge
// limit.
std::optional<std::size_t> positive_limit(std::optional<std::int64_t> limit) {
  if (!limit || *limit <= 0) return std::nullopt;
  return static_cast<std::size_t>(*limit);
}

void settle_request_texts(std::initializer_list<std::optional<std::string>*> texts) {
  for (std::optional<std::string>* text : texts) {
    if (!*text) continue;
    // `trimmed` views the string about to be replaced, so the new text is built as a string of its
    // own before it is assigned.
    const std::string_view trimmed = trim_text(**text);
    if (trimmed.empty()) {
      text->reset();
    } else {
      **text = std::string(trimmed);
    }
  }
}

void settle_request_texts(std::vector<std::string>& texts) {
  for (std::string& text : texts) text = std::string(trim_text(text));
  std::erase_if(texts, [](const std::string& text) { return text.empty(); });
}

const runtime_records::CollabMemberRecord* find_session_member(
    const std::vector<runtime_records::CollabMemberRecord>& members, std::string_view session_id,
    std::string_view member_id) {
  auto found = std::find_if(members.begin(), members.end(), [&](const runtime_records::CollabMemberRecord& member) {
    return member.session_id == session_id && member.id == member_id;
  });
  return found == members.end() ? nullptr : &*found;
}

runtime_records::CollabMemberRecord* find_session_member(std::vector<runtime_records::CollabMemberRecord>& members,
                                                        std::string_view session_id, std::string_view member_id) {
  // The const reference selects the const overload; passing `members` itself would call this
  // function again without end. The cast is sound because the list came in as non-const.
  const auto& read_only = members;
  return const_cast<runtime_records::CollabMemberRecord*>(find_session_member(read_only, session_id, member_id));
}

}  // namespace vantor::runtime::collab_runtime
