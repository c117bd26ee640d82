#include "persistence/store_snapshot.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "persistence/repeated_ids.h"
#include "persistence/session_retention.h"

namespace vantor::persistence {

namespace {

using runtime_records::SessionCheckpointRecord;
using runtime_records::SessionToolResultRecord;
using runtime_records::SessionTranscriptRecord;

// Adding a member to the store must add it to the copy below (or to the lists it
// leaves out on purpose); this stops the build until that is done.
static_assert(sizeof(store::AppStore) == 2152,
              "AppStore changed: update copy_store_without_session_history");

// The six lists that make up the sessions, wherever they are read from.
struct SessionLists {
  const std::vector<store::ChatSessionRecord>* sessions;
  const std::vector<store::ChatSessionContextRecord>* contexts;
  const std::vector<store::ChatMessageRecord>* messages;
  const std::vector<SessionTranscriptRecord>* transcripts;
  const std::vector<SessionCheckpointRecord>* checkpoints;
  const std::vector<SessionToolResultRecord>* tool_results;
};

SessionLists lists_of(const store::AppStore& store) {
  return {&store.chat_sessions,          &store.session_context_records, &store.chat_messages,
          &store.session_transcript_records, &store.session_checkpoints,  &store.session_tool_results};
}

// The ledger's list of the same kind as `Record`.
template <class Record, class Saved>
auto& saved_list(Saved& saved) {
  if constexpr (std::is_same_v<Record, store::ChatSessionRecord>) {
    return saved.records;
  } else if constexpr (std::is_same_v<Record, store::ChatSessionContextRecord>) {
    return saved.contexts;
  } else if constexpr (std::is_same_v<Record, store::ChatMessageRecord>) {
    return saved.artifacts.chat_messages;
  } else if constexpr (std::is_same_v<Record, SessionTranscriptRecord>) {
    return saved.artifacts.session_transcript_records;
  } else if constexpr (std::is_same_v<Record, SessionCheckpointRecord>) {
    return saved.artifacts.session_checkpoints;
  } else {
    static_assert(std::is_same_v<Record, SessionToolResultRecord>);
    return saved.artifacts.session_tool_results;
  }
}

std::string_view session_of(const store::ChatSessionRecord& record) { return record.id; }
template <class Record>
std::string_view session_of(const Record& record) {
  return record.session_id;
}

using ForgottenIds = std::unordered_set<std::string, SessionIdHash, std::equal_to<>>;

// The most sessions a save looks at alone; with more it compares every session.
constexpr std::size_t kMostSessionsLookedAtAlone = 64;

// A session the ledger does not know yet: changed by definition.
struct UnsavedSession {
  std::size_t slot = 0;
};

// One session met while the store is compared with the ledger.
struct SessionSlot {
  SavedSession* saved = nullptr;  // null for a fresh session
  UnsavedSession* fresh = nullptr;
  ChangedSession* copy = nullptr;
  // Records of each kind the copy already holds (taken over from the ledger), which
  // the copy passes over.
  std::array<std::size_t, 6> held{};
  std::size_t changed_index = 0;
  std::size_t listed = 0;  // entries in `chatSessions` met so far

  bool changed() const { return !saved || saved->changed_in_pass; }
};

// The sessions of one comparison. A known session keeps its scratch in its ledger entry,
// so the common case costs one lookup of the ledger per session.
class SessionSlots {
 public:
  // `touched`: the sessions the writes since the last committed save may have changed,
  // when they all said so (else null: every session is compared).
  // `only`: the sessions the save looks at, when it passes over all others (else null).
  // `appended`: the sessions whose writes since then all only added records at the ends
  // of their lists (else null: none).
  SessionSlots(SaveLedger& ledger, std::uint64_t pass, const ForgottenIds& forgotten, const ForgottenIds* touched,
               const ForgottenIds* only, const ForgottenIds* appended, std::size_t listed)
      : ledger_(ledger), pass_(pass), forgotten_(forgotten), touched_(touched), only_(only), appended_(appended) {
    order_.reserve(only ? only->size() : ledger.sessions.size() + listed);
  }

  // Records of one session mostly stand together, and often in the order of the
  // sessions: the last session met is tried first, then the one met after it.
  SessionSlot& of(std::string_view session_id) {
    // A session met is one the save looks at: the records that follow one of its own
    // need no lookup in `only_`, which would hash the id once per record.
    if (last_ != kNone && session_id == order_[last_].first) return order_[last_].second;
    if (only_) {
      // Most records belong to sessions passed over, and stand with the others of their
      // session: the answer for the record before is reused while the id stays the same,
      // which spares a lookup per record.
      if (passed_over_id_ && *passed_over_id_ == session_id) return passed_over_;
      if (!only_->contains(session_id)) {
        passed_over_id_ = session_id;
        return passed_over_;
      }
    }
    if (last_ != kNone && last_ + 1 < order_.size() && session_id == order_[last_ + 1].first) {
      return order_[++last_].second;
    }
    if (auto saved = ledger_.sessions.find(session_id); saved != ledger_.sessions.end()) {
      meet(saved->second, saved->first);
    } else {
      auto [entry, inserted] = fresh_.try_emplace(session_id);
      if (inserted) {
        entry->second.slot = order_.size();
        order_.emplace_back(entry->first, SessionSlot{nullptr, &entry->second, nullptr});
      }
      last_ = entry->second.slot;
    }
    return order_[last_].second;
  }

  // The entry at `position` of `chatSessions`, whose id is `session_id`. The list seldom
  // changes its order between two saves: the session the last save found in that place
  // is tried before the ledger is searched, which spares a lookup in a map of every
  // session for each of them.
  SessionSlot& of_listed(std::size_t position, std::string_view session_id) {
    if (position < ledger_.listed_order.size()) {
      SavedSession& saved = *ledger_.listed_order[position];
      if (saved.seen_in_pass != pass_ && saved.records.size() == 1 && saved.records.front().id == session_id) {
        meet(saved, saved.records.front().id);
        return order_[last_].second;
      }
    }
    return of(session_id);
  }

  // Every session met, in the order first met: those of `chatSessions` first.
  std::vector<std::pair<std::string_view, SessionSlot>>& order() { return order_; }
  std::size_t last_met() const { return last_; }
  // How many sessions of the ledger were met.
  std::size_t known_met() const { return known_met_; }

 private:
  // A session of the ledger met; `session_id` stays valid while the snapshot is taken.
  void meet(SavedSession& session, std::string_view session_id) {
    if (session.seen_in_pass != pass_) {
      ++known_met_;
      session.seen_in_pass = pass_;
      // A forgotten session keeps its saved state, for what the save must clean up,
      // but counts as changed.
      session.changed_in_pass = session.lent || forgotten_.contains(session_id);
      session.diverged_in_pass = session.changed_in_pass;
      session.record_changed_in_pass = false;
      session.untouched_in_pass = touched_ && !session.changed_in_pass && !touched_->contains(session_id);
      session.appended_in_pass = appended_ && !session.changed_in_pass && appended_->contains(session_id);
      session.matched_in_pass = {};
      session.slot_in_pass = order_.size();
      order_.emplace_back(session_id, SessionSlot{&session, nullptr, nullptr});
    }
    last_ = session.slot_in_pass;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  SaveLedger& ledger_;
  std::uint64_t pass_;
  const ForgottenIds& forgotten_;
  const ForgottenIds* touched_;
  const ForgottenIds* only_;
  const ForgottenIds* appended_;
  // The slot of every session passed over: no ledger entry, no copy.
  SessionSlot passed_over_;
  // The id of the last record found passed over (it points into the store's records,
  // which stay as they are while the snapshot is taken).
  std::optional<std::string_view> passed_over_id_;
  std::vector<std::pair<std::string_view, SessionSlot>> order_;
  std::unordered_map<std::string_view, UnsavedSession> fresh_;
  std::size_t last_ = kNone;
  std::size_t known_met_ = 0;
};

// Compares one kind's records with the saved ones, in order. A record past the end of
// the saved list is new (the session changed, its file may take it at the end); one
// that differs from the saved record in its place makes the session diverge, and the
// comparison of that session stops. Contexts are replaced rather than added to, so any
// difference among them counts as diverging.
template <std::size_t Kind, class Record>
void compare_list(const std::vector<Record>& records, SessionSlots& slots, std::size_t from = 0) {
  for (const Record& record : std::span(records).subspan(from)) {
    SessionSlot& slot = slots.of(session_of(record));
    if (!slot.saved || slot.saved->diverged_in_pass || slot.saved->untouched_in_pass) continue;
    const auto& saved = saved_list<Record>(std::as_const(*slot.saved));
    std::size_t& matched = slot.saved->matched_in_pass[Kind];
    // Of a session that only grew, the records the ledger holds come first, unchanged.
    constexpr bool grows = Kind >= 2;
    if (matched < saved.size() && ((grows && slot.saved->appended_in_pass) || saved[matched] == record)) {
      ++matched;
    } else {
      slot.saved->changed_in_pass = true;
      if (Kind == 1 || matched < saved.size()) slot.saved->diverged_in_pass = true;
    }
  }
}

template <std::size_t Kind, class Record>
bool all_matched(const SavedSession& saved) {
  return saved.matched_in_pass[Kind] == saved_list<Record>(saved).size();
}

template <std::size_t Kind, class Record>
void copy_changed(const std::vector<Record>& records, SessionSlots& slots, std::size_t from = 0) {
  for (const Record& record : std::span(records).subspan(from)) {
    SessionSlot& slot = slots.of(session_of(record));
    if (!slot.copy) continue;
    if (slot.held[Kind] > 0) {
      --slot.held[Kind];
      continue;
    }
    saved_list<Record>(slot.copy->now).push_back(record);
  }
}

// A session whose lists only grew: the records its last save found are the ledger's,
// equal to the first ones of each list in the store, so the copy takes those lists
// over instead of copying them again. The ledger's entry is marked lent until the save
// commits its copy in their place.
void take_over_saved_lists(SessionSlot& slot, SaveLedger& ledger, const std::string& session_id) {
  SavedSession& saved = *slot.saved;
  SavedSession& now = slot.copy->now;
  now.contexts = std::move(saved.contexts);
  now.artifacts.chat_messages = std::move(saved.artifacts.chat_messages);
  now.artifacts.session_transcript_records = std::move(saved.artifacts.session_transcript_records);
  now.artifacts.session_checkpoints = std::move(saved.artifacts.session_checkpoints);
  now.artifacts.session_tool_results = std::move(saved.artifacts.session_tool_results);
  now.artifact_texts = std::move(saved.artifact_texts);
  slot.held = saved.matched_in_pass;
  slot.held[0] = 0;  // the session record is copied as it stands
  saved.lent = true;
  ledger.lent.insert(session_id);
}

// Whether a record from `from` on repeats the id of any record before it (those before
// `from` hold each id once). More than a handful of new records are looked up among the
// ids hashed once: compared pairwise, each new record meets every one before it, new
// ones included, so a session whose whole history is new would cost its length squared.
template <class Record>
bool new_records_repeat_an_id(const std::vector<Record>& records, std::size_t from) {
  if (from >= records.size()) return false;
  if (records.size() - from > 8) return repeats_an_id(records);
  for (std::size_t i = from; i < records.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (records[j].id == records[i].id) return true;
    }
  }
  return false;
}

// Notes whether the changed session's lists hold each id once. A session that only
// gained a few records after a save that found its ids unique looks at the new ones
// alone.
void note_unique_ids(ChangedSession& change, const SaveLedger& ledger) {
  const PersistedSessionArtifacts& lists = change.now.artifacts;
  const auto saved = ledger.sessions.find(change.session_id);
  if (change.appended && saved != ledger.sessions.end() && saved->second.ids_unique) {
    const auto& counts = change.saved_counts;
    change.now.ids_unique = !new_records_repeat_an_id(lists.chat_messages, counts[2]) &&
                            !new_records_repeat_an_id(lists.session_transcript_records, counts[3]) &&
                            !new_records_repeat_an_id(lists.session_checkpoints, counts[4]) &&
                            !new_records_repeat_an_id(lists.session_tool_results, counts[5]);
  } else {
    change.now.ids_unique = !repeats_an_id(lists.chat_messages) && !repeats_an_id(lists.session_transcript_records) &&
                            !repeats_an_id(lists.session_checkpoints) && !repeats_an_id(lists.session_tool_results);
  }
}

template <class Record>
void note_growing_list(GrowingLists& lists, std::size_t at, const std::vector<Record>& records) {
  lists.sizes[at] = records.size();
  lists.last_ids[at] = records.empty() ? std::string() : records.back().id;
}

GrowingLists growing_lists_of(const SessionLists& lists) {
  GrowingLists grown;
  grown.known = true;
  note_growing_list(grown, 0, *lists.messages);
  note_growing_list(grown, 1, *lists.transcripts);
  note_growing_list(grown, 2, *lists.checkpoints);
  note_growing_list(grown, 3, *lists.tool_results);
  return grown;
}

template <class Record>
bool still_begins_as(const std::vector<Record>& records, const GrowingLists& lists, std::size_t at) {
  const std::size_t size = lists.sizes[at];
  if (records.size() < size) return false;
  return size == 0 ? lists.last_ids[at].empty() : records[size - 1].id == lists.last_ids[at];
}

// Whether each growing list still begins with the records it held in the last committed
// save's snapshot: as long as it was then, and with the same record at that length (a
// cheap check that no write took a record out or put one in before the end).
bool lists_grew_from(const SessionLists& lists, const GrowingLists& committed) {
  return committed.known && still_begins_as(*lists.messages, committed, 0) &&
         still_begins_as(*lists.transcripts, committed, 1) && still_begins_as(*lists.checkpoints, committed, 2) &&
         still_begins_as(*lists.tool_results, committed, 3);
}

// The saved records of a session whose lists only grew, counted as met: they are the
// first ones of each list, which the comparison passes over.
void count_saved_as_met(SavedSession& saved) {
  saved.matched_in_pass[2] = saved.artifacts.chat_messages.size();
  saved.matched_in_pass[3] = saved.artifacts.session_transcript_records.size();
  saved.matched_in_pass[4] = saved.artifacts.session_checkpoints.size();
  saved.matched_in_pass[5] = saved.artifacts.session_tool_results.size();
}

std::int64_t distinct_message_count(const std::vector<store::ChatMessageRecord>& messages) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(messages.size());
  for (const auto& message : messages) ids.insert(message.id);
  return static_cast<std::int64_t>(ids.size());
}

}  // namespace

store::AppStore copy_store_without_session_history(const store::AppStore& store) {
  store::AppStore copy;
  copy.settings = store.settings;
  copy.spaces = store.spaces;
  copy.active_space_id = store.active_space_id;
  copy.subjects = store.subjects;
  copy.categories = store.categories;
  copy.advisors = store.advisors;
  copy.advisor_videos = store.advisor_videos;
  copy.chat_rooms = store.chat_rooms;
  copy.chatroom_messages = store.chatroom_messages;
  copy.wechat_official_bindings = store.wechat_official_bindings;
  copy.embedding_cache = store.embedding_cache;
  copy.similarity_cache = store.similarity_cache;
  copy.wander_history = store.wander_history;
  copy.manuscript_write_proposals = store.manuscript_write_proposals;
  copy.youtube_videos = store.youtube_videos;
  copy.knowledge_notes = store.knowledge_notes;
  copy.knowledge_authors = store.knowledge_authors;
  copy.document_sources = store.document_sources;
  copy.runtime_tasks = store.runtime_tasks;
  copy.runtime_task_traces = store.runtime_task_traces;
  copy.collab_sessions = store.collab_sessions;
  copy.collab_members = store.collab_members;
  copy.collab_tasks = store.collab_tasks;
  copy.collab_mailbox_messages = store.collab_mailbox_messages;
  copy.collab_progress_reports = store.collab_progress_reports;
  copy.review_dockets = store.review_dockets;
  copy.review_decisions = store.review_decisions;
  copy.cli_tools = store.cli_tools;
  copy.cli_environments = store.cli_environments;
  copy.cli_manifests = store.cli_manifests;
  copy.cli_executions = store.cli_executions;
  copy.cli_escalations = store.cli_escalations;
  copy.cli_verifications = store.cli_verifications;
  copy.archive_profiles = store.archive_profiles;
  copy.archive_samples = store.archive_samples;
  copy.memories = store.memories;
  copy.memory_history = store.memory_history;
  copy.memory_lists_stamp = store.memory_lists_stamp;
  copy.mcp_servers = store.mcp_servers;
  copy.runtime_hooks = store.runtime_hooks;
  copy.skills = store.skills;
  copy.assistant_state = store.assistant_state;
  copy.kestrix_state = store.kestrix_state;
  copy.kestrix_job_definitions = store.kestrix_job_definitions;
  copy.kestrix_job_executions = store.kestrix_job_executions;
  copy.media_assets = store.media_assets;
  copy.cover_assets = store.cover_assets;
  copy.work_items = store.work_items;
  copy.legacy_imported_at = store.legacy_imported_at;
  copy.legacy_import_source = store.legacy_import_source;
  return copy;
}

namespace {

// The one empty snapshot made ahead, for any store path (it holds nothing of one yet).
struct SpareSnapshot {
  std::mutex lock;
  std::optional<SaveSnapshot> snapshot;
};

SpareSnapshot& spare_snapshot() {
  static auto* spare = new SpareSnapshot();  // never destroyed: a save may run while the process exits
  return *spare;
}

}  // namespace

void make_spare_save_snapshot() {
  SpareSnapshot& spare = spare_snapshot();
  {
    std::lock_guard lock(spare.lock);
    if (spare.snapshot) return;
  }
  SaveSnapshot made;
  std::lock_guard lock(spare.lock);
  if (!spare.snapshot) spare.snapshot.emplace(std::move(made));
}

SaveSnapshot begin_save_snapshot(SaveLedger& ledger) {
  std::optional<SaveSnapshot> spare;
  {
    SpareSnapshot& made = spare_snapshot();
    std::lock_guard lock(made.lock);
    spare.swap(made.snapshot);
  }
  SaveSnapshot snapshot = spare ? std::move(*spare) : SaveSnapshot{};
  open_store_document_take(ledger.document, snapshot.document);
  // Before the comparison: a session file read in since the last save is then compared
  // with what it holds, and takes only the records added since at its end.
  take_session_files_seen(ledger);
  return snapshot;
}

SaveSnapshot take_save_snapshot(const store::AppStore& store, SaveLedger& ledger, std::optional<StoreWriteMark> mark) {
  SaveSnapshot snapshot = begin_save_snapshot(ledger);
  take_save_snapshot(snapshot, store, ledger, mark);
  return snapshot;
}

void take_save_snapshot(SaveSnapshot& snapshot, const store::AppStore& store, SaveLedger& ledger,
                        std::optional<StoreWriteMark> mark) {
  take_store_document(store, ledger.document, snapshot.main, snapshot.document);
  snapshot.pass = ++ledger.pass;
  snapshot.mark = mark;
  ForgottenIds forgotten;
  {
    std::lock_guard lock(ledger.forget_lock);
    for (const auto& [id, request] : ledger.forgotten) forgotten.insert(id);
    snapshot.forget_requests_seen = ledger.forget_requests;
  }
  // Only the sessions the writes since the last committed snapshot named, when every one
  // of those writes named its sessions (the ledger is then the store as of that snapshot
  // for all the others).
  std::optional<ForgottenIds> touched;
  ForgottenIds appended;
  if (mark && mark->store != 0 && store.chat_sessions.size() <= persistence::kDefaultSessionRetention) {
    std::lock_guard lock(ledger.touched_lock);
    const auto& writes = ledger.touched;
    if (writes.store == mark->store && writes.committed <= mark->writes &&
        writes.declared.size() == mark->writes - writes.committed) {
      touched.emplace();
      touched->reserve(writes.sessions.size());
      for (const auto& [id, write] : writes.sessions) {
        touched->insert(id);
        if (write.appended_only) appended.insert(id);
      }
    }
  }

  // Beyond the retention limit the save writes what the retention would keep; the
  // store itself is left as it is. Made only then: a store built empty fills its default
  // settings, which every save of a round would otherwise pay for.
  std::optional<store::AppStore> retained;
  SessionLists lists = lists_of(store);
  if (store.chat_sessions.size() > persistence::kDefaultSessionRetention) {
    retained.emplace();
    retained->chat_sessions = store.chat_sessions;
    retained->session_context_records = store.session_context_records;
    retained->chat_messages = store.chat_messages;
    retained->session_transcript_records = store.session_transcript_records;
    retained->session_checkpoints = store.session_checkpoints;
    retained->session_tool_results = store.session_tool_results;
    (void)persistence::enforce_default_retention(*retained);
    lists = lists_of(*retained);
  }
  snapshot.lists = growing_lists_of(lists);

  // When the sessions the writes named (with those to forget and those lent to a save
  // that did not commit) each stand once in `chatSessions`, in the place the last
  // committed save found them, and the list kept its length, no session came, went or
  // moved: the save looks at those alone and leaves every other session, and its place,
  // as the ledger has it.
  std::optional<ForgottenIds> only;
  std::vector<std::size_t> places;
  if (touched) {
    ForgottenIds candidates = *touched;
    for (const auto& id : forgotten) candidates.insert(id);
    for (const auto& id : ledger.lent) candidates.insert(id);
    const auto& sessions = *lists.sessions;
    bool in_place = ledger.listed_order.size() == sessions.size() && candidates.size() <= kMostSessionsLookedAtAlone;
    for (auto id = candidates.begin(); in_place && id != candidates.end(); ++id) {
      const auto saved = ledger.sessions.find(*id);
      in_place = saved != ledger.sessions.end() && saved->second.records.size() == 1 &&
                 saved->second.listed_at < sessions.size() &&
                 ledger.listed_order[saved->second.listed_at] == &saved->second &&
                 sessions[saved->second.listed_at].id == *id;
      if (in_place) places.push_back(saved->second.listed_at);
    }
    if (in_place) {
      std::sort(places.begin(), places.end());
      only = std::move(candidates);
    } else {
      places.clear();
    }
  }

  SessionSlots slots(ledger, snapshot.pass, forgotten, touched && !only ? &*touched : nullptr, only ? &*only : nullptr,
                     appended.empty() ? nullptr : &appended, lists.sessions->size());
  // The sessions themselves, noting where each entry of the list stands.
  std::vector<std::size_t> listed_slots;
  auto compare_listed = [&](std::size_t i) {
    const store::ChatSessionRecord& session = (*lists.sessions)[i];
    SessionSlot& slot = slots.of_listed(i, session.id);
    listed_slots.push_back(slots.last_met());
    ListedSession& listed = snapshot.listed.emplace_back();
    listed.at = i;
    listed.occurrence = slot.listed++;
    if (!slot.saved || slot.saved->diverged_in_pass || slot.saved->untouched_in_pass) return;
    const auto& saved = slot.saved->records;
    std::size_t& matched = slot.saved->matched_in_pass[0];
    if (matched < saved.size() && saved[matched] == session) {
      ++matched;
    } else if (matched < saved.size()) {
      // The record itself changed (its time, title or metadata).
      ++matched;
      slot.saved->changed_in_pass = true;
      slot.saved->record_changed_in_pass = true;
    } else {
      slot.saved->changed_in_pass = true;
      slot.saved->diverged_in_pass = true;
    }
  };
  if (only) {
    snapshot.listed_in_place = true;
    listed_slots.reserve(places.size());
    snapshot.listed.reserve(places.size());
    for (std::size_t at : places) compare_listed(at);
  } else {
    listed_slots.reserve(lists.sessions->size());
    snapshot.listed.reserve(lists.sessions->size());
    for (std::size_t i = 0; i < lists.sessions->size(); ++i) compare_listed(i);
  }
  compare_list<1>(*lists.contexts, slots);
  // When every write since the last committed save only added records at the ends of
  // the sessions' lists (which push them onto the store's lists), each of the store's
  // lists still begins with the records that save found, each of them in its session's
  // saved list: only those past them are looked at. The sessions looked at are then all
  // met already, through their entries in the list of sessions.
  std::array<std::size_t, 4> grown_from{};
  const bool only_grown = only && forgotten.empty() && ledger.lent.empty() && appended.size() == touched->size() &&
                          lists_grew_from(lists, ledger.committed_lists);
  if (only_grown) {
    grown_from = ledger.committed_lists.sizes;
    for (auto& [id, slot] : slots.order()) {
      if (slot.saved && !slot.saved->diverged_in_pass && !slot.saved->untouched_in_pass) count_saved_as_met(*slot.saved);
    }
  }
  compare_list<2>(*lists.messages, slots, grown_from[0]);
  compare_list<3>(*lists.transcripts, slots, grown_from[1]);
  compare_list<4>(*lists.checkpoints, slots, grown_from[2]);
  compare_list<5>(*lists.tool_results, slots, grown_from[3]);

  std::size_t changed = 0;
  for (auto& [id, slot] : slots.order()) {
    if (SavedSession* saved = slot.saved; saved && !saved->diverged_in_pass && !saved->untouched_in_pass) {
      // A saved record that was not met went away.
      saved->diverged_in_pass =
          !all_matched<0, store::ChatSessionRecord>(*saved) || !all_matched<1, store::ChatSessionContextRecord>(*saved) ||
          !all_matched<2, store::ChatMessageRecord>(*saved) || !all_matched<3, SessionTranscriptRecord>(*saved) ||
          !all_matched<4, SessionCheckpointRecord>(*saved) || !all_matched<5, SessionToolResultRecord>(*saved);
      saved->changed_in_pass = saved->changed_in_pass || saved->diverged_in_pass;
    }
    if (slot.changed()) ++changed;
  }

  if (changed > 0) {
    // Made in full before any pointer into it is taken.
    snapshot.changed.resize(changed);
    std::size_t next = 0;
    // The copy walks the growing lists from the same places when every session it
    // copies took over its saved records, which are those passed over.
    bool copy_grown = only_grown;
    for (auto& [id, slot] : slots.order()) {
      if (!slot.changed()) continue;
      slot.changed_index = next;
      slot.copy = &snapshot.changed[next++];
      slot.copy->session_id = std::string(id);
      if (const SavedSession* saved = slot.saved; saved && !saved->diverged_in_pass) {
        slot.copy->appended = true;
        slot.copy->saved_counts = saved->matched_in_pass;
        take_over_saved_lists(slot, ledger, slot.copy->session_id);
      } else {
        copy_grown = false;
      }
    }
    if (copy_grown) {
      for (auto& [id, slot] : slots.order()) {
        if (slot.copy) std::fill(slot.held.begin() + 2, slot.held.end(), std::size_t{0});
      }
    } else {
      grown_from = {};
    }
    if (only) {
      // Only the places looked at: the list itself is not walked again.
      for (std::size_t i = 0; i < snapshot.listed.size(); ++i) {
        SessionSlot& slot = slots.order()[listed_slots[i]].second;
        if (slot.copy) slot.copy->now.records.push_back((*lists.sessions)[snapshot.listed[i].at]);
      }
    } else {
      copy_changed<0>(*lists.sessions, slots);
    }
    copy_changed<1>(*lists.contexts, slots);
    copy_changed<2>(*lists.messages, slots, grown_from[0]);
    copy_changed<3>(*lists.transcripts, slots, grown_from[1]);
    copy_changed<4>(*lists.checkpoints, slots, grown_from[2]);
    copy_changed<5>(*lists.tool_results, slots, grown_from[3]);
    for (auto& copy : snapshot.changed) {
      note_unique_ids(copy, ledger);
      copy.now.message_count = copy.now.ids_unique ? static_cast<std::int64_t>(copy.now.artifacts.chat_messages.size())
                                                   : distinct_message_count(copy.now.artifacts.chat_messages);
    }
  }

  for (std::size_t i = 0; i < listed_slots.size(); ++i) {
    const SessionSlot& slot = slots.order()[listed_slots[i]].second;
    if (slot.changed()) {
      snapshot.listed[i].changed = slot.changed_index;
    } else {
      snapshot.listed[i].unchanged = slot.saved;
    }
  }
  // A session looked at alone is still listed; the others were not touched.
  if (!only && slots.known_met() < ledger.sessions.size()) {
    for (const auto& [id, saved] : ledger.sessions) {
      if (saved.seen_in_pass != snapshot.pass) snapshot.gone.push_back(id);
    }
  }
}

}  // namespace vantor::persistence
