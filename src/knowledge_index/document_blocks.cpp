#include "knowledge_index/document_blocks.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <utf8proc.h>

#include "knowledge_index/schema.h"

namespace vantor::knowledge_index::document_blocks {

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code);
    std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    bool kept = (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9') ||
                (code >= 'A' && code <= 'Z') || (code >= 0x4E00 && code <= 0x9FFF);
    if (kept) {
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      if (code >= 'A' && code <= 'Z') {
        out.push_back(static_cast<char>(code - 'A' + 'a'));
      } else {
        out.append(text.substr(pos, step));
      }
    } else {
      pending_space = true;
    }
    pos += step;
  }
  return out;
}

Result<void> delete_blocks_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_deferred_transaction(**db, [&]() -> Result<void> {
    for (const char* sql : {"DELETE FROM knowledge_document_blocks WHERE source_id = ?1",
                            "DELETE FROM knowledge_document_blocks_fts WHERE source_id = ?1"}) {
      SQLite::Statement remove(**db, sql);
      remove.bind(1, source_id);
      remove.exec();
    }
    return {};
  });
}

}  // namespace vantor::knowledge_index::document_blocks
