#include "knowledge_index/block_search_detail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/async.h"
#include "base/clock.h"
#include "base/glob.h"
#include "base/json.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "http_utils/text.h"
#include "knowledge_index/block_rerank.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/engine_time.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/hybrid.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/row_statement.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks {

namespace block_search_detail {

// One quoted string of the trigram index's query language.
std::string quoted_fts_string(std::string_view text) {
  std::string q = "\"";
  for (char ch : text) {
    if (ch == '"') q += '"';
    q += ch;
  }
  q += '"';
  return q;
}

// The trigram index query for "any of `terms` is a substring": a term of three characters
// or more asks for the rows holding all of its trigrams; a shorter one stands for every
// indexed trigram it begins (each character of an indexed column begins one, see the
// schema). The index keeps no positions, so a long term's rows are only those that may
// hold it: the rows are kept when a column holds one of the lowered terms, which
// `lowered_terms` receives as the JSON array of them. Terms are lowered the way the index
// columns are. Empty when no term can match.
Result<std::string> substring_match_expression(SQLite::Database& db, const std::vector<std::string>& terms,
                                               std::string& lowered_terms) {
  std::vector<std::string> alternatives;
  Json lowered_list = Json::array();
  try {
    // Kept prepared with a pooled connection: they run on every search that reaches here.
    RowStatement lower(db, "SELECT lower(?1)");
    RowStatement vocabulary(db,
                            "SELECT term FROM knowledge_document_blocks_trigram_vocab WHERE term >= ?1 AND "
                            "term < ?2");
    for (const auto& term : terms) {
      if (term.empty() || contains(term, "\x1f")) continue;
      lower.reset();
      lower.bind(1, std::string_view(term));
      if (!lower.step()) continue;
      const std::string lowered(lower.text(0));
      lowered_list.push_back(lowered);
      if (char_count(lowered) >= 3) {
        const auto chars = characters(lowered);
        std::vector<std::string> trigrams;
        for (std::size_t i = 0; i + 3 <= chars.size(); ++i) {
          trigrams.push_back(quoted_fts_string(std::string(chars[i]) + std::string(chars[i + 1]) +
                                               std::string(chars[i + 2])));
        }
        std::sort(trigrams.begin(), trigrams.end());
        trigrams.erase(std::unique(trigrams.begin(), trigrams.end()), trigrams.end());
        std::string all;
        for (const auto& trigram : trigrams) all += (all.empty() ? "(" : " AND ") + trigram;
        alternatives.push_back(all + ")");
        continue;
      }
      // Every trigram that begins with the term sorts between it and the term followed by
      // the greatest byte a UTF-8 text can hold.
      const std::string past = lowered + "\xff";
      vocabulary.reset();
      vocabulary.bind(1, std::string_view(lowered));
      vocabulary.bind(2, std::string_view(past));
      while (vocabulary.step()) alternatives.push_back(quoted_fts_string(vocabulary.text(0)));
    }
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
  std::sort(alternatives.begin(), alternatives.end());
  alternatives.erase(std::unique(alternatives.begin(), alternatives.end()), alternatives.end());
  std::string out;
  for (const auto& a : alternatives) {
    if (!out.empty()) out += " OR ";
    out += a;
  }
  lowered_terms = dump_compact(lowered_list);
  return out;
}

// The room a search's connections keep pages in: its passes read much the same rows search
// after search. Kept prepared with a pooled connection, which keeps the setting too. A
// connection drops every page it holds whenever another one wrote to the catalog since
// its last read (and every search writes its audit run), so the catalog file is also
// read through a memory map: a page then comes from the map, not copied out of the
// file again by a read call for each connection of each search.
void use_search_cache(SQLite::Database& db) {
  RowStatement cache(db, "PRAGMA cache_size = -16384");
  cache.step();
  RowStatement map(db, "PRAGMA mmap_size = 1073741824");
  map.step();
}

// The bm25 ranks of an FTS5 match, worked out as FTS5's own bm25 works them out, figure
// for figure, but with each matched row's token count read in one pass over the size
// table after the match: bm25 runs a statement of its own for every row to read that
// count, which was most of the match's time. A function of the match gathers the rest:
// the index's row count and average row size, each phrase's inverse document frequency,
// and each matched row's count of each phrase's instances.
constexpr const char* kBm25Parts = "knowledge_block_bm25_parts";

struct Bm25Parts {
  bool started = false;
  int columns = 0;
  std::size_t phrases = 0;
  double average_size = 0;
  std::vector<double> idf;
  // Thousands of rows' worth, in lists the thread keeps from one search to the next.
  std::vector<std::int64_t>& rowids;
  std::vector<double>& frequencies;  // `phrases` of them for each row, in row order
};

int count_phrase_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

void gather_bm25_parts(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                       sqlite3_value** values) {
  auto* parts = count == 1 ? static_cast<Bm25Parts*>(sqlite3_value_pointer(values[0], kBm25Parts)) : nullptr;
  if (!parts) {
    sqlite3_result_error(context, "the bm25 parts of a match have nowhere to go", -1);
    return;
  }
  int rc = SQLITE_OK;
  if (!parts->started) {
    // What bm25 works out once for a statement, the same way.
    parts->started = true;
    parts->columns = api->xColumnCount(fts);
    const int phrases = api->xPhraseCount(fts);
    parts->phrases = static_cast<std::size_t>(std::max(phrases, 0));
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) parts->average_size = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
      sqlite3_int64 hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, count_phrase_row);
      if (rc == SQLITE_OK) {
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        parts->idf.push_back(idf);
      }
    }
  }
  if (rc == SQLITE_OK && parts->idf.size() != parts->phrases) rc = SQLITE_ERROR;
  const std::size_t at = parts->frequencies.size();
  parts->frequencies.resize(at + parts->phrases, 0.0);
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    if (phrase < 0 || static_cast<std::size_t>(phrase) >= parts->phrases) {
      rc = SQLITE_ERROR;
    } else {
      parts->frequencies[at + static_cast<std::size_t>(phrase)] += 1.0;
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  parts->rowids.push_back(api->xRowid(fts));
  sqlite3_result_null(context);
}

// Makes the gathering function known to the connection's FTS5.
bool register_bm25_parts(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api && api->xCreateFunction(api, kBm25Parts, nullptr, gather_bm25_parts, nullptr) == SQLITE_OK;
}

// One stored size record: a varint for each of `columns` columns and nothing after them,
// added up as FTS5 adds them up for a row's whole size; nothing for any other record.
std::optional<int> stored_row_size(std::span<const unsigned char> record, int columns) {
  std::int64_t total = 0;
  std::size_t at = 0;
  for (int column = 0; column < columns; ++column) {
    std::uint64_t value = 0;
    std::size_t length = 0;
    // A size is far below 2^28, four bytes of a varint; a longer one is left to bm25.
    for (;;) {
      if (at >= record.size() || length == 4) return std::nullopt;
      const unsigned char byte = record[at++];
      ++length;
      value = (value << 7) | (byte & 0x7f);
      if ((byte & 0x80) == 0) break;
    }
    total += static_cast<std::int64_t>(value);
  }
  if (at != record.size() || total > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(total);
}

// The rowid and bm25 rank of each of the source's matches, in the match's order, worked
// out as above; nothing when that cannot be done (the function not known to FTS5, a
// statement failing, a row without a size record): the caller then asks for bm25 itself,
// which gives the answer or the failure it always gave.
std::optional<std::vector<RankedMatch>> matches_ranked_from_parts(SQLite::Database& db, const std::string& where,
                                                                  const std::string& expression,
                                                                  std::pair<std::int64_t, std::int64_t> range,
                                                                  const std::string* source_id) {
  const std::string sql = std::string("SELECT ") + kBm25Parts +
                          "(knowledge_document_blocks_fts, ?5) FROM knowledge_document_blocks_fts" + where;
  Scratch<std::int64_t, struct Bm25Rowids> rowids;
  Scratch<double, struct Bm25Frequencies> frequencies;
  Bm25Parts parts{.idf = {}, .rowids = *rowids, .frequencies = *frequencies};
  try {
    std::optional<RowStatement> matches;
    try {
      matches.emplace(db, sql);
    } catch (const std::exception& failure) {
      if (std::string_view(failure.what()).find("no such function") == std::string_view::npos) return std::nullopt;
      if (!register_bm25_parts(db.getHandle())) return std::nullopt;
      matches.emplace(db, sql);
    }
    matches->bind(1, std::string_view(expression));
    matches->bind(2, range.first);
    matches->bind(3, range.second);
    if (source_id) matches->bind(4, std::string_view(*source_id));
    matches->bind_pointer(5, &parts, kBm25Parts);
    // The rows' parts are gathered inside the steps, so the loop is timed as one call.
    engine_time::Call timed;
    while (matches->step()) {
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<RankedMatch> ranked;
  if (parts.rowids.empty()) return ranked;

  struct Blob {
    sqlite3_blob* handle = nullptr;
    ~Blob() { sqlite3_blob_close(handle); }
  } blob;
  // Every row's size record, read one after the other into one buffer (the reads timed
  // as one call), then worked out.
  Scratch<unsigned char, struct Bm25Records> kept_records;
  Scratch<std::size_t, struct Bm25RecordEnds> kept_record_ends;
  std::vector<unsigned char>& records = *kept_records;
  std::vector<std::size_t>& record_ends = *kept_record_ends;
  record_ends.reserve(parts.rowids.size());
  records.reserve(parts.rowids.size() * static_cast<std::size_t>(std::max(parts.columns, 1)));
  {
    engine_time::Call timed;
    for (const std::int64_t rowid : parts.rowids) {
      const int opened = blob.handle ? sqlite3_blob_reopen(blob.handle, rowid)
                                     : sqlite3_blob_open(db.getHandle(), "main", "knowledge_document_blocks_fts_docsize",
                                                         "sz", rowid, 0, &blob.handle);
      if (opened != SQLITE_OK) return std::nullopt;
      const std::size_t at = records.size();
      records.resize(at + static_cast<std::size_t>(sqlite3_blob_bytes(blob.handle)));
      if (records.size() > at && sqlite3_blob_read(blob.handle, records.data() + at,
                                                   static_cast<int>(records.size() - at), 0) != SQLITE_OK) {
        return std::nullopt;
      }
      record_ends.push_back(records.size());
    }
  }
  ranked.reserve(parts.rowids.size());
  const double k1 = 1.2;
  const double b = 0.75;
  for (std::size_t row = 0; row < parts.rowids.size(); ++row) {
    const std::int64_t rowid = parts.rowids[row];
    const std::size_t from = row == 0 ? 0 : record_ends[row - 1];
    const auto size =
        stored_row_size(std::span<const unsigned char>(records.data() + from, record_ends[row] - from), parts.columns);
    if (!size) return std::nullopt;
    // bm25's own sum, term for term in its order.
    const double length = static_cast<double>(*size);
    double score = 0.0;
    const double* frequency = parts.frequencies.data() + row * parts.phrases;
    // A phrase the row does not hold adds exactly 0 to the sum, so only those it holds
    // (one or two of the query's) are worked out.
    for (std::size_t i = 0; i < parts.phrases; ++i) {
      if (frequency[i] == 0.0) continue;
      score += parts.idf[i] *
               ((frequency[i] * (k1 + 1.0)) / (frequency[i] + k1 * (1 - b + b * length / parts.average_size)));
    }
    ranked.push_back(RankedMatch{rowid, -1.0 * score});
  }
  return ranked;
}

}  // namespace block_search_detail

std::vector<RankedMatch> fts_match_ranks(SQLite::Database& db, const std::string& expression, std::int64_t first,
                                         std::int64_t last, const std::string* source_id) {
  const std::string where = std::string(" WHERE knowledge_document_blocks_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3") +
                            (source_id ? " AND source_id = ?4" : "");
  if (auto ranked = block_search_detail::matches_ranked_from_parts(db, where, expression, {first, last}, source_id)) {
    return std::move(*ranked);
  }
  std::vector<RankedMatch> ranked;
  RowStatement matches(db, "SELECT rowid, bm25(knowledge_document_blocks_fts) FROM knowledge_document_blocks_fts" +
                               where);
  matches.bind(1, std::string_view(expression));
  matches.bind(2, first);
  matches.bind(3, last);
  if (source_id) matches.bind(4, std::string_view(*source_id));
  while (matches.step()) ranked.push_back(RankedMatch{matches.integer(0), matches.number(1)});
  return ranked;
}

}  // namespace vantor::knowledge_index::document_blocks
