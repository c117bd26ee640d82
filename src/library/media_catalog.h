#pragma once

// The media library's content-hash lookup, the media and cover catalogue files, which the importers of
// the knowledge layer reach through the access installed here.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// A copy of the library's picture with the content hash: the first record carrying the
// hash whose file is still there (its absolute path, else its relative path under the
// media folder), else the first record whose file hashes to it. None for a blank hash or
// no match.
Result<std::optional<store::MediaAssetRecord>> existing_media_asset_by_content_hash(AppState& state,
                                                                             std::string_view hash);

// Writes the store's media assets as {"assets": [...], "version": 1} to "catalog.json" in
// the media folder (pretty-printed, replaced whole), and drops the catalogue's journal.
Result<void> persist_media_workspace_catalog(AppState& state);

// Puts back into the store, once per catalogue file and program, the records the
// catalogue on disk holds and the store lacks (assets whose store save a crash cut off).
// A change of the store's media list calls this before it takes the list, so a record
// it removes is not brought back from the catalogue by the write that follows.
Result<void> recover_media_catalog_records(AppState& state);

// The same for a store change that added assets at the end, as the media jobs make one
// image at a time: the added records are appended to the catalogue's journal, which the
// catalogue's readers fold in, and the file is replaced whole only when the journal is
// a second old or holds more than a quarter as many records as the file, or the list
// changed otherwise. Either way the records are on disk when it returns.
Result<void> persist_media_workspace_catalog_appends(AppState& state);

// The same for the store's generated covers and "catalog.json" in the cover folder.
Result<void> persist_cover_workspace_catalog(AppState& state);

// Hands both operations to the knowledge importers; repeated calls are harmless.
void install_media_library_access();

}  // namespace vantor::library
