#include "session_runtime/bundles.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/json_text.h"
#include "base/text_helpers.h"
#include "persistence/store_save.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "session_runtime/index_text.h"
#include "session_runtime/kept_entries.h"
#include "session_runtime/long_strings.h"
#include "session_runtime/object_text.h"
#include "persistence/record_journal.h"
#include "session_runtime/runtime_files.h"
#include "session_runtime/runtime_history.h"
#include "session_runtime/session_files.h"
#include "session_runtime/storage_names.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::session_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBundleFolder = "session-bundles";
constexpr std::string_view kIndexFile = "index.json";
constexpr std::size_t kSummaryChars = 80;

// Serialises every load-change-write of the index, so two saves at the same time
// cannot drop each other's entry. Never held while the store lock is taken.
std::mutex& index_mutex() {
  static std::mutex mutex;
  return mutex;
}

// What this process last wrote, guarded by the index mutex. Each is trusted only while
// its file is exactly as written (same inode, size and times); a file changed by anyone
// else is read again. Never destroyed: a background save may write while the process exits.
struct KeptIndex {
  std::string path;
  SessionRuntimeBundleIndex index;
  std::string text;
  // The text of each entry of `index` within `text`.
  std::vector<std::string> entry_texts;
};
std::optional<KeptIndex>& kept_index() {
  static auto* kept = new std::optional<KeptIndex>;
  return *kept;
}

// A bundle as last written: its messages and its text, so that a save that only adds
// messages writes the earlier ones' text again without reading, parsing or printing
// them, and a read of the messages needs no parse.
struct KeptBundle {
  std::string created_at;
  // The save that wrote it (0: none that named itself).
  std::uint64_t revision = 0;
  // Every message of the bundle: those of the file and then those of its journal, the
  // `front` ones first and then the `back` ones. `front` is handed to turns to share
  // (read_session_bundle_history): it is changed only while no one else holds it, and
  // what comes after it meanwhile waits in `back`.
  std::shared_ptr<std::vector<Json>> front = std::make_shared<std::vector<Json>>();
  std::vector<Json> back;
  // Whether reading the file gives `messages` as they are (see json_reads_back_unchanged).
  bool messages_read_back = true;
  // How many messages in front are history messages as a turn takes them over
  // (is_canonical_history_message): those a turn's history need not look at again.
  std::size_t canonical_front = 0;
  // The bundle file's bytes, which hold the first `file_messages` messages.
  std::string text;
  std::size_t file_messages = 0;
  // The bytes in front of the "messages" array.
  std::size_t head_size = 0;
  // The journal this process wrote beside the file since its whole write (0 bytes:
  // none), and how many records and messages it holds.
  persistence::RecordJournalEnd journal;
  std::size_t journaled = 0;
  // The first line of a journal that extends `text`, made on a worker after the whole
  // write of a turn's round (not valid: made when needed).
  std::future<std::string> text_header;
  // When it was kept, among all kept bundles: the oldest goes first.
  std::uint64_t kept_order = 0;
};
std::size_t kept_count(const KeptBundle& kept) { return kept.front->size() + kept.back.size(); }
MessageRun kept_run(const KeptBundle& kept) { return MessageRun(*kept.front, kept.back); }

// Adds a message at the end of the kept list.
void keep_message(KeptBundle& kept, const Json& message) {
  if (kept.canonical_front == kept_count(kept) && is_canonical_history_message(message)) ++kept.canonical_front;
  kept.back.push_back(message);
  kept.messages_read_back = kept.messages_read_back && json_reads_back_unchanged(message, 2);
}

// Whether the kept front is held by the kept bundle alone, so that it may change. Called
// under the index lock, which anyone else takes to get hold of it.
bool front_unshared(const KeptBundle& kept) {
  if (kept.front.use_count() != 1) return false;
  // The last other holder's reads happened before it let go.
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// Makes the kept messages one list, `front`: the `back` ones move onto it while no one
// else holds it, else a new front is made of both (the old one stays as its holders
// took it).
SharedMessages join_kept_messages(KeptBundle& kept) {
  if (kept.back.empty()) return kept.front;
  if (!front_unshared(kept)) {
    auto joined = std::make_shared<std::vector<Json>>();
    joined->reserve(kept_count(kept));
    joined->insert(joined->end(), kept.front->begin(), kept.front->end());
    kept.front = std::move(joined);
  }
  kept.front->insert(kept.front->end(), std::make_move_iterator(kept.back.begin()),
                     std::make_move_iterator(kept.back.end()));
  kept.back.clear();
  return kept.front;
}

// The kept messages as one list of their own, taken from a bundle let go of.
std::vector<Json> take_kept_messages(KeptBundle& kept) {
  std::vector<Json> messages;
  if (front_unshared(kept)) {
    messages = std::move(*kept.front);
  } else {
    messages = *kept.front;
  }
  messages.insert(messages.end(), std::make_move_iterator(kept.back.begin()), std::make_move_iterator(kept.back.end()));
  return messages;
}

constexpr std::size_t kKeptBundles = 8;
// The bytes the kept bundles may hold together, their file texts and their messages
// (which cost about as much again) alike: long answers would otherwise keep several
// copies of each of the last sessions. The bundle kept last is kept whatever its size:
// it is the session at work.
constexpr std::size_t kKeptBundleBytes = std::size_t{4} << 20;
std::size_t kept_bytes(const KeptBundle& bundle) { return bundle.text.size() * 2; }
std::unordered_map<std::string, KeptBundle>& kept_bundles() {
  static auto* kept = new std::unordered_map<std::string, KeptBundle>;
  return *kept;
}

// Keeps `bundle` as the newest, letting go of the oldest others beyond the count or the
// bytes. The caller holds the index lock.
void keep_bundle(const fs::path& path, KeptBundle bundle) {
  static std::uint64_t kept_so_far = 0;
  auto& all_kept = kept_bundles();
  all_kept.erase(path.string());
  bundle.kept_order = ++kept_so_far;
  // A text grown piece by piece holds up to twice its size: kept, it holds its size.
  if (bundle.text.capacity() > bundle.text.size() + bundle.text.size() / 4) bundle.text.shrink_to_fit();
  make_room_for(all_kept, kKeptBundles, kKeptBundleBytes, kept_bytes(bundle), kept_bytes);
  all_kept.emplace(path.string(), std::move(bundle));
}

// Whether the bundle file, and its journal when this process wrote one, are still
// exactly as this process left them.
bool kept_still_on_disk(const fs::path& path, const KeptBundle& kept) {
  if (!persistence::file_untouched_since_written(path, kept.text.size())) return false;
  return kept.journal.size == 0 ||
         persistence::file_untouched_since_written(persistence::record_journal_path(path), kept.journal.size);
}

// The path session_runtime_bundle_path gives, without making the folders on the way:
// enough to find the bundle this process keeps, which a missing folder cannot hold.
std::optional<fs::path> kept_bundle_path(const AppState& state, std::string_view session_id) {
  return unmade_storage_file_path(state.store_file_path(), kBundleFolder, session_id, "json");
}

std::optional<KeptBundle> take_kept_bundle(const fs::path& path) {
  auto& kept = kept_bundles();
  auto found = kept.find(path.string());
  if (found == kept.end()) return std::nullopt;
  KeptBundle taken = std::move(found->second);
  kept.erase(found);
  if (!kept_still_on_disk(path, taken)) return std::nullopt;
  return taken;
}

// The records a save appended to a bundle's journal without a sync, until a sync or
// a whole write of the bundle covers them: from where the journal's synced part ended
// to where the records end. Keyed by the bundle's path; guarded by its own lock, since a
// turn syncs them without the index lock.
struct UnsyncedRecords {
  fs::path journal;
  persistence::RecordJournalEnd from;
  persistence::RecordJournalEnd to;
  // Whether the journal was made by these records (its folder entry is unsynced too),
  // and the sync of that entry begun on a worker as they made it.
  bool fresh = false;
  std::future<Result<void>> entry_synced;
  SessionRuntimeBundle header;
};
std::mutex& unsynced_records_lock() {
  static auto* lock = new std::mutex;  // never destroyed: a turn may end while the process exits
  return *lock;
}
std::unordered_map<std::string, UnsyncedRecords>& unsynced_records() {
  static auto* records = new std::unordered_map<std::string, UnsyncedRecords>;
  return *records;
}

// Adds the records just appended between `from` and `to` to those of the journal still
// unsynced.
void note_unsynced_records(const fs::path& path, const fs::path& journal, persistence::RecordJournalEnd from,
                           persistence::RecordJournalEnd to, bool fresh, const SessionRuntimeBundle& header) {
  std::lock_guard lock(unsynced_records_lock());
  auto [found, added] = unsynced_records().try_emplace(path.string());
  UnsyncedRecords& records = found->second;
  if (added || fresh) {
    records.journal = journal;
    records.from = from;
    records.fresh = fresh;
    records.entry_synced = {};
    if (fresh) {
      // Long done when the turn's answer needs it on the disk.
      try {
        records.entry_synced =
            base::spawn_blocking([folder = journal.parent_path()] { return platform::sync_folder(folder); });
      } catch (const std::system_error&) {
        // No worker to be had: the answer syncs it itself.
      }
    }
  }
  records.to = to;
  records.header = header;
}

// Waits until the folder entry of the journal the records made is on the disk: for the
// sync begun as they made it, or, when that failed or none was begun, for one now.
Result<void> sync_records_entry(UnsyncedRecords& records) {
  const fs::path folder = records.journal.parent_path();
  if (records.entry_synced.valid()) {
    auto synced = base::get_or_run_here(records.entry_synced, [&] { return platform::sync_folder(folder); });
    if (synced) return synced;
  }
  return platform::sync_folder(folder);
}

// Takes the unsynced records of the bundle's journal off the list, for a sync of the
// journal or a whole write of the bundle that then holds them.
std::optional<UnsyncedRecords> take_unsynced_records(const fs::path& path) {
  std::lock_guard lock(unsynced_records_lock());
  auto found = unsynced_records().find(path.string());
  if (found == unsynced_records().end()) return std::nullopt;
  UnsyncedRecords records = std::move(found->second);
  unsynced_records().erase(found);
  return records;
}

Result<std::string> save_bundle_messages(const AppState& state, std::string_view session_id,
                                         std::string_view protocol, std::string_view runtime_mode,
                                         const std::optional<std::string>& model_name,
                                         MessageRun messages, std::uint64_t revision,
                                         std::uint64_t known_revision, std::size_t known_count, BundleSync sync);

// Syncs the bundle's unsynced journal records, if any. Records that cannot be synced
// count for nothing; as when their append fails outright, the bundle is then written
// whole with the messages it held.
Result<void> sync_unsynced_records(const AppState& state, std::string_view session_id, const fs::path& path) {
  std::optional<UnsyncedRecords> records = take_unsynced_records(path);
  if (!records) return {};
  auto synced = persistence::sync_record_journal(records->journal, records->from, records->to, records->fresh);
  if (synced) return synced;
  std::vector<Json> messages;
  {
    std::lock_guard lock(index_mutex());
    auto kept = kept_bundles().find(path.string());
    if (kept == kept_bundles().end()) return synced;
    messages = take_kept_messages(kept->second);
    kept_bundles().erase(kept);
  }
  const SessionRuntimeBundle& header = records->header;
  auto written = save_bundle_messages(state, session_id, header.protocol, header.runtime_mode, header.model_name,
                                      MessageRun(messages), 0, 0, 0, BundleSync::now);
  if (!written) return fail(written.error());
  return {};
}

// How many records and messages the journal may hold before the next save writes the
// bundle whole: a quarter of the file's messages, at least 64, so a reader folds few
// and the rounds of a long turn still cost a line each.
std::size_t journal_limit(std::size_t file_messages) { return std::max<std::size_t>(64, file_messages / 4); }

// A list that ends on the assistant's answer (no tool calls pending) closes an
// exchange: without a journal beside the bundle it goes into the file itself (in place,
// as a rule), so that a session of plain rounds keeps no journal; after the rounds of a
// turn it follows them into the journal.
bool ends_on_an_answer(MessageRun messages) {
  if (messages.empty() || !messages.back().is_object()) return false;
  const Json& last = messages.back();
  auto role = last.find("role");
  if (role == last.end() || *role != "assistant") return false;
  auto calls = last.find("tool_calls");
  return calls == last.end() || !calls->is_array() || calls->empty();
}

// One journal record: the messages from `from` on, after the header fields the save
// sets, on one line with its line feed.
void append_round_record(std::string& out, const SessionRuntimeBundle& header, MessageRun messages,
                         std::size_t from) {
  out.append(R"({"from":)").append(std::to_string(from));
  out.append(R"(,"messageCount":)").append(std::to_string(header.message_count));
  out.append(R"(,"modelName":)");
  if (header.model_name) {
    append_json_string(out, *header.model_name);
  } else {
    out.append("null");
  }
  out.append(R"(,"protocol":)");
  append_json_string(out, header.protocol);
  out.append(R"(,"runtimeMode":)");
  append_json_string(out, header.runtime_mode);
  out.append(R"(,"updatedAt":)");
  append_json_string(out, header.updated_at);
  out.append(R"(,"messages":[)");
  for (std::size_t i = from; i < messages.size(); ++i) {
    if (i != from) out.push_back(',');
    append_json_text(out, messages[i]);
  }
  out.append("]}\n");
}

// Folds into `bundle`, read from `file_text`, the records of the journal beside `path`
// that extend that very text, in order; the first record that does not read or does
// not follow on from the messages before it ends the fold.
void fold_record_journal(const fs::path& path, std::string_view file_text, SessionRuntimeBundle& bundle) {
  auto journal = read_file_or_missing(persistence::record_journal_path(path));
  if (!journal || !journal->has_value() || (*journal)->empty()) return;
  const std::string header = persistence::record_journal_header(file_text);
  for (const std::string_view line : persistence::record_journal_lines(**journal, header)) {
    auto record = parse_json(line);
    if (!record || !record->is_object()) return;
    auto from = record->find("from");
    auto messages = record->find("messages");
    auto count = record->find("messageCount");
    auto updated = record->find("updatedAt");
    auto protocol = record->find("protocol");
    auto mode = record->find("runtimeMode");
    auto model = record->find("modelName");
    if (from == record->end() || !from->is_number_unsigned() || from->get<std::uint64_t>() != bundle.messages.size() ||
        messages == record->end() || !messages->is_array() || count == record->end() ||
        !count->is_number_integer() || updated == record->end() || !updated->is_string() ||
        protocol == record->end() || !protocol->is_string() || mode == record->end() || !mode->is_string() ||
        model == record->end() || !(model->is_null() || model->is_string())) {
      return;
    }
    for (Json& message : *messages) bundle.messages.push_back(std::move(message));
    bundle.message_count = count->get<std::int64_t>();
    bundle.updated_at = updated->get<std::string>();
    bundle.protocol = protocol->get<std::string>();
    bundle.runtime_mode = mode->get<std::string>();
    bundle.model_name = model->is_null() ? std::nullopt : std::optional<std::string>(model->get<std::string>());
  }
}

// The first line of a journal that extends the kept bundle's text.
std::string journal_header_of(KeptBundle& kept) {
  if (!kept.text_header.valid()) return persistence::record_journal_header(kept.text);
  return base::get_or_run_here(kept.text_header, [&] { return persistence::record_journal_header(kept.text); });
}

// The journal beside a bundle that was just written whole: its records are in the
// file now, and its header names the text before, so a removal a crash undoes costs
// nothing.
void drop_record_journal(const fs::path& path) {
  (void)delete_file(persistence::record_journal_path(path), true);
  (void)take_unsynced_records(path);
}

// What follows the last element of a non-empty "messages" array.
constexpr std::string_view kMessagesEnd = "\n  ]\n}";

// The elements of the kept text's "messages" array, commas and line breaks included:
// empty for an empty array.
std::string_view kept_items(const KeptBundle& kept) {
  const std::string_view text = kept.text;
  const std::size_t from = kept.head_size + 1;
  if (from >= text.size() || text[from] == ']' || text.size() < from + kMessagesEnd.size()) return {};
  return text.substr(from, text.size() - from - kMessagesEnd.size());
}

// The element of the pretty-printed "messages" array: its own pretty text indented to
// the array's depth (a JSON text holds line feeds only between its tokens, so a long
// string goes over in one piece).
void append_indented(std::string& text, std::string_view printed) {
  while (!printed.empty()) {
    const std::size_t line_end = printed.find('\n');
    if (line_end == std::string_view::npos) {
      text.append(printed);
      break;
    }
    text.append(printed.substr(0, line_end + 1));
    text.append("    ");
    printed.remove_prefix(line_end + 1);
  }
}

// The message's long strings are printed as stand-ins and put in after the indenting,
// escaped once for the process: an escaped string holds no line feed to indent.
void append_message_item(std::string& text, bool first, Json& message, std::string& scratch) {
  if (!first) text.push_back(',');
  text.append("\n    ");
  const std::size_t start = text.size();
  LongStrings strings(message);
  scratch.clear();
  append_json_text(scratch, message, 2);
  append_indented(text, scratch);
  if (!strings.any() || strings.splice(text, start)) return;
  strings.restore();
  text.resize(start);
  scratch.clear();
  append_json_text(scratch, message, 2);
  append_indented(text, scratch);
}

constexpr std::string_view kEmptyMessagesEnd = "[]\n}";

// A bundle file just read, as it would be kept had this process written it: only when
// its text is exactly what this process writes for what it holds and no journal lies
// beside it. A save that adds to it then changes its pages in place, as after a save of
// this process, instead of writing a new file whole.
std::optional<KeptBundle> kept_from_file(const fs::path& path, std::string text, SessionRuntimeBundle bundle) {
  struct stat journal {};
  if (::lstat(persistence::record_journal_path(path).c_str(), &journal) == 0 || errno != ENOENT) return std::nullopt;
  if (session_runtime_bundle_text(bundle) != text) return std::nullopt;
  KeptBundle kept;
  *kept.front = std::move(bundle.messages);
  while (kept.canonical_front < kept.front->size() &&
         is_canonical_history_message((*kept.front)[kept.canonical_front])) {
    ++kept.canonical_front;
  }
  bundle.messages.clear();
  const std::string head = session_runtime_bundle_text(bundle);
  if (!head.ends_with(kEmptyMessagesEnd)) return std::nullopt;
  kept.head_size = head.size() - kEmptyMessagesEnd.size();
  if (text.size() <= kept.head_size || text[kept.head_size] != '[') return std::nullopt;
  kept.created_at = std::move(bundle.created_at);
  kept.file_messages = kept.front->size();
  kept.text = std::move(text);
  return kept;
}

std::vector<SessionRuntimeBundleMeta> update_index_entry(SessionRuntimeBundleIndex& index,
                                                         const SessionRuntimeBundle& bundle, std::string summary);
Result<void> refresh_index_unlocked(const AppState& state, const fs::path& folder, const SessionRuntimeBundle& bundle,
                                    std::string summary);

SessionRuntimeBundleIndex rebuild_index(const fs::path& folder) {
  SessionRuntimeBundleIndex index;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return index;
  for (const auto& entry : entries) {
    const fs::path& path = entry.path();
    if (path.filename() == kIndexFile || path.extension() != ".json") continue;
    auto bundle = read_session_bundle_file(path);
    if (!bundle || !bundle->has_value()) continue;
    update_session_bundle_index(index, **bundle);
  }
  return index;
}

// The folder is the one the calling operation made sure of at its start.
Result<SessionRuntimeBundleIndex> load_index_unlocked(const fs::path& folder) {
  const fs::path index_path = folder / kIndexFile;
  if (auto& kept = kept_index(); kept && kept->path == index_path.string()) {
    if (persistence::file_untouched_since_written(index_path, kept->text.size())) return kept->index;
    kept.reset();
  }
  auto text = read_utf8_file(index_path);
  if (!text) return fail(text.error());
  if (!text->has_value()) return SessionRuntimeBundleIndex{};
  auto index = read_session_runtime_bundle_index(**text);
  if (index) return index;

  // Damaged: keep the file for inspection under a new name and rebuild from the bundles.
  std::error_code error;
  if (fs::exists(fs::symlink_status(index_path, error))) {
    const fs::path aside = folder / (std::string(kIndexFile) + ".corrupt-" + std::to_string(unique_ms()));
    fs::rename(index_path, aside, error);
    if (error) return fail(os_error(error));
  }
  return rebuild_index(folder);
}

// `synced` when the index gains or loses a session: an entry that only moved on can be
// rebuilt from its bundle, a session missing from the index cannot be found by it.
Result<void> persist_index_unlocked(const fs::path& folder, SessionRuntimeBundleIndex index, bool synced = true) {
  const fs::path path = folder / kIndexFile;
  std::optional<KeptIndex> kept = std::move(kept_index());
  kept_index().reset();
  const bool same_file = kept && kept->path == path.string();
  // Only the entries that changed since the last write are printed again.
  std::vector<std::string> entry_texts;
  std::string text = index_text_reusing(index.sessions, same_file ? &kept->index.sessions : nullptr,
                                        same_file ? &kept->entry_texts : nullptr, entry_texts);
  // Most saves change a few digits of one entry: those bytes are written in place.
  const std::string* kept_text = same_file ? &kept->text : nullptr;
  if (auto written = write_kept_text_file(path, kept_text, text, synced); !written) return written;
  kept_index() = KeptIndex{path.string(), std::move(index), std::move(text), std::move(entry_texts)};
  return {};
}

}  // namespace

Result<fs::path> session_runtime_bundle_dir(const AppState& state) {
  auto root = workspace::store_root(state);
  if (!root) return fail(root.error());
  return ensure_folder(*root / kBundleFolder);
}

Result<fs::path> session_runtime_bundle_path(const AppState& state, std::string_view session_id) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  return resolve_storage_file_path(*folder, session_id, "json");
}

Result<std::optional<SessionRuntimeBundle>> read_session_bundle_file(const fs::path& file) {
  auto text = read_utf8_file(file);
  if (!text) return fail(text.error());
  if (!text->has_value()) return std::optional<SessionRuntimeBundle>{};
  auto bundle = read_session_runtime_bundle(**text);
  if (!bundle) return fail(bundle.error());
  fold_record_journal(file, **text, *bundle);
  return std::optional<SessionRuntimeBundle>(std::move(*bundle));
}

Result<std::optional<SessionRuntimeBundle>> load_session_runtime_bundle(const AppState& state,
                                                                        std::string_view session_id) {
  auto path = session_runtime_bundle_path(state, session_id);
  if (!path) return fail(path.error());
  return read_session_bundle_file(*path);
}

Result<void> persist_session_runtime_bundle(const AppState& state, const SessionRuntimeBundle& bundle) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  auto path = resolve_storage_file_path(*folder, bundle.session_id, "json");
  if (!path) return fail(path.error());

  std::lock_guard lock(index_mutex());
  kept_bundles().erase(path->string());
  if (auto written = replace_file_text(*path, session_runtime_bundle_text(bundle)); !written) {
    return written;
  }
  drop_record_journal(*path);
  return refresh_index_unlocked(state, *folder, bundle, session_bundle_summary_from_messages(bundle.messages));
}

Result<std::string> save_session_runtime_bundle_messages(const AppState& state, std::string_view session_id,
                                                         std::string_view protocol, std::string_view runtime_mode,
                                                         const std::optional<std::string>& model_name,
                                                         const std::vector<Json>& messages,
                                                         std::uint64_t revision, std::uint64_t known_revision,
                                                         std::size_t known_count, BundleSync sync) {
  return save_session_runtime_bundle_message_run(state, session_id, protocol, runtime_mode, model_name,
                                                 MessageRun(messages), revision, known_revision, known_count, sync);
}

Result<std::string> save_session_runtime_bundle_message_run(const AppState& state, std::string_view session_id,
                                                            std::string_view protocol, std::string_view runtime_mode,
                                                            const std::optional<std::string>& model_name,
                                                            MessageRun messages, std::uint64_t revision,
                                                            std::uint64_t known_revision, std::size_t known_count,
                                                            BundleSync sync) {
  return save_bundle_messages(state, session_id, protocol, runtime_mode, model_name, messages, revision,
                              known_revision, known_count, sync);
}

namespace {

// The index step of a bundle save, under the index lock the save holds; returns the
// bundle's "updatedAt". For a save the store's next save syncs, the index entry is
// written while that save waits for its syncs (and synced then, when the index gains or
// loses a session).
Result<std::string> refresh_index(const AppState& state, fs::path folder, SessionRuntimeBundle header,
                                  std::string summary, BundleSync sync) {
  std::string updated_at = header.updated_at;
  if (sync == BundleSync::with_store_save) {
    persistence::finish_with_next_save([&state, folder = std::move(folder), header = std::move(header),
                                        summary = std::move(summary)]() mutable -> Result<void> {
      std::lock_guard index_lock(index_mutex());
      return refresh_index_unlocked(state, folder, header, std::move(summary));
    });
    return updated_at;
  }
  if (auto refreshed = refresh_index_unlocked(state, folder, header, std::move(summary)); !refreshed) {
    return fail(refreshed.error());
  }
  return updated_at;
}

Result<std::string> save_bundle_messages(const AppState& state, std::string_view session_id,
                                         std::string_view protocol, std::string_view runtime_mode,
                                         const std::optional<std::string>& model_name,
                                         MessageRun messages, std::uint64_t revision,
                                         std::uint64_t known_revision, std::size_t known_count, BundleSync sync) {
  // A bundle this process wrote and finds as it left it lies in its folder: only
  // without one are the folders made (as every other use of the bundle makes them).
  std::optional<fs::path> folder;
  std::optional<fs::path> path = kept_bundle_path(state, session_id);
  std::lock_guard lock(index_mutex());
  std::optional<KeptBundle> kept;
  if (path) kept = take_kept_bundle(*path);
  if (kept) {
    folder = path->parent_path();
  } else {
    auto made = session_runtime_bundle_dir(state);
    if (!made) return fail(made.error());
    auto resolved = resolve_storage_file_path(*made, session_id, "json");
    if (!resolved) return fail(resolved.error());
    folder = std::move(*made);
    path = std::move(*resolved);
  }
  SessionRuntimeBundle header;
  if (kept) {
    header.created_at = kept->created_at;
  } else {
    auto text = read_utf8_file(*path);
    if (!text) return fail(text.error());
    if (text->has_value()) {
      auto previous = read_session_runtime_bundle(**text);
      if (!previous) return fail(previous.error());
      header.created_at = previous->created_at;
      kept = kept_from_file(*path, std::move(**text), std::move(*previous));
    }
  }
  if (is_blank(header.created_at)) header.created_at = now_iso();
  header.session_id = std::string(session_id);
  header.protocol = std::string(protocol);
  header.runtime_mode = std::string(runtime_mode);
  header.model_name = model_name;
  header.message_count = static_cast<std::int64_t>(messages.size());
  header.updated_at = now_iso();

  // Messages the caller vouches for are those the kept list was written from.
  const std::size_t vouched =
      kept && known_revision != 0 && kept->revision == known_revision
          ? std::min({known_count, kept_count(*kept), messages.size()})
          : 0;
  bool reused = kept && kept_count(*kept) <= messages.size();
  if (reused) {
    const MessageRun held = kept_run(*kept);
    for (std::size_t i = vouched; reused && i < held.size(); ++i) reused = runtime_messages_equal(held[i], messages[i]);
  }

  // A save that adds to the list costs one line in the journal beside the bundle,
  // whatever the bundle's size: the messages it adds and the header it sets. The file
  // itself stays the whole bundle it was, which the journal's first line names. The
  // answer that closes a turn of tool rounds goes there too, after its rounds; only an
  // answer with no journal beside the bundle changes the file in place below.
  const fs::path journal = persistence::record_journal_path(*path);
  bool journal_tried = false;
  if (reused && (kept->journal.size > 0 || !ends_on_an_answer(messages))) {
    const std::size_t added = messages.size() - kept_count(*kept);
    if (kept->journaled + std::max<std::size_t>(added, 1) <= journal_limit(kept->file_messages)) {
      journal_tried = true;
      std::string lines;
      const bool fresh = kept->journal.size == 0;
      if (fresh) lines.append(journal_header_of(*kept)).push_back('\n');
      append_round_record(lines, header, messages, kept_count(*kept));
      const persistence::RecordJournalEnd from = fresh ? persistence::RecordJournalEnd{} : kept->journal;
      auto end = persistence::append_record_journal(journal, lines, fresh, kept->journal, sync == BundleSync::now);
      if (end && sync == BundleSync::with_turn_end) note_unsynced_records(*path, journal, from, *end, fresh, header);
      if (end && sync != BundleSync::with_turn_end) {
        // A synced append syncs the unsynced records before it with its own bytes, and
        // so does the store save the journal is handed to; the folder entry of a journal
        // they made is synced now (one this append made, too, when the store save syncs
        // its bytes).
        std::optional<UnsyncedRecords> records = take_unsynced_records(*path);
        Result<void> entry;
        if (records && records->fresh) {
          entry = sync_records_entry(*records);
        } else if (fresh && sync == BundleSync::with_store_save) {
          entry = platform::sync_folder(journal.parent_path());
        }
        if (!entry) end = fail(entry.error());
        if (end && sync == BundleSync::with_store_save) persistence::sync_with_next_save(state.store_path, journal);
      }
      if (end) {
        KeptBundle next = std::move(*kept);
        for (std::size_t i = kept_count(next); i < messages.size(); ++i) keep_message(next, messages[i]);
        next.journal = *end;
        next.journaled += std::max<std::size_t>(added, 1);
        next.revision = revision;
        persistence::remember_file_identity(journal);
        keep_bundle(*path, std::move(next));
        return refresh_index(state, std::move(*folder), std::move(header), session_bundle_summary_from_run(messages),
                             sync);
      }
      // A journal that cannot be written gives way to the whole bundle below.
    }
  }

  std::string text = session_runtime_bundle_text(header);
  if (!text.ends_with(kEmptyMessagesEnd)) return fail(std::string("unexpected bundle layout"));
  text.resize(text.size() - kEmptyMessagesEnd.size());
  const std::size_t head_size = text.size();

  // The messages the file already holds in front are written from their kept text; any
  // other change (an edited, removed or reordered message) prints the list anew.
  KeptBundle next;
  next.created_at = header.created_at;
  std::string_view items;
  std::size_t printed_from = 0;
  const bool journaled = kept && kept->journal.size > 0;
  if (reused) {
    next.front = std::move(kept->front);
    next.back = std::move(kept->back);
    next.messages_read_back = kept->messages_read_back;
    next.canonical_front = kept->canonical_front;
    items = kept_items(*kept);
    printed_from = kept->file_messages;
  }
  text.push_back('[');
  text.append(items);
  std::string scratch;
  for (std::size_t i = printed_from; i < messages.size(); ++i) {
    if (i >= kept_count(next)) keep_message(next, messages[i]);
    if (i >= next.front->size()) {
      append_message_item(text, i == 0, next.back[i - next.front->size()], scratch);
    } else {
      // The printing changes the message for a moment: a shared one is printed from a copy.
      Json message = (*next.front)[i];
      append_message_item(text, i == 0, message, scratch);
    }
  }
  text.append(messages.empty() ? std::string_view("]\n}") : kMessagesEnd);

  // The one write of the save that reaches the disk before it returns: the bundle is
  // what the next turn starts from. After appends only the closing lines and the header's
  // count and time change; each of these in-place writes alone leaves a readable bundle
  // (the new messages under the old count and time, or the reverse), so a kill between
  // them loses nothing. Anything else replaces the file whole through a rename, and so
  // does the fold of a journal: pages that land without the others could leave a file
  // that no longer matches the journal's first line and lacks the rounds it held.
  // Only a head of the same length within the first page keeps the earlier bytes where
  // they were and its own change in one write.
  const bool synced_now = sync != BundleSync::with_store_save;
  const bool patched = reused && !journaled && !kept->text.empty() && kept->head_size == head_size &&
                       head_size < 4096 && write_changed_pages(*path, kept->text, text, 2, synced_now);
  if (!patched) {
    if (auto written = replace_file_text(*path, text); !written) return fail(written.error());
  } else if (!synced_now) {
    persistence::sync_with_next_save(state.store_path, *path);
  }
  // A bundle kept without a journal has none beside it: this process dropped it with
  // the bundle's last whole write, or found none when it read the file.
  if (!kept || journaled || journal_tried) drop_record_journal(*path);
  persistence::remember_file_identity(*path);
  if (sync == BundleSync::with_turn_end) {
    // The turn's next round starts a journal whose first line names this text: it is
    // hashed while the model answers, not by that round.
    try {
      next.text_header = base::spawn_blocking(
          [text = std::make_shared<const std::string>(text)] { return persistence::record_journal_header(*text); });
    } catch (const std::system_error&) {
      // No worker to be had: the round that needs it makes it.
    }
  }
  next.text = std::move(text);
  next.file_messages = messages.size();
  next.head_size = head_size;
  next.revision = revision;
  keep_bundle(*path, std::move(next));

  return refresh_index(state, std::move(*folder), std::move(header), session_bundle_summary_from_run(messages),
                       sync);
}

}  // namespace

Result<void> finish_bundle_journal_sync(const AppState& state, std::string_view session_id) {
  auto path = kept_bundle_path(state, session_id);
  if (!path) return {};
  return sync_unsynced_records(state, session_id, *path);
}

Result<SessionRuntimeBundleIndex> load_session_runtime_bundle_index(const AppState& state) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  std::lock_guard lock(index_mutex());
  return load_index_unlocked(*folder);
}

Result<void> persist_session_runtime_bundle_index(const AppState& state,
                                                  const SessionRuntimeBundleIndex& index) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  std::lock_guard lock(index_mutex());
  return persist_index_unlocked(*folder, index);
}

std::vector<SessionRuntimeBundleMeta> update_session_bundle_index(SessionRuntimeBundleIndex& index,
                                                                  const SessionRuntimeBundle& bundle) {
  return update_index_entry(index, bundle, session_bundle_summary_from_messages(bundle.messages));
}

Result<void> remove_session_bundle_meta(const AppState& state, std::string_view session_id) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  std::lock_guard lock(index_mutex());
  // A removed session's kept bundle would hold its messages for nothing.
  if (auto path = resolve_storage_file_path(*folder, session_id, "json")) kept_bundles().erase(path->string());
  auto index = load_index_unlocked(*folder);
  if (!index) return fail(index.error());
  const auto removed = std::erase_if(
      index->sessions, [&](const auto& meta) { return meta.session_id == session_id; });
  if (removed == 0) return {};
  return persist_index_unlocked(*folder, std::move(*index));
}

bool session_id_resolves_to_itself(std::string_view session_id) {
  return !session_id.empty() && trim_text(session_id) == session_id && session_id != "latest";
}

Result<std::string> resolve_session_id_or_latest(const AppState& state, std::string_view session_id) {
  const std::string_view trimmed = trim_text(session_id);
  if (trimmed != "latest") return std::string(trimmed);
  auto index = load_session_runtime_bundle_index(state);
  if (!index) return fail(index.error());
  if (index->sessions.empty()) return fail(kNoSessionBundlesFound);
  return index->sessions.back().session_id;
}

namespace {

// The bundle this process last wrote to `path`, while the file is as written and its
// messages are what reading it would give: they are read there, without reading and
// parsing the file again. Null when it is not kept. Called under the index lock.
KeptBundle* kept_readable_unlocked(const fs::path& path) {
  auto& kept = kept_bundles();
  auto found = kept.find(path.string());
  if (found == kept.end() || !found->second.messages_read_back || !kept_still_on_disk(path, found->second)) {
    return nullptr;
  }
  return &found->second;
}

bool is_answer_with(const Json& message, std::string_view content) {
  if (!message.is_object() || message.value("role", Json()) != Json("assistant")) return false;
  const auto text = message.find("content");
  return text != message.end() && text->is_string() && text->get_ref<const std::string&>() == content;
}

// Hands `read` the session's kept bundle (under the index lock) when its messages are
// what reading the file gives, else null and the messages of the file.
using BundleRead = std::function<void(KeptBundle* kept, std::vector<Json>&& loaded)>;
Result<void> read_bundle(const AppState& state, std::string_view session_id, const BundleRead& read) {
  auto resolved = resolve_session_id_or_latest(state, session_id);
  if (!resolved) return fail(resolved.error());
  // Each turn reads its history here: the kept messages are looked for first, and the
  // folders are made (as every other use of the bundle makes them) only when the file
  // itself must be read.
  if (auto path = kept_bundle_path(state, *resolved)) {
    std::lock_guard lock(index_mutex());
    if (KeptBundle* kept = kept_readable_unlocked(*path)) {
      read(kept, {});
      return {};
    }
  }
  auto bundle = load_session_runtime_bundle(state, *resolved);
  if (!bundle) return fail(bundle.error());
  read(nullptr, bundle->has_value() ? std::move((*bundle)->messages) : std::vector<Json>{});
  return {};
}

}  // namespace

Result<void> read_session_bundle_history(const AppState& state, std::string_view session_id,
                                         const BundleHistoryReader& read) {
  return read_bundle(state, session_id, [&](KeptBundle* kept, std::vector<Json>&& loaded) {
    if (kept) {
      read(join_kept_messages(*kept), kept->revision, kept->canonical_front);
    } else {
      read(std::make_shared<const std::vector<Json>>(std::move(loaded)), 0, 0);
    }
  });
}

Result<void> read_session_bundle_messages(const AppState& state, std::string_view session_id,
                                          const BundleMessagesReader& read) {
  return read_session_bundle_history(
      state, session_id,
      [&](const SharedMessages& messages, std::uint64_t revision, std::size_t) { read(*messages, revision); });
}

Result<std::vector<Json>> load_session_bundle_messages(const AppState& state,
                                                       std::string_view session_id) {
  std::vector<Json> messages;
  auto read = read_session_bundle_messages(
      state, session_id, [&](const std::vector<Json>& held, std::uint64_t) { messages = held; });
  if (!read) return fail(read.error());
  return messages;
}

Result<bool> session_bundle_ends_with_answer(const AppState& state, std::string_view session_id,
                                             std::string_view content) {
  bool ends = false;
  // Looked at in place: a turn may still hold the front of the kept list.
  auto read = read_bundle(state, session_id, [&](KeptBundle* kept, std::vector<Json>&& loaded) {
    const MessageRun messages = kept ? kept_run(*kept) : MessageRun(loaded);
    ends = !messages.empty() && is_answer_with(messages.back(), content);
  });
  if (!read) return fail(read.error());
  return ends;
}

std::string session_bundle_summary_from_messages(const std::vector<Json>& messages) {
  return session_bundle_summary_from_run(MessageRun(messages));
}

std::string session_bundle_summary_from_run(MessageRun messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json& message = messages[i];
    if (!message.is_object()) continue;
    auto role = message.find("role");
    if (role == message.end() || !role->is_string() || role->get_ref<const std::string&>() != "user") {
      continue;
    }
    auto content = message.find("content");
    if (content == message.end() || !content->is_string()) return {};
    return snippet(content->get_ref<const std::string&>(), kSummaryChars);
  }
  return {};
}

namespace {

SessionRuntimeBundleMeta index_entry_of(const SessionRuntimeBundle& bundle, std::string summary) {
  return SessionRuntimeBundleMeta{
      .session_id = bundle.session_id,
      .created_at = bundle.created_at,
      .updated_at = bundle.updated_at,
      .protocol = bundle.protocol,
      .runtime_mode = bundle.runtime_mode,
      .model_name = bundle.model_name,
      .summary = std::move(summary),
      .message_count = bundle.message_count,
  };
}

void replace_whole(const SessionRuntimeBundleMeta&, const SessionRuntimeBundleMeta&) {}

std::vector<SessionRuntimeBundleMeta> update_index_entry(SessionRuntimeBundleIndex& index,
                                                         const SessionRuntimeBundle& bundle, std::string summary) {
  return put_index_entry(index.sessions, nullptr, index_entry_of(bundle, std::move(summary)), kBundleIndexCap,
                         replace_whole);
}

Result<void> refresh_index_unlocked(const AppState& state, const fs::path& folder, const SessionRuntimeBundle& bundle,
                                    std::string summary) {
  const fs::path path = folder / kIndexFile;
  // The index as last written is changed where it is kept; read again when anyone else
  // changed the file.
  std::optional<KeptIndex> kept = std::move(kept_index());
  kept_index().reset();
  const bool kept_as_written =
      kept && kept->path == path.string() && persistence::file_untouched_since_written(path, kept->text.size());
  if (!kept_as_written) {
    auto index = load_index_unlocked(folder);
    if (!index) return fail(index.error());
    kept = KeptIndex{path.string(), std::move(*index), {}, {}};
  }
  auto& sessions = kept->index.sessions;
  const bool known = std::any_of(sessions.begin(), sessions.end(),
                                 [&](const auto& meta) { return meta.session_id == bundle.session_id; });
  auto put = put_index_entry_in_text(sessions, kept->entry_texts, kept->text, kept_as_written,
                                     index_entry_of(bundle, std::move(summary)), kBundleIndexCap, replace_whole);
  const auto& pushed_out = put.pushed_out;
  // `synced` when the index gains or loses a session, as in persist_index_unlocked.
  const bool synced = !known || !pushed_out.empty();
  if (auto written = write_put_index_text(path, put, kept_as_written, kept->text, synced); !written) {
    return written;
  }
  kept_index() = std::move(kept);

  for (const auto& entry : pushed_out) {
    auto pushed_path = session_runtime_bundle_path(state, entry.session_id);
    if (!pushed_path) return fail(pushed_path.error());
    (void)delete_file(*pushed_path, true);
    drop_record_journal(*pushed_path);
    auto pushed_folder = session_runtime_bundle_dir(state);
    if (!pushed_folder) return fail(pushed_folder.error());
    const fs::path legacy = legacy_storage_file_path(*pushed_folder, entry.session_id, "json");
    if (is_usable_legacy_path(legacy)) (void)delete_file(legacy, true);
  }
  return {};
}

}  // namespace

}  // namespace vantor::session_runtime
