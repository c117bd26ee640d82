#include "library/media_catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text_helpers.h"
#include "knowledge/media_asset_import.h"
#include "knowledge/meta_file_lock.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "workspace/loaders/media_catalogs.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

// Where the record's file is found now: its absolute path, else its relative path under
// the media folder.
std::optional<fs::path> asset_file(const store::MediaAssetRecord& record, const fs::path& media) {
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

Result<std::optional<store::MediaAssetRecord>> existing_media_asset_by_content_hash(AppState& state,
                                                                             std::string_view hash) {
  const std::string wanted(trim_text(hash));
  if (wanted.empty()) return std::optional<store::MediaAssetRecord>();
  Result<fs::path> media = workspace::media_root(state);
  if (!media) return fail(media.error());
  auto assets = persistence::with_store(state, [](const store::AppStore& store) { return store.media_assets; });
  if (!assets) return fail(assets.error());
  for (const store::MediaAssetRecord& record : *assets) {
    if (record.content_hash == wanted && record.exists && asset_file(record, *media)) return std::optional(record);
  }
  // Records written before hashes were kept are hashed on every lookup, without the
  // lock; a record whose stored hash differs is not a copy, whatever its file holds now.
  for (const store::MediaAssetRecord& record : *assets) {
    if (record.content_hash || !record.exists) continue;
    std::optional<Result<std::string>> actual;
    if (record.absolute_path) actual = workspace::file_content_hash(*record.absolute_path);
    if ((!actual || !*actual) && record.relative_path) {
      actual = workspace::file_content_hash(*media / fs::path(*record.relative_path).relative_path());
    }
    if (actual && *actual && **actual == wanted) return std::optional(record);
  }
  return std::optional<store::MediaAssetRecord>();
}

namespace {

// One record as a catalogue file last held it, with its text as it stands inside the
// file's "assets" list (indented to that depth, no separator).
template <class Record>
struct CatalogPiece {
  Record record;
  std::string text;
};

// The state of the file and journal on disk, to tell whether anyone but this writer
// changed them since: the catalogue replaced by another program, the journal removed or
// written to.
struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return FileStamp{true, info.st_dev, info.st_ino, info.st_size,
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The pieces of the last write of one kind of catalogue. A piece is a pure function of
// its record, so pieces kept from another workspace's file are still right; they only
// stop matching.
template <class Record>
struct KeptCatalogPieces {
  std::mutex lock;
  // Every record the catalogue and its journal hold, in order.
  std::vector<std::shared_ptr<const CatalogPiece<Record>>> pieces;
  // Keys point into the ids of the pieces above.
  std::unordered_map<std::string_view, std::size_t> by_id;
  // The text the catalogue was last replaced with, and where each of its pieces' text
  // ends in it: the first `ends.size()` pieces. A write whose first pieces are the last
  // write's, in the same places, keeps that part of the text as it is and writes only
  // what follows.
  std::string text;
  std::vector<std::size_t> ends;
  // The catalogue file the pieces stand for on disk (empty: not known, the next write
  // replaces it whole), its stamp and its journal's, and the records in the journal:
  // the pieces after the first `ends.size()`.
  fs::path file;
  FileStamp catalog_stamp;
  FileStamp journal_stamp;
  std::size_t journaled = 0;
  std::chrono::steady_clock::time_point journal_began;  // when its first record was written
  // The catalogue whose records missing from the store were last put back.
  fs::path recovered_from;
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

// For a change that only added records at the end: when every kept record still has
// its id at its place, the kept pieces stand for them and only the records past them
// are copied, so a stored image costs no comparison of thousands of records under the
// store lock. A record edited in place is left to its editor's own write, which
// follows its change and compares every record. Nothing when the ids moved.
template <class Record>
std::optional<CatalogSnapshot<Record>> match_appended_pieces(const std::vector<Record>& records,
                                                             const KeptCatalogPieces<Record>& kept) {
  if (records.size() < kept.pieces.size()) return std::nullopt;
  for (std::size_t i = 0; i < kept.pieces.size(); ++i) {
    if (records[i].id != kept.pieces[i]->record.id) return std::nullopt;
  }
  CatalogSnapshot<Record> snapshot;
  snapshot.pieces.reserve(records.size());
  snapshot.pieces = kept.pieces;
  snapshot.pieces.resize(records.size());
  for (std::size_t i = kept.pieces.size(); i < records.size(); ++i) snapshot.changed.emplace_back(i, records[i]);
  return snapshot;
}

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

// Whether records added at the end may go to the journal, or the file is replaced whole
// (as every caller but the media jobs asks, so the file alone shows each change).
enum class CatalogWrite { whole, journal_appends };

// How long records stay in the journal alone: the next write after that replaces the
// catalogue whole, so the file alone, which other programs read, lags a batch of stored
// images by about this much.
constexpr auto kJournalAge = std::chrono::seconds(1);

// How many records the journal may hold before the catalogue is replaced whole: a
// quarter of those in the file, so the whole writes a growing library makes cost a few
// records' worth of writing for each record added, and the readers of the file alone
// (another program) miss few.
std::size_t journal_limit(std::size_t in_file) { return std::max<std::size_t>(64, in_file / 4); }

// Appends `lines` to the journal: a new one (replacing whatever is there) when `fresh`,
// else the one this writer left. One write call: a kill leaves at most the last line
// cut short, which the readers skip.
Result<void> append_to_journal(const fs::path& journal, std::string_view lines, bool fresh) {
  const int flags = fresh ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_WRONLY | O_APPEND | O_CLOEXEC);
  const int fd = ::open(journal.c_str(), flags, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  while (!lines.empty()) {
    const ssize_t written = ::write(fd, lines.data(), lines.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      ::close(fd);
      return fail(std::strerror(error));
    }
    lines.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

// Puts back into the store the media records the catalogue on disk holds and the store
// lacks: assets a previous run stored and acknowledged, whose store save a crash cut
// off. Each goes after the record it follows in the catalogue (first when none), so the
// next write, made from the store, keeps them. Done before a program's first write of
// the catalogue.
Result<void> recover_unsaved_media_records(AppState& state, const fs::path& folder) {
  std::vector<store::MediaAssetRecord> on_disk = workspace::loaders::load_media_assets_from_fs(folder);
  if (on_disk.empty()) return {};
  auto merged = persistence::with_store(state, [&](const store::AppStore& store) {
    std::unordered_map<std::string_view, std::size_t> in_store;
    for (std::size_t i = 0; i < store.media_assets.size(); ++i) in_store.emplace(store.media_assets[i].id, i);
    for (const auto& record : on_disk) {
      if (!in_store.contains(record.id)) return true;
    }
    return false;
  });
  if (!merged) return fail(merged.error());
  if (!*merged) return {};
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::unordered_map<std::string, std::size_t> in_store;
    for (std::size_t i = 0; i < store.media_assets.size(); ++i) in_store.emplace(store.media_assets[i].id, i);
    // Records to insert, by the store place they go before.
    std::vector<std::pair<std::size_t, const store::MediaAssetRecord*>> missing;
    std::size_t after = 0;  // the store place after the last catalogue record found there
    for (const auto& record : on_disk) {
      if (auto found = in_store.find(record.id); found != in_store.end()) {
        after = std::max(after, found->second + 1);
        continue;
      }
      in_store.emplace(record.id, SIZE_MAX);
      missing.emplace_back(after, &record);
    }
    std::vector<store::MediaAssetRecord> list;
    list.reserve(store.media_assets.size() + missing.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i <= store.media_assets.size(); ++i) {
      while (next < missing.size() && missing[next].first == i) list.push_back(*missing[next++].second);
      if (i < store.media_assets.size()) list.push_back(std::move(store.media_assets[i]));
    }
    store.media_assets = std::move(list);
  });
}

// `recover_unsaved_media_records` the first time the program meets the catalogue file
// of `folder`; the caller holds the file's lock and `kept.lock`.
Result<void> recover_media_records_once(AppState& state, const fs::path& folder,
                                        KeptCatalogPieces<store::MediaAssetRecord>& kept) {
  const fs::path file = folder / "catalog.json";
  if (kept.recovered_from == file) return {};
  if (auto recovered = recover_unsaved_media_records(state, folder); !recovered) return recovered;
  kept.recovered_from = file;
  return {};
}

// Brings one catalogue file in line with the store. The store is read inside the file's
// lock, so when two changes race, the later snapshot is always the one left on disk.
// With `journal_appends`, records added at the end since the last write go to the
// catalogue's journal, one line each, so a stored image costs a line, not a rewrite of
// thousands of records. Otherwise, and for any other change, a journal grown past its
// limit or age, or a file someone else changed, the catalogue is replaced whole through
// a sibling (a crash never leaves half of it) and the journal is dropped. Only the
// comparison with the kept pieces and the copies of changed records happen under the
// store lock; serialising and writing happen outside it, and only changed records are
// serialised again.
template <class Record>
Result<void> persist_workspace_catalog(const Result<fs::path>& folder, AppState& state,
                                       std::vector<Record> store::AppStore::*records, CatalogWrite how) {
  if (!folder) return fail(folder.error());
  const fs::path file = *folder / "catalog.json";
  const fs::path journal = *folder / std::string(workspace::loaders::kCatalogJournalFileName);
  knowledge::MetaFileLock file_lock(file);
  KeptCatalogPieces<Record>& kept = kept_catalog_pieces<Record>();
  std::lock_guard kept_lock(kept.lock);
  if constexpr (std::is_same_v<Record, store::MediaAssetRecord>) {
    if (auto recovered = recover_media_records_once(state, *folder, kept); !recovered) return recovered;
  }
  auto snapshot = persistence::with_store(state, [&](const store::AppStore& store) {
    if (how == CatalogWrite::journal_appends && kept.file == file) {
      if (auto appended = match_appended_pieces(store.*records, kept)) return std::move(*appended);
    }
    return match_kept_pieces(store.*records, kept);
  });
  if (!snapshot) return fail(snapshot.error());

  std::vector<std::shared_ptr<const CatalogPiece<Record>>> pieces = std::move(snapshot->pieces);
  for (auto& [place, record] : snapshot->changed) {
    std::string text = catalog_piece_text(record);
    pieces[place] = std::make_shared<const CatalogPiece<Record>>(CatalogPiece<Record>{std::move(record), std::move(text)});
  }

  // How many leading pieces stand where the last write had them.
  std::size_t same = 0;
  const std::size_t comparable = std::min(pieces.size(), kept.pieces.size());
  while (same < comparable && pieces[same] == kept.pieces[same]) ++same;
  const bool only_appended = same == kept.pieces.size();
  const bool on_disk_as_left = !kept.file.empty() && kept.file == file && stamp_of(file) == kept.catalog_stamp &&
                               stamp_of(journal) == kept.journal_stamp;

  const auto now = std::chrono::steady_clock::now();
  if (how == CatalogWrite::journal_appends && only_appended && on_disk_as_left &&
      (kept.journaled == 0 || now - kept.journal_began < kJournalAge)) {
    // Nothing changed: the file and its journal hold the store's list already.
    if (pieces.size() == kept.pieces.size()) return {};
    const std::size_t appended = pieces.size() - kept.pieces.size();
    if (kept.journaled + appended <= journal_limit(kept.ends.size())) {
      std::string lines;
      const bool fresh = kept.journaled == 0;
      if (fresh) lines.append(workspace::loaders::catalog_journal_header(kept.text)).push_back('\n');
      for (std::size_t i = kept.pieces.size(); i < pieces.size(); ++i) {
        lines.append(dump_compact(write_record_value(pieces[i]->record))).push_back('\n');
      }
      if (append_to_journal(journal, lines, fresh)) {
        for (std::size_t i = kept.pieces.size(); i < pieces.size(); ++i) kept.by_id.emplace(pieces[i]->record.id, i);
        kept.pieces = std::move(pieces);
        if (fresh) kept.journal_began = now;
        kept.journaled += appended;
        kept.journal_stamp = stamp_of(journal);
        return {};
      }
      // A journal that cannot be written is replaced by a whole catalogue below.
    }
  }

  // The bytes of the whole value {"assets": [...], "version": 1} pretty-printed; the
  // text of the leading pieces the last whole write had in the same places is kept.
  static constexpr std::string_view kHead = "{\n  \"assets\": [";
  std::string& text = kept.text;
  std::vector<std::size_t>& ends = kept.ends;
  std::size_t keep = std::min(same, ends.size());
  if (keep > 0) {
    text.resize(ends[keep - 1]);
    ends.resize(keep);
  } else {
    text.clear();
    ends.clear();
    text.append(kHead);
  }
  ends.reserve(pieces.size());
  for (std::size_t i = keep; i < pieces.size(); ++i) {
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
  kept.journaled = 0;
  kept.file.clear();
  if (auto written = knowledge::write_text_file_atomically(file, text); !written) return written;
  // The journal extends the text it names only: once the catalogue is replaced, a
  // journal left behind (the removal failed, a crash came first) is read as nothing.
  std::error_code ignored;
  fs::remove(journal, ignored);
  kept.file = file;
  kept.catalog_stamp = stamp_of(file);
  kept.journal_stamp = stamp_of(journal);
  return {};
}

}  // namespace

Result<void> persist_media_workspace_catalog(AppState& state) {
  return persist_workspace_catalog(workspace::media_root(state), state, &store::AppStore::media_assets, CatalogWrite::whole);
}

Result<void> recover_media_catalog_records(AppState& state) {
  auto folder = workspace::media_root(state);
  if (!folder) return fail(folder.error());
  knowledge::MetaFileLock file_lock(*folder / "catalog.json");
  KeptCatalogPieces<store::MediaAssetRecord>& kept = kept_catalog_pieces<store::MediaAssetRecord>();
  std::lock_guard kept_lock(kept.lock);
  return recover_media_records_once(state, *folder, kept);
}

Result<void> persist_media_workspace_catalog_appends(AppState& state) {
  return persist_workspace_catalog(workspace::media_root(state), state, &store::AppStore::media_assets, CatalogWrite::journal_appends);
}

Result<void> persist_cover_workspace_catalog(AppState& state) {
  return persist_workspace_catalog(workspace::cover_root(state), state, &store::AppStore::cover_assets, CatalogWrite::whole);
}

void install_media_library_access() {
  knowledge::set_media_library_access(knowledge::MediaLibraryAccess{
      .existing_media_asset_by_content_hash = &existing_media_asset_by_content_hash,
      .persist_media_workspace_catalog = &persist_media_workspace_catalog,
      .persist_media_workspace_catalog_appends = &persist_media_workspace_catalog_appends,
  });
}

}  // namespace vantor::library
