#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "store/app_store.h"

namespace vantor::persistence {

// The list elements of the store file as the last save wrote them: each record's value
// beside its text (one element of its list, as the whole document holds it). A save
// takes the text of a record equal to the one kept near its place, and writes the text
// of any other record afresh, so the document costs what changed since the last save
// while its bytes stay those of `write_store_document`.
template <class Record>
struct KeptElements {
  std::vector<Record> values;
  std::vector<std::string> texts;
};

// What the saves of one store path keep of its store file: a kept list per list of
// the document.
class StoreDocumentPieces {
 public:
  StoreDocumentPieces();
  StoreDocumentPieces(const StoreDocumentPieces&) = delete;
  StoreDocumentPieces& operator=(const StoreDocumentPieces&) = delete;
  ~StoreDocumentPieces();

  struct Lists;
  std::unique_ptr<Lists> lists;
  // The text of the last document written, handed back by the save: the next document
  // is made in its memory rather than in pages fresh from the system.
  std::string spare;
  // The text of the members that are not kept lists, and the digest of the whole text,
  // as the last document was made. While `spare` holds that document, a take that
  // finds every kept record in its place and these members as they were gives that
  // document again, without making or reading its text.
  std::string others;
  std::size_t digest = 0;
};

// What one save takes of the store file's part under the store lock, beside the copy
// of its other members: for each kept list, which kept record each of the store's
// records equals, and copies of those that equal none.
class StoreDocumentTake {
 public:
  StoreDocumentTake();
  StoreDocumentTake(StoreDocumentTake&&) noexcept;
  StoreDocumentTake& operator=(StoreDocumentTake&&) noexcept;
  ~StoreDocumentTake();

  struct Lists;
  std::unique_ptr<Lists> lists;
};

// Under the store lock: copies into `main` the members of the store file that are not
// kept lists, and compares the kept lists with the store's. Session history and debug
// lines are left out (the file holds them as empty lists). Refers to `pieces`, which
// must not change until `store_document_from_pieces` has used the take.
StoreDocumentTake take_store_document(const AppStore& live, const StoreDocumentPieces& pieces, AppStore& main);

// The store file's text from the take and `main` (its secrets already out of its
// settings): the same bytes as `write_store_document` of a copy of the store without
// session history and debug lines, as it stood when the take was made, and in `digest`
// their `text_digest`. The lists' records and texts stay in `pieces` for the next
// save; the take is used up.
std::string store_document_from_pieces(const AppStore& main, StoreDocumentTake& take, StoreDocumentPieces& pieces,
                                       std::size_t& digest);

}  // namespace vantor::persistence
