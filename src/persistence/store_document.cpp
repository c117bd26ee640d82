#include "persistence/store_document.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "persistence/written_files.h"
#include "record_io/codec.h"

namespace vantor::persistence {

// Where each record of one list comes from: the kept record it equals (its place among
// the kept ones) or, for one that equals none, the next of the copies taken.
template <class Record>
struct ListTake {
  static constexpr std::size_t kCopied = static_cast<std::size_t>(-1);
  std::vector<std::size_t> from;
  std::vector<Record> copies;
};

namespace {

// One member of the store file, under its key; in the order the file writes them.
template <auto Member>
struct Field {
  std::string_view key;
  // Session history and debug lines, which never reach the store file: written as the
  // empty list whatever the store holds.
  bool left_empty = false;
};

template <class T>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using type = T;
};

template <class T>
struct ListOf {
  using kept = std::monostate;  // not a list: written afresh by every save
};
// A list of records that cannot be compared is written afresh too: nothing would tell
// that a kept text still fits.
template <class T>
  requires std::equality_comparable<T>
struct ListOf<std::vector<T>> {
  using kept = KeptElements<T>;
};

// The memory lists keep a digest of each record instead of a copy: they are long, their
// records large (a history entry holds a memory's value twice), and a digest tells as
// well whether a kept text still fits.
template <class Record>
struct KeptDigests {
  std::vector<std::uint64_t> digests;
  std::vector<std::string> texts;
};
template <>
struct ListOf<std::vector<UserMemoryRecord>> {
  using kept = KeptDigests<UserMemoryRecord>;
};
template <>
struct ListOf<std::vector<MemoryHistoryRecord>> {
  using kept = KeptDigests<MemoryHistoryRecord>;
};

template <auto Member>
using KeptOf = typename ListOf<typename MemberOf<decltype(Member)>::type>::kept;

// Every key of the store file, in its order. The bytes are checked against the whole
// document by the tests, so a key out of place here cannot go unnoticed.
constexpr auto kFields = std::make_tuple(
    Field<&AppStore::settings>{"settings"},
    Field<&AppStore::spaces>{"spaces"},
    Field<&AppStore::active_space_id>{"activeSpaceId"},
    Field<&AppStore::subjects>{"subjects"},
    Field<&AppStore::categories>{"categories"},
    Field<&AppStore::advisors>{"advisors"},
    Field<&AppStore::advisor_videos>{"advisorVideos"},
    Field<&AppStore::chat_rooms>{"chatRooms"},
    Field<&AppStore::chatroom_messages>{"chatroomMessages"},
    Field<&AppStore::wechat_official_bindings>{"wechatOfficialBindings"},
    Field<&AppStore::embedding_cache>{"embeddingCache"},
    Field<&AppStore::similarity_cache>{"similarityCache"},
    Field<&AppStore::wander_history>{"wanderHistory"},
    Field<&AppStore::chat_sessions>{"chatSessions", true},
    Field<&AppStore::chat_messages>{"chatMessages", true},
    Field<&AppStore::session_context_records>{"sessionContextRecords", true},
    Field<&AppStore::manuscript_write_proposals>{"manuscriptWriteProposals"},
    Field<&AppStore::youtube_videos>{"youtubeVideos"},
    Field<&AppStore::knowledge_notes>{"knowledgeNotes"},
    Field<&AppStore::knowledge_authors>{"knowledgeAuthors"},
    Field<&AppStore::document_sources>{"documentSources"},
    Field<&AppStore::session_transcript_records>{"sessionTranscriptRecords", true},
    Field<&AppStore::session_checkpoints>{"sessionCheckpoints", true},
    Field<&AppStore::session_tool_results>{"sessionToolResults", true},
    Field<&AppStore::runtime_tasks>{"runtimeTasks"},
    Field<&AppStore::runtime_task_traces>{"runtimeTaskTraces"},
    Field<&AppStore::collab_sessions>{"collabSessions"},
    Field<&AppStore::collab_members>{"collabMembers"},
    Field<&AppStore::collab_tasks>{"collabTasks"},
    Field<&AppStore::collab_mailbox_messages>{"collabMailboxMessages"},
    Field<&AppStore::collab_progress_reports>{"collabProgressReports"},
    Field<&AppStore::review_dockets>{"reviewDockets"},
    Field<&AppStore::review_decisions>{"reviewDecisions"},
    Field<&AppStore::cli_tools>{"cliTools"},
    Field<&AppStore::cli_environments>{"cliEnvironments"},
    Field<&AppStore::cli_manifests>{"cliManifests"},
    Field<&AppStore::cli_executions>{"cliExecutions"},
    Field<&AppStore::cli_escalations>{"cliEscalations"},
    Field<&AppStore::cli_verifications>{"cliVerifications"},
    Field<&AppStore::debug_logs>{"debugLogs", true},
    Field<&AppStore::archive_profiles>{"archiveProfiles"},
    Field<&AppStore::archive_samples>{"archiveSamples"},
    Field<&AppStore::memories>{"memories"},
    Field<&AppStore::memory_history>{"memoryHistory"},
    Field<&AppStore::mcp_servers>{"mcpServers"},
    Field<&AppStore::runtime_hooks>{"runtimeHooks"},
    Field<&AppStore::skills>{"skills"},
    Field<&AppStore::assistant_state>{"assistantState"},
    Field<&AppStore::kestrix_state>{"kestrixState"},
    Field<&AppStore::kestrix_job_definitions>{"kestrixJobDefinitions"},
    Field<&AppStore::kestrix_job_executions>{"kestrixJobExecutions"},
    Field<&AppStore::media_assets>{"mediaAssets"},
    Field<&AppStore::cover_assets>{"coverAssets"},
    Field<&AppStore::work_items>{"workItems"},
    Field<&AppStore::legacy_imported_at>{"legacyImportedAt"},
    Field<&AppStore::legacy_import_source>{"legacyImportSource"});

template <auto... Members>
std::tuple<KeptOf<Members>...> kept_lists_for(const std::tuple<Field<Members>...>&);
using KeptLists = decltype(kept_lists_for(kFields));

template <class Kept>
struct TakeOf {
  using type = std::monostate;
};
template <class Record>
struct TakeOf<KeptElements<Record>> {
  using type = ListTake<Record>;
};
template <class Record>
struct TakeOf<KeptDigests<Record>> {
  using type = ListTake<Record>;
};

template <class... Kept>
std::tuple<typename TakeOf<Kept>::type...> takes_for(const std::tuple<Kept...>&);
using ListTakes = decltype(takes_for(std::declval<KeptLists>()));

template <auto Member>
constexpr auto member_of(const Field<Member>&) {
  return Member;
}

template <class F>
void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(kFields)>>{});
}

// A list's elements sit two containers deep: in the list, in the document.
constexpr int kElementDepth = 2;

// A kept record is looked for this far past the place the previous one was found, so
// that a record added, removed or replaced leaves the others matched.
constexpr std::size_t kLookahead = 8;

// Under the store lock: compares the store's records with the kept ones in order and
// copies only those that equal none.
template <class Record>
void take_list(const std::vector<Record>& live, const KeptElements<Record>& kept, ListTake<Record>& take) {
  take.from.reserve(live.size());
  std::size_t next = 0;
  for (const Record& record : live) {
    const std::size_t end = std::min(kept.values.size(), next + kLookahead);
    std::size_t found = end;
    for (std::size_t k = next; k < end; ++k) {
      if (kept.values[k] == record) {
        found = k;
        break;
      }
    }
    if (found < end) {
      take.from.push_back(found);
      next = found + 1;
    } else {
      take.from.push_back(ListTake<Record>::kCopied);
      take.copies.push_back(record);
    }
  }
}

// The same against kept digests.
template <class Record>
void take_list(const std::vector<Record>& live, const KeptDigests<Record>& kept, ListTake<Record>& take) {
  take.from.reserve(live.size());
  std::size_t next = 0;
  for (const Record& record : live) {
    const std::size_t end = std::min(kept.digests.size(), next + kLookahead);
    std::size_t found = end;
    if (next < end) {
      const std::uint64_t digest = record_digest(record);
      for (std::size_t k = next; k < end; ++k) {
        if (kept.digests[k] == digest) {
          found = k;
          break;
        }
      }
    }
    if (found < end) {
      take.from.push_back(found);
      next = found + 1;
    } else {
      take.from.push_back(ListTake<Record>::kCopied);
      take.copies.push_back(record);
    }
  }
}

template <class Record>
std::string store_element_text(const Record& record) {
  std::string text;
  record_io::TextOut element{text, 2, kElementDepth};
  record_io::write_member_text(element, record);
  // Kept from one save to the next for every record: the room the text grew into while
  // it was made (up to as much again as the text) would stay held beside it.
  text.shrink_to_fit();
  return text;
}

// Brings the kept list to the store's, from the take: the kept records and texts that
// still fit are kept, the copies take their places with texts made for them. When each
// kept record found stands at its old place (records changed in place, added at the
// end or cut off there) the list is updated where it is; otherwise it is put together
// anew.
template <class Record>
void update_kept(ListTake<Record>& take, KeptElements<Record>& kept) {
  const std::size_t size = take.from.size();
  bool in_place = true;
  for (std::size_t i = 0; i < size && in_place; ++i) {
    in_place = take.from[i] == i || take.from[i] == ListTake<Record>::kCopied;
  }
  std::size_t copied = 0;
  if (in_place) {
    if (kept.values.size() > size) {
      kept.values.resize(size);
      kept.texts.resize(size);
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (take.from[i] != ListTake<Record>::kCopied) continue;
      Record& copy = take.copies[copied++];
      std::string text = store_element_text(copy);
      if (i < kept.values.size()) {
        kept.values[i] = std::move(copy);
        kept.texts[i] = std::move(text);
      } else {
        kept.values.push_back(std::move(copy));
        kept.texts.push_back(std::move(text));
      }
    }
  } else {
    KeptElements<Record> now;
    now.values.reserve(size);
    now.texts.reserve(size);
    for (const std::size_t from : take.from) {
      if (from != ListTake<Record>::kCopied) {
        now.values.push_back(std::move(kept.values[from]));
        now.texts.push_back(std::move(kept.texts[from]));
      } else {
        now.texts.push_back(store_element_text(take.copies[copied]));
        now.values.push_back(std::move(take.copies[copied++]));
      }
    }
    kept = std::move(now);
  }
  take = {};
}

// The same for kept digests: a copy's digest is kept in its place.
template <class Record>
void update_kept(ListTake<Record>& take, KeptDigests<Record>& kept) {
  const std::size_t size = take.from.size();
  bool in_place = true;
  for (std::size_t i = 0; i < size && in_place; ++i) {
    in_place = take.from[i] == i || take.from[i] == ListTake<Record>::kCopied;
  }
  std::size_t copied = 0;
  if (in_place) {
    if (kept.digests.size() > size) {
      kept.digests.resize(size);
      kept.texts.resize(size);
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (take.from[i] != ListTake<Record>::kCopied) continue;
      const Record& copy = take.copies[copied++];
      if (i < kept.digests.size()) {
        kept.digests[i] = record_digest(copy);
        kept.texts[i] = store_element_text(copy);
      } else {
        kept.digests.push_back(record_digest(copy));
        kept.texts.push_back(store_element_text(copy));
      }
    }
  } else {
    KeptDigests<Record> now;
    now.digests.reserve(size);
    now.texts.reserve(size);
    for (const std::size_t from : take.from) {
      if (from != ListTake<Record>::kCopied) {
        now.digests.push_back(kept.digests[from]);
        now.texts.push_back(std::move(kept.texts[from]));
      } else {
        const Record& copy = take.copies[copied++];
        now.digests.push_back(record_digest(copy));
        now.texts.push_back(store_element_text(copy));
      }
    }
    kept = std::move(now);
  }
  take = {};
}

template <class Kept>
void write_kept(record_io::TextOut& out, const Kept& kept) {
  out.open('[');
  for (std::size_t i = 0; i < kept.texts.size(); ++i) {
    out.item(i == 0);
    out.text += kept.texts[i];
  }
  out.close(']', kept.texts.empty());
}

template <class Kept>
std::size_t kept_size(const Kept& kept) {
  if constexpr (std::is_same_v<Kept, std::monostate>) {
    return 0;
  } else {
    // Each element's line break, indentation and comma besides its text.
    std::size_t size = 16;
    for (const auto& text : kept.texts) size += text.size() + 6;
    return size;
  }
}

}  // namespace

struct StoreDocumentPieces::Lists {
  KeptLists kept;
};

struct StoreDocumentTake::Lists {
  ListTakes takes;
};

StoreDocumentPieces::StoreDocumentPieces() : lists(std::make_unique<Lists>()) {}
StoreDocumentPieces::~StoreDocumentPieces() = default;

StoreDocumentTake::StoreDocumentTake() : lists(std::make_unique<Lists>()) {}
StoreDocumentTake::StoreDocumentTake(StoreDocumentTake&&) noexcept = default;
StoreDocumentTake& StoreDocumentTake::operator=(StoreDocumentTake&&) noexcept = default;
StoreDocumentTake::~StoreDocumentTake() = default;

StoreDocumentTake take_store_document(const AppStore& live, const StoreDocumentPieces& pieces, AppStore& main) {
  StoreDocumentTake take;
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    const auto& field = std::get<I>(kFields);
    if (field.left_empty) return;
    constexpr auto member = member_of(std::get<I>(kFields));
    auto& slot = std::get<I>(take.lists->takes);
    if constexpr (std::is_same_v<std::decay_t<decltype(slot)>, std::monostate>) {
      main.*member = live.*member;
    } else {
      take_list(live.*member, std::get<I>(pieces.lists->kept), slot);
    }
  });
  return take;
}

namespace {

// Whether the take found every kept record in its own place and nothing else: the
// list is the one the kept texts make.
template <class Take, class Kept>
bool take_keeps_list(const Take& take, const Kept& kept) {
  if constexpr (std::is_same_v<Take, std::monostate>) {
    return true;
  } else {
    if (!take.copies.empty() || take.from.size() != kept.texts.size()) return false;
    for (std::size_t i = 0; i < take.from.size(); ++i) {
      if (take.from[i] != i) return false;
    }
    return true;
  }
}

}  // namespace

std::string store_document_from_pieces(const AppStore& main, StoreDocumentTake& take, StoreDocumentPieces& pieces,
                                       std::size_t& digest) {
  auto& kept = pieces.lists->kept;
  bool lists_kept = true;
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    lists_kept = lists_kept && take_keeps_list(std::get<I>(take.lists->takes), std::get<I>(kept));
  });
  // The lists first, so that the text is made once at its full size; the members that
  // are not lists are small.
  std::string others;
  std::array<std::size_t, std::tuple_size_v<decltype(kFields)> + 1> other_ends{};
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    auto& slot = std::get<I>(take.lists->takes);
    if constexpr (std::is_same_v<std::decay_t<decltype(slot)>, std::monostate>) {
      record_io::TextOut out{others, 2, 1};
      record_io::write_member_text(out, main.*member_of(std::get<I>(kFields)));
    } else {
      update_kept(slot, std::get<I>(kept));
    }
    other_ends[I + 1] = others.size();
  });
  std::string text = std::move(pieces.spare);
  pieces.spare = {};
  if (lists_kept && !text.empty() && others == pieces.others) {
    // The document last written, which the save handed back: the same text again.
    digest = pieces.digest;
    return text;
  }
  text.clear();
  const std::size_t base = others.size() + 4096;
  text.reserve(std::apply([base](const auto&... lists) { return (base + ... + kept_size(lists)); }, kept));
  record_io::TextOut out{text, 2, 0};
  out.open('{');
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    out.item(I == 0);
    record_io::write_text_key(out, std::get<I>(kFields).key);
    if constexpr (std::is_same_v<std::tuple_element_t<I, KeptLists>, std::monostate>) {
      text.append(others, other_ends[I], other_ends[I + 1] - other_ends[I]);
    } else {
      write_kept(out, std::get<I>(kept));
    }
  });
  out.close('}', false);
  digest = text_digest(text);
  pieces.others = std::move(others);
  pieces.digest = digest;
  return text;
}

}  // namespace vantor::persistence
