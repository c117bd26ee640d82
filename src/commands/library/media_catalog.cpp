#include "commands/library/media_catalog.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text_helpers.h"
#include "knowledge/media_asset_import.h"
#include "knowledge/meta_file_lock.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::commands::library {

namespace fs = std::filesystem;

namespace {

// Where the record's file is found now: its absolute path, else its relative path under
// the media folder.
std::optional<fs::path> asset_file(const MediaAssetRecord& record, const fs::path& media) {
  std::error_code error;
  if (record.absolute_path && !trim_text(*record.absolute_path).empty()) {
    const fs::path absolute(*record.absolute_path);
    if (fs::is_regular_file(absolute, error)) return absolute;
  }
  if (record.relative_path && !trim_text(*record.relative_path).empty()) {
    const fs::path relative = media / fs::path(*record.relative_path).relative_path();
    if (fs::is_regular_file(relative, error)) return relative;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<MediaAssetRecord>> existing_media_asset_by_content_hash(AppState& state,
                                                                             std::string_view hash) {
  const std::string wanted(trim_text(hash));
  if (wanted.empty()) return std::optional<MediaAssetRecord>();
  Result<fs::path> media = media_root(state);
  if (!media) return fail(media.error());
  auto assets = persistence::with_store(state, [](const AppStore& store) { return store.media_assets; });
  if (!assets) return fail(assets.error());
  for (const MediaAssetRecord& record : *assets) {
    if (record.content_hash == wanted && record.exists && asset_file(record, *media)) return std::optional(record);
  }
  // Records written before hashes were kept are hashed on every lookup, without the
  // lock; a record whose stored hash differs is not a copy, whatever its file holds now.
  for (const MediaAssetRecord& record : *assets) {
    if (record.content_hash || !record.exists) continue;
    std::optional<Result<std::string>> actual;
    if (record.absolute_path) actual = file_content_hash(*record.absolute_path);
    if ((!actual || !*actual) && record.relative_path) {
      actual = file_content_hash(*media / fs::path(*record.relative_path).relative_path());
    }
    if (actual && *actual && **actual == wanted) return std::optional(record);
  }
  return std::optional<MediaAssetRecord>();
}

namespace {

// One record as a catalogue file last held it, with its text as it stands inside the
// file's "assets" list (indented to that depth, no separator).
template <class Record>
struct CatalogPiece {
  Record record;
  std::string text;
};

// The pieces of the last write of one kind of catalogue. A piece is a pure function of
// its record, so pieces kept from another workspace's file are still right; they only
// stop matching.
template <class Record>
struct KeptCatalogPieces {
  std::mutex lock;
  std::vector<std::shared_ptr<const CatalogPiece<Record>>> pieces;
  // Keys point into the ids of the pieces above.
  std::unordered_map<std::string_view, std::size_t> by_id;
  // The last file's text, and where each piece's text ends in it: a write whose first
  // pieces are the last write's, in the same places, keeps that part of the text as it
  // is and writes only what follows (a stored image appends one record to thousands).
  std::string text;
  std::vector<std::size_t> ends;
};

template <class Record>
KeptCatalogPieces<Record>& kept_catalog_pieces() {
  static KeptCatalogPieces<Record> kept;
  return kept;
}

// The record's text inside the list: its pretty value one level deeper than the file's
// top-level keys. JSON strings never hold a raw line break, so every line break of the
// value starts a line of it.
template <class Record>
std::string catalog_piece_text(const Record& record) {
  static constexpr std::string_view kIndent = "    ";
  const std::string value = dump_pretty(write_record_value(record));
  std::string text;
  text.reserve(value.size() + value.size() / 8 + kIndent.size());
  text.append(kIndent);
  for (const char c : value) {
    text.push_back(c);
    if (c == '\n') text.append(kIndent);
  }
  return text;
}

// What the store held at the write: for each record its kept piece when the record is
// unchanged since (null where it changed), and copies of the changed records with their
// places. Only the changed records are copied: a slot for every record would make each
// write of a large library allocate and clear a copy's room for all of them.
template <class Record>
struct CatalogSnapshot {
  std::vector<std::shared_ptr<const CatalogPiece<Record>>> pieces;
  std::vector<std::pair<std::size_t, Record>> changed;
};

template <class Record>
CatalogSnapshot<Record> match_kept_pieces(const std::vector<Record>& records, const KeptCatalogPieces<Record>& kept) {
  CatalogSnapshot<Record> snapshot;
  snapshot.pieces.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    // Appends and edits keep positions; removals shift them, so the id finds it then.
    const std::shared_ptr<const CatalogPiece<Record>>* candidate = nullptr;
    if (i < kept.pieces.size() && kept.pieces[i]->record.id == record.id) {
      candidate = &kept.pieces[i];
    } else if (auto found = kept.by_id.find(record.id); found != kept.by_id.end()) {
      candidate = &kept.pieces[found->second];
    }
    if (candidate && (*candidate)->record == record) {
      snapshot.pieces[i] = *candidate;
    } else {
      snapshot.changed.emplace_back(i, record);
    }
  }
  return snapshot;
}

// Rewrites one catalogue file from the store. The store is read inside the file's lock,
// so when two changes race, the later snapshot is always the one left on disk, and the
// file is replaced through a sibling so a crash never leaves half of it. Only the
// comparison with the kept pieces and the copies of changed records happen under the
// store lock; serialising and writing happen outside it, and only changed records are
// serialised again.
template <class Record>
Result<void> persist_workspace_catalog(const Result<fs::path>& folder, AppState& state,
                                       std::vector<Record> AppStore::*records) {
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "catalog.json";
  knowledge::MetaFileLock file_lock(file);
  KeptCatalogPieces<Record>& kept = kept_catalog_pieces<Record>();
  std::lock_guard kept_lock(kept.lock);
  auto snapshot = persistence::with_store(
      state, [&](const AppStore& store) { return match_kept_pieces(store.*records, kept); });
  if (!snapshot) return fail(snapshot.error());

  std::vector<std::shared_ptr<const CatalogPiece<Record>>> pieces = std::move(snapshot->pieces);
  for (auto& [place, record] : snapshot->changed) {
    std::string text = catalog_piece_text(record);
    pieces[place] = std::make_shared<const CatalogPiece<Record>>(CatalogPiece<Record>{std::move(record), std::move(text)});
  }

  // How many leading pieces stand where the last write had them; the text up to the end
  // of the last of them is kept.
  std::size_t same = 0;
  const std::size_t comparable = std::min(pieces.size(), kept.pieces.size());
  while (same < comparable && pieces[same] == kept.pieces[same]) ++same;
  const bool only_appended = same == kept.pieces.size();

  // The bytes of the whole value {"assets": [...], "version": 1} pretty-printed.
  static constexpr std::string_view kHead = "{\n  \"assets\": [";
  std::string& text = kept.text;
  std::vector<std::size_t>& ends = kept.ends;
  if (same > 0 && ends.size() == kept.pieces.size()) {
    text.resize(ends[same - 1]);
    ends.resize(same);
  } else {
    same = 0;
    text.clear();
    ends.clear();
    text.append(kHead);
  }
  ends.reserve(pieces.size());
  for (std::size_t i = same; i < pieces.size(); ++i) {
    text.append(i == 0 ? "\n" : ",\n");
    text.append(pieces[i]->text);
    ends.push_back(text.size());
  }
  text.append(pieces.empty() ? "],\n" : "\n  ],\n");
  text.append("  \"version\": 1\n}");

  // Appended pieces only add their ids; any other change finds them anew.
  if (!only_appended) {
    kept.by_id.clear();
    kept.by_id.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) kept.by_id.emplace(pieces[i]->record.id, i);
  } else {
    for (std::size_t i = kept.pieces.size(); i < pieces.size(); ++i) kept.by_id.emplace(pieces[i]->record.id, i);
  }
  kept.pieces = std::move(pieces);
  return knowledge::write_text_file_atomically(file, text);
}

}  // namespace

Result<void> persist_media_workspace_catalog(AppState& state) {
  return persist_workspace_catalog(media_root(state), state, &AppStore::media_assets);
}

Result<void> persist_cover_workspace_catalog(AppState& state) {
  return persist_workspace_catalog(cover_root(state), state, &AppStore::cover_assets);
}

void install_media_library_access() {
  knowledge::set_media_library_access(knowledge::MediaLibraryAccess{
      .existing_media_asset_by_content_hash = &existing_media_asset_by_content_hash,
      .persist_media_workspace_catalog = &persist_media_workspace_catalog,
  });
}

}  // namespace vantor::commands::library
