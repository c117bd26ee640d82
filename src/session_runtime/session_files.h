#pragma once

// The three operations that treat a chat session's four runtime pieces (bundle file,
// bundle index entry, transcript file, transcript index entry) as one: saving the
// session's message list, removing its files and duplicating them for a fork. None of
// them changes the store document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "session_runtime/bundles.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_runtime {

// What a caller that only appends to its message list between two saves of it knows:
// which save last wrote the list and how long the list was then. A fresh value (revision
// 0) knows nothing.
struct SavedMessageList {
  std::uint64_t revision = 0;
  std::size_t count = 0;
};

// Replaces the session's bundle with `messages`, appends to its transcript the messages
// it does not hold yet (from the first one that differs) and one metadata entry, and
// refreshes both index entries. "latest" and surrounding white space in the id resolve
// to the newest bundle's session; when that fails the id is used as passed in.
// With `saved`, the caller vouches that the first `saved->count` messages are those it
// passed to the save that gave it `saved->revision`; while no other save or writer has
// touched the session's files since, those messages are not compared again. The files'
// bytes are the same either way. On success `*saved` describes this save.
// With `BundleSync::with_store_save` the transcript's lines and its index entry, which no
// save syncs, are written by the store's next synchronous save while its syncs wait
// (`persistence::finish_with_next_save`); the caller makes that save, or calls
// `persistence::sync_files_handed_over`, before anything is answered.
Result<void> save_session_bundle_messages(const AppState& state, std::string_view session_id,
                                          std::string_view protocol, std::string_view runtime_mode,
                                          std::optional<std::string> model_name,
                                          const std::vector<Json>& messages,
                                          SavedMessageList* saved = nullptr,
                                          BundleSync sync = BundleSync::now);
// The same for a list held in two parts (a turn's shared history and what it added).
Result<void> save_session_bundle_message_run(const AppState& state, std::string_view session_id,
                                             std::string_view protocol, std::string_view runtime_mode,
                                             std::optional<std::string> model_name, MessageRun messages,
                                             SavedMessageList* saved, BundleSync sync);

// Deletes the session's bundle and transcript files and drops both index entries. Only
// the bundle side can fail it; the transcript side is best effort.
Result<void> remove_session_bundle(const AppState& state, std::string_view session_id);

// Copies the source's bundle and every readable transcript entry to the new id (new
// entry ids; boundaries copied without their preserved ids). A source without a bundle
// file copies nothing.
Result<void> duplicate_session_bundle(const AppState& state, std::string_view source_session_id,
                                      std::string_view new_session_id);

// Equality of two stored messages: same JSON kinds and values, object key order
// ignored, an integer never equal to a floating-point number.
bool runtime_messages_equal(const Json& a, const Json& b);

}  // namespace vantor::session_runtime
