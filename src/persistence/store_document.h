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
};

// The store file's text for `main` (a copy of the store without session history and
// debug lines, secrets already out of its settings): the same bytes as
// `write_store_document(main)`. Its lists move into `pieces` for the next save, so
// `main` holds none of them afterwards.
std::string store_document_from_pieces(AppStore& main, StoreDocumentPieces& pieces);

}  // namespace vantor::persistence
