/*
 * Supplies the ids of items used by recent wander runs, from the stored history or, when that is
 * empty, from one rebuilt out of chat sessions. Rebuilding picks the wander sessions, takes the
 * newest assistant message of each, parses it as a result and reads the items back from the prompt
 * text kept in the session metadata. That text is parsed by line prefixes, and its items get ids
 * made from position and title. A session or record that cannot be read is passed over without an
 * error.
 */
#include "wander/history.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "wander/result_format.h"

namespace vantor::wander {

namespace {

// `from` must not be empty, or the loop would never end. The search resumes behind the inserted
// text, so a replacement is not itself replaced.
std::string replace_all_in(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The items text of a wander prompt read back into material items.
Json wander_items_from_context_text(std::string_view context) {
  // The pair must go first: replacing "\r" alone would turn each "\r\n" into two line breaks and
  // create blank lines that could look like separators.
  std::string text = replace_all_in(replace_all_in(std::string(context), "\r\n", "\n"), "\r", "\n");
  std::vector<std::string> pieces;
  constexpr std::string_view kSeparator = "\n\nItem ";
  std::size_t start = 0;
  bool first_piece = true;
  while (true) {
    std::size_t at = text.find(kSeparator, start);
    std::string_view raw = std::string_view(text).substr(start, at == std::string::npos ? std::string::npos : at - start);
    std::string_view trimmed = trim_text(raw);
    // The separator swallows the word "Item ", so it is put back on each piece but the first,
    // which still has its own beginning.
    if (!trimmed.empty()) pieces.push_back(first_piece ? std::string(trimmed) : "Item " + std::string(trimmed));
    first_piece = false;
    if (at == std::string::npos) break;
    start = at + kSeparator.size();
  }

  Json items = Json::array();
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    std::string title, type, content;
    std::string_view rest = pieces[index];
    while (true) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (line.starts_with("Title: ")) {
        title = std::string(trim_text(line.substr(7)));
      } else if (line.starts_with("Type: ")) {
        type = std::string(trim_text(line.substr(6)));
      } else if (line.starts_with("Content Summary: ")) {
        // Later lines without a known prefix are joined to the content, but only once it holds
        // some text; before that they are ignored.
        content = std::string(trim_text(line.substr(17)));
      } else if (!content.empty()) {
        content += "\n";
        content += line;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // A piece without a title yields no item but still uses up its number, so the ids can run 1,
    // 3.
    if (is_blank(title)) continue;
    std::string_view body = trim_text(content);
    while (body.ends_with("...")) body.remove_suffix(3);
    // Trims again for blanks that stood before the dots: "a long walk ..." ends as "a long walk".
    body = trim_text(body);
    items.push_back(Json{{"id", fmt::format("legacy-wander-item-{}-{}", index + 1, helpers::slug_from_relative_path(title))},
                         {"type", type == "video" ? "video" : "note"},
                         {"title", title},
                         {"content", std::string(body)},
                         {"meta", {{"sourceType", "legacy-wander-context"}}}});
  }
  return items;
}

// Entries with equal keys keep their previous order.
template <class T, class Key>
void stable_sort_newest_first(std::vector<T>& values, Key key) {
  std::stable_sort(values.begin(), values.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}

}  // namespace

// The 0 for unreadable text sorts such a session or message behind those with a positive time.
std::int64_t parse_wander_session_timestamp(std::string_view text) {
  return parse_i64_decimal(trim_text(text)).value_or(0);
}

bool is_wander_session(const store::ChatSessionRecord& session) {
  if (session.metadata && session.metadata->is_object()) {
    auto type = session.metadata->find("contextType");
    // Another context type does not rule the session out; its id and title are still tested.
    if (type != session.metadata->end() && type->is_string() && type->get_ref<const std::string&>() == "wander") {
      return true;
    }
  }
  return session.id.starts_with("session_wander_") || session.title == "Wander Deep Think";
}

std::vector<store::WanderHistoryRecord> rebuild_wander_history_from_sessions(const store::AppStore& store) {
  // Holds pointers into the store, so the store must not change while the records are built.
  std::vector<const store::ChatSessionRecord*> sessions;
  for (const store::ChatSessionRecord& session : store.chat_sessions) {
    if (is_wander_session(session)) sessions.push_back(&session);
  }
  stable_sort_newest_first(sessions, [](const store::ChatSessionRecord* s) { return parse_wander_session_timestamp(s->updated_at); });

  std::vector<store::WanderHistoryRecord> records;
  for (const store::ChatSessionRecord* session : sessions) {
    std::vector<const store::ChatMessageRecord*> answers;
    for (const store::ChatMessageRecord& message : store.chat_messages) {
      if (message.session_id == session->id && equals_ignore_ascii_case(message.role, "assistant")) {
        answers.push_back(&message);
      }
    }
    stable_sort_newest_first(answers, [](const store::ChatMessageRecord* m) { return parse_wander_session_timestamp(m->created_at); });
    if (answers.empty()) continue;
    auto answer = parse_wander_json_payload(answers.front()->content);
    // Only the newest answer is tried. If it does not parse, the session gives no record, even
    // when an older answer would.
    if (!answer) continue;

    bool multi_choice = false;
    // "choices" is looked at only when "options" is not an array, so an empty "options" array
    // settles the answer as single choice.
    if (answer->is_object() && answer->contains("options") && (*answer)["options"].is_array()) {
      multi_choice = !(*answer)["options"].empty();
    } else if (answer->is_object() && answer->contains("choices") && (*answer)["choices"].is_array()) {
      multi_choice = !(*answer)["choices"].empty();
    }
    Json result = normalize_wander_result(*answer, multi_choice);

    Json items = Json::array();
    if (session->metadata && session->metadata->is_object()) {
      auto context = session->metadata->find("contextContent");
      if (context != session->metadata->end() && context->is_string()) {
        items = wander_items_from_context_text(context->get_ref<const std::string&>());
      }
    }
    // The time is the later of the two: a session updated at 100 with an answer from 250 is dated
    // 250.
    records.push_back(store::WanderHistoryRecord{
        .id = session->id,
        .items = dump_compact_or(items, "[]"),
        .result = dump_compact_or(result, "{}"),
        .created_at = std::max(parse_wander_session_timestamp(session->updated_at),
                               parse_wander_session_timestamp(answers.front()->created_at)),
    });
  }
  return records;
}

std::set<std::string> recent_wander_excluded_ids(const store::AppStore& store, std::size_t count) {
  // A copy, so the sort below leaves the store's own order alone.
  std::vector<store::WanderHistoryRecord> history =
      store.wander_history.empty() ? rebuild_wander_history_from_sessions(store) : store.wander_history;
  // Needed for rebuilt records too: they come ordered by session update, while created_at may be
  // the later time of the answer.
  stable_sort_newest_first(history, [](const store::WanderHistoryRecord& r) { return r.created_at; });
  std::set<std::string> ids;
  for (std::size_t index = 0; index < history.size() && index < count; ++index) {
    auto items = parse_json(history[index].items);
    // A record with unreadable items still takes one of the `count` places; no older record moves
    // up for it.
    if (!items || !items->is_array()) continue;
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id == item.end() || !id->is_string()) continue;
      std::string_view trimmed = trim_text(id->get_ref<const std::string&>());
      if (!trimmed.empty()) ids.insert(std::string(trimmed));
    }
  }
  return ids;
}

}  // namespace vantor::wander
