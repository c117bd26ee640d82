/*
 * Builds the session list from three sources merged by id: transcript items, stored chat sessions
 * and chat rooms shown as sessions. list_session_items builds the whole list, while
 * list_session_items_page sorts light candidates first and builds transcript and stored items only
 * for the requested page. Both need the same filters and the same two sorts, by update text and
 * then by parsed time, or the pages would disagree with the list. PerSessionStores supplies the
 * records of stored sessions, and parse_observability_timestamp gives all sources one comparable
 * time. Room transcripts and archived entries have functions of their own.
 */
#include "session_manager/session_list.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "session_manager/session_views.h"

namespace vantor::session_manager {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// Clamps before multiplying, since signed overflow is undefined. The largest value still
// multiplied is 9223372036854775, giving 9223372036854775000; one more returns kMaxI64.
std::int64_t saturating_times_thousand(std::int64_t value) {
  if (value > kMaxI64 / 1000) return kMaxI64;
  if (value < kMinI64 / 1000) return kMinI64;
  return value * 1000;
}

// Checks the upper bound for non-negative values: with kMaxI64 - 2 and an addend of 5 the room
// left is 2, so the result is kMaxI64. The sum itself is unsigned, where wrapping is defined, so
// -5 plus 3 converts back to -2.
std::int64_t saturating_plus(std::int64_t value, std::size_t addend) {
  const auto step = static_cast<std::uint64_t>(addend);
  if (value >= 0 && static_cast<std::uint64_t>(kMaxI64 - value) < step) return kMaxI64;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + step);
}

// The item's "chatSession"."updatedAt" when it is a text; empty otherwise.
std::string_view item_update_text(const Json& item) {
  if (!item.is_object()) return {};
  auto chat = item.find("chatSession");
  if (chat == item.end() || !chat->is_object()) return {};
  auto updated = chat->find("updatedAt");
  if (updated == chat->end() || !updated->is_string()) return {};
  // A view into the item's own string, so it must not be used after the item is changed or
  // destroyed.
  return updated->get_ref<const std::string&>();
}

// Returns a copy of the id, so sets built from it stay valid when the items are moved.
std::optional<std::string> item_id(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = item.find("id");
  if (id == item.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Sorts items stably by a key taken from each item once (the comparator would otherwise
// look the key up in the item's object at every comparison), greatest first.
template <class KeyOf>
void sort_items_descending_by(std::vector<Json>& items, KeyOf key_of) {
  using Key = decltype(key_of(items.front()));
  // Each key travels with its item's old position, and the comparison looks at the key alone, so
  // equal keys keep their order. Keys may be views into the items, which works because all
  // comparing is over before the first item is moved.
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Json> sorted;
  sorted.reserve(items.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}

void sort_items_by_update_time(std::vector<Json>& items) {
  // Compares instants rather than texts, so a decimal "1700000000000" and an RFC 3339 text can be
  // ordered against each other. Blank or unreadable text counts as 0 and lands behind every time
  // after 1970.
  sort_items_descending_by(items, [](const Json& item) { return parse_observability_timestamp(item_update_text(item)); });
}

std::optional<session_runtime::SessionTranscriptFileMeta> entry_for(const TranscriptEntriesById& entries,
                                                                               const std::string& id) {
  auto found = entries.find(id);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

// A store value holding only one session and its own records, for building that
// session's list item. A list item reads nothing but the session's own records, and
// building it against the whole store scans every list once per session; grouping the
// records once keeps "sessions:list" linear in the size of the store.
class PerSessionStores {
 public:
  // The slices must exist before grouping, because group skips records whose session has none.
  // They hold positions in the store's lists, not records, so those lists must not change while
  // this object is in use.
  PerSessionStores(const store::AppStore& store, const std::vector<const store::ChatSessionRecord*>& sessions) : store_(store) {
    for (const store::ChatSessionRecord* session : sessions) slices_.try_emplace(session->id);
    group(store.chat_messages, &Slice::messages);
    group(store.session_context_records, &Slice::context_records);
    group(store.session_transcript_records, &Slice::transcripts);
    group(store.session_checkpoints, &Slice::checkpoints);
    group(store.session_tool_results, &Slice::tool_results);
  }

  // Refills one shared store value and returns a reference to it, so each call overwrites the
  // result of the one before: finish an item before asking for the next session. Lists not filled
  // here stay empty, so an item builder that starts to read another list needs that list grouped
  // and filled too.
  const store::AppStore& for_session(const store::ChatSessionRecord& session) {
    // For a session the constructor was not given, this lookup adds an empty slice, and the item
    // would show no records instead of failing.
    const Slice& slice = slices_[session.id];
    one_.chat_sessions.assign(1, session);
    fill(one_.chat_messages, store_.chat_messages, slice.messages);
    fill(one_.session_context_records, store_.session_context_records, slice.context_records);
    fill(one_.session_transcript_records, store_.session_transcript_records, slice.transcripts);
    fill(one_.session_checkpoints, store_.session_checkpoints, slice.checkpoints);
    fill(one_.session_tool_results, store_.session_tool_results, slice.tool_results);
    return one_;
  }

 private:
  struct Slice {
    std::vector<std::size_t> messages, context_records, transcripts, checkpoints, tool_results;
  };

  template <class Record>
  void group(const std::vector<Record>& records, std::vector<std::size_t> Slice::*member) {
    // Walking the list front to back keeps each session's records in store order.
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto found = slices_.find(records[i].session_id);
      if (found != slices_.end()) (found->second.*member).push_back(i);
    }
  }

  template <class Record>
  static void fill(std::vector<Record>& target, const std::vector<Record>& source,
                   const std::vector<std::size_t>& positions) {
    target.clear();
    for (std::size_t position : positions) target.push_back(source[position]);
  }

  const store::AppStore& store_;
  std::unordered_map<std::string, Slice> slices_;
  store::AppStore one_;
};

}  // namespace

// Gives milliseconds for RFC 3339 text, a decimal integer unscaled, and 0 for blank or unreadable
// text. The integer form is what reads back the checkpoint times that
// synthetic_chatroom_session_items writes as decimal text.
std::int64_t parse_observability_timestamp(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return 0;
  if (auto number = parse_i64_decimal(trimmed)) return *number;
  // Not an integer: parse_timestamp_ms then only accepts RFC 3339 text.
  auto instant = parse_timestamp_ms(trimmed);
  if (!instant) return 0;
  // That reading drops the digits below the millisecond, which rounds an instant before
  // 1970 down; this reading cuts toward zero.
  if (*instant < 0) {
    const auto dot = trimmed.find('.');
    if (dot != std::string_view::npos) {
      // The first three digits after the point are the milliseconds, so the scan starts at the
      // fourth. For "1969-12-31T23:59:59.9995Z" the instant is -1, the fourth digit is 5 and the
      // result is 0; for "1969-12-31T23:59:59.999Z" the scan stops at the Z and -1 stands.
      for (std::size_t i = dot + 4; i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9'; ++i) {
        if (trimmed[i] != '0') return *instant + 1;
      }
    }
  }
  return *instant;
}

Json synthetic_chatroom_message_entry(const store::ChatRoomMessageRecord& message, std::size_t position,
                                      std::string_view room_id) {
  const std::int64_t time = parse_observability_timestamp(message.timestamp);
  Json payload = Json::object();
  payload["roomId"] = message.room_id;
  payload["advisorId"] = text_or_null(message.advisor_id);
  payload["advisorName"] = text_or_null(message.advisor_name);
  payload["advisorAvatar"] = text_or_null(message.advisor_avatar);
  payload["phase"] = text_or_null(message.phase);
  payload["isStreaming"] = message.is_streaming ? Json(*message.is_streaming) : Json(nullptr);
  payload["timestamp"] = message.timestamp;
  Json entry = Json::object();
  // Time 1700000000000 at position 3 gives the id 1700000000000003. The transcript passes
  // positions in time order, so ids rise from entry to entry even when times are equal, as long as
  // nothing is clamped. A message with an unreadable time gets its bare position.
  entry["id"] = saturating_plus(saturating_times_thousand(time), position);
  entry["sessionId"] = std::string(kChatroomSessionPrefix) + std::string(room_id);
  entry["recordType"] = "message";
  entry["role"] = message.role;
  entry["content"] = message.content;
  entry["payload"] = std::move(payload);
  entry["createdAt"] = time;
  return entry;
}

std::vector<Json> synthetic_chatroom_session_items(const store::AppStore& store) {
  std::vector<Json> items;
  for (const store::ChatRoomRecord& room : store.chat_rooms) {
    const std::string session_id = std::string(kChatroomSessionPrefix) + room.id;
    std::size_t message_count = 0;
    const store::ChatRoomMessageRecord* latest_message = nullptr;
    std::int64_t latest_message_time = 0;
    for (const store::ChatRoomMessageRecord& message : store.chatroom_messages) {
      if (message.room_id != room.id) continue;
      const std::int64_t time = parse_observability_timestamp(message.timestamp);
      // The null test lets the first message in even when its time lies before 1970 and so below
      // the starting 0. On equal times the later message in the list wins.
      if (latest_message == nullptr || time >= latest_message_time) {
        latest_message = &message;
        latest_message_time = time;
      }
      ++message_count;
    }
    std::size_t checkpoint_count = 0;
    std::optional<std::int64_t> latest_checkpoint;
    for (const auto& checkpoint : store.session_checkpoints) {
      // Checkpoints carry the prefixed session id, not the bare room id that messages carry.
      if (checkpoint.session_id != session_id) continue;
      ++checkpoint_count;
      if (!latest_checkpoint || checkpoint.created_at >= *latest_checkpoint) latest_checkpoint = checkpoint.created_at;
    }
    // A room with neither messages nor checkpoints is not shown as a session.
    if (message_count == 0 && checkpoint_count == 0) continue;

    std::string updated_at = room.created_at;
    // The latest message's own text goes out unchanged and wins even over a later checkpoint. With
    // checkpoints alone the number becomes text, because item_update_text reads only strings.
    if (latest_message != nullptr) {
      updated_at = latest_message->timestamp;
    } else if (latest_checkpoint) {
      updated_at = std::to_string(*latest_checkpoint);
    }
    Json item = Json::object();
    item["id"] = session_id;
    item["runtimeMode"] = "team";
    item["contextBinding"] = Json{{"contextType", "team"}, {"contextId", room.id}, {"isContextBound", true}};
    item["transcriptCount"] = message_count;
    item["checkpointCount"] = checkpoint_count;
    item["chatSession"] = Json{{"id", session_id},
                               {"title", is_blank(room.name) ? std::string("Creative Chat") : room.name},
                               {"updatedAt", std::move(updated_at)},
                               {"createdAt", room.created_at}};
    items.push_back(std::move(item));
  }
  sort_items_by_update_time(items);
  return items;
}

Json synthetic_chatroom_transcript_value(const std::vector<store::ChatRoomMessageRecord>& messages,
                                         std::string_view room_id, std::optional<std::size_t> limit) {
  std::vector<std::pair<std::int64_t, const store::ChatRoomMessageRecord*>> room_messages;
  for (const store::ChatRoomMessageRecord& message : messages) {
    if (message.room_id == room_id) room_messages.emplace_back(parse_observability_timestamp(message.timestamp), &message);
  }
  // Equal times fall back to the message id, so the order, and with it the derived entry ids, does
  // not hang on the order in the store unless both are equal.
  std::stable_sort(room_messages.begin(), room_messages.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->id < b.second->id;
  });
  std::size_t first = 0;
  // Keeps the newest messages: with 5 messages and a limit of 2, first is 3 and entries 3 and 4
  // remain. A missing limit, 0, or one not below the count keeps them all.
  if (limit && *limit > 0 && *limit < room_messages.size()) first = room_messages.size() - *limit;
  Json entries = Json::array();
  for (std::size_t i = first; i < room_messages.size(); ++i) {
    // The position counts from the start of the sorted room, not of the cut, so a message has the
    // same derived id whatever the limit.
    entries.push_back(synthetic_chatroom_message_entry(*room_messages[i].second, i, room_id));
  }
  return entries;
}

// Transcript items lead where there are any, and stored sessions add the ids they lack; without
// transcript items the sessions come from the store alone. The items are taken by value because
// they are edited and moved into the result.
std::vector<Json> list_session_items(const store::AppStore& store, std::vector<Json> transcript_items,
                                     const TranscriptEntriesById& entries_by_id) {
  std::vector<Json> items;
  if (!transcript_items.empty()) {
    std::unordered_set<std::string> transcript_ids;
    for (const Json& item : transcript_items) {
      if (auto id = item_id(item)) transcript_ids.insert(std::move(*id));
    }
    items = std::move(transcript_items);
    std::vector<const store::ChatSessionRecord*> uncovered;
    std::unordered_map<std::string_view, const store::ChatSessionRecord*> covered;
    for (const store::ChatSessionRecord& session : store.chat_sessions) {
      if (!transcript_ids.contains(session.id)) {
        uncovered.push_back(&session);
      } else {
        // When several stored sessions share an id, the first one supplies the title.
        covered.try_emplace(session.id, &session);
      }
    }
    // The transcript index notes a session's title when a turn writes its transcript,
    // so an automatic title or a rename made after that is only in the store: the
    // store's title is the one the list shows.
    for (Json& item : items) {
      auto id = item_id(item);
      // An id is found only in an object, which is what makes the keyed writes below valid.
      if (!id) continue;
      auto found = covered.find(*id);
      if (found == covered.end() || is_blank(found->second->title)) continue;
      item["title"] = found->second->title;
      if (auto chat = item.find("chatSession"); chat != item.end() && chat->is_object()) {
        (*chat)["title"] = found->second->title;
      }
    }
    // Only sessions without a transcript item are grouped, so the records of the others are not
    // copied.
    PerSessionStores per_session(store, uncovered);
    for (const store::ChatSessionRecord* session : uncovered) {
      items.push_back(session_manager::session_list_item_value(per_session.for_session(*session), *session,
                                                               entry_for(entries_by_id, session->id)));
    }
    // The final sort by time is stable, so this order by text survives among items whose times are
    // equal. For example, the unreadable texts "b" and "a" both read as 0 and stay in that order.
    sort_items_descending_by(items, [](const Json& item) { return item_update_text(item); });
  } else {
    std::vector<const store::ChatSessionRecord*> sessions;
    sessions.reserve(store.chat_sessions.size());
    for (const store::ChatSessionRecord& session : store.chat_sessions) sessions.push_back(&session);
    // The same first sort by text as in the other branch, done on the records before any item is
    // built.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto* a, const auto* b) { return a->updated_at > b->updated_at; });
    items.reserve(sessions.size());
    PerSessionStores per_session(store, sessions);
    for (const store::ChatSessionRecord* session : sessions) {
      items.push_back(session_manager::session_list_item_value(per_session.for_session(*session), *session,
                                                               entry_for(entries_by_id, session->id)));
    }
  }

  std::unordered_set<std::string> listed_ids;
  for (const Json& item : items) {
    if (auto id = item_id(item)) listed_ids.insert(std::move(*id));
  }
  for (Json& room_item : synthetic_chatroom_session_items(store)) {
    auto id = item_id(room_item);
    // A transcript or stored item with the room's session id wins over the synthetic one, which
    // would list the id twice.
    if (!id || listed_ids.contains(*id)) continue;
    items.push_back(std::move(room_item));
  }
  // Rooms were appended last, so on equal times a room comes after the sessions.
  sort_items_by_update_time(items);
  return items;
}

// Orders texts and positions first and leaves the costly item building to the end. A change to the
// filters or sorts of list_session_items has to be made here as well.
SessionItemsPage list_session_items_page(const store::AppStore& store,
                                         const std::vector<session_runtime::SessionTranscriptFileMeta>& transcripts,
                                         std::size_t offset, std::size_t limit) {
  // Each item stands for its source until it is on the page: its update text and the
  // transcript entry, stored session or chat-room item it comes from.
  enum class Source { transcript, stored, room };
  // update_text points into the transcripts, the store or the local room items, so none of these
  // may change or move before the times are parsed. index counts within the list that source
  // names.
  struct Candidate {
    Source source;
    std::size_t index;
    std::string_view update_text;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(transcripts.size() + store.chat_sessions.size());
  std::unordered_set<std::string_view> listed_ids;
  std::unordered_map<std::string_view, const store::ChatSessionRecord*> covered;
  if (!transcripts.empty()) {
    for (std::size_t i = 0; i < transcripts.size(); ++i) {
      listed_ids.insert(transcripts[i].session_id);
      candidates.push_back({Source::transcript, i, transcripts[i].updated_at});
    }
    // A copy, because listed_ids grows in the loop below. Testing against the growing set would
    // take a second stored session with the same id as covered and drop it, while the whole list
    // shows both.
    const std::unordered_set<std::string_view> transcript_ids = listed_ids;
    for (std::size_t i = 0; i < store.chat_sessions.size(); ++i) {
      const store::ChatSessionRecord& session = store.chat_sessions[i];
      if (transcript_ids.contains(session.id)) {
        covered.try_emplace(session.id, &session);
      } else {
        listed_ids.insert(session.id);
        candidates.push_back({Source::stored, i, session.updated_at});
      }
    }
  } else {
    for (std::size_t i = 0; i < store.chat_sessions.size(); ++i) {
      listed_ids.insert(store.chat_sessions[i].id);
      candidates.push_back({Source::stored, i, store.chat_sessions[i].updated_at});
    }
  }
  // Runs before the rooms are added, as in the whole list, so rooms stay behind sessions on equal
  // times.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.update_text > b.update_text; });
  std::vector<Json> rooms = synthetic_chatroom_session_items(store);
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    auto id = item_id(rooms[i]);
    if (!id || listed_ids.contains(*id)) continue;
    candidates.push_back({Source::room, i, item_update_text(rooms[i])});
  }
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Parses each time once here instead of at every comparison. The position breaks no ties
    // itself; the stable sort keeps the candidates' order.
    order.emplace_back(parse_observability_timestamp(candidates[i].update_text), i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  SessionItemsPage page;
  // Counted before the cut, so it is the length of the whole list and not of the page.
  page.total = order.size();
  const std::size_t first = std::min(offset, order.size());
  // Clamping limit to what is left avoids overflow when a very large limit is added to first. With
  // 10 items, offset 8 and limit 5 the end is 8 + 2 = 10; an offset of 12 gives first 10 and an
  // empty page.
  const std::size_t end = first + std::min(limit, order.size() - first);
  std::vector<const store::ChatSessionRecord*> stored_on_page;
  for (std::size_t i = first; i < end; ++i) {
    const Candidate& candidate = candidates[order[i].second];
    if (candidate.source == Source::stored) stored_on_page.push_back(&store.chat_sessions[candidate.index]);
  }
  // Grouping covers just the stored sessions on this page, so a small page copies few records.
  PerSessionStores per_session(store, stored_on_page);
  for (std::size_t i = first; i < end; ++i) {
    const Candidate& candidate = candidates[order[i].second];
    switch (candidate.source) {
      case Source::transcript: {
        const auto& entry = transcripts[candidate.index];
        Json item = session_runtime::transcript_session_meta_value(entry);
        // The store's title, as the whole list shows it.
        if (auto found = covered.find(entry.session_id); found != covered.end() && !is_blank(found->second->title)) {
          item["title"] = found->second->title;
          if (auto chat = item.find("chatSession"); chat != item.end() && chat->is_object()) {
            (*chat)["title"] = found->second->title;
          }
        }
        page.items.push_back(std::move(item));
        break;
      }
      case Source::stored: {
        const store::ChatSessionRecord& session = store.chat_sessions[candidate.index];
        // No transcript entry is passed because a stored candidate has none: either its id is
        // missing from the transcripts or there are no transcripts at all.
        page.items.push_back(
            session_manager::session_list_item_value(per_session.for_session(session), session, std::nullopt));
        break;
      }
      case Source::room:
        // Each candidate appears once in the order, so nothing reads this room item after the
        // move.
        page.items.push_back(std::move(rooms[candidate.index]));
        break;
    }
  }
  return page;
}

// Keeps the order of the given entries. A missing archive time is written as null, so the key is
// present in each item.
Json archived_session_items(const std::vector<persistence::SessionIndexEntry>& entries) {
  Json items = Json::array();
  for (const persistence::SessionIndexEntry& entry : entries) {
    if (!entry.archived) continue;
    items.push_back(Json{{"id", entry.id},
                         {"title", entry.title},
                         {"createdAt", entry.created_at},
                         {"updatedAt", entry.updated_at},
                         {"archivedAt", entry.archived_at ? Json(*entry.archived_at) : Json(nullptr)},
                         {"messageCount", entry.message_count}});
  }
  return items;
}

}  // namespace vantor::session_manager
