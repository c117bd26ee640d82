#include "knowledge_index/citation_anchors.h"

#include <algorithm>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <fmt/format.h>
#include <utf8proc.h>

#include "base/sentence_breaks.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/block_search_detail.h"
#include "knowledge_index/engine_time.h"
#include "knowledge_index/row_statement.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/statement_binding.h"

namespace vantor::knowledge_index::citation_anchors {

namespace {

// A span never grows past this many characters, so a quote stays short even in text
// without sentence marks.
constexpr std::size_t kMaxSpanChars = 280;

constexpr const char* kAnchorColumns =
    "anchor_id, block_id, document_id, source_id, source_name, root_path, absolute_path, relative_path, "
    "file_extension, title, language, page, block_type, section_path_json, char_start, char_end, line_start, "
    "line_end, quote_text";

constexpr const char* kInsertSql =
    "INSERT INTO knowledge_citation_anchors (anchor_id, block_id, document_id, source_id, source_name, root_path, "
    "absolute_path, relative_path, file_extension, title, language, page, block_type, section_path_json, "
    "char_start, char_end, line_start, line_end, quote_text, normalized_quote_text, updated_at) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)";

// One character of a text: where its bytes lie and its code point (an invalid byte is
// one character of its own).
struct Char {
  std::size_t offset;
  std::size_t length;
  char32_t code_point;
};

// The character whose bytes begin at `pos` (before the text's end).
Char char_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {pos, 1, byte};
  utf8proc_int32_t code_point = 0;
  auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                 static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
  if (length <= 0) return {pos, 1, 0xFFFD};
  return {pos, static_cast<std::size_t>(length), static_cast<char32_t>(code_point)};
}

bool is_cased(char32_t c) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
  if (c == U'\'' || c == U'.' || c == U':' || c == U'^' || c == U'`' || c == U'\u00B7' || c == U'\u2019') return true;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME || category == UTF8PROC_CATEGORY_CF ||
         category == UTF8PROC_CATEGORY_LM || category == UTF8PROC_CATEGORY_SK;
}

// Appends the full lower case of one character that is not ASCII: the two characters
// whose lower case is not a single simple mapping are handled here, the rest by the
// simple mapping. `final_sigma` tells whether a capital sigma closes its word.
template <typename FinalSigma>
void append_lowered(std::string& out, std::string_view text, const Char& c, FinalSigma final_sigma) {
  if (c.length == 1) {
    // A byte that begins no character stays as it is.
    out.push_back(text[c.offset]);
  } else if (c.code_point == U'\u0130') {
    out += "i\u0307";
  } else if (c.code_point == U'\u03A3') {
    out += final_sigma() ? "\u03C2" : "\u03C3";
  } else {
    utf8proc_uint8_t buffer[4];
    const auto written = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code_point)), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
  }
}

Result<std::vector<CitationAnchor>> read_anchors(SQLite::Statement& query) {
  std::vector<CitationAnchor> anchors;
  while (engine_time::step(query)) {
    auto anchor = row_to_anchor(query);
    if (!anchor) return fail(anchor.error());
    anchors.push_back(std::move(*anchor));
  }
  return anchors;
}

Result<void> insert_records(SQLite::Database& db, const std::vector<CitationAnchorRecord>& records) {
  SQLite::Statement insert(db, kInsertSql);
  for (const auto& record : records) {
    insert.reset();
    insert.clearBindings();
    insert.bind(1, record.anchor_id);
    insert.bind(2, record.block_id);
    insert.bind(3, record.document_id);
    insert.bind(4, record.source_id);
    insert.bind(5, record.source_name);
    insert.bind(6, record.root_path);
    insert.bind(7, record.absolute_path);
    insert.bind(8, record.relative_path);
    bind_optional_value(insert, 9, record.file_extension);
    bind_optional_value(insert, 10, record.title);
    bind_optional_value(insert, 11, record.language);
    bind_optional_value(insert, 12, record.page);
    insert.bind(13, record.block_type);
    insert.bind(14, record.section_path_json);
    insert.bind(15, record.char_start);
    insert.bind(16, record.char_end);
    insert.bind(17, record.line_start);
    insert.bind(18, record.line_end);
    insert.bind(19, record.quote_text);
    insert.bind(20, record.normalized_quote_text);
    insert.bind(21, record.updated_at);
    insert.exec();
  }
  return {};
}

// Runs the deletes, each with its one bound value, then inserts the records, all in one
// transaction.
Result<void> rewrite(const AppState& state, const std::vector<std::pair<const char*, std::optional<std::string>>>& deletes,
                     const std::vector<CitationAnchorRecord>& records) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&]() -> Result<void> {
    for (const auto& [sql, value] : deletes) {
      SQLite::Statement remove(**db, sql);
      if (value) remove.bind(1, *value);
      remove.exec();
    }
    return insert_records(**db, records);
  });
}

template <typename Bind>
Result<std::vector<CitationAnchor>> select_anchors(const AppState& state, const std::string& where, Bind bind) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db, fmt::format("SELECT {} FROM knowledge_citation_anchors WHERE {}", kAnchorColumns, where));
    bind(query);
    return read_anchors(query);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

}  // namespace

Json CitationAnchor::to_json() const {
  auto optional = [](const auto& value) -> Json { return value ? Json(*value) : Json(nullptr); };
  // Filled key by key: a search hands out several anchors per hit, and the brace form
  // builds a two-element array per key first.
  Json::object_t object;
  object.emplace("anchorId", anchor_id);
  object.emplace("blockId", block_id);
  object.emplace("documentId", document_id);
  object.emplace("sourceId", source_id);
  object.emplace("sourceName", source_name);
  object.emplace("rootPath", root_path);
  object.emplace("path", relative_path);
  object.emplace("absolutePath", absolute_path);
  object.emplace("fileExtension", optional(file_extension));
  object.emplace("title", optional(title));
  object.emplace("language", optional(language));
  object.emplace("page", optional(page));
  object.emplace("blockType", block_type);
  object.emplace("sectionPath", section_path);
  object.emplace("charStart", char_start);
  object.emplace("charEnd", char_end);
  object.emplace("lineStart", line_start);
  object.emplace("lineEnd", line_end);
  object.emplace("quoteText", quote_text);
  return Json(std::move(object));
}

namespace {

// Where the look back for a final sigma has read a text to: the characters before `pos`
// are read, and `cased` tells whether the last of them that case ignores is cased.
struct CasedBefore {
  std::size_t pos = 0;
  bool cased = false;
};

// Whether the capital sigma whose bytes are [at, next) closes a word and so lowers to the
// final form: a cased character before it and none after, case-ignorable ones skipped.
// White space is neither, so the text's own runs of it decide as the single space that
// stands for each would. The look back goes on from where the last sigma left it.
bool closes_word(std::string_view text, std::size_t at, std::size_t next, CasedBefore& before) {
  while (before.pos < at) {
    const Char c = char_at(text, before.pos);
    before.pos += c.length;
    if (!is_case_ignorable(c.code_point)) before.cased = is_cased(c.code_point);
  }
  // The sigma itself is cased, for the next one's look back.
  before.pos = next;
  const bool cased_before = std::exchange(before.cased, true);
  if (!cased_before) return false;
  for (std::size_t pos = next; pos < text.size();) {
    const Char c = char_at(text, pos);
    pos += c.length;
    if (!is_case_ignorable(c.code_point)) return !is_cased(c.code_point);
  }
  return true;
}

// `normalize_text` into `out`, whose room is kept from one text to the next: a search
// normalises every span of each hit's block to match it. One pass, with no text of its
// own: a white-space run is one space (none at the ends), and each other character is
// lowered where it stands. ASCII, the bulk of most text, is lowered byte for byte without
// asking the character tables.
void normalize_text_into(std::string& out, std::string_view text) {
  out.clear();
  bool space_due = false;
  CasedBefore before;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      if ((byte >= 0x09 && byte <= 0x0D) || byte == ' ') {
        space_due = !out.empty();
        continue;
      }
      if (space_due) out.push_back(' ');
      space_due = false;
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
      continue;
    }
    const Char c = char_at(text, pos);
    pos += c.length;
    // A byte that begins no character (length 1) is never white space.
    if (c.length > 1 && is_unicode_white_space(c.code_point)) {
      space_due = !out.empty();
      continue;
    }
    if (space_due) out.push_back(' ');
    space_due = false;
    append_lowered(out, text, c, [&] { return closes_word(text, c.offset, pos, before); });
  }
}

}  // namespace

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  normalize_text_into(out, text);
  return out;
}

std::vector<std::string> decode_section_path(std::string_view json_text) {
  try {
    return Json::parse(json_text).get<std::vector<std::string>>();
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// Which ends of a span fall inside a sentence: a sentence longer than a span is cut for
// length, and its quotes say so.
struct SpanCut {
  bool before = false;  // the span goes on from a span cut for length
  bool after = false;   // the span was cut for length
};

// The quote as it is shown: "…" where its sentence goes on past it.
std::string marked_quote(std::string_view quote, SpanCut cut) {
  std::string marked;
  marked.reserve(quote.size() + 6);
  if (cut.before) marked += "\u2026";
  marked += quote;
  if (cut.after) marked += "\u2026";
  return marked;
}

// The spans of one block's text as anchors cut it, in text order: each span's first and
// past-the-end character, its line, its quote (the span's text trimmed, never blank) and
// where it was cut for length. A span is a sentence of the text (`sentence_ends`, in the
// block's language), or 280 characters of a longer one. Lines are counted in the file the
// user opens, as the block's own hit counts them: the block's first line is its line in
// the document (on its page, for a paged file). A block that carries no line of its own
// counts from 1. A line feed always ends a sentence, so `line` is the line of the whole
// span.
//
// The text is read one character at a time, never decoded whole: a search cuts the
// blocks of all its hits while it answers.
template <typename Span>
void for_each_span(std::string_view text, std::int64_t line_start, std::string_view language, Span&& span) {
  thread_local std::vector<std::size_t> ends;
  sentence_ends(text, language, ends);
  std::int64_t line = line_start > 0 ? line_start : 1;
  std::size_t start = 0;       // the span's first character
  std::size_t start_byte = 0;  // and where its bytes begin
  std::size_t count = 0;       // characters read
  std::size_t pos = 0;         // bytes read
  std::size_t next_end = 0;    // the sentence end ahead
  char32_t last = 0;           // the last character read
  bool cut_before = false;
  auto close = [&](bool cut_after) {
    if (count == start) return;
    const std::string_view quote = trim_text(text.substr(start_byte, pos - start_byte));
    if (!quote.empty()) span(start, count, line, quote, SpanCut{cut_before, cut_after});
    if (last == U'\n') ++line;
    start = count;
    start_byte = pos;
    cut_before = cut_after;
  };
  while (pos < text.size()) {
    const Char c = char_at(text, pos);
    pos += c.length;
    ++count;
    last = c.code_point;
    // An end that falls inside a character the iterator read otherwise takes effect
    // after it.
    if (next_end < ends.size() && pos >= ends[next_end]) {
      while (next_end < ends.size() && ends[next_end] <= pos) ++next_end;
      close(false);
    } else if (count - start == kMaxSpanChars) {
      // Only white space left of the sentence: the quote holds all of it.
      const std::size_t sentence_end = next_end < ends.size() ? ends[next_end] : text.size();
      close(!trim_text(text.substr(pos, sentence_end - pos)).empty());
    }
  }
  close(false);
}

void append_anchor_id(std::string& out, std::string_view block_id, std::size_t start, std::size_t end,
                      std::int64_t ordinal) {
  fmt::format_to(std::back_inserter(out), "{}@{}-{}-{}", block_id, start, end, ordinal);
}

std::string anchor_id_of(std::string_view block_id, std::size_t start, std::size_t end, std::int64_t ordinal) {
  std::string id;
  append_anchor_id(id, block_id, start, end, ordinal);
  return id;
}

// The anchor record of one span of the block.
CitationAnchorRecord record_of_span(const DocumentBlockRecord& block, std::string anchor_id, std::size_t start,
                                    std::size_t end, std::int64_t line, std::string quote) {
  CitationAnchorRecord record;
  record.anchor_id = std::move(anchor_id);
  record.block_id = block.block_id;
  record.document_id = block.document_id;
  record.source_id = block.source_id;
  record.source_name = block.source_name;
  record.root_path = block.root_path;
  record.absolute_path = block.absolute_path;
  record.relative_path = block.relative_path;
  record.file_extension = block.file_extension;
  record.title = block.title;
  record.language = block.language;
  record.page = block.page;
  record.block_type = block.block_type;
  record.section_path_json = block.section_path_json;
  record.char_start = static_cast<std::int64_t>(start);
  record.char_end = static_cast<std::int64_t>(end);
  record.line_start = line;
  record.line_end = line;
  record.quote_text = std::move(quote);
  record.normalized_quote_text = normalize_text(record.quote_text);
  record.updated_at = block.updated_at;
  return record;
}

// The anchors of blocks [from, to), in block order.
std::vector<CitationAnchorRecord> anchors_of_blocks(const std::vector<DocumentBlockRecord>& blocks, std::size_t from,
                                                    std::size_t to) {
  std::vector<CitationAnchorRecord> anchors;
  for (std::size_t b = from; b < to; ++b) {
    const auto& block = blocks[b];
    std::int64_t ordinal = 0;
    for_each_span(block.text, block.line_start, block.language.value_or(""),
                  [&](std::size_t start, std::size_t end, std::int64_t line, std::string_view quote, SpanCut cut) {
                    anchors.push_back(record_of_span(block, anchor_id_of(block.block_id, start, end, ordinal++),
                                                     start, end, line, marked_quote(quote, cut)));
                  });
  }
  return anchors;
}

// The anchor an id names by its character range when the block's spans are cut
// otherwise now (ids handed out before sentences were cut as they are today): the range's
// text, trimmed, as long as the block still holds it. The id is the block id, "@", the
// first and past-the-end character and the ordinal.
std::optional<CitationAnchorRecord> anchor_of_range(const DocumentBlockRecord& block, const std::string& anchor_id) {
  const auto at = anchor_id.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  std::size_t numbers[3] = {0, 0, 0};
  std::size_t which = 0;
  bool digit_seen = false;
  for (std::size_t i = at + 1; i < anchor_id.size(); ++i) {
    const char c = anchor_id[i];
    if (c == '-' && digit_seen && which < 2) {
      ++which;
      digit_seen = false;
    } else if (c >= '0' && c <= '9' && numbers[which] < (std::numeric_limits<std::size_t>::max() - 9) / 10) {
      numbers[which] = numbers[which] * 10 + static_cast<std::size_t>(c - '0');
      digit_seen = true;
    } else {
      return std::nullopt;
    }
  }
  const std::size_t start = numbers[0], end = numbers[1];
  if (which != 2 || !digit_seen || start >= end) return std::nullopt;
  std::int64_t line = block.line_start > 0 ? block.line_start : 1;
  std::size_t count = 0, pos = 0, start_byte = 0;
  const std::string_view text = block.text;
  while (pos < text.size() && count < end) {
    if (count == start) start_byte = pos;
    const Char c = char_at(text, pos);
    if (count < start && c.code_point == U'\n') ++line;
    pos += c.length;
    ++count;
  }
  if (count < end) return std::nullopt;
  const std::string_view quote = trim_text(text.substr(start_byte, pos - start_byte));
  if (quote.empty()) return std::nullopt;
  return record_of_span(block, anchor_id, start, end, line, std::string(quote));
}

// A block's anchors depend on that block alone, so a large set is cut into runs of
// consecutive blocks made side by side and joined in order: the same records in the
// same order as one pass.
constexpr std::size_t kFewestBlocksPerRun = 1024;
constexpr std::size_t kMostAnchorRuns = 4;

}  // namespace

std::vector<CitationAnchorRecord> build_anchors_for_blocks(const std::vector<DocumentBlockRecord>& blocks) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t runs = std::min({kMostAnchorRuns, cores, blocks.size() / kFewestBlocksPerRun});
  if (runs < 2) return anchors_of_blocks(blocks, 0, blocks.size());
  const std::size_t per_run = (blocks.size() + runs - 1) / runs;
  std::vector<std::future<std::vector<CitationAnchorRecord>>> later;
  for (std::size_t from = per_run; from < blocks.size(); from += per_run) {
    later.push_back(std::async(std::launch::async, anchors_of_blocks, std::cref(blocks), from,
                               std::min(blocks.size(), from + per_run)));
  }
  auto anchors = anchors_of_blocks(blocks, 0, per_run);
  for (auto& run : later) {
    auto more = run.get();
    anchors.insert(anchors.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return anchors;
}

namespace {

CitationAnchor anchor_of_record(CitationAnchorRecord&& record, const std::vector<std::string>& section_path) {
  CitationAnchor anchor;
  anchor.anchor_id = std::move(record.anchor_id);
  anchor.block_id = std::move(record.block_id);
  anchor.document_id = std::move(record.document_id);
  anchor.source_id = std::move(record.source_id);
  anchor.source_name = std::move(record.source_name);
  anchor.root_path = std::move(record.root_path);
  anchor.relative_path = std::move(record.relative_path);
  anchor.absolute_path = std::move(record.absolute_path);
  anchor.file_extension = std::move(record.file_extension);
  anchor.title = std::move(record.title);
  anchor.language = std::move(record.language);
  anchor.page = record.page;
  anchor.block_type = std::move(record.block_type);
  anchor.section_path = section_path;
  anchor.char_start = record.char_start;
  anchor.char_end = record.char_end;
  anchor.line_start = record.line_start;
  anchor.line_end = record.line_end;
  anchor.quote_text = std::move(record.quote_text);
  return anchor;
}

// The block with this id cut into anchors as a build cuts them, with its section path;
// no anchors when there is no such block.
struct CutBlock {
  std::vector<CitationAnchorRecord> records;
  std::vector<std::string> section_path;
  std::optional<DocumentBlockRecord> block;

  // The records `keep` takes, at most `limit`, as anchors.
  template <typename Keep>
  std::vector<CitationAnchor> anchors(std::size_t limit, Keep keep) && {
    std::vector<CitationAnchor> out;
    for (auto& record : records) {
      if (out.size() >= limit) break;
      if (keep(record)) out.push_back(anchor_of_record(std::move(record), section_path));
    }
    return out;
  }
};

Result<CutBlock> cut_block(SQLite::Statement& block_row, const std::string& block_id) {
  block_row.tryReset();
  block_row.bind(1, block_id);
  CutBlock cut;
  if (!block_row.executeStep()) {
    block_row.tryReset();
    return cut;
  }
  auto block = document_blocks::row_to_document_block(block_row);
  block_row.tryReset();
  if (!block) return fail(block.error());
  cut.section_path = decode_section_path(block->section_path_json);
  std::vector<DocumentBlockRecord> one{std::move(*block)};
  cut.records = anchors_of_blocks(one, 0, 1);
  cut.block = std::move(one.front());
  return cut;
}

std::string block_row_sql() {
  return fmt::format("SELECT {} FROM knowledge_document_blocks WHERE block_id = ?1", document_blocks::kBlockColumns);
}

Result<CutBlock> cut_stored_block(const AppState& state, const std::string& block_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement block_row(**db, block_row_sql());
    return cut_block(block_row, block_id);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// The block fields its anchors carry, in the order `anchored_block_of` reads them.
constexpr const char* kAnchoredBlockColumns =
    "block_id, document_id, source_id, source_name, root_path, absolute_path, relative_path, file_extension, title, "
    "language, page, block_type, section_path_json, line_start, text";

struct AnchoredBlock {
  std::string block_id, document_id, source_id, source_name, root_path, absolute_path, relative_path;
  std::optional<std::string> file_extension, title, language;
  std::optional<std::int64_t> page;
  std::string block_type;
  std::vector<std::string> section_path;
  std::int64_t line_start = 0;
  std::string text;
};

// A row of `kAnchoredBlockColumns`; the first column whose stored value has the wrong
// type fails it, as a whole block row's reading does.
Result<AnchoredBlock> anchored_block_of(SQLite::Statement& row) {
  AnchoredBlock block;
  int index = 0;
  for (auto* member : {&block.block_id, &block.document_id, &block.source_id, &block.source_name, &block.root_path,
                       &block.absolute_path, &block.relative_path}) {
    auto value = column_text(row, index++);
    if (!value) return fail(value.error());
    *member = std::move(*value);
  }
  for (auto* member : {&block.file_extension, &block.title, &block.language}) {
    auto value = column_optional_text(row, index++);
    if (!value) return fail(value.error());
    *member = std::move(*value);
  }
  auto page = column_optional_int(row, index++);
  if (!page) return fail(page.error());
  block.page = *page;
  auto block_type = column_text(row, index++);
  if (!block_type) return fail(block_type.error());
  block.block_type = std::move(*block_type);
  auto section = column_text(row, index++);
  if (!section) return fail(section.error());
  block.section_path = decode_section_path(*section);
  auto line_start = column_int(row, index++);
  if (!line_start) return fail(line_start.error());
  block.line_start = *line_start;
  auto text = column_text(row, index++);
  if (!text) return fail(text.error());
  block.text = std::move(*text);
  return block;
}

constexpr std::size_t kEveryAnchor = std::numeric_limits<std::size_t>::max();

}  // namespace

Result<CitationAnchor> row_to_anchor(SQLite::Statement& row) {
  CitationAnchor anchor;
  int index = 0;
  for (auto* member : {&anchor.anchor_id, &anchor.block_id, &anchor.document_id, &anchor.source_id,
                       &anchor.source_name, &anchor.root_path, &anchor.absolute_path, &anchor.relative_path}) {
    auto value = column_text(row, index++);
    if (!value) return fail(value.error());
    *member = std::move(*value);
  }
  for (auto* member : {&anchor.file_extension, &anchor.title, &anchor.language}) {
    auto value = column_optional_text(row, index++);
    if (!value) return fail(value.error());
    *member = std::move(*value);
  }
  auto page = column_optional_int(row, index++);
  if (!page) return fail(page.error());
  anchor.page = *page;
  auto block_type = column_text(row, index++);
  if (!block_type) return fail(block_type.error());
  anchor.block_type = std::move(*block_type);
  auto section = column_text(row, index++);
  if (!section) return fail(section.error());
  anchor.section_path = decode_section_path(*section);
  for (auto* member : {&anchor.char_start, &anchor.char_end, &anchor.line_start, &anchor.line_end}) {
    auto value = column_int(row, index++);
    if (!value) return fail(value.error());
    *member = *value;
  }
  auto quote = column_text(row, index++);
  if (!quote) return fail(quote.error());
  anchor.quote_text = std::move(*quote);
  return anchor;
}

Result<std::optional<CitationAnchor>> read_anchor(const AppState& state, const std::string& anchor_id) {
  auto anchors = select_anchors(state, "anchor_id = ?1 LIMIT 1",
                                [&](SQLite::Statement& query) { query.bind(1, anchor_id); });
  if (!anchors) return fail(anchors.error());
  if (anchors->empty()) {
    // Not stored: the id names its block before its last "@".
    const auto at = anchor_id.rfind('@');
    if (at == std::string::npos) return std::optional<CitationAnchor>();
    auto cut = cut_stored_block(state, anchor_id.substr(0, at));
    if (!cut) return fail(cut.error());
    auto block = std::move(cut->block);
    const auto section_path = cut->section_path;
    anchors = std::move(*cut).anchors(1, [&](const CitationAnchorRecord& record) { return record.anchor_id == anchor_id; });
    if (anchors->empty() && block) {
      auto earlier = anchor_of_range(*block, anchor_id);
      if (earlier) anchors->push_back(anchor_of_record(std::move(*earlier), section_path));
    }
    if (anchors->empty()) return std::optional<CitationAnchor>();
  }
  return std::optional<CitationAnchor>(std::move(anchors->front()));
}

Result<std::vector<CitationAnchor>> anchors_for_block(const AppState& state, const std::string& block_id) {
  auto stored = select_anchors(state, "block_id = ?1 ORDER BY char_start ASC",
                               [&](SQLite::Statement& query) { query.bind(1, block_id); });
  if (!stored || !stored->empty()) return stored;
  auto cut = cut_stored_block(state, block_id);
  if (!cut) return fail(cut.error());
  return std::move(*cut).anchors(kEveryAnchor, [](const CitationAnchorRecord&) { return true; });
}

Result<std::vector<CitationAnchor>> anchors_for_block_query(const AppState& state, const std::string& block_id,
                                                           const std::string& query_text, std::size_t limit) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  auto lookup = BlockAnchorQuery::prepare(**db, query_text, limit);
  if (!lookup) return fail(lookup.error());
  return lookup->find(block_id);
}

Result<BlockAnchorQuery> BlockAnchorQuery::prepare(SQLite::Database& db, const std::string& query_text,
                                                   std::size_t limit) {
  HitAnchorCutter cutter(query_text, limit);
  const auto bounded = static_cast<std::int64_t>(std::min<std::size_t>(cutter.limit(), INT64_MAX));
  try {
    // Builds store no anchor rows, so the table is mostly empty: its statements are then
    // neither prepared nor asked for each block.
    std::unique_ptr<SQLite::Statement> matching;
    std::unique_ptr<SQLite::Statement> first;
    if (catalog_has_stored_anchors(db)) {
      matching = std::make_unique<SQLite::Statement>(
          db, fmt::format("SELECT {} FROM knowledge_citation_anchors WHERE block_id = ?1 AND normalized_quote_text "
                          "LIKE ?2 ORDER BY char_start ASC LIMIT ?3",
                          kAnchorColumns));
      matching->bind(2, cutter.pattern());
      matching->bind(3, bounded);
      first = std::make_unique<SQLite::Statement>(
          db, fmt::format("SELECT {} FROM knowledge_citation_anchors WHERE block_id = ?1 ORDER BY char_start ASC "
                          "LIMIT ?2",
                          kAnchorColumns));
      first->bind(2, bounded);
    }
    return BlockAnchorQuery(db, std::move(matching), std::move(first), std::move(cutter));
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

BlockAnchorQuery::BlockAnchorQuery(SQLite::Database& db, std::unique_ptr<SQLite::Statement> matching,
                                   std::unique_ptr<SQLite::Statement> first, HitAnchorCutter cutter)
    : db_(&db), matching_(std::move(matching)), first_(std::move(first)), cutter_(std::move(cutter)) {}
BlockAnchorQuery::BlockAnchorQuery(BlockAnchorQuery&&) noexcept = default;
BlockAnchorQuery& BlockAnchorQuery::operator=(BlockAnchorQuery&&) noexcept = default;
BlockAnchorQuery::~BlockAnchorQuery() = default;

namespace {

// The anchors the cutter gives a block's text, with the fields of their block, which has
// those of an anchor under the same names (a block read for its anchors, or a search's hit).
template <class Block>
std::vector<CitationAnchor> cut_anchors(HitAnchorCutter& cutter, const Block& block, std::string_view text) {
  std::vector<CitationAnchor> anchors;
  for (const AnchorSpan& span : cutter.cut(block.block_id, text, block.line_start, block.language.value_or(""))) {
    CitationAnchor& anchor = anchors.emplace_back();
    anchor.anchor_id = span.anchor_id;
    anchor.block_id = block.block_id;
    anchor.document_id = block.document_id;
    anchor.source_id = block.source_id;
    anchor.source_name = block.source_name;
    anchor.root_path = block.root_path;
    anchor.relative_path = block.relative_path;
    anchor.absolute_path = block.absolute_path;
    anchor.file_extension = block.file_extension;
    anchor.title = block.title;
    anchor.language = block.language;
    anchor.page = block.page;
    anchor.block_type = block.block_type;
    anchor.section_path = block.section_path;
    anchor.char_start = span.char_start;
    anchor.char_end = span.char_end;
    anchor.line_start = span.line_start;
    anchor.line_end = span.line_end;
    anchor.quote_text = std::string(span.quote_text);
  }
  return anchors;
}

}  // namespace

Result<std::vector<CitationAnchor>> BlockAnchorQuery::find(const std::string& block_id) {
  // Each statement is reset before its run (an earlier run may have stopped at a bad row)
  // and after it, so no read stays open on the connection between lookups.
  auto run = [&](SQLite::Statement& statement) -> Result<std::vector<CitationAnchor>> {
    statement.tryReset();
    statement.bind(1, block_id);
    auto anchors = read_anchors(statement);
    statement.tryReset();
    return anchors;
  };
  try {
    if (matching_) {
      auto matches = run(*matching_);
      if (!matches || !matches->empty()) return matches;
      auto first = run(*first_);
      if (!first || !first->empty()) return first;
    }
    // No stored anchors: the block's own.
    if (!block_) {
      block_ = std::make_unique<SQLite::Statement>(
          *db_, fmt::format("SELECT {} FROM knowledge_document_blocks WHERE block_id = ?1", kAnchoredBlockColumns));
    }
    block_->tryReset();
    block_->bind(1, block_id);
    if (!engine_time::step(*block_)) {
      block_->tryReset();
      return std::vector<CitationAnchor>();
    }
    auto block = anchored_block_of(*block_);
    block_->tryReset();
    if (!block) return fail(block.error());
    return cut_anchors(cutter_, *block, block->text);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<std::vector<CitationAnchor>> BlockAnchorQuery::find(const document_blocks::DocumentBlockHit& hit) {
  if (matching_ || !hit.text) return find(hit.block_id);
  return cut_anchors(cutter_, hit, *hit.text);
}

bool catalog_has_stored_anchors(SQLite::Database& db) {
  // Asked by every search: kept prepared with a pooled connection.
  RowStatement stored(db, "SELECT EXISTS (SELECT 1 FROM knowledge_citation_anchors)");
  return stored.step() && stored.integer(0) != 0;
}

HitAnchorCutter::HitAnchorCutter(const std::string& query, std::size_t limit)
    : pattern_("%" + normalize_text(query) + "%"),
      limit_(std::max<std::size_t>(limit, 1)),
      needed_(document_blocks::block_search_detail::ideograph_run(pattern_)) {}

const std::vector<AnchorSpan>& HitAnchorCutter::cut(const document_blocks::DocumentBlockHit& hit) {
  if (!hit.text) {
    spans_.clear();
    return spans_;
  }
  return cut(hit.block_id, *hit.text, hit.line_start, hit.language.value_or(""));
}

// Matched as the stored anchors are (SQLite's LIKE): the spans that contain the query,
// else the first ones, at most the limit. Only the spans handed out are given ids; the
// others are only matched.
const std::vector<AnchorSpan>& HitAnchorCutter::cut(std::string_view block_id, std::string_view text,
                                                    std::int64_t line_start, std::string_view language) {
  first_.clear();
  matching_.clear();
  std::int64_t ordinal = 0;
  auto each = [&](std::size_t start, std::size_t end, std::int64_t line, std::string_view quote, SpanCut cut) {
    const Span span{start, end, line, ordinal++, quote, cut.before, cut.after};
    if (first_.size() < limit_) first_.push_back(span);
    if (matching_.size() >= limit_) return;
    // Lowering makes an ideograph of no character but itself, and the normalised text
    // drops nothing between two that are not white space: a span of well-formed text
    // without the query's longest run of ideographs cannot match, and is not normalised
    // to find that out. (Malformed bytes are decoded by LIKE in ways of its own.)
    if (!needed_.empty() && !document_blocks::block_search_detail::contains(quote, needed_) && is_valid_utf8(quote)) {
      return;
    }
    normalize_text_into(normalized_, quote);
    if (sqlite3_strlike(pattern_.c_str(), normalized_.c_str(), 0) == 0) matching_.push_back(span);
  };
  for_each_span(text, line_start, language, each);
  const std::vector<Span>& kept = matching_.empty() ? first_ : matching_;
  // The spans' id texts keep their room from one hit to the next.
  spans_.resize(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Span& span = kept[i];
    AnchorSpan& cut = spans_[i];
    cut.anchor_id.clear();
    append_anchor_id(cut.anchor_id, block_id, span.start, span.end, span.ordinal);
    cut.char_start = static_cast<std::int64_t>(span.start);
    cut.char_end = static_cast<std::int64_t>(span.end);
    cut.line_start = span.line;
    cut.line_end = span.line;
    if (span.cut_before || span.cut_after) {
      cut.marked_quote = marked_quote(span.quote, SpanCut{span.cut_before, span.cut_after});
      cut.quote_text = cut.marked_quote;
    } else {
      cut.quote_text = span.quote;
    }
  }
  return spans_;
}

Result<void> replace_anchors(const AppState& state, const std::vector<CitationAnchorRecord>& records) {
  return rewrite(state, {{"DELETE FROM knowledge_citation_anchors", std::nullopt}}, records);
}

Result<void> insert_anchor_records(SQLite::Database& db, const std::vector<CitationAnchorRecord>& records) {
  return insert_records(db, records);
}

Result<void> delete_anchors_for_documents(const AppState& state, const std::vector<std::string>& document_ids) {
  if (document_ids.empty()) return {};
  std::vector<std::pair<const char*, std::optional<std::string>>> deletes;
  for (const auto& id : document_ids) deletes.emplace_back("DELETE FROM knowledge_citation_anchors WHERE document_id = ?1", id);
  return rewrite(state, deletes, {});
}

Result<void> delete_anchors_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    delete_anchors_for_source_in(**db, source_id);
    return {};
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

void delete_anchors_for_source_in(SQLite::Database& db, const std::string& source_id) {
  SQLite::Statement remove(db, "DELETE FROM knowledge_citation_anchors WHERE source_id = ?1");
  remove.bind(1, source_id);
  remove.exec();
}

}  // namespace vantor::knowledge_index::citation_anchors
