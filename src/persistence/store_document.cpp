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

#include "persistence/store_journal.h"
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
  // Where each record's text went in the document made from the take.
  std::vector<PlacedText> placed;
};

namespace {

// One member of the store file, under its key; in the order the file writes them.
template <auto Member>
struct Field {
  std::string_view key;
  // Session history and debug lines, which never reach the store file: written as the
  // empty list whatever the store holds.
  bool left_empty = false;
  // The memory lists: left empty as well once they live in the memory folder.
  bool memory_list = false;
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
  std::vector<PlacedText> placed;
};
template <>
struct ListOf<std::vector<store::UserMemoryRecord>> {
  using kept = KeptDigests<store::UserMemoryRecord>;
};
template <>
struct ListOf<std::vector<store::MemoryHistoryRecord>> {
  using kept = KeptDigests<store::MemoryHistoryRecord>;
};

template <auto Member>
using KeptOf = typename ListOf<typename MemberOf<decltype(Member)>::type>::kept;

// Every key of the store file, in its order. The bytes are checked against the whole
// document by the tests, so a key out of place here cannot go unnoticed.
constexpr auto kFields = std::make_tuple(
    Field<&store::AppStore::settings>{"settings"},
    Field<&store::AppStore::spaces>{"spaces"},
    Field<&store::AppStore::active_space_id>{"activeSpaceId"},
    Field<&store::AppStore::subjects>{"subjects"},
    Field<&store::AppStore::categories>{"categories"},
    Field<&store::AppStore::advisors>{"advisors"},
    Field<&store::AppStore::advisor_videos>{"advisorVideos"},
    Field<&store::AppStore::chat_rooms>{"chatRooms"},
    Field<&store::AppStore::chatroom_messages>{"chatroomMessages"},
    Field<&store::AppStore::wechat_official_bindings>{"wechatOfficialBindings"},
    Field<&store::AppStore::embedding_cache>{"embeddingCache"},
    Field<&store::AppStore::similarity_cache>{"similarityCache"},
    Field<&store::AppStore::wander_history>{"wanderHistory"},
    Field<&store::AppStore::chat_sessions>{"chatSessions", true},
    Field<&store::AppStore::chat_messages>{"chatMessages", true},
    Field<&store::AppStore::session_context_records>{"sessionContextRecords", true},
    Field<&store::AppStore::manuscript_write_proposals>{"manuscriptWriteProposals"},
    Field<&store::AppStore::youtube_videos>{"youtubeVideos"},
    Field<&store::AppStore::knowledge_notes>{"knowledgeNotes"},
    Field<&store::AppStore::knowledge_authors>{"knowledgeAuthors"},
    Field<&store::AppStore::document_sources>{"documentSources"},
    Field<&store::AppStore::session_transcript_records>{"sessionTranscriptRecords", true},
    Field<&store::AppStore::session_checkpoints>{"sessionCheckpoints", true},
    Field<&store::AppStore::session_tool_results>{"sessionToolResults", true},
    Field<&store::AppStore::runtime_tasks>{"runtimeTasks"},
    Field<&store::AppStore::runtime_task_traces>{"runtimeTaskTraces"},
    Field<&store::AppStore::collab_sessions>{"collabSessions"},
    Field<&store::AppStore::collab_members>{"collabMembers"},
    Field<&store::AppStore::collab_tasks>{"collabTasks"},
    Field<&store::AppStore::collab_mailbox_messages>{"collabMailboxMessages"},
    Field<&store::AppStore::collab_progress_reports>{"collabProgressReports"},
    Field<&store::AppStore::review_dockets>{"reviewDockets"},
    Field<&store::AppStore::review_decisions>{"reviewDecisions"},
    Field<&store::AppStore::cli_tools>{"cliTools"},
    Field<&store::AppStore::cli_environments>{"cliEnvironments"},
    Field<&store::AppStore::cli_manifests>{"cliManifests"},
    Field<&store::AppStore::cli_executions>{"cliExecutions"},
    Field<&store::AppStore::cli_escalations>{"cliEscalations"},
    Field<&store::AppStore::cli_verifications>{"cliVerifications"},
    Field<&store::AppStore::debug_logs>{"debugLogs", true},
    Field<&store::AppStore::archive_profiles>{"archiveProfiles"},
    Field<&store::AppStore::archive_samples>{"archiveSamples"},
    Field<&store::AppStore::memories>{"memories", false, true},
    Field<&store::AppStore::memory_history>{"memoryHistory", false, true},
    Field<&store::AppStore::mcp_servers>{"mcpServers"},
    Field<&store::AppStore::runtime_hooks>{"runtimeHooks"},
    Field<&store::AppStore::skills>{"skills"},
    Field<&store::AppStore::assistant_state>{"assistantState"},
    Field<&store::AppStore::kestrix_state>{"kestrixState"},
    Field<&store::AppStore::kestrix_job_definitions>{"kestrixJobDefinitions"},
    Field<&store::AppStore::kestrix_job_executions>{"kestrixJobExecutions"},
    Field<&store::AppStore::media_assets>{"mediaAssets"},
    Field<&store::AppStore::cover_assets>{"coverAssets"},
    Field<&store::AppStore::work_items>{"workItems"},
    Field<&store::AppStore::legacy_imported_at>{"legacyImportedAt"},
    Field<&store::AppStore::legacy_import_source>{"legacyImportSource"});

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
      const std::uint64_t digest = store::record_digest(record);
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

// Writes the list from the take: each record's text read back from the last store file
// (`file`) where the kept record it equals lies, or made afresh for a copy; the take
// notes where each text went. Kept records that follow one another there as they do
// here are read in one piece with what lies between them, which is what the list
// writes between two elements. False when a kept text can no longer be read.
template <class Record, class Kept>
bool write_list(record_io::TextOut& out, ListTake<Record>& take, const Kept& kept, FileWindow* file) {
  constexpr std::size_t kCopied = ListTake<Record>::kCopied;
  out.open('[');
  take.placed.reserve(take.from.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < take.from.size();) {
    out.item(i == 0);
    const std::size_t start = out.text.size();
    const std::size_t from = take.from[i];
    if (from == kCopied) {
      record_io::TextOut element{out.text, 2, kElementDepth};
      record_io::write_member_text(element, take.copies[copied++]);
      take.placed.push_back(PlacedText{start, static_cast<std::uint32_t>(out.text.size() - start)});
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < take.from.size() && take.from[end] != kCopied && take.from[end] == take.from[end - 1] + 1) ++end;
    const PlacedText& first = kept.placed[from];
    const PlacedText& last = kept.placed[take.from[end - 1]];
    if (!file || !file->append_to(out.text, first.offset, last.offset + last.length - first.offset)) return false;
    for (std::size_t k = i; k < end; ++k) {
      const PlacedText& at = kept.placed[take.from[k]];
      take.placed.push_back(PlacedText{start + (at.offset - first.offset), at.length});
    }
    i = end;
  }
  out.close(']', take.from.empty());
  return true;
}

// Brings the kept list to the one a document was made from: the kept records the take
// found stay, the copies take their places, each text where the take placed it. A take
// uses each kept record at most once (it looks for each past the one found before).
template <class Record>
void update_kept(ListTake<Record>& take, KeptElements<Record>& kept) {
  std::vector<Record> values;
  values.reserve(take.from.size());
  std::size_t copied = 0;
  for (const std::size_t from : take.from) {
    values.push_back(from == ListTake<Record>::kCopied ? std::move(take.copies[copied++])
                                                       : std::move(kept.values[from]));
  }
  kept.values = std::move(values);
  kept.placed = std::move(take.placed);
  take = {};
}

template <class Record>
void update_kept(ListTake<Record>& take, KeptDigests<Record>& kept) {
  std::vector<std::uint64_t> digests;
  digests.reserve(take.from.size());
  std::size_t copied = 0;
  for (const std::size_t from : take.from) {
    digests.push_back(from == ListTake<Record>::kCopied ? store::record_digest(take.copies[copied++]) : kept.digests[from]);
  }
  kept.digests = std::move(digests);
  kept.placed = std::move(take.placed);
  take = {};
}

template <class Take>
std::size_t copies_in(const Take& take) {
  if constexpr (std::is_same_v<Take, std::monostate>) {
    return 0;
  } else {
    return take.copies.size();
  }
}

}  // namespace

struct StoreDocumentPieces::Lists {
  KeptLists kept;
};

struct StoreDocumentTake::Lists {
  ListTakes takes;
  // The last store file, while it is still as written; without it every record was
  // copied.
  std::optional<FileWindow> file;
  // The document made from the take: the same as the last one, or its size and the
  // text of its members that are not kept lists.
  bool unchanged = false;
  std::size_t size = 0;
  std::string others;
};

StoreDocumentPieces::StoreDocumentPieces() : lists(std::make_unique<Lists>()) {}
StoreDocumentPieces::~StoreDocumentPieces() = default;

StoreDocumentTake::StoreDocumentTake() : lists(std::make_unique<Lists>()) {}
StoreDocumentTake::StoreDocumentTake(StoreDocumentTake&&) noexcept = default;
StoreDocumentTake& StoreDocumentTake::operator=(StoreDocumentTake&&) noexcept = default;
StoreDocumentTake::~StoreDocumentTake() = default;

void open_store_document_take(const StoreDocumentPieces& pieces, StoreDocumentTake& take) {
  if (!pieces.file.empty()) take.lists->file = open_still_as_written(pieces.file, pieces.digest, pieces.size);
}

void take_store_document(const store::AppStore& live, const StoreDocumentPieces& pieces, store::AppStore& main,
                         StoreDocumentTake& take) {
  const bool kept_usable = take.lists->file.has_value();
  const bool memory_lists_elsewhere = pieces.memory_lists_elsewhere.load();
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    const auto& field = std::get<I>(kFields);
    if (field.left_empty || (field.memory_list && memory_lists_elsewhere)) return;
    constexpr auto member = member_of(std::get<I>(kFields));
    auto& slot = std::get<I>(take.lists->takes);
    if constexpr (std::is_same_v<std::decay_t<decltype(slot)>, std::monostate>) {
      main.*member = live.*member;
    } else {
      const auto& kept = std::get<I>(pieces.lists->kept);
      if (kept_usable) {
        take_list(live.*member, kept, slot);
      } else {
        take_list(live.*member, std::decay_t<decltype(kept)>{}, slot);
      }
    }
  });
}

namespace {

// Whether the take found every kept record in its own place and nothing else: the
// list is the one the kept texts make.
template <class Take, class Kept>
bool take_keeps_list(const Take& take, const Kept& kept) {
  if constexpr (std::is_same_v<Take, std::monostate>) {
    return true;
  } else {
    if (!take.copies.empty() || take.from.size() != kept.placed.size()) return false;
    for (std::size_t i = 0; i < take.from.size(); ++i) {
      if (take.from[i] != i) return false;
    }
    return true;
  }
}

}  // namespace

Result<std::optional<std::string>> store_document_from_pieces(const store::AppStore& main, StoreDocumentTake& take,
                                                              StoreDocumentPieces& pieces) {
  auto& kept = pieces.lists->kept;
  auto& made = *take.lists;
  FileWindow* file = made.file ? &*made.file : nullptr;
  bool lists_kept = file != nullptr;
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    lists_kept = lists_kept && take_keeps_list(std::get<I>(made.takes), std::get<I>(kept));
  });
  std::string others;
  std::array<std::size_t, std::tuple_size_v<decltype(kFields)> + 1> other_ends{};
  std::size_t copies = 0;
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    auto& slot = std::get<I>(made.takes);
    if constexpr (std::is_same_v<std::decay_t<decltype(slot)>, std::monostate>) {
      record_io::TextOut out{others, 2, 1};
      record_io::write_member_text(out, main.*member_of(std::get<I>(kFields)));
    }
    copies += copies_in(slot);
    other_ends[I + 1] = others.size();
  });
  if (lists_kept && others == pieces.others) {
    // The document the last store file holds, which is still as written.
    made.unchanged = true;
    take.digest = pieces.digest;
    take.journal_header = pieces.journal_header;
    return std::optional<std::string>{};
  }
  std::string text;
  // About the last document's size, and some for each record written afresh.
  text.reserve(pieces.size + others.size() + 4096 + copies * 512);
  record_io::TextOut out{text, 2, 0};
  bool read = true;
  out.open('{');
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    out.item(I == 0);
    record_io::write_text_key(out, std::get<I>(kFields).key);
    if constexpr (std::is_same_v<std::tuple_element_t<I, KeptLists>, std::monostate>) {
      text.append(others, other_ends[I], other_ends[I + 1] - other_ends[I]);
    } else {
      read = read && write_list(out, std::get<I>(made.takes), std::get<I>(kept), file);
    }
  });
  out.close('}', false);
  if (read && file && !file->unchanged_since_open()) read = false;
  if (!read) {
    // Changed under this save by someone else: nothing of it is read again.
    pieces.file.clear();
    return fail(ErrorKind::conflict, std::string("the store file changed while its texts were read back"));
  }
  take.digest = text_digest(text);
  take.journal_header = store_journal_header(text);
  made.size = text.size();
  made.others = std::move(others);
  return std::optional<std::string>{std::move(text)};
}

void store_document_written(StoreDocumentTake& take, StoreDocumentPieces& pieces,
                            const std::filesystem::path& store_file) {
  auto& made = *take.lists;
  if (made.unchanged) return;
  for_each_field([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    auto& slot = std::get<I>(made.takes);
    if constexpr (!std::is_same_v<std::decay_t<decltype(slot)>, std::monostate>) {
      update_kept(slot, std::get<I>(pieces.lists->kept));
    }
  });
  pieces.file = store_file;
  pieces.size = made.size;
  pieces.digest = take.digest;
  pieces.journal_header = std::move(take.journal_header);
  pieces.others = std::move(made.others);
  made.file.reset();
}

}  // namespace vantor::persistence
