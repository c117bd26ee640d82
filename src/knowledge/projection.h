#pragma once

// The store's knowledge collections (notes, YouTube videos, document sources, authors)
// are a projection of the workspace's knowledge folders; after every change to those
// folders the writers refresh it here and tell the front end.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// An event a caller wants sent after "knowledge:changed".
struct KnowledgeEvent {
  std::string name;
  Json payload;
};

// Re-reads the four knowledge collections from the active workspace's files and
// replaces the store's copies with them wholesale (a save is scheduled).
Result<void> refresh_knowledge_projection(AppState& state);

// The refresh, then (only with a handle) a catalog summary refresh, "knowledge:changed"
// {at} and the extra event. A failed catalog refresh is written to the standard error
// stream and left to the background refresh, which tries again until the catalog takes
// it (a full disk may hold it for long) and says meanwhile on the index status why the
// lists do not show the change yet; it never fails the call, whose files are written.
Result<void> refresh_knowledge_projection_and_emit(const state::AppHandle* app, AppState& state,
                                                   std::optional<KnowledgeEvent> extra = std::nullopt);

// The same after one note folder was written: that note is read again and takes its
// place in the store's notes (newest `createdAt` first, as a whole refresh orders them),
// the other three collections are read again whole, and the catalog takes the note's
// summary alone. Each note added to a library of thousands read every note twice before.
Result<void> refresh_note_projection_and_emit(const state::AppHandle* app, AppState& state,
                                              const std::filesystem::path& note_folder,
                                              std::optional<KnowledgeEvent> extra = std::nullopt);

// Removes the folder with everything below it; a path that cannot be looked at counts
// as already gone, a plain file is refused with the operating system's text.
Result<void> remove_dir_if_exists(const std::filesystem::path& folder);

// True when `path` lies strictly below `root`, compared folder name by folder name as
// given (no links resolved): the root itself and a sibling sharing a prefix are not.
bool is_strictly_below(const std::filesystem::path& root, const std::filesystem::path& path);

// True when the folder lies strictly inside one of the note entry roots of the
// knowledge folder (links resolved), so removing it cannot reach anything else.
bool is_inside_note_entry_roots(const std::filesystem::path& knowledge_folder,
                                const std::filesystem::path& folder);

// Removes an entry's index rows (catalog, blocks, anchors, runs), then its files through
// `remove_files`, then refreshes the projection. The rows go first: they can be built
// again from the files, which nothing can build again. When either step fails (a full
// disk, an index held past its wait) the answer is that failure, the projection and
// catalog are read again from the files, so an entry whose files are still there stays
// listed, and a rebuild is scheduled for the rows already gone; a retry removes what is
// left.
Result<void> remove_index_rows_then_files(const state::AppHandle& app, AppState& state, const std::string& source_id,
                                          const std::string& reason, const std::function<Result<void>()>& remove_files,
                                          KnowledgeEvent removed);

// Deletes a note: its folder, its index artifacts and (through the refresh) its store
// record; a note without a folder of its own, or whose recorded folder lies outside the
// note entry roots, is removed from the store only and its folder left alone. Answers
// {success}, {legacyFallback, success} or {error: "笔记不存在", success: false}.
Result<Json> delete_note(const state::AppHandle& app, AppState& state, std::string_view note_id);

}  // namespace vantor::knowledge
