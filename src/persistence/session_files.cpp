/*
 * Reads a session's JSONL file back into typed records and moves, clears or deletes such files
 * along with their index entries. A read walks the file line by line, leaves out lines it cannot
 * parse, and can yield a description of the file that later saves use to tell what it already
 * holds. That description is noted only when the whole read went into the store. The functions
 * that move, replace or remove a file also drop what the saves remember of it. Index rewrites here
 * run under one shared lock.
 */
#include "persistence/session_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "persistence/repeated_ids.h"
#include "persistence/save_ledger.h"
#include "persistence/session_index.h"
#include "persistence/store_access.h"
#include "persistence/store_paths.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "platform/damaged_file.h"
#include "platform/regular_file.h"
#include "record_io/codec.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Calls `visit(trimmed_line)` for every non-blank line of `text`, and `bad(error)` for a
// line that is not UTF-8: such a line costs itself only, like any other line that cannot
// be read, so the good lines around it are not lost.
template <class Visit, class Bad>
void for_each_line_of(std::string_view text, Visit&& visit, Bad&& bad) {
  // Each pass cuts one line off the front, so "a\n\nb" visits "a", passes over the blank line and
  // visits "b". The last line needs no line feed: `find` then gives npos, `substr` takes all that
  // is left and the prefix removal empties the text, which ends the loop.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The check runs per line, which works because a line feed byte never occurs inside a
    // multi-byte UTF-8 sequence; a cut at '\n' cannot split a valid character.
    if (!is_valid_utf8(line)) {
      bad(std::string(kNotUtf8));
      continue;
    }
    std::string_view trimmed = trim_text(line);
    if (!trimmed.empty()) visit(trimmed);
  }
}

// Size and modification time alone could match after an edit that put the time back. The change
// time moves with such an edit too, and device and inode tell a replaced file from the same one.
bool same_status(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's whole text in one read, with its status before the read and whether it
// was still the same after. Only a regular file is read: a FIFO put in its place never
// holds the read up.
Result<std::string> read_whole_file(const fs::path& path, struct stat& status, bool& unchanged) {
  auto file = platform::open_regular_file(path);
  if (!file) return fail(std::move(file.error()));
  // The status is taken from the open descriptor, not the path, so it describes the very file the
  // bytes come from even if another file is renamed over the path meanwhile.
  if (::fstat(file->fd(), &status) != 0) return fail(last_os_error());
  std::string text;
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (true) {
    // Read on past the size seen: the file may have grown since.
    if (done == text.size()) text.resize(done + std::max<std::size_t>(done / 2, 4096));
    // The buffer has free room at this point, so a result of 0 can only mean end of file and never
    // a request for zero bytes. For a file of 10000 bytes, the first full read leads to a buffer
    // of 15000, the next read returns 0 and the text is cut back to 10000. An empty file starts
    // with room for 4096.
    const ssize_t got = ::read(file->fd(), text.data() + done, text.size() - done);
    // A signal that interrupts the read before any byte arrived is no failure; the same read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(last_os_error());
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  struct stat after {};
  // A failed second `fstat` counts as changed. The byte count is compared as well, since the bytes
  // read must add up to the size in `status` before that status may stand for this text.
  unchanged = ::fstat(file->fd(), &after) == 0 && same_status(status, after) &&
              done == static_cast<std::size_t>(status.st_size);
  return text;
}

std::string stem_of(std::string_view session_id) { return helpers::storage_safe_file_stem(session_id); }

// The link itself is looked at, not its target, so a symlink whose target is gone still counts as
// present and can be moved or removed. An error leaves a status without a known type, which reads
// as absent.
bool path_exists(const fs::path& path) {
  std::error_code error;
  // placeholder
  return fs::exists(fs::symlink_status(path, error));
}

// What a read found wrong in one file: the lines skipped and the first reason.
struct LineDamage {
  std::size_t skipped = 0;
  std::string first_error;
  void note(const std::string& error) {
    // The count goes up on every call, but the text is kept only from the first one, when the old
    // count is still 0.
    if (skipped++ == 0) first_error = error;
  }
};

// The session files already set aside, by path, with the size and change time they had:
// the same damage read again (every open of the session reads the file) is told once;
// a file written anew and damaged again is told again.
struct ToldFile {
  std::uintmax_t size = 0;
  fs::file_time_type changed;
};
std::mutex told_files_lock;
// The map is reached with `told_files_lock` held, as different threads may read damaged files at
// the same time.
std::unordered_map<std::string, ToldFile>& told_files() {
  static std::unordered_map<std::string, ToldFile> files;
  return files;
}

// A session file with lines that cannot be read is copied aside (the file itself stays:
// the next save of an opened session rewrites it from the lines that were read) and the
// damage is told, once per state of the file.
void note_damaged_session_file(const fs::path& path, const LineDamage& damage, std::string outcome) {
  if (damage.skipped == 0) return;
  std::error_code error;
  ToldFile now{fs::file_size(path, error), fs::last_write_time(path, error)};
  if (error) return;
  {
    // The lock covers only the lookup and update of the map. The copy and the report below run
    // outside it, so slow disk work for one file does not hold up readers of others.
    std::lock_guard guard(told_files_lock);
    auto [found, inserted] = told_files().try_emplace(path.string(), now);
    // A path met for the first time is stored and told. A known path with equal size and time
    // returns here; with either one different, the new state replaces the old and the damage is
    // told again.
    if (!inserted) {
      if (found->second.size == now.size && found->second.changed == now.changed) return;
      found->second = now;
    }
  }
  platform::set_aside_and_report(
      path, platform::SetAside::copy,
      fmt::format("{} line{} could not be read (first: {})", damage.skipped, damage.skipped == 1 ? "" : "s",
                  damage.first_error),
      std::move(outcome));
}

}  // namespace

namespace {

// Every valid line of the file at `path` into `read`, told as `load_session_file` does.
Result<void> read_session_lines(const fs::path& path, std::string_view stem, SessionFileRead& read) {
  // Fails only when the file cannot be read as a whole; lines that cannot be parsed are left out
  // and the call still succeeds. The caller passes a fresh `read`, since entries are appended to
  // it and its other fields are set here.
  bool unchanged = false;
  auto text = read_whole_file(path, read.status, unchanged);
  if (!text) return fail(text.error());
  LineDamage damage;
  for_each_line_of(
      *text,
      [&](std::string_view line) {
        auto entry = parse_session_file_line(line);
        if (entry) {
          read.entries.push_back(std::move(*entry));
        } else {
          std::cerr << fmt::format("[Vantor] skip malformed JSONL line in {}.jsonl: {}\n", stem, entry.error());
          damage.note(entry.error().message());
        }
      },
      [&](const std::string& error) {
        std::cerr << fmt::format("[Vantor] skip malformed JSONL line in {}.jsonl: {}\n", stem, error);
        damage.note(error);
      });
  // The stderr lines above appear on every read of the file, while this call limits the copy and
  // the report to once per state. It needs the final entry count for its text, so it comes after
  // the loop.
  note_damaged_session_file(path, damage,
                            fmt::format("kept the {} line{} that could be read", read.entries.size(),
                                        read.entries.size() == 1 ? "" : "s"));
  read.size = text->size();
  // The flag starts out false and each early return below leaves it so. The caller still gets the
  // entries that were read; it only loses the description that later saves could build on.
  read.appendable = false;
  // A file without a final line feed is ruled out because a line appended to it would run into its
  // last line. Changed or damaged files are ruled out because the entries would not match the
  // bytes on disk.
  if (!unchanged || damage.skipped > 0 || text->empty() || text->back() != '\n' || read.entries.empty()) return {};
  const auto* session = std::get_if<store::ChatSessionRecord>(&read.entries.front());
  if (!session) return {};
  std::string first_line;
  // The session record is written out again and must equal the start of the file byte for byte,
  // line feed included. A first line with the same values but other spacing or key order therefore
  // makes the file not appendable. If the file is shorter than this line, `substr` gives a shorter
  // text and the comparison fails.
  append_session_file_line(first_line, *session);
  read.appendable = std::string_view(*text).substr(0, first_line.size()) == first_line;
  // The digest covers the whole text and is made only for an appendable file, so `digest` has no
  // meaning here unless `appendable` is true.
  if (read.appendable) read.digest = text_digest(*text);
  return {};
}

}  // namespace

// `stem` serves only the messages about skipped lines; the file that is read is the one at `path`.
Result<std::vector<SessionFileEntry>> read_session_file_at(const fs::path& path, std::string_view stem) {
  SessionFileRead read;
  if (auto lines = read_session_lines(path, stem, read); !lines) return fail(lines.error());
  return std::move(read.entries);
}

Result<std::vector<SessionFileEntry>> load_session_file(const fs::path& store_path,
                                                        std::string_view session_id) {
  auto path = session_file_path(store_path, session_id);
  if (!path) return fail(path.error());
  return read_session_file_at(*path, stem_of(session_id));
}

// Unlike `load_session_file`, this hands back the status, size, digest and appendable flag with
// the entries, which `session_file_seen` needs to describe the file.
Result<SessionFileRead> read_session_file(const fs::path& store_path, std::string_view session_id) {
  auto path = session_file_path(store_path, session_id);
  if (!path) return fail(path.error());
  SessionFileRead read;
  if (auto lines = read_session_lines(*path, stem_of(session_id), read); !lines) return fail(lines.error());
  return read;
}

// Turns a read into the state a save would remember, or gives nothing if the file is not a plain
// image of this one session. The records are copied, not moved, because the merge into the store
// still needs those in `read`.
std::optional<SessionFileSeen> session_file_seen(const fs::path& store_path, std::string_view session_id,
                                                 const SessionFileRead& read) {
  if (!read.appendable) return std::nullopt;
  auto path = session_file_path(store_path, session_id);
  if (!path) return std::nullopt;
  SessionFileSeen seen;
  seen.session_id = std::string(session_id);
  seen.path = std::move(*path);
  seen.status = read.status;
  SavedSession& saved = seen.saved;
  bool own = true;
  for (const SessionFileEntry& entry : read.entries) {
    std::visit(
        [&](const auto& record) {
          using Record = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<Record, store::ChatSessionRecord>) {
            // The empty check allows one session record only: a second one finds the list filled
            // and clears `own`. Once false, `own` stays false, as each test is joined to its old
            // value.
            own = own && record.id == session_id && saved.records.empty();
            saved.records.push_back(record);
          } else {
            own = own && record.session_id == session_id;
            if constexpr (std::is_same_v<Record, store::ChatSessionContextRecord>) {
              saved.contexts.push_back(record);
            } else if constexpr (std::is_same_v<Record, store::ChatMessageRecord>) {
              saved.artifacts.chat_messages.push_back(record);
            } else if constexpr (std::is_same_v<Record, runtime_records::SessionTranscriptRecord>) {
              saved.artifacts.session_transcript_records.push_back(record);
            } else if constexpr (std::is_same_v<Record, runtime_records::SessionCheckpointRecord>) {
              saved.artifacts.session_checkpoints.push_back(record);
            } else {
              saved.artifacts.session_tool_results.push_back(record);
            }
          }
        },
        entry);
    // One record of another session is enough to give up: saves that relied on this description
    // would take a foreign line for part of the session.
    if (!own) return std::nullopt;
  }
  const PersistedSessionArtifacts& lists = saved.artifacts;
  // The four lists are checked before `ids_unique` is set below, so that flag states something
  // tested here and not assumed.
  if (repeats_an_id(lists.chat_messages) || repeats_an_id(lists.session_transcript_records) ||
      repeats_an_id(lists.session_checkpoints) || repeats_an_id(lists.session_tool_results)) {
    return std::nullopt;
  }
  saved.message_count = static_cast<std::int64_t>(lists.chat_messages.size());
  saved.ids_unique = true;
  saved.file_size = read.size;
  saved.file_digest = read.digest;
  return seen;
}

// Reads the messages alone, without parsing the other kinds of line. The result holds user and
// assistant messages of this session, one per id, ordered by creation time.
Result<std::vector<store::ChatMessageRecord>> load_session_messages_from_file(const fs::path& store_path,
                                                                       std::string_view session_id) {
  auto path = session_file_path(store_path, session_id);
  if (!path) return fail(path.error());
  std::vector<store::ChatMessageRecord> messages;
  std::unordered_set<std::string> seen;
  LineDamage damage;
  auto skip = [&](const std::string& error) {
    std::cerr << fmt::format("[Vantor] skip malformed message line in {}.jsonl: {}\n", stem_of(session_id), error);
    damage.note(error);
  };
  struct stat status {};
  bool unchanged = false;
  auto text = read_whole_file(*path, status, unchanged);
  if (!text) return fail(text.error());
  for_each_line_of(
      *text,
      [&](std::string_view line) {
        // This cheap text search comes before any parsing. A line without the exact marker is
        // passed over silently and does not count as damage, even if it is malformed.
        if (line.find(kMessageLineMarker) == std::string_view::npos) return;
        auto message = record_io::from_text<store::ChatMessageRecord>(line);
        if (!message) {
          skip(message.error().message());
          return;
        }
        if (message->session_id != session_id) return;
        if (message->role != "user" && message->role != "assistant") return;
        // The first message with an id wins. The id is recorded after the session and role tests,
        // so a message dropped by those does not block a later one with the same id.
        if (!seen.insert(message->id).second) return;
        messages.push_back(std::move(*message));
      },
      skip);
  note_damaged_session_file(*path, damage,
                            fmt::format("kept the {} message{} that could be read", messages.size(),
                                        messages.size() == 1 ? "" : "s"));
  // The sort must be stable: messages with the same `created_at` keep their order in the file.
  // Times 5, 3, 5 come out as 3, then the two 5s as they stood.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return messages;
}

// A session record in `chat_sessions` alone does not count as loaded, since the store can list a
// session without having read its file. Equally, a file that holds only its session line never
// makes this true.
bool is_session_file_loaded(const store::AppStore& store, std::string_view session_id) {
  auto has = [&](const auto& records) {
    return std::any_of(records.begin(), records.end(),
                       [&](const auto& record) { return record.session_id == session_id; });
  };
  return has(store.chat_messages) || has(store.session_context_records) ||
         has(store.session_transcript_records) || has(store.session_checkpoints) ||
         has(store.session_tool_results);
}

Result<void> merge_session_file_into_store(AppState& state, std::string_view session_id, SessionFileRead read) {
  // This must come before the merge, which moves the entries out of `read` and would leave nothing
  // to describe.
  auto seen = session_file_seen(state.store_path, session_id, read);
  bool merged_whole = false;
  auto merged = with_store_mut(state, [&](store::AppStore& store) {
    // The test sits inside the store change, next to the merge it guards, so it judges the same
    // store that is about to be changed. If the session is loaded already, `merged_whole` stays
    // false and no note is made.
    if (is_session_file_loaded(store, session_id)) return;
    merged_whole = apply_session_file_entries_to_store(store, std::move(read.entries)) == 0;
  });
  if (!merged) return merged;
  // The note is made only after the store change succeeded and nothing was left out. Otherwise the
  // store would lack records that the note says the file and the store share.
  if (seen && merged_whole) note_session_file_seen(state.store_path, std::move(*seen));
  return {};
}

// Adds the records whose keys are new and returns how many were left out. With message m1 in the
// store and entries m1, m2, m2, only one m2 is added and the result is 2.
std::size_t apply_session_file_entries_to_store(store::AppStore& store, std::vector<SessionFileEntry> entries) {
  std::size_t left_out = 0;
  std::unordered_set<std::string> messages, contexts, transcripts, checkpoints, tool_results;
  // The sets start with the keys the store has and grow with each entry, so they catch repeats
  // against the store and within `entries` alike. Contexts go by session id, which allows one per
  // session.
  for (const auto& r : store.chat_messages) messages.insert(r.id);
  for (const auto& r : store.session_context_records) contexts.insert(r.session_id);
  for (const auto& r : store.session_transcript_records) transcripts.insert(r.id);
  for (const auto& r : store.session_checkpoints) checkpoints.insert(r.id);
  for (const auto& r : store.session_tool_results) tool_results.insert(r.id);
  // `fresh` is worked out from the record's key before this body runs, so moving the record
  // afterwards does not disturb the lookup.
  auto keep = [&](bool fresh, auto& list, auto& record) {
    if (fresh) {
      list.push_back(std::move(record));
    } else {
      ++left_out;
    }
  };

  for (auto& entry : entries) {
    std::visit(
        [&](auto& record) {
          using Record = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<Record, store::ChatSessionRecord>) {
            // A session already in the store keeps its stored record and is not counted as left
            // out, so a listed session can still merge whole.
            const bool present = std::any_of(store.chat_sessions.begin(), store.chat_sessions.end(),
                                             [&](const auto& s) { return s.id == record.id; });
            if (!present) store.chat_sessions.push_back(std::move(record));
          } else if constexpr (std::is_same_v<Record, store::ChatMessageRecord>) {
            keep(messages.insert(record.id).second, store.chat_messages, record);
          } else if constexpr (std::is_same_v<Record, store::ChatSessionContextRecord>) {
            keep(contexts.insert(record.session_id).second, store.session_context_records, record);
          } else if constexpr (std::is_same_v<Record, runtime_records::SessionTranscriptRecord>) {
            keep(transcripts.insert(record.id).second, store.session_transcript_records, record);
          } else if constexpr (std::is_same_v<Record, runtime_records::SessionCheckpointRecord>) {
            keep(checkpoints.insert(record.id).second, store.session_checkpoints, record);
          } else {
            keep(tool_results.insert(record.id).second, store.session_tool_results, record);
          }
        },
        entry);
  }
  return left_out;
}

namespace {

// Reads the index (an unreadable one counts as empty), lets `change` edit it and writes
// it back, all under the index lock.
template <class Change>
Result<void> rewrite_index(const fs::path& store_path, Change&& change) {
  // The lock is held from the load to the write. If it covered the write alone, two updates could
  // start from the same entries and the later one would undo the earlier.
  std::lock_guard lock(session_index_update_lock());
  auto loaded = load_session_index_recovering(store_path);
  std::vector<SessionIndexEntry> entries = loaded ? std::move(*loaded) : std::vector<SessionIndexEntry>{};
  change(entries);
  return write_session_index(store_path, entries);
}

// Moves a file between the sessions and the archive folder; both folders are synced, so
// the move that was answered survives a power cut. What the saves remember of the file
// they wrote at `from` goes: no file stands there now, and a chat archived each round
// would otherwise leave one such note behind for good.
Result<void> move_file(const fs::path& from, const fs::path& to) {
  // A missing source is a success, so a session that has no file yet can still have its index
  // entry changed by the callers.
  if (!path_exists(from)) return {};
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(os_error(error));
  // Both notes go: `from` has no file any more, and `to` now holds bytes that an older note for
  // that path would not describe.
  forget_written_file(from);
  forget_written_file(to);
  // The target folder is synced first, so the new name is made durable before the loss of the old
  // one is.
  if (auto synced = platform::sync_folder(to.parent_path()); !synced) return synced;
  return platform::sync_folder(from.parent_path());
}

}  // namespace

// Both paths are worked out before anything is touched, so an id that gives no path fails without
// a change. The file moves first and the index follows, which is why a failed index update has to
// move the file back.
Result<void> archive_session(const fs::path& store_path, std::string_view session_id) {
  auto live = session_file_path(store_path, session_id);
  if (!live) return fail(live.error());
  auto archived = archived_session_path(store_path, session_id);
  if (!archived) return fail(archived.error());
  if (auto moved = move_file(*live, *archived); !moved) return moved;
  // The saves' memory of the session goes as soon as its file has moved, whether or not the index
  // update below succeeds.
  forget_saved_session(store_path, session_id);
  auto marked = mark_session_index_entry(store_path, session_id, now_ms(), save_ledger(store_path).index);
  // An index that still lists the session as live must find its file where it was.
  if (!marked) (void)move_file(*archived, *live);
  return marked;
}

Result<void> unarchive_session(const fs::path& store_path, std::string_view session_id) {
  auto archived = archived_session_path(store_path, session_id);
  if (!archived) return fail(archived.error());
  auto live = session_file_path(store_path, session_id);
  if (!live) return fail(live.error());
  if (auto moved = move_file(*archived, *live); !moved) return moved;
  forget_saved_session(store_path, session_id);
  // The empty time clears the archive mark, where `archive_session` passes the current time to set
  // it.
  auto cleared = mark_session_index_entry(store_path, session_id, std::nullopt, save_ledger(store_path).index);
  // An index that still lists the session as archived must find its file in the archive.
  if (!cleared) (void)move_file(*live, *archived);
  return cleared;
}

// Cuts the file down to its session line. A missing file is already clear and counts as success.
Result<void> clear_session_file_history(const fs::path& store_path, std::string_view session_id) {
  auto live = session_file_path(store_path, session_id);
  if (!live) return fail(live.error());
  if (!path_exists(*live)) return {};
  // Lines that cannot be read are not in `entries`, so they vanish from the rewritten file. The
  // load copies a damaged file aside first, once per state.
  auto entries = load_session_file(store_path, session_id);
  if (!entries) return fail(entries.error());
  std::vector<SessionFileEntry> kept;
  for (SessionFileEntry& entry : *entries) {
    if (std::holds_alternative<store::ChatSessionRecord>(entry)) kept.push_back(std::move(entry));
  }
  forget_saved_session(store_path, session_id);
  // Answered as cleared: synced, and through a temporary sibling, so a full disk leaves
  // the old file whole.
  std::string text;
  for (const SessionFileEntry& entry : kept) append_session_file_line(text, entry);
  // The note is dropped before the replacement, so it is gone even if the write fails; a later
  // save then cannot skip its own write on the strength of it.
  forget_written_file(*live);
  return platform::replace_file_atomically(*live, text);
}

// Removes the live and the archived file, whichever exist, and takes the id out of the index last.
// If a removal fails, the entry stays and the delete can be tried again; files already gone count
// as removed.
Result<void> delete_session_file(const fs::path& store_path, std::string_view session_id) {
  auto remove_if_present = [](const fs::path& path) -> Result<void> {
    if (!path_exists(path)) return {};
    std::error_code error;
    fs::remove(path, error);
    if (error) return fail(os_error(error));
    forget_written_file(path);
    return {};
  };
  auto live = session_file_path(store_path, session_id);
  if (!live) return fail(live.error());
  forget_saved_session(store_path, session_id);
  if (auto removed = remove_if_present(*live); !removed) return removed;
  auto archived = archived_session_path(store_path, session_id);
  if (!archived) return fail(archived.error());
  if (auto removed = remove_if_present(*archived); !removed) return removed;
  return rewrite_index(store_path, [&](std::vector<SessionIndexEntry>& entries) {
    std::erase_if(entries, [&](const auto& entry) { return entry.id == session_id; });
  });
}

// Frees space when the files in the sessions folder reach the budget, by removing those of the
// sessions updated longest ago. It reports nothing: a folder or index that cannot be read ends it
// early.
void enforce_disk_retention(const fs::path& store_path) {
  auto folder = sessions_dir(store_path);
  if (!folder) return;
  std::uintmax_t total = 0;
  std::error_code error;
  for (fs::directory_iterator entries(*folder, error), end; !error && entries != end;
       entries.increment(error)) {
    std::error_code entry_error;
    // An entry that vanished or is no regular file is passed over with its own error code, so it
    // does not end the walk, which stops on `error`.
    if (!entries->is_regular_file(entry_error) || entry_error) continue;
    const std::uintmax_t size = entries->file_size(entry_error);
    if (!entry_error) total += size;
  }
  if (total < kSessionDiskBudgetBytes) return;

  std::lock_guard lock(session_index_update_lock());
  auto index = load_session_index(store_path);
  // Without a readable index there is no telling which sessions are old or archived, so nothing is
  // removed.
  if (!index) return;
  std::vector<SessionIndexEntry> candidates;
  for (const auto& entry : *index) {
    if (!entry.archived) candidates.push_back(entry);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.updated_at < b.updated_at; });
  std::uintmax_t freed = 0;
  for (const auto& candidate : candidates) {
    // The files may have changed since they were counted, so `freed` can pass `total`; the test
    // keeps the unsigned subtraction from wrapping round. With a total 30 bytes over the budget
    // and files of 20 bytes each, the first removal leaves 10 over, the second 10 under, and the
    // loop stops. A remainder equal to the budget still removes one more.
    const std::uintmax_t remaining = total > freed ? total - freed : 0;
    if (remaining < kSessionDiskBudgetBytes) break;
    auto path = session_file_path(store_path, candidate.id);
    if (!path) continue;
    std::error_code size_error;
    const std::uintmax_t size = fs::file_size(*path, size_error);
    if (!size_error) freed += size;
    fs::remove(*path, size_error);
    // The session may still be in the store: the next save writes its file anew.
    forget_saved_session(store_path, candidate.id);
  }
  recount_sessions_folder(store_path);

  auto reread = load_session_index(store_path);
  if (!reread) return;
  std::unordered_set<std::string> candidate_ids;
  for (const auto& candidate : candidates) candidate_ids.insert(candidate.id);
  // Entries marked archived stay: their files live outside the folder and the
  // archived list must still find them.
  std::erase_if(*reread, [&](const auto& entry) {
    return !entry.archived && !candidate_ids.contains(entry.id);
  });
  (void)write_session_index(store_path, *reread);
}

}  // namespace vantor::persistence
