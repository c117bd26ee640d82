#include "knowledge_index/document_blocks.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/async.h"
#include "base/glob.h"
#include "base/text_helpers.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/row_statement.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/statement_binding.h"
#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks {


namespace {

// What normalising needs to know of a character of the Basic Multilingual Plane, worked
// out once from the same Unicode tables for all of them: every block of every search
// and build is normalised, and most of its characters are ASCII or ideographs.
enum CharacterClass : std::uint8_t {
  kWordCharacter = 1,   // a letter or digit of any script
  kCombiningMark = 2,   // a mark that stays with the word before it
  kChangesInLower = 4,  // its lower case is another character
};

const std::array<std::uint8_t, 0x10000>& plane_classes() {
  static const auto classes = [] {
    std::array<std::uint8_t, 0x10000> table{};
    for (char32_t code = 0; code < 0x10000; ++code) {
      std::uint8_t bits = 0;
      if (is_unicode_letter_or_number(code)) bits |= kWordCharacter;
      if (is_unicode_combining_mark(code)) bits |= kCombiningMark;
      if (utf8proc_tolower(static_cast<utf8proc_int32_t>(code)) != static_cast<utf8proc_int32_t>(code)) {
        bits |= kChangesInLower;
      }
      table[code] = bits;
    }
    return table;
  }();
  return classes;
}

std::uint8_t class_of(utf8proc_int32_t code) {
  if (code >= 0 && code < 0x10000) return plane_classes()[static_cast<std::size_t>(code)];
  std::uint8_t bits = 0;
  if (is_unicode_letter_or_number(static_cast<char32_t>(code))) bits |= kWordCharacter;
  if (is_unicode_combining_mark(static_cast<char32_t>(code))) bits |= kCombiningMark;
  if (utf8proc_tolower(code) != code) bits |= kChangesInLower;
  return bits;
}

}  // namespace

namespace {

// The character at `pos` as utf8proc_iterate reads it: its length and code point, or a
// length of 0 or less where no valid character begins. The one- to three-byte forms that
// make up nearly every block's text are read here; anything else is left to utf8proc.
inline utf8proc_ssize_t character_at(std::string_view text, std::size_t pos, utf8proc_int32_t& code) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + pos);
  const std::size_t left = text.size() - pos;
  const unsigned lead = p[0];
  if (lead < 0x80) {
    code = static_cast<utf8proc_int32_t>(lead);
    return 1;
  }
  if (lead >= 0xC2 && lead < 0xE0 && left >= 2 && (p[1] & 0xC0) == 0x80) {
    code = static_cast<utf8proc_int32_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
    return 2;
  }
  if (lead >= 0xE0 && lead < 0xF0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const auto value = static_cast<utf8proc_int32_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    // Overlong forms and surrogates are not characters.
    if (value >= 0x800 && (value < 0xD800 || value > 0xDFFF)) {
      code = value;
      return 3;
    }
  }
  return utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(left), &code);
}

// Room for the lowered or normalised form of a text of `size` bytes: a character's
// lower case takes at most four bytes and at most twice its own, and a word break is
// written only in place of at least one byte.
std::size_t room_for_lowered(std::size_t size) { return size * 2 + 4; }

}  // namespace

std::string lower_text(std::string_view text) {
  const auto& classes = plane_classes();
  std::string out(room_for_lowered(text.size()), '\0');
  char* write = out.data();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      *write++ = lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + ('a' - 'A')) : static_cast<char>(lead);
      ++pos;
      continue;
    }
    utf8proc_int32_t code = -1;
    const auto length = character_at(text, pos, code);
    if (length <= 0) {
      *write++ = text[pos++];  // a stray byte is kept as it is
      continue;
    }
    const auto step = static_cast<std::size_t>(length);
    const std::uint8_t bits = code < 0x10000 ? classes[static_cast<std::size_t>(code)] : class_of(code);
    if ((bits & kChangesInLower) == 0) {
      std::memcpy(write, text.data() + pos, step);
      write += step;
    } else {
      write += utf8proc_encode_char(utf8proc_tolower(code), reinterpret_cast<utf8proc_uint8_t*>(write));
    }
    pos += step;
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

std::string normalize_text(std::string_view text) {
  std::string out;
  normalize_text_into(text, out);
  return out;
}

void normalize_text_into(std::string_view text, std::string& out) {
  const auto& classes = plane_classes();
  out.resize(room_for_lowered(text.size()));
  char* const begin = out.data();
  char* write = begin;
  bool pending_space = false;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code = -1;
    const utf8proc_ssize_t length = character_at(text, pos, code);
    const std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    // Letters and digits of every script, and the marks that belong to them, are word
    // text; everything else separates words.
    const std::uint8_t bits =
        length > 0 ? (code < 0x10000 ? classes[static_cast<std::size_t>(code)] : class_of(code)) : 0;
    in_word = length > 0 && ((bits & kWordCharacter) != 0 || (in_word && (bits & kCombiningMark) != 0));
    if (in_word) {
      if (pending_space && write != begin) *write++ = ' ';
      pending_space = false;
      if ((bits & kChangesInLower) == 0) {
        if (step == 1) {
          *write++ = text[pos];
        } else {
          std::memcpy(write, text.data() + pos, step);
          write += step;
        }
      } else {
        write += utf8proc_encode_char(utf8proc_tolower(code), reinterpret_cast<utf8proc_uint8_t*>(write));
      }
    } else {
      pending_space = true;
    }
    pos += step;
  }
  out.resize(static_cast<std::size_t>(write - begin));
}

const char* const kBlockColumns =
    "block_id, document_id, source_id, source_name, root_path, absolute_path, relative_path, file_extension, "
    "title, language, content_origin, ocr_confidence, visual_unit_id, source_document_id, evidence_refs_json, "
    "jurisdiction, authority, authority_level, effective_date, expiry_date, document_type, is_superseded, page, "
    "block_type, section_path_json, block_index, line_start, line_end, text, normalized_text, "
    "semantic_vector_json, updated_at";

std::string of_document_sql(std::string_view document) {
  // A block id the table makes is its document's id, '#' and its number: those ids stand
  // together between the document's id with '#' and with '$', the next character.
  return fmt::format(
      "rowid IN (SELECT rowid FROM knowledge_document_blocks WHERE block_id >= {0} || '#' AND block_id < {0} || '$' "
      "AND own_block_id IS NULL AND document_id = {0} UNION ALL SELECT rowid FROM knowledge_document_blocks WHERE "
      "own_block_id IS NOT NULL AND document_id = {0})",
      document);
}

const char* const kBlockInsertColumns =
    "own_block_id, own_document_id, source_id, source_name, root_path, own_absolute_path, relative_path, "
    "file_extension, title, language, content_origin, ocr_confidence, visual_unit_id, source_document_id, "
    "evidence_refs_json, jurisdiction, authority, authority_level, effective_date, expiry_date, document_type, "
    "is_superseded, page, block_type, section_path_json, block_index, line_start, line_end, text, normalized_text, "
    "semantic_vector_json, updated_at";

namespace {

constexpr const char* kMirrorColumns = "block_id, source_id, title, text, normalized_text, relative_path";

// The substring index of every block, filled from the block table in one statement.
constexpr const char* kTrigramFillSql =
    "INSERT INTO knowledge_document_blocks_trigram (rowid, text, title, path) SELECT rowid, "
    "lower(normalized_text) || char(31, 31), lower(COALESCE(title, '')) || char(31, 31), "
    "lower(relative_path) || char(31, 31) FROM knowledge_document_blocks";

// Assigns a column read to `field`, or returns the read's error from the caller.
#define VANTOR_READ_COLUMN(field, read)    \
  do {                                     \
    auto value = (read);                   \
    if (!value) return fail(value.error()); \
    field = std::move(*value);             \
  } while (false)

std::string last_path_component(const std::string& relative_path) {
  const std::filesystem::path path(relative_path);
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    // A path ending in "/" names the folder before it; one ending in ".." has no name.
    if (name.empty() && path.has_parent_path() && path.parent_path().has_filename() &&
        path.parent_path().filename() != "..") {
      return path.parent_path().filename().string();
    }
    return relative_path;
  }
  return name.string();
}

// Makes both keyword indexes anew from every block row, in the form this program makes
// them (a catalog of an older one gets it here). Their rows are dropped with the tables
// rather than deleted: a row's words are found to delete from its block row, which may
// have changed since the row was written (the reason to refill).
Result<void> refill_mirror(SQLite::Database& db) {
  // The write lock first: a transaction that starts by reading would be refused at once,
  // without waiting, if another connection wrote in between.
  return in_immediate_transaction(db, [&]() -> Result<void> {
    db.exec(schema::drop_trigram_triggers_sql());
    db.exec("DROP TABLE IF EXISTS knowledge_document_blocks_fts; DROP TABLE IF EXISTS knowledge_document_blocks_trigram");
    db.exec(schema::block_text_tables_sql());
    // The mirror row keeps its block's rowid, which the search narrows a source by.
    db.exec(std::string("INSERT INTO knowledge_document_blocks_fts (rowid, ") + kMirrorColumns + ") SELECT rowid, " +
            kMirrorColumns + " FROM knowledge_document_blocks");
    db.exec(kTrigramFillSql);
    db.exec(schema::trigram_triggers_sql());
    return {};
  });
}

// Reads every block row, in source, path and position order.
Result<std::vector<DocumentBlockRecord>> load_all_blocks(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  std::vector<DocumentBlockRecord> blocks;
  try {
    SQLite::Statement rows(**db, std::string("SELECT ") + kBlockColumns +
                                     " FROM knowledge_document_blocks"
                                     " ORDER BY source_id ASC, relative_path ASC, block_index ASC");
    while (rows.executeStep()) {
      auto block = row_to_document_block(rows);
      if (!block) return fail(block.error());
      blocks.push_back(std::move(*block));
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return blocks;
}

Result<void> rebuild_fulltext_holding(const AppState& state, const fulltext_index::RebuildLock& held) {
  auto blocks = load_all_blocks(state);
  if (!blocks) return fail(blocks.error());
  return fulltext_index::rebuild_index(state, *blocks, held);
}

}  // namespace

Result<DocumentBlockRecord> row_to_document_block(SQLite::Statement& row) {
  DocumentBlockRecord block;
  VANTOR_READ_COLUMN(block.block_id, column_text(row, 0));
  VANTOR_READ_COLUMN(block.document_id, column_text(row, 1));
  VANTOR_READ_COLUMN(block.source_id, column_text(row, 2));
  VANTOR_READ_COLUMN(block.source_name, column_text(row, 3));
  VANTOR_READ_COLUMN(block.root_path, column_text(row, 4));
  VANTOR_READ_COLUMN(block.absolute_path, column_text(row, 5));
  VANTOR_READ_COLUMN(block.relative_path, column_text(row, 6));
  VANTOR_READ_COLUMN(block.file_extension, column_optional_text(row, 7));
  VANTOR_READ_COLUMN(block.title, column_optional_text(row, 8));
  VANTOR_READ_COLUMN(block.language, column_optional_text(row, 9));
  VANTOR_READ_COLUMN(block.content_origin, column_text(row, 10));
  VANTOR_READ_COLUMN(block.ocr_confidence, column_optional_number(row, 11));
  VANTOR_READ_COLUMN(block.visual_unit_id, column_optional_text(row, 12));
  VANTOR_READ_COLUMN(block.source_document_id, column_optional_text(row, 13));
  VANTOR_READ_COLUMN(block.evidence_refs_json, column_text(row, 14));
  VANTOR_READ_COLUMN(block.jurisdiction, column_optional_text(row, 15));
  VANTOR_READ_COLUMN(block.authority, column_optional_text(row, 16));
  VANTOR_READ_COLUMN(block.authority_level, column_optional_int(row, 17));
  VANTOR_READ_COLUMN(block.effective_date, column_optional_text(row, 18));
  VANTOR_READ_COLUMN(block.expiry_date, column_optional_text(row, 19));
  VANTOR_READ_COLUMN(block.document_type, column_optional_text(row, 20));
  std::int64_t superseded = 0;
  VANTOR_READ_COLUMN(superseded, column_int(row, 21));
  block.is_superseded = superseded != 0;
  VANTOR_READ_COLUMN(block.page, column_optional_int(row, 22));
  VANTOR_READ_COLUMN(block.block_type, column_text(row, 23));
  VANTOR_READ_COLUMN(block.section_path_json, column_text(row, 24));
  VANTOR_READ_COLUMN(block.block_index, column_int(row, 25));
  VANTOR_READ_COLUMN(block.line_start, column_int(row, 26));
  VANTOR_READ_COLUMN(block.line_end, column_int(row, 27));
  VANTOR_READ_COLUMN(block.text, column_text(row, 28));
  VANTOR_READ_COLUMN(block.normalized_text, column_text(row, 29));
  VANTOR_READ_COLUMN(block.semantic_vector_json, column_text(row, 30));
  VANTOR_READ_COLUMN(block.updated_at, column_text(row, 31));
  return block;
}

Result<std::optional<DocumentBlockRecord>> read_block(const AppState& state, const std::string& block_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db,
                            std::string("SELECT ") + kBlockColumns + " FROM knowledge_document_blocks WHERE block_id = ?1");
    query.bind(1, block_id);
    if (!query.executeStep()) return std::optional<DocumentBlockRecord>();
    auto block = row_to_document_block(query);
    if (!block) return fail(block.error());
    return std::optional<DocumentBlockRecord>(std::move(*block));
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<std::int64_t> count_blocks_for_source(const AppState& state, const std::string& source_id) {
  auto db = reused_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db, "SELECT COUNT(*) FROM knowledge_document_blocks WHERE source_id = ?1");
    query.bind(1, source_id);
    query.executeStep();
    return query.getColumn(0).getInt64();
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<bool> source_has_blocks(const AppState& state, const std::string& source_id) {
  // Asked before every search of a source: this thread's pooled connection and a
  // statement kept prepared with it answer without a connection leased or a statement
  // prepared for it.
  auto db = pooled_catalog_connection(state);
  if (!db) return fail(db.error());
  return source_has_blocks_in(**db, source_id);
}

Result<bool> source_has_blocks_in(SQLite::Database& db, const std::string& source_id) {
  try {
    RowStatement query(db, "SELECT EXISTS (SELECT 1 FROM knowledge_document_blocks WHERE source_id = ?1)");
    query.bind(1, std::string_view(source_id));
    return query.step() && query.integer(0) != 0;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<std::vector<IndexedKnowledgeDocument>> collect_indexed_document_rows(SQLite::Statement& query,
                                                                            const GlobPattern& pattern,
                                                                            std::uint64_t limit) {
  std::vector<IndexedKnowledgeDocument> documents;
  try {
    while (query.executeStep()) {
      IndexedKnowledgeDocument document;
      VANTOR_READ_COLUMN(document.absolute_path, column_text(query, 0));
      VANTOR_READ_COLUMN(document.relative_path, column_text(query, 1));
      std::error_code error;
      const auto size = std::filesystem::file_size(document.absolute_path, error);
      document.size_bytes = error ? 0 : static_cast<std::uint64_t>(size);
      document.name = last_path_component(document.relative_path);
      VANTOR_READ_COLUMN(document.file_extension, column_optional_text(query, 2));
      VANTOR_READ_COLUMN(document.title, column_optional_text(query, 3));
      VANTOR_READ_COLUMN(document.language, column_optional_text(query, 4));
      VANTOR_READ_COLUMN(document.updated_at, column_text(query, 5));
      if (!pattern.matches(document.relative_path)) continue;
      documents.push_back(std::move(document));
      if (documents.size() >= limit) break;
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  return documents;
}

Result<std::vector<IndexedKnowledgeDocument>> list_documents_for_source(const AppState& state,
                                                                        const std::string& source_id,
                                                                        const GlobPattern& pattern,
                                                                        std::uint64_t limit) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement canonical(**db,
                                "SELECT absolute_path, relative_path, file_extension, title, language, updated_at"
                                " FROM knowledge_canonical_documents WHERE source_id = ?1"
                                " ORDER BY relative_path COLLATE NOCASE ASC");
    canonical.bind(1, source_id);
    auto documents = collect_indexed_document_rows(canonical, pattern, limit);
    if (!documents || !documents->empty()) return documents;
    SQLite::Statement blocks(**db,
                             "SELECT absolute_path, relative_path, file_extension, title, language, MAX(updated_at)"
                             " FROM knowledge_document_blocks WHERE source_id = ?1"
                             " GROUP BY absolute_path, relative_path, file_extension, title, language"
                             " ORDER BY relative_path COLLATE NOCASE ASC");
    blocks.bind(1, source_id);
    return collect_indexed_document_rows(blocks, pattern, limit);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

namespace {

// The block insert with the row's rowid as ?33.
std::string block_insert_with_rowid_sql() {
  std::string placeholders;
  for (int i = 1; i <= 33; ++i) placeholders += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return std::string("INSERT INTO knowledge_document_blocks (") + kBlockInsertColumns + ", rowid) VALUES (" +
         placeholders + ")";
}

}  // namespace

namespace {

// Whether `value` is `first`, `separator` and `last` joined, as the table makes it.
bool is_joined(std::string_view value, std::string_view first, char separator, std::string_view last) {
  return value.size() == first.size() + 1 + last.size() && value.starts_with(first) &&
         value[first.size()] == separator && value.ends_with(last);
}

// Binds `value` at `index`, or NULL where the table makes the same value itself.
void bind_unless_made(SQLite::Statement& insert_block, int index, const std::string& value, bool made) {
  if (made) {
    insert_block.bind(index);
  } else {
    insert_block.bind(index, value);
  }
}

}  // namespace

void bind_block_row(SQLite::Statement& insert_block, const DocumentBlockRecord& block) {
  bind_unless_made(insert_block, 1, block.block_id,
                   is_joined(block.block_id, block.document_id, '#', std::to_string(block.block_index)));
  bind_unless_made(insert_block, 2, block.document_id,
                   is_joined(block.document_id, block.source_id, ':', block.relative_path));
  insert_block.bind(3, block.source_id);
  insert_block.bind(4, block.source_name);
  insert_block.bind(5, block.root_path);
  bind_unless_made(insert_block, 6, block.absolute_path,
                   is_joined(block.absolute_path, block.root_path, '/', block.relative_path));
  insert_block.bind(7, block.relative_path);
  bind_optional_value(insert_block, 8, block.file_extension);
  bind_optional_value(insert_block, 9, block.title);
  bind_optional_value(insert_block, 10, block.language);
  insert_block.bind(11, block.content_origin);
  bind_optional_value(insert_block, 12, block.ocr_confidence);
  bind_optional_value(insert_block, 13, block.visual_unit_id);
  bind_optional_value(insert_block, 14, block.source_document_id);
  insert_block.bind(15, block.evidence_refs_json);
  bind_optional_value(insert_block, 16, block.jurisdiction);
  bind_optional_value(insert_block, 17, block.authority);
  bind_optional_value(insert_block, 18, block.authority_level);
  bind_optional_value(insert_block, 19, block.effective_date);
  bind_optional_value(insert_block, 20, block.expiry_date);
  bind_optional_value(insert_block, 21, block.document_type);
  insert_block.bind(22, block.is_superseded ? 1 : 0);
  bind_optional_value(insert_block, 23, block.page);
  insert_block.bind(24, block.block_type);
  insert_block.bind(25, block.section_path_json);
  insert_block.bind(26, block.block_index);
  insert_block.bind(27, block.line_start);
  insert_block.bind(28, block.line_end);
  insert_block.bind(29, block.text);
  insert_block.bind(30, block.normalized_text);
  insert_block.bind(31, block.semantic_vector_json);
  insert_block.bind(32, block.updated_at);
}

std::string mirror_insert_sql() {
  return std::string("INSERT INTO knowledge_document_blocks_fts (") + kMirrorColumns +
         ", rowid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
}

void bind_mirror_row(SQLite::Statement& insert_mirror, const DocumentBlockRecord& block, std::int64_t rowid) {
  insert_mirror.bind(7, rowid);
  insert_mirror.bind(1, block.block_id);
  insert_mirror.bind(2, block.source_id);
  bind_optional_value(insert_mirror, 3, block.title);
  insert_mirror.bind(4, block.text);
  insert_mirror.bind(5, block.normalized_text);
  insert_mirror.bind(6, block.relative_path);
}

std::pair<std::int64_t, std::int64_t> rowid_range_of_slot(std::int64_t slot) {
  return {slot << kSourceRowidBits, ((slot + 1) << kSourceRowidBits) - 1};
}

std::optional<std::pair<std::int64_t, std::int64_t>> source_rowid_range(SQLite::Database& db,
                                                                        const std::string& source_id) {
  // Asked by each pass of every search: kept prepared with a pooled connection.
  RowStatement any(db, "SELECT rowid FROM knowledge_document_blocks WHERE source_id = ?1 LIMIT 1");
  any.bind(1, std::string_view(source_id));
  if (!any.step()) return std::nullopt;
  return rowid_range_of_slot(any.integer(0) >> kSourceRowidBits);
}

BlockRowids::BlockRowids(SQLite::Database& db) : db_(db) {}

std::int64_t BlockRowids::next_for(const std::string& source_id) {
  auto found = next_.find(source_id);
  if (found == next_.end()) {
    std::int64_t next = 0;
    if (auto range = source_rowid_range(db_, source_id)) {
      SQLite::Statement last(db_, "SELECT max(rowid) FROM knowledge_document_blocks WHERE rowid BETWEEN ?1 AND ?2");
      last.bind(1, range->first);
      last.bind(2, range->second);
      last.executeStep();
      next = last.getColumn(0).getInt64() + 1;
    } else {
      // A source without rows takes the range after the highest one in use.
      SQLite::Statement top(db_, "SELECT max(rowid) FROM knowledge_document_blocks");
      top.executeStep();
      const std::int64_t highest = top.getColumn(0).isNull() ? 0 : top.getColumn(0).getInt64();
      const std::int64_t slot = (highest >> kSourceRowidBits) + 1;
      if (slot >= (std::int64_t{1} << (62 - kSourceRowidBits))) {
        throw std::runtime_error("the block table has no free source range left; rebuild the knowledge index");
      }
      next = rowid_range_of_slot(slot).first + 1;
    }
    found = next_.emplace(source_id, next).first;
  }
  const std::int64_t rowid = found->second;
  if ((rowid >> kSourceRowidBits) != ((rowid - 1) >> kSourceRowidBits)) {
    throw std::runtime_error("the source's block range is used up; rebuild the knowledge index");
  }
  ++found->second;
  return rowid;
}

namespace {

std::vector<std::int64_t> rowids_in_emptied_table(const std::vector<DocumentBlockRecord>& blocks) {
  // What BlockRowids gives when every row of the table was deleted first: each source
  // opens the range after the highest rowid handed out so far.
  std::vector<std::int64_t> rowids;
  rowids.reserve(blocks.size());
  std::unordered_map<std::string_view, std::int64_t> next;
  std::int64_t highest = 0;
  for (const auto& block : blocks) {
    auto found = next.find(block.source_id);
    if (found == next.end()) {
      const std::int64_t slot = (highest >> kSourceRowidBits) + 1;
      if (slot >= (std::int64_t{1} << (62 - kSourceRowidBits))) {
        throw std::runtime_error("the block table has no free source range left; rebuild the knowledge index");
      }
      found = next.emplace(block.source_id, rowid_range_of_slot(slot).first + 1).first;
    }
    const std::int64_t rowid = found->second;
    if ((rowid >> kSourceRowidBits) != ((rowid - 1) >> kSourceRowidBits)) {
      throw std::runtime_error("the source's block range is used up; rebuild the knowledge index");
    }
    ++found->second;
    highest = std::max(highest, rowid);
    rowids.push_back(rowid);
  }
  return rowids;
}

void insert_block_rows(SQLite::Database& db, const std::vector<DocumentBlockRecord>& blocks,
                       const std::vector<std::int64_t>& rowids) {
  SQLite::Statement insert_block(db, block_insert_with_rowid_sql());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    insert_block.reset();
    bind_block_row(insert_block, blocks[i]);
    insert_block.bind(33, rowids[i]);
    insert_block.exec();
  }
}

}  // namespace

void insert_block_rows(SQLite::Database& db, const std::vector<DocumentBlockRecord>& blocks, bool with_mirror) {
  SQLite::Statement insert_block(db, block_insert_with_rowid_sql());
  std::optional<SQLite::Statement> insert_mirror;
  if (with_mirror) insert_mirror.emplace(db, mirror_insert_sql());
  BlockRowids rowids(db);
  for (const auto& block : blocks) {
    const std::int64_t rowid = rowids.next_for(block.source_id);
    insert_block.reset();
    bind_block_row(insert_block, block);
    insert_block.bind(33, rowid);
    insert_block.exec();
    if (insert_mirror) {
      insert_mirror->reset();
      bind_mirror_row(*insert_mirror, block, rowid);
      insert_mirror->exec();
    }
  }
}

Result<void> replace_blocks(const AppState& state, const std::vector<DocumentBlockRecord>& blocks) {
  return replace_blocks(state, blocks, [](SQLite::Database&) { return Result<void>(); }, {});
}

namespace {

// The two keyword indexes and the stored tables of each, as FTS5 names them after their
// table (both read their columns from the block table and keep no copy of them; the
// substring index keeps no column sizes either).
constexpr const char* kKeywordIndexTables[] = {"knowledge_document_blocks_fts", "knowledge_document_blocks_trigram"};
constexpr const char* kMirrorStoreSuffixes[] = {"_data", "_idx", "_docsize", "_config"};
constexpr const char* kTrigramStoreSuffixes[] = {"_data", "_idx", "_config"};
std::span<const char* const> keyword_store_suffixes(std::size_t index) {
  if (index == 0) return kMirrorStoreSuffixes;
  return kTrigramStoreSuffixes;
}

// Wakes the catalog's connection whenever one of the scratch fills of a replace ends, so
// it can copy that one in while the others still run.
class FillsEnded {
 public:
  void notify() {
    { std::lock_guard lock(mutex_); }
    ended_.notify_all();
  }
  template <typename Predicate>
  void wait_until(Predicate ready) {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, ready);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
};

constexpr std::string_view kScratchPrefix = "knowledge_catalog.build-";
constexpr std::string_view kScratchSuffix = ".scratch";

// Removes the scratch files that programs which are no longer running left in `folder`
// (one killed in the middle of a build); those of a program still building stay.
void remove_abandoned_scratch_files(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kScratchPrefix) || !name.ends_with(kScratchSuffix)) continue;
    const long owner = std::strtol(name.c_str() + kScratchPrefix.size(), nullptr, 10);
    if (owner > 0 && owner != ::getpid() && !(::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)) {
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

// The scratch files of a full block replace beside the catalog, named after this program,
// each attached to the catalog's connection once filled and removed after the replace.
class ScratchFiles {
 public:
  ScratchFiles(SQLite::Database& catalog, const std::filesystem::path& folder, std::size_t count)
      : catalog_(catalog) {
    remove_abandoned_scratch_files(folder);
    for (std::size_t i = 0; i < count; ++i) {
      files_.push_back(folder / fmt::format("{}{}-{}{}", kScratchPrefix, ::getpid(), i, kScratchSuffix));
      names_.push_back(fmt::format("build_scratch_{}", i));
    }
  }
  ~ScratchFiles() {
    for (std::size_t i : attached_) {
      try {
        catalog_.exec("DETACH DATABASE " + names_[i]);
      } catch (const std::exception&) {
        // The connection is dropped with the call; the files go below all the same.
      }
    }
    remove_files();
  }
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

  const std::filesystem::path& file(std::size_t i) const { return files_[i]; }

  // Attaches file `i`, once its fill has ended and closed it, and returns its schema
  // name. Attached any earlier, the catalog's connection would keep the empty schema it
  // read then, and a copy from a fill that had ended would go to check that schema
  // against every attached file, also one whose fill still holds it locked; after the
  // busy wait it gives up and the copy fails with "no such table".
  const std::string& attach(std::size_t i) {
    SQLite::Statement attach(catalog_, "ATTACH DATABASE ?1 AS " + names_[i]);
    attach.bind(1, files_[i].string());
    attach.exec();
    attached_.push_back(i);
    return names_[i];
  }

 private:
  void remove_files() {
    for (const auto& file : files_) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  }

  SQLite::Database& catalog_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::string> names_;
  std::vector<std::size_t> attached_;
};

// Rows of one or more catalog tables written on a thread of their own into a scratch
// database file beside the catalog while the catalog's transaction writes the block rows.
// Once they are filled, the catalog's connection attaches the file and copies the tables
// over whole, which SQLite does record by record without decoding them, rowids included.
class ScratchFill {
 public:
  ScratchFill(ScratchFiles& files, std::size_t slot, std::vector<std::string> tables,
              std::function<void(SQLite::Database&)> fill, FillsEnded& ended)
      : files_(files), slot_(slot), file_(files.file(slot)), tables_(std::move(tables)), fill_(std::move(fill)),
        ended_(ended) {
    worker_ = std::thread([this] { run(); });
  }
  ~ScratchFill() {
    if (worker_.joinable()) worker_.join();
  }
  ScratchFill(const ScratchFill&) = delete;
  ScratchFill& operator=(const ScratchFill&) = delete;

  // Waits for the fill and copies every row of its tables into the catalog's tables of
  // the same names, whose old rows go. Throws the database's exception; a failed fill is
  // thrown as its message.
  bool filled() const { return done_.load(std::memory_order_acquire); }

  void copy_into(SQLite::Database& catalog) {
    worker_.join();
    if (!failure_.empty()) throw std::runtime_error(failure_);
    const std::string& schema_name = files_.attach(slot_);
    for (const auto& table : tables_) {
      catalog.exec("DELETE FROM main." + table);
      catalog.exec("INSERT INTO main." + table + " SELECT * FROM " + schema_name + "." + table);
    }
  }

 private:
  void run() {
    try {
      // Scratch: nothing of it needs to survive a crash, and it is removed after the copy.
      // It waits for a lock as the catalog's connections do: the catalog's connection,
      // which has this file attached, may look at its schema for a moment (SQLite checks
      // every attached schema when a statement meets one that changed), and a write that
      // met that look without waiting would fail the build with "database is locked".
      SQLite::Database scratch(file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                               5000);
      scratch.exec("PRAGMA journal_mode = OFF");
      scratch.exec("PRAGMA synchronous = OFF");
      scratch.exec("PRAGMA cache_size = -65536");
      scratch.exec("BEGIN");
      fill_(scratch);
      scratch.exec("COMMIT");
    } catch (const std::exception& failure) {
      failure_ = database_error_text(failure).message();
      if (failure_.empty()) failure_ = "a table of the build could not be written";
    }
    done_.store(true, std::memory_order_release);
    ended_.notify();
  }

  ScratchFiles& files_;
  std::size_t slot_;
  std::filesystem::path file_;
  std::vector<std::string> tables_;
  std::function<void(SQLite::Database&)> fill_;
  std::string failure_;
  std::atomic<bool> done_{false};
  FillsEnded& ended_;
  std::thread worker_;
};

// Copies the filled tables in as their fills end, the first ended first, so the copies
// of those done early take the time of waiting for the last: when none has ended, the
// next to end is waited for, whichever it is, and only the last one's copy is left for
// after the longest fill.
void copy_as_filled(SQLite::Database& catalog, std::vector<std::unique_ptr<ScratchFill>>& fills,
                    FillsEnded& ended) {
  std::vector<ScratchFill*> waiting;
  for (auto& fill : fills) waiting.push_back(fill.get());
  auto first_ended = [&] {
    return std::find_if(waiting.begin(), waiting.end(), [](ScratchFill* fill) { return fill->filled(); });
  };
  while (!waiting.empty()) {
    ended.wait_until([&] { return first_ended() != waiting.end(); });
    auto ready = first_ended();
    (*ready)->copy_into(catalog);
    waiting.erase(ready);
  }
}

// The fill of one keyword index of a whole block set. It runs the statements the
// catalog's transaction ran for it, in the same order and with the same rowids (the
// keyword rows one prepared insert each, the substring rows in one insert from a table of
// the block rows' columns), so FTS5 flushes and merges its segments as it did there and
// its stored rows come out the same, byte for byte.
std::function<void(SQLite::Database&)> keyword_index_fill(const char* table,
                                                          const std::vector<DocumentBlockRecord>& blocks,
                                                          const std::vector<std::int64_t>& rowids) {
  const bool mirror = std::string_view(table) == kKeywordIndexTables[0];
  // The segments the fill leaves are merged into one, which holds the same rows in fewer
  // bytes; every search reads them the same.
  const std::string merge = fmt::format("INSERT INTO {0} ({0}) VALUES ('optimize')", table);
  return [mirror, &blocks, &rowids, merge](SQLite::Database& scratch) {
    scratch.exec(schema::block_text_tables_sql());
    if (mirror) {
      SQLite::Statement insert(scratch, mirror_insert_sql());
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        insert.reset();
        bind_mirror_row(insert, blocks[i], rowids[i]);
        insert.exec();
      }
      scratch.exec(merge);
      return;
    }
    scratch.exec(
        "CREATE TABLE knowledge_document_blocks (normalized_text TEXT NOT NULL, title TEXT, "
        "relative_path TEXT NOT NULL)");
    SQLite::Statement source(scratch,
                             "INSERT INTO knowledge_document_blocks (rowid, normalized_text, title, relative_path) "
                             "VALUES (?1, ?2, ?3, ?4)");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      source.reset();
      source.bind(1, rowids[i]);
      source.bind(2, blocks[i].normalized_text);
      bind_optional_value(source, 3, blocks[i].title);
      source.bind(4, blocks[i].relative_path);
      source.exec();
    }
    scratch.exec(kTrigramFillSql);
    scratch.exec(merge);
  };
}

// The statements that define `table` and its indexes in the catalog, in the order they
// were made.
std::vector<std::string> table_definition(SQLite::Database& catalog, const std::string& table) {
  SQLite::Statement query(catalog,
                          "SELECT sql FROM main.sqlite_schema WHERE tbl_name = ?1 AND sql IS NOT NULL ORDER BY rowid");
  query.bind(1, table);
  std::vector<std::string> statements;
  while (query.executeStep()) statements.push_back(query.getColumn(0).getString());
  if (statements.empty()) throw std::runtime_error("the catalog has no table " + table);
  return statements;
}

// The catalog file's identity on its device, to tell it from a file put in its place.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_identity(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// How long one try at emptying the catalog's log waits for readers, how long it rests
// before the next, and how many it makes.
constexpr int kFoldWaitMs = 100;
constexpr int kFoldPauseMs = 100;
constexpr int kFoldAttempts = 100;

// Copies what the log of the catalog holds into its database file, and empties the log,
// on the blocking pool through a connection of its own that is open before the caller's
// closes: the caller's connection then is not the catalog's last and leaves the log
// alone when it closes. The log is already synced, so nothing is lost when this never
// runs (the next connection takes the log up). When the catalog was replaced meanwhile
// (its folder removed and made anew), this connection closes without touching the files
// by name, which are the new catalog's now.
void fold_log_in_later(const AppState& state) {
  auto root = catalog_root(state);
  if (!root) return;
  const std::filesystem::path file = *root / kCatalogFileName;
  auto keeper = open_catalog_connection(state);
  if (!keeper) return;
  std::shared_ptr<SQLite::Database> connection(std::move(*keeper));
  const auto identity = file_identity(file);
  try {
    // Reading the catalog takes the connection into the log, which marks it as open.
    connection->execAndGet("PRAGMA schema_version");
    sqlite3_db_config(connection->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  } catch (const std::exception&) {
    return;
  }
  base::post_blocking([connection, file, identity] {
    // The log of a whole replace is as large as the catalog, and it is emptied to nothing
    // only while no reader is in it: the searches that follow a build (the library asks
    // at once) would make a single try fail and leave it at that size until the program
    // ends. So it is tried again a while, each try copying what it can; a try waits only
    // briefly for readers, since it holds off the catalog's writers meanwhile.
    sqlite3_busy_timeout(connection->getHandle(), kFoldWaitMs);
    for (int attempt = 0; attempt < kFoldAttempts; ++attempt) {
      const int status =
          sqlite3_wal_checkpoint_v2(connection->getHandle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      if (status != SQLITE_BUSY && status != SQLITE_LOCKED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kFoldPauseMs));
    }
    if (identity && file_identity(file) == identity) {
      // Still the same catalog: closing as the last connection may remove its log.
      sqlite3_db_config(connection->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }
  });
}

// The least number of free pages worth writing the catalog anew for (1 MB of 16 KB pages).
constexpr std::int64_t kLeastFreePagesGivenBack = 64;

// The pages a whole replace or a keyword index refill frees stay in the catalog file for
// later writes. When they come to a fifth of it or more (the keyword indexes of an older
// catalog made anew in their smaller form, or the blocks of a folder no longer tracked),
// the file is written anew without them, which keeps every row and rowid as it was.
// Best effort: a catalog that cannot be written anew now only stays larger.
void give_back_free_pages(SQLite::Database& db) {
  try {
    const std::int64_t free_pages = db.execAndGet("PRAGMA freelist_count").getInt64();
    const std::int64_t pages = db.execAndGet("PRAGMA page_count").getInt64();
    if (free_pages < kLeastFreePagesGivenBack || free_pages * 5 < pages) return;
    db.exec("VACUUM");
  } catch (const std::exception&) {
    // The free pages stay for later writes.
  }
}

}  // namespace

Result<void> replace_blocks(const AppState& state, const std::vector<DocumentBlockRecord>& blocks,
                            const std::function<Result<void>(SQLite::Database&)>& before,
                            std::vector<WholeTableFill> tables) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  auto folder = catalog_root(state);
  if (!folder) return fail(folder.error());
  // The whole block set and both keyword indexes are written in one transaction; with
  // the usual small page cache their pages would be spilled to the log and read back
  // over and over before the commit. This connection ends with the call.
  (*db)->exec("PRAGMA cache_size = -65536");
  // The commit syncs the log itself, so the new block set survives a crash, even of the
  // machine, from the moment the call returns, and before the engine's index of it takes
  // the old one's place. Copying the log into the database file, which these tens of
  // megabytes would make the commit wait for, is left to a connection of its own after
  // the call.
  (*db)->exec("PRAGMA synchronous = FULL");
  (*db)->exec("PRAGMA wal_autocheckpoint = 0");
  // Row by row, the substring triggers make every block write a statement of its own
  // inside FTS5, which flushes both keyword indexes each time. For a whole-table replace
  // they stand aside: the block table is emptied whole and both keyword indexes are made
  // anew (deleting their rows one by one costs as much as writing them), the rows go in
  // through one prepared statement, and the triggers come back, all in this one
  // transaction, with the writes of `before`, so a build that fails leaves the catalog
  // as the one before it made it. The two keyword indexes, which cost most of it, and the
  // caller's tables are filled beside it, each on a thread and in a scratch database of
  // its own, and copied in once the block rows are.
  auto write_table = [&]() -> Result<void> {
    std::vector<std::int64_t> rowids;
    std::vector<std::vector<std::string>> definitions;
    try {
      rowids = rowids_in_emptied_table(blocks);
      for (const auto& table : tables) definitions.push_back(table_definition(**db, table.table));
    } catch (const std::exception& failure) {
      return fail(database_error_text(failure));
    }
    std::optional<ScratchFiles> scratch_files;
    try {
      scratch_files.emplace(**db, *folder, std::size(kKeywordIndexTables) + tables.size());
    } catch (const std::exception& failure) {
      return fail(database_error_text(failure));
    }
    // Outlives the fills, whose threads tell it when they end.
    FillsEnded ended;
    std::vector<std::unique_ptr<ScratchFill>> fills;
    std::size_t next = 0;
    for (const char* table : kKeywordIndexTables) {
      std::vector<std::string> stored;
      for (const char* suffix : keyword_store_suffixes(next)) stored.push_back(std::string(table) + suffix);
      fills.push_back(std::make_unique<ScratchFill>(*scratch_files, next, std::move(stored),
                                                    keyword_index_fill(table, blocks, rowids), ended));
      ++next;
    }
    for (std::size_t t = 0; t < tables.size(); ++t) {
      // The table as the catalog defines it, indexes included, then the caller's rows.
      auto fill = [&definition = definitions[t], &caller = tables[t].fill](SQLite::Database& scratch) {
        for (const auto& statement : definition) scratch.exec(statement);
        caller(scratch);
      };
      fills.push_back(std::make_unique<ScratchFill>(*scratch_files, next, std::vector<std::string>{tables[t].table},
                                                    fill, ended));
      ++next;
    }
    return in_immediate_transaction(**db, [&]() -> Result<void> {
      if (auto done = before(**db); !done) return done;
      (*db)->exec(schema::drop_trigram_triggers_sql());
      (*db)->exec(
          "DELETE FROM knowledge_document_blocks;"
          "DROP TABLE IF EXISTS knowledge_document_blocks_fts;"
          "DROP TABLE IF EXISTS knowledge_document_blocks_trigram;");
      (*db)->exec(schema::block_text_tables_sql());
      insert_block_rows(**db, blocks, rowids);
      copy_as_filled(**db, fills, ended);
      (*db)->exec(schema::trigram_triggers_sql());
      return {};
    });
  };
  // Held from before the write, so no other rebuild can slip in between this write and the
  // rebuild from it and leave the index with an older block set. The engine's index of the
  // same blocks is written meanwhile and takes the old one's place only once the table
  // write committed.
  fulltext_index::RebuildLock held;
  auto replaced = fulltext_index::rebuild_index_beside(state, blocks, held, write_table);
  stored_vectors::catalog_changed();
  if (replaced) give_back_free_pages(**db);
  fold_log_in_later(state);
  return replaced;
}

Result<void> rebuild_fulltext_from_db_holding(const AppState& state, const fulltext_index::RebuildLock& held) {
  return rebuild_fulltext_holding(state, held);
}

Result<void> rebuild_fulltext_from_db(const AppState& state) {
  fulltext_index::RebuildLock held;
  return rebuild_fulltext_holding(state, held);
}

Result<void> rebuild_fts_index(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  fulltext_index::RebuildLock held;
  if (auto refilled = refill_mirror(**db); !refilled) return refilled;
  give_back_free_pages(**db);
  fold_log_in_later(state);
  db->reset();
  return rebuild_fulltext_holding(state, held);
}

std::vector<std::string> delete_block_rows_for_source_in(SQLite::Database& db, const std::string& source_id) {
  std::vector<std::string> removed;
  SQLite::Statement ids(db, "SELECT block_id FROM knowledge_document_blocks WHERE source_id = ?1");
  ids.bind(1, source_id);
  while (ids.executeStep()) removed.push_back(ids.getColumn(0).getString());
  // The keyword rows first: their words are found in the block rows.
  for (const char* sql : {"DELETE FROM knowledge_document_blocks_fts WHERE source_id = ?1",
                          "DELETE FROM knowledge_document_blocks WHERE source_id = ?1"}) {
    SQLite::Statement remove(db, sql);
    remove.bind(1, source_id);
    remove.exec();
  }
  return removed;
}

Result<void> delete_blocks_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  fulltext_index::RebuildLock held;
  // The write lock is taken first: a removal that met another writer's commit (the
  // index taking in a just-rewritten catalogue) would otherwise fail at once with
  // "database is locked" instead of waiting its turn.
  auto removed = in_immediate_transaction(**db, [&]() -> Result<void> {
    (void)delete_block_rows_for_source_in(**db, source_id);
    return {};
  });
  stored_vectors::catalog_changed();
  if (!removed) return removed;
  db->reset();
  return rebuild_fulltext_holding(state, held);
}

#undef VANTOR_READ_COLUMN

}  // namespace vantor::knowledge_index::document_blocks
