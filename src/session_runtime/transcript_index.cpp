/*
 * Maintains the index of transcript sessions, one JSON file in the transcript folder, and answers
 * lookups and listings from it. A save builds a metadata snapshot from the store and the
 * workspace, puts it into the index, and then deletes the transcript files of entries pushed out
 * by the cap. Two process-wide caches spare rereading: the index as last written, and a sorted
 * list shared between callers. Changes that load, edit and write back run under
 * TranscriptIndexLock, with kept_index_lock taken inside it for the cache and the write.
 */
#include "session_runtime/transcript_index.h"

#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "base/text_helpers.h"
#include "persistence/written_files.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "session_runtime/bundles.h"
#include "session_runtime/git_branch.h"
#include "session_runtime/object_text.h"
#include "session_runtime/index_text.h"
#include "session_runtime/runtime_files.h"
#include "session_runtime/storage_names.h"
#include "session_runtime/transcripts.h"
#include "workspace/workspace.h"

namespace vantor {

// The quoted camelCase names are the keys in the index file, unlike the snake_case keys of
// transcript lines. Renaming one would cut existing files off from the field.
VANTOR_RECORD(session_runtime::SessionTranscriptFileMeta, "SessionTranscriptFileMeta",
    defaulted("sessionId", &R::session_id), defaulted("createdAt", &R::created_at),
    defaulted("updatedAt", &R::updated_at), defaulted("title", &R::title), defaulted("summary", &R::summary),
    defaulted("protocol", &R::protocol), defaulted("runtimeMode", &R::runtime_mode),
    optional("mode", &R::mode), optional("modelName", &R::model_name), optional("tag", &R::tag),
    optional("gitBranch", &R::git_branch), optional("worktreePath", &R::worktree_path),
    optional("prNumber", &R::pr_number), optional("prUrl", &R::pr_url),
    defaulted("messageCount", &R::message_count), defaulted("hasCompaction", &R::has_compaction));

VANTOR_RECORD(session_runtime::SessionTranscriptFileIndex, "SessionTranscriptFileIndex",
    defaulted("sessions", &R::sessions));

}  // namespace vantor

namespace vantor::session_runtime {

VANTOR_DEFINE_RECORD_IO(SessionTranscriptFileMeta)
VANTOR_DEFINE_RECORD_IO(SessionTranscriptFileIndex)

namespace fs = std::filesystem;

namespace {

// Has to stay equal to kIndexFileName in storage_names.cpp, which keeps session files from taking
// this name.
constexpr std::string_view kTranscriptIndexFile = "index.json";
constexpr std::string_view kNewChatTitle = "New Chat";

// Not recursive: code that holds it through TranscriptIndexLock must not call
// update_session_transcript_index or remove_session_transcript_meta, which lock it themselves.
std::mutex& transcript_index_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A value of another type counts as absent: a "tag" of 5 gives nothing instead of making get
// throw.
std::optional<std::string> transcript_metadata_string(const Json& metadata, const char* key) {
  auto found = metadata.find(key);
  if (found == metadata.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> metadata_i64(const Json& metadata, const char* key) {
  auto found = metadata.find(key);
  if (found == metadata.end()) return std::nullopt;
  // The JSON library reports unsigned values as integers too, so they are excluded here and
  // range-checked below. 9223372036854775807 is accepted, 9223372036854775808 gives nothing, and
  // so does a fraction such as 12.0.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

// The index as this process last wrote it, trusted while the file is exactly as
// written. Never destroyed: a background save may write while the process exits.
struct KeptTranscriptIndex {
  std::string path;
  std::vector<SessionTranscriptFileMeta> entries;
  // The length of this text is also what the file is checked against before the kept entries are
  // used.
  std::string text;
  // The text of each of `entries` within `text`.
  std::vector<std::string> entry_texts;
};
// Writers hold this through the file write as well as the cache change, so a reader checking the
// kept index never sees one without the other.
std::mutex kept_index_lock;
std::optional<KeptTranscriptIndex>& kept_transcript_index() {
  static auto* kept = new std::optional<KeptTranscriptIndex>;
  return *kept;
}

// Counts the writes of this process: a shared list made before one is stale even when
// the file's size and times look the same.
std::atomic<std::uint64_t> index_writes{0};

// The folder is the one the calling operation made sure of at its start.
Result<void> write_index(const fs::path& folder, std::vector<SessionTranscriptFileMeta> entries, bool synced) {
  const fs::path path = folder / kTranscriptIndexFile;
  std::lock_guard lock(kept_index_lock);
  // Raised before the write and even if it fails; the cost of a needless count is only that the
  // shared list is built again.
  ++index_writes;
  // The kept index is taken out before writing and put back only on success, so a failed write
  // leaves none to be trusted. The reset is needed because a moved-from optional still holds a
  // value.
  std::optional<KeptTranscriptIndex> kept = std::move(kept_transcript_index());
  kept_transcript_index().reset();
  const bool same_file = kept && kept->path == path.string();
  // Only the entries that changed since the last write are printed again.
  std::vector<std::string> entry_texts;
  std::string text = index_text_reusing(entries, same_file ? &kept->entries : nullptr,
                                        same_file ? &kept->entry_texts : nullptr, entry_texts);
  // Most saves change a few characters of one entry: those bytes are written in place.
  const std::string* kept_text = same_file ? &kept->text : nullptr;
  if (auto written = write_kept_text_file(path, kept_text, text, synced); !written) return written;
  kept_transcript_index() = KeptTranscriptIndex{path.string(), std::move(entries), std::move(text), std::move(entry_texts)};
  return {};
}

// The entries of the index file at `path`: none when there is no file.
Result<std::vector<SessionTranscriptFileMeta>> read_index_entries(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return fail(text.error());
  // A missing file is an empty index, while a read error or unreadable JSON is passed on as an
  // error. A save then stops before writing instead of replacing a damaged index with a nearly
  // empty one.
  if (!text->has_value()) return std::vector<SessionTranscriptFileMeta>{};
  auto index = read_session_transcript_file_index(**text);
  if (!index) return fail(index.error());
  return std::move(index->sessions);
}

// Puts the session's entry in the index, changing it where it is kept as last written
// (read again when anyone else changed the file), and writes it. Synced when a session
// comes or goes; an entry that only moved on is written again by the session's next
// save, so the system's write-back suffices for it. The caller holds the index's lock.
Result<void> put_transcript_index_entry(const fs::path& folder, SessionTranscriptFileMeta entry,
                                        std::vector<SessionTranscriptFileMeta>& dropped) {
  const fs::path path = folder / kTranscriptIndexFile;
  std::lock_guard lock(kept_index_lock);
  std::optional<KeptTranscriptIndex> kept = std::move(kept_transcript_index());
  kept_transcript_index().reset();
  const bool kept_as_written =
      kept && kept->path == path.string() && persistence::file_untouched_since_written(path, kept->text.size());
  if (!kept_as_written) {
    auto entries = read_index_entries(path);
    if (!entries) return fail(entries.error());
    // Entries fresh from disk come without their printed texts; kept_as_written stays false, which
    // tells the calls below not to count on them.
    kept = KeptTranscriptIndex{path.string(), std::move(*entries), {}, {}};
  }
  // Has to be worked out before the put, which moves `entry` away and changes the list.
  const bool known = std::any_of(kept->entries.begin(), kept->entries.end(),
                                 [&](const auto& meta) { return meta.session_id == entry.session_id; });
  auto put = put_index_entry_in_text(kept->entries, kept->entry_texts, kept->text, kept_as_written, std::move(entry),
                                     kTranscriptIndexCap,
                                     [](SessionTranscriptFileMeta& earlier, SessionTranscriptFileMeta& incoming) {
                                       // A snapshot carries the time of its save in both fields,
                                       // so the first creation time is carried over: saves at
                                       // "100" and "250" leave created "100" and updated "250".
                                       incoming.created_at = std::move(earlier.created_at);
                                     });
  dropped = std::move(put.pushed_out);
  ++index_writes;
  // A first save of a session, or one that pushes another out, is synced; a repeat save that
  // pushes nothing out is not.
  const bool synced = !known || !dropped.empty();
  if (auto written = write_put_index_text(path, put, kept_as_written, kept->text, synced); !written) {
    return written;
  }
  kept_transcript_index() = std::move(kept);
  return {};
}

// These values stand when the store has no record of the session, so its entry is titled "New
// Chat" with the other facts absent.
struct StoredSessionFacts {
  std::string title = std::string(kNewChatTitle);
  std::optional<std::string> mode;
  std::optional<std::string> tag;
  std::optional<std::string> pr_url;
  std::optional<std::string> worktree_path;
  std::optional<std::int64_t> pr_number;
};

}  // namespace

namespace detail {
// Guards a whole load, change and write, which kept_index_lock alone does not cover. Taken before
// kept_index_lock, and the same order must be kept everywhere to avoid a deadlock.
TranscriptIndexLock::TranscriptIndexLock() { transcript_index_mutex().lock(); }
TranscriptIndexLock::~TranscriptIndexLock() { transcript_index_mutex().unlock(); }
}  // namespace detail

Result<SessionTranscriptFileIndex> read_session_transcript_file_index(std::string_view text) {
  return read_object_record<SessionTranscriptFileIndex>(text);
}

std::string session_transcript_file_index_text(const SessionTranscriptFileIndex& index) {
  return dump_pretty(record_io::to_ordered(index));
}

namespace {

Result<std::vector<SessionTranscriptFileMeta>> load_index_in(const fs::path& folder) {
  const fs::path path = folder / kTranscriptIndexFile;
  {
    std::lock_guard lock(kept_index_lock);
    if (auto& kept = kept_transcript_index(); kept && kept->path == path.string()) {
      // The entries are copied while the lock is held, so the caller may sort or edit its list
      // without touching the kept one.
      if (persistence::file_untouched_since_written(path, kept->text.size())) return kept->entries;
      kept.reset();
    }
  }
  // Reached with the lock released, so a slow disk read does not hold up other users of the kept
  // index. What is read here is not kept.
  return read_index_entries(path);
}

}  // namespace

Result<std::vector<SessionTranscriptFileMeta>> load_session_transcript_file_index(const AppState& state) {
  auto folder = session_transcript_dir(state);
  if (!folder) return fail(folder.error());
  return load_index_in(*folder);
}

// Replaces the whole list and does not take TranscriptIndexLock. A caller that edits a loaded list
// has to hold it from the load to this call, or an entry saved in between is lost.
Result<void> persist_session_transcript_file_index(const AppState& state,
                                                   const std::vector<SessionTranscriptFileMeta>& entries) {
  auto folder = session_transcript_dir(state);
  if (!folder) return fail(folder.error());
  return write_index(*folder, entries, true);
}

Result<std::vector<SessionTranscriptFileMeta>> list_transcript_sessions(const AppState& state) {
  auto entries = load_session_transcript_file_index(state);
  if (!entries) return entries;
  // The stated string_view return type matters: without it the lambda would return a copy of the
  // string at every comparison. Sessions with equal times keep their index order.
  stable_sort_by_timestamp(
      *entries, [](const SessionTranscriptFileMeta& meta) -> std::string_view { return meta.updated_at; },
      /*newest_first=*/true);
  return entries;
}

Result<std::shared_ptr<const std::vector<SessionTranscriptFileMeta>>> shared_transcript_sessions(
    const AppState& state) {
  using Shared = std::shared_ptr<const std::vector<SessionTranscriptFileMeta>>;
  struct SharedList {
    std::string path;
    std::uint64_t writes = 0;
    struct stat identity {};
    Shared entries;
  };
  static std::mutex shared_lock;
  static auto* shared = new std::optional<SharedList>;  // never destroyed, like the kept index
  auto folder = session_transcript_dir(state);
  if (!folder) return fail(folder.error());
  const std::string path = (*folder / kTranscriptIndexFile).string();
  // Inode and device reveal a file replaced by another, and the change time reveals an edit whose
  // modification time was set back.
  auto same_file = [](const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  };
  // Held while the list is built, so callers arriving together wait for one read instead of each
  // making their own. kept_index_lock is taken inside it, so code holding that one must not call
  // this function.
  std::lock_guard lock(shared_lock);
  struct stat before {};
  const bool exists = ::stat(path.c_str(), &before) == 0;
  // Both the file's state and the write count are taken before reading, to be compared again
  // afterwards. If the count goes from 7 to 8 meanwhile, the list is returned but not kept.
  const std::uint64_t writes = index_writes.load();
  if (exists && *shared && (*shared)->path == path && (*shared)->writes == writes &&
      same_file((*shared)->identity, before)) {
    // The list is const and jointly owned, so a caller may go on using it after a later call has
    // replaced or dropped it here.
    return (*shared)->entries;
  }
  auto entries = list_transcript_sessions(state);
  if (!entries) return fail(entries.error());
  Shared made = std::make_shared<const std::vector<SessionTranscriptFileMeta>>(std::move(*entries));
  // Kept only when nothing changed the file while it was read.
  struct stat after {};
  if (exists && ::stat(path.c_str(), &after) == 0 && same_file(before, after) && index_writes.load() == writes) {
    *shared = SharedList{path, writes, before, made};
  } else {
    shared->reset();
  }
  return made;
}

Result<std::optional<SessionTranscriptFileMeta>> transcript_session_meta_by_id(const AppState& state,
                                                                               std::string_view session_id) {
  auto resolved = resolve_session_id_or_latest(state, session_id);
  // An id that cannot be resolved is still looked up as given. An id missing from the index gives
  // an empty optional, not an error.
  const std::string id = resolved ? *resolved : std::string(session_id);
  auto entries = load_session_transcript_file_index(state);
  if (!entries) return fail(entries.error());
  for (auto& entry : *entries) {
    if (entry.session_id == id) return std::optional<SessionTranscriptFileMeta>(std::move(entry));
  }
  return std::optional<SessionTranscriptFileMeta>{};
}

// Absent values are written as null, so a reader finds every key in each view.
Json transcript_session_meta_value(const SessionTranscriptFileMeta& entry) {
  const auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  Json view = Json::object();
  view["id"] = entry.session_id;
  view["title"] = entry.title;
  view["summary"] = entry.summary;
  view["protocol"] = entry.protocol;
  view["runtimeMode"] = entry.runtime_mode;
  view["mode"] = text_or_null(entry.mode);
  view["tag"] = text_or_null(entry.tag);
  view["gitBranch"] = text_or_null(entry.git_branch);
  view["worktreePath"] = text_or_null(entry.worktree_path);
  view["prNumber"] = entry.pr_number ? Json(*entry.pr_number) : Json(nullptr);
  view["prUrl"] = text_or_null(entry.pr_url);
  view["messageCount"] = entry.message_count;
  view["hasCompaction"] = entry.has_compaction;
  // Only this nested title falls back to "New Chat" when blank; the "title" above keeps the stored
  // text.
  view["chatSession"] = Json{
      {"id", entry.session_id},
      {"title", is_blank(entry.title) ? std::string(kNewChatTitle) : entry.title},
      {"createdAt", entry.created_at},
      {"updatedAt", entry.updated_at},
  };
  return view;
}

Result<SessionTranscriptFileMeta> session_transcript_metadata_snapshot(
    const AppState& state, std::string_view session_id, std::string_view runtime_mode,
    std::string_view protocol, std::optional<std::string> model_name, std::int64_t message_count,
    std::string_view timestamp, std::string_view summary) {
  // The facts are copied out inside the callback, so nothing refers to the store's records once it
  // has returned.
  auto facts = persistence::with_store(state, [&](const store::AppStore& store) {
    StoredSessionFacts found;
    if (const store::ChatSessionRecord* record = store::find_session_record(store.chat_sessions, session_id)) {
      const store::ChatSessionRecord& session = *record;
      found.title = session.title;
      // Metadata that is missing or not an object leaves these facts absent, while the title is
      // still taken from the record.
      if (session.metadata && session.metadata->is_object()) {
        const Json& metadata = *session.metadata;
        found.mode = transcript_metadata_string(metadata, "mode");
        found.tag = transcript_metadata_string(metadata, "tag");
        found.pr_url = transcript_metadata_string(metadata, "prUrl");
        found.worktree_path = transcript_metadata_string(metadata, "worktreePath");
        found.pr_number = metadata_i64(metadata, "prNumber");
      }
    }
    return found;
  });
  if (!facts) return fail(facts.error());

  auto workspace = workspace::workspace_root(state);
  // Without a workspace the branch is looked up from the process's current directory, and the
  // snapshot does not fail.
  const fs::path git_folder = workspace ? *workspace : fs::path(".");

  return SessionTranscriptFileMeta{
      .session_id = std::string(session_id),
      .created_at = std::string(timestamp),
      .updated_at = std::string(timestamp),
      .title = std::move(facts->title),
      .summary = std::string(summary),
      .protocol = std::string(protocol),
      .runtime_mode = std::string(runtime_mode),
      .mode = std::move(facts->mode),
      .model_name = std::move(model_name),
      .tag = std::move(facts->tag),
      .git_branch = workspace_git_branch(git_folder),
      .worktree_path = std::move(facts->worktree_path),
      .pr_number = facts->pr_number,
      .pr_url = std::move(facts->pr_url),
      .message_count = message_count,
      .has_compaction = false,
  };
}

Result<void> update_session_transcript_index(const AppState& state, SessionTranscriptFileMeta entry) {
  std::vector<SessionTranscriptFileMeta> dropped;
  {
    auto folder = session_transcript_dir(state);
    if (!folder) return fail(folder.error());
    // The block ends the lock before any transcript file is deleted, so other index changes need
    // not wait for that.
    detail::TranscriptIndexLock lock;
    if (auto written = put_transcript_index_entry(*folder, std::move(entry), dropped); !written) return written;
  }
  // Reached only after the index was written: a failed write deletes nothing, so the index on disk
  // does not lose files it may still name. The result of each deletion is ignored, as the save
  // itself has already succeeded.
  for (const auto& meta : dropped) {
    auto path = session_transcript_path(state, meta.session_id);
    if (!path) return fail(path.error());
    (void)delete_file(*path, true);
  }
  return {};
}

Result<void> remove_session_transcript_meta(const AppState& state, std::string_view session_id) {
  // Covers both the load and the write back, so an entry put in by another thread between them
  // cannot be lost.
  detail::TranscriptIndexLock lock;
  auto entries = load_session_transcript_file_index(state);
  if (!entries) return fail(entries.error());
  const auto removed =
      std::erase_if(*entries, [&](const auto& meta) { return meta.session_id == session_id; });
  // An unknown id succeeds without a write, which leaves the file and both caches as they were.
  if (removed == 0) return {};
  return persist_session_transcript_file_index(state, *entries);
}

}  // namespace vantor::session_runtime
