#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "store/app_store.h"

namespace vantor::persistence {

// Where one list element's text lies in the store file the last save wrote: the
// texts are not kept in memory but read back from that file, which is used only while
// it is still the very file written (its digest, size and identity as remembered).
struct PlacedText {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

// The list elements of the store file as the last save wrote them: each record's value
// beside where its text lies (one element of its list, as the whole document holds it).
// A save takes the text of a record equal to the one kept near its place, and writes
// the text of any other record afresh, so the document costs what changed since the
// last save while its bytes stay those of `write_store_document`.
template <class Record>
struct KeptElements {
  std::vector<Record> values;
  std::vector<PlacedText> placed;
};

// What the saves of one store path keep of its store file: a kept list per list of
// the document, and the file those lists' texts lie in.
class StoreDocumentPieces {
 public:
  StoreDocumentPieces();
  StoreDocumentPieces(const StoreDocumentPieces&) = delete;
  StoreDocumentPieces& operator=(const StoreDocumentPieces&) = delete;
  ~StoreDocumentPieces();

  struct Lists;
  std::unique_ptr<Lists> lists;
  // The store file the last document went to (empty: none yet), its size, the digest
  // and journal header of its text, and the text of the members that are not kept
  // lists. A take that finds every kept record in its place, these members as they
  // were and the file still as written gives that document again, without making it.
  std::filesystem::path file;
  std::size_t size = 0;
  std::size_t digest = 0;
  std::string journal_header;
  std::string others;
  // The memories and their history live in the workspace's memory folder: the store
  // file holds both as empty lists (an older version then takes them from the folder).
  std::atomic<bool> memory_lists_elsewhere{false};
};

// What one save takes of the store file's part under the store lock, beside the copy
// of its other members: for each kept list, which kept record each of the store's
// records equals, and copies of those that equal none; and the last store file, opened
// to read the kept texts from.
class StoreDocumentTake {
 public:
  StoreDocumentTake();
  StoreDocumentTake(StoreDocumentTake&&) noexcept;
  StoreDocumentTake& operator=(StoreDocumentTake&&) noexcept;
  ~StoreDocumentTake();

  struct Lists;
  std::unique_ptr<Lists> lists;
  // Of the document made from the take: `text_digest` of its text and the journal
  // header naming it.
  std::size_t digest = 0;
  std::string journal_header;
};

// Before the store lock is taken: opens the last store file for `take` (one not filled
// yet), when it is still as written. It depends on `pieces` alone, which only a save
// changes, so it need not hold up the store's other users.
void open_store_document_take(const StoreDocumentPieces& pieces, StoreDocumentTake& take);

// Under the store lock: copies into `main` the members of the store file that are not
// kept lists, and compares the kept lists with the store's. Session history and debug
// lines are left out (the file holds them as empty lists). Kept records are matched
// only while the last store file is still as written (opened for the take by
// `open_store_document_take`); otherwise every record is copied. Refers to `pieces`,
// which must not change from that opening until `store_document_written` or the end of
// the take. `take` is the snapshot's own, filled where it stands rather than made here
// and moved over it.
void take_store_document(const store::AppStore& live, const StoreDocumentPieces& pieces, store::AppStore& main,
                         StoreDocumentTake& take);

// The store file's text from the take and `main` (its secrets already out of its
// settings): the same bytes as `write_store_document` of a copy of the store without
// session history and debug lines, as it stood when the take was made; the take gets
// its digest and journal header. None when that is the text the store file already
// holds. Fails when a kept text can no longer be read as written (the file was changed
// meanwhile): the pieces are then let go, and the next take copies every record.
Result<std::optional<std::string>> store_document_from_pieces(const store::AppStore& main, StoreDocumentTake& take,
                                                              StoreDocumentPieces& pieces);

// Once `store_file` holds the take's text: the kept lists are those of the take, their
// texts read from there. A take whose text never reached the file leaves the pieces
// as they were, still naming the file the last save wrote.
void store_document_written(StoreDocumentTake& take, StoreDocumentPieces& pieces,
                            const std::filesystem::path& store_file);

}  // namespace vantor::persistence
