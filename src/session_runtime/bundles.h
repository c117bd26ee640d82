#pragma once

// The runtime bundle files of chat sessions ("session-bundles" beside the store file,
// one pretty JSON file per session) and their index "index.json", which lists the 200
// most recently updated bundles oldest first. A bundle that falls out of the index loses
// its file; a damaged index is set aside as "index.json.corrupt-<ms>" and rebuilt from
// the bundle files.
//
// Every operation returns its result or the failing layer's error text unchanged. The
// load-change-write sequences on the index are serialised within the process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "session_runtime/bundle_records.h"
#include "session_runtime/message_run.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_runtime {

inline constexpr std::size_t kBundleIndexCap = 200;
inline constexpr const char* kNoSessionBundlesFound = "No session bundles found";

// The bundle folder, created with its parents on every call.
Result<std::filesystem::path> session_runtime_bundle_dir(const AppState& state);

// The bundle file of the session (an older-named file is moved to the current name).
Result<std::filesystem::path> session_runtime_bundle_path(const AppState& state,
                                                          std::string_view session_id);

// The bundle in the file with the rounds of its journal folded in (see
// record_journal.h: "<name>.journal.jsonl" beside it, which holds the rounds of a turn
// in progress); nothing when there is no such file. A file that cannot be read or
// parsed is an error and is left as it is; journal records that do not extend it count
// for nothing.
Result<std::optional<SessionRuntimeBundle>> read_session_bundle_file(const std::filesystem::path& file);

// The session's bundle (id used unchanged) as read_session_bundle_file reads it.
Result<std::optional<SessionRuntimeBundle>> load_session_runtime_bundle(const AppState& state,
                                                                        std::string_view session_id);

// Writes the bundle file, then refreshes its index entry and deletes the files of the
// bundles the cap pushed out.
Result<void> persist_session_runtime_bundle(const AppState& state, const SessionRuntimeBundle& bundle);

// The bundle step of a session's save: writes `messages` as the session's bundle (id
// used unchanged; "createdAt" kept from the existing bundle unless blank, "updatedAt"
// now), refreshes its index entry and deletes bundles the cap pushed out, and returns
// the new "updatedAt". An existing file that cannot be read or parsed fails it before
// anything is written. When the file is still the one this process wrote last and the
// list only grew since, the earlier messages' text is reused rather than read, parsed
// and printed again, and only the changed bytes are written, in place; the file's bytes
// are the same either way. A save that only adds to that list appends one record to the
// bundle's journal instead (while the journal holds at most a quarter of the file's
// messages, at least 64), unless it ends on the assistant's answer and no journal lies
// beside the bundle; any other save writes the bundle whole and drops the journal. The
// bundle reaches the disk before the call returns; the index does so when it gains or
// loses a session and otherwise is left to the system's write-back (a killed process
// cannot lose it; the session's next save writes its entry again).
// `revision` names this save; when the file was last written by the save named
// `known_revision`, the caller vouches that the first `known_count` messages are those
// that save was given, and they are not compared again.
// With `BundleSync::with_store_save`, a bundle changed in place (the common case of a
// round's answer) or its journal appended to (the answer after a turn's tool rounds) is
// instead synced by the store's next save that syncs, with that save's own files
// (`persistence::sync_with_next_save`): for a save that such a store save follows before
// anything is answered. The folder entry of a journal not yet synced is synced at once.
// With `BundleSync::with_turn_end`, a round's journal record is appended without a sync:
// the rounds of a turn in progress are kept over a kill of the process by the system's
// page cache, and the turn's answer, appended after them, is synced with them and the
// store's files before the answer is announced. A turn that ends without an answer syncs
// its records once with `finish_bundle_journal_sync`; so does any synced save after them.
enum class BundleSync { now, with_store_save, with_turn_end };
Result<std::string> save_session_runtime_bundle_messages(const AppState& state, std::string_view session_id,
                                                         std::string_view protocol, std::string_view runtime_mode,
                                                         const std::optional<std::string>& model_name,
                                                         const std::vector<Json>& messages,
                                                         std::uint64_t revision = 0,
                                                         std::uint64_t known_revision = 0,
                                                         std::size_t known_count = 0,
                                                         BundleSync sync = BundleSync::now);
// The same for a list held in two parts.
Result<std::string> save_session_runtime_bundle_message_run(const AppState& state, std::string_view session_id,
                                                            std::string_view protocol, std::string_view runtime_mode,
                                                            const std::optional<std::string>& model_name,
                                                            MessageRun messages, std::uint64_t revision,
                                                            std::uint64_t known_revision, std::size_t known_count,
                                                            BundleSync sync);

// Syncs the journal records that the session's bundle saves (id used unchanged) left
// unsynced (`BundleSync::with_turn_end`), in one sync. Records that cannot be synced
// count for nothing: the bundle is then written whole with them while this process still
// holds them, and the call fails only when that cannot be done.
Result<void> finish_bundle_journal_sync(const AppState& state, std::string_view session_id);

// The index entries in file order. A missing index is empty; a damaged one is set aside
// and the list rebuilt from the bundle files is returned (not written).
Result<SessionRuntimeBundleIndex> load_session_runtime_bundle_index(const AppState& state);

// Writes the index with its entries in the order held.
Result<void> persist_session_runtime_bundle_index(const AppState& state,
                                                  const SessionRuntimeBundleIndex& index);

// Replaces (in place) or appends the bundle's entry, sorts oldest "updatedAt" first and
// returns the entries beyond the cap, oldest first. Writes nothing.
std::vector<SessionRuntimeBundleMeta> update_session_bundle_index(SessionRuntimeBundleIndex& index,
                                                                  const SessionRuntimeBundle& bundle);

// Drops every entry of the id (exact bytes); writes the index only when one was dropped.
// What this process kept of the session's bundle goes too.
Result<void> remove_session_bundle_meta(const AppState& state, std::string_view session_id);

// The id trimmed; "latest" names the session of the newest bundle ("No session bundles
// found" when there is none). An empty id stays empty.
Result<std::string> resolve_session_id_or_latest(const AppState& state, std::string_view session_id);

// Whether `resolve_session_id_or_latest` gives a non-empty id back as it is: not
// padded with blanks and not "latest".
bool session_id_resolves_to_itself(std::string_view session_id);

// Hands `read` the message list of the session's bundle after resolving the id (empty
// when the session has no bundle file) without copying it: the messages this process
// last wrote are read where they are kept, under the lock that guards them, so `read`
// must not save, load or remove a bundle nor take the store lock. `revision` is that of
// the save that wrote them (see save_session_runtime_bundle_messages) when they are
// exactly the messages it was given, else 0. Fails, without calling `read`, as the load
// of the bundle file does.
using BundleMessagesReader = std::function<void(const std::vector<Json>& messages, std::uint64_t revision)>;
Result<void> read_session_bundle_messages(const AppState& state, std::string_view session_id,
                                          const BundleMessagesReader& read);

// The same, handing `read` the list itself to share: the kept list, which is never
// changed while anyone else holds it (a turn keeps its history so, instead of copying
// it), and how many messages in front are known to be history messages as a turn takes
// them over (`is_canonical_history_message` holds for each): those of the messages this
// process last wrote, which it looked at as it kept them; 0 for a bundle read from its
// file.
using SharedMessages = std::shared_ptr<const std::vector<Json>>;
using BundleHistoryReader =
    std::function<void(const SharedMessages& messages, std::uint64_t revision, std::size_t canonical_front)>;
Result<void> read_session_bundle_history(const AppState& state, std::string_view session_id,
                                         const BundleHistoryReader& read);

// The message list of the session's bundle after resolving the id; empty when the
// session has no bundle file.
Result<std::vector<Json>> load_session_bundle_messages(const AppState& state,
                                                       std::string_view session_id);

// Whether the last message of the session's bundle (after resolving the id) is the
// assistant's with `content` as its text; false when the session has no bundle file or
// no messages. The messages this process last wrote are looked at where they are kept.
Result<bool> session_bundle_ends_with_answer(const AppState& state, std::string_view session_id,
                                             std::string_view content);

// The first user message's text content on one line, at most 80 characters; empty when
// the first user message has no text content or there is none.
std::string session_bundle_summary_from_messages(const std::vector<Json>& messages);
std::string session_bundle_summary_from_run(MessageRun messages);

}  // namespace vantor::session_runtime
