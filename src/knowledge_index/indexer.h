#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "knowledge_index/canonical_store.h"
#include "knowledge_index/runtime_state.h"
#include "state/app_handle.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The knowledge index builds: the catalog of items from the workspace files, the full
// rebuild of catalog, canonical documents, blocks and citation anchors, and the block
// rebuild from the cached documents.
namespace vantor::knowledge_index::indexer {

// Rewrites the catalog's item and file tables from the knowledge folders (notes, saved
// videos, document sources), records the indexed time and sends
// "knowledge:catalog-updated". Parses nothing. Any error ends the run with its text;
// nothing is written before the catalog replacement.
Result<void> refresh_catalog_summaries(const state::AppHandle& app, AppState& state);

// The same for one note just written: its summary and file rows replace its own in the
// catalog (or are added), and "knowledge:catalog-updated" follows; the other items are
// not read. A note added to a large library costs what it costs in an empty one.
Result<void> refresh_catalog_summary_of_note(const state::AppHandle& app, AppState& state,
                                             store::KnowledgeNoteRecord note);

// The catalog after changes on disk that named the `changed` paths. When they all lie in
// note folders whose notes read well, only those notes' rows are replaced, as the whole
// refresh would write them; anything else (a path elsewhere, a folder gone or without its
// meta file, a note the whole refresh would move, an id changed or held by another
// folder, no whole refresh yet in this run, no paths) is refresh_catalog_summaries.
Result<void> refresh_catalog_of_changes(const state::AppHandle& app, AppState& state,
                                        const std::vector<std::filesystem::path>& changed);

// The refresh plus every source parsed (or taken from the parse cache as `cache_policy`
// chooses) into documents, blocks and anchors, which replace the stored ones of the
// whole workspace; then "knowledge:catalog-updated" and "knowledge:changed". Advisors'
// knowledge folders (created when missing) add blocks but no catalog item.
Result<void> rebuild_catalog_with_cache_policy(const state::AppHandle& app, AppState& state, bool cache_policy);

// Brings the index in step with a few files changed on disk (edited, added, deleted or
// renamed, each named by its path) without touching any other file's rows: the blocks,
// anchors, cached documents and full-text documents of exactly those files are replaced
// in one transaction, then the catalog is refreshed. The outcome is what a full rebuild
// (with the parse cache) gives. False, with nothing written, when the change is not one
// this can follow (a path outside every document source and advisor folder, a folder,
// a file the vision model reads): the caller then runs the full rebuild.
Result<bool> update_changed_files(const state::AppHandle& app, AppState& state,
                                  const std::vector<std::filesystem::path>& paths);

// The files of the document sources whose index differs from what they hold on disk
// after changes nobody watched (made while the program was closed): each edited, added
// or deleted file, by its path as the build's walk spells it, ready for
// update_changed_files. Only files whose status changed after the last successful
// rebuild are looked at (any older one was read by that rebuild or taken in by the
// folder watcher since); of those, an edited file is told by its content hash against
// its stored document, and a file the build would take that has no stored document is
// new. A stored document whose file the walk no longer meets is a deletion. Reads no
// unchanged file and parses nothing. A source whose root is missing or whose folder
// cannot be walked whole is left out; the catalog's own folder is never looked at.
Result<std::vector<std::filesystem::path>> files_changed_unwatched(AppState& state);

// What a build of every source starting now would read, as WholeBuildInputs says;
// taken before the build reads anything.
Result<WholeBuildInputs> whole_build_inputs(AppState& state);

// Brings the index in step with the folders after a build of every source that read
// `base` ended well and every job since did too, without reading every file again, when
// `now` (taken just before) differs from `base` only in files of the document sources
// and advisors: each file changed since `base` was taken is looked at as after changes
// nobody watched (its content hash against its stored document), the few that differ,
// and those the build left out, are taken in by update_changed_files, and the catalog is
// refreshed. False, with nothing written, when only a full rebuild can do it (anything
// else differs, a picture changed, too many files did, or update_changed_files cannot
// follow them).
Result<bool> catch_up_with_folders(const state::AppHandle& app, AppState& state, const WholeBuildInputs& base,
                                   const WholeBuildInputs& now);

// The name and root folder that the block rows of a stored document carry.
struct SourceContext {
  std::string source_name;
  std::filesystem::path root_folder;
};

// From the store: an advisor's name and knowledge folder for "advisor:<id>" (the whole
// id as name when no advisor has it), a document source's name and root, else the id as
// name and the document's folder as root.
Result<SourceContext> source_context_for_canonical_row(AppState& state,
                                                       const canonical_store::CanonicalDocumentRow& row);

// Rebuilds blocks, full-text rows, the engine index and citation anchors from the cached
// documents, of one source or of all, without reading a source file; then records the
// indexed time and sends "knowledge:catalog-updated" and "knowledge:changed".
Result<void> rebuild_blocks_from_canonical(const state::AppHandle& app, AppState& state,
                                           const std::optional<std::string>& source_id);

}  // namespace vantor::knowledge_index::indexer
