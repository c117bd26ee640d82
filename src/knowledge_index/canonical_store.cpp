/*
 * Stores parsed documents in the catalog and derives two further tables from the visual manifests
 * inside them: one row per image or page, and one row per fact found in it. Writers first read the
 * retry counts held by the present visual rows, then delete those rows, insert the documents and
 * rebuild the visual rows from the same input, so a failure count survives a rewrite. The
 * functions that take an AppState open a connection, and the writing ones add a transaction; those
 * that take a Database leave both to their caller. Readers use the stored JSON to spare a new
 * parse, or the visual rows to decide when a failed unit is tried again.
 */
#include "knowledge_index/canonical_store.h"

#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <zstd.h>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "knowledge_index/migration.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/statement_binding.h"

namespace vantor::knowledge_index::canonical_store {

namespace {

// SUM over an empty table is NULL, hence the COALESCE to 0. ?1 is the present time and splits the
// failed units into those still waiting and those due: with ?1 at 1000, a unit due at 1000 is
// ready and one due at 1001 is deferred. A failed unit with no retry time counts as 0 and so as
// ready, which keeps deferred plus ready equal to failed.
constexpr const char* kVisualStatusSql = R"sql(
SELECT COUNT(*),
       COALESCE(SUM(CASE WHEN status = 'indexed' THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'metadata_only' THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'failed' AND CAST(COALESCE(next_retry_at, '0') AS INTEGER) > ?1
                    THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN status = 'failed' AND CAST(COALESCE(next_retry_at, '0') AS INTEGER) <= ?1
                    THEN 1 ELSE 0 END), 0),
       MAX(last_attempted_at)
FROM knowledge_visual_units
)sql";

// This order is a contract between three places: the numbered parameters in insert_canonical_rows,
// the SELECT in load_document_rows and the positional reads in row_to_canonical_document_row. A
// column added or moved here has to move in the binds and the reads too, or values land in the
// wrong fields.
constexpr const char* kDocumentColumns =
    "document_id, source_id, absolute_path, relative_path, file_extension, source_type, content_hash, "
    "parser_name, parser_version, language, title, content_origin, ocr_average_confidence, jurisdiction, "
    "authority, authority_level, effective_date, expiry_date, document_type, is_superseded, canonical_json, "
    "updated_at";

// The parameters are bound by number in sync_visual_rows, so the column list and those 26 binds
// must change together. Here document_id comes before source_document_id, the reverse of the
// evidence insert below.
constexpr const char* kUnitInsertSql =
    "INSERT OR REPLACE INTO knowledge_visual_units (unit_id, document_id, source_document_id, source_id, "
    "relative_path, absolute_path, unit_kind, page_number, page_count, mime_type, content_hash, "
    "rendered_image_hash, manifest_json, status, retry_count, last_error, next_retry_at, schema_version, "
    "provider, model, prompt_version, config_signature, payload_policy_version, indexed_at, "
    "last_attempted_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)";

// block_id is a fixed NULL and takes no parameter, so from there on the parameter number is one
// behind the column position: projection_id is the sixth column but ?5.
constexpr const char* kEvidenceInsertSql =
    "INSERT OR REPLACE INTO knowledge_visual_evidence (evidence_id, unit_id, source_document_id, document_id, "
    "block_id, projection_id, page_number, bbox_json, label, text, updated_at) VALUES (?1, ?2, ?3, ?4, NULL, "
    "?5, ?6, ?7, ?8, ?9, ?10)";

// A parsed document is stored compressed: it holds the document's whole text and more,
// and was the catalog's largest table after the indexes. One that holds a visual
// manifest stays plain text, which the visual index's maintenance finds by a text match.
constexpr int kCanonicalCompressionLevel = 1;

// Binds either text or a blob, and the column's type alone later tells column_canonical_json which
// of the two it holds. No other marker is stored.
void bind_canonical_json(SQLite::Statement& insert, int index, const std::string& json) {
  // The test looks for the quoted key anywhere in the JSON, even where its value is null. A match
  // without a real manifest costs only space, since plain text reads back just as well.
  if (json.find("\"visualManifest\"") != std::string::npos) {
    insert.bind(index, json);
    return;
  }
  // The buffer has zstd's worst-case size, so compression cannot run out of room even for text
  // that does not shrink. Only the first `size` bytes of it are the frame.
  std::string packed(ZSTD_compressBound(json.size()), '\0');
  const std::size_t size =
      ZSTD_compress(packed.data(), packed.size(), json.data(), json.size(), kCanonicalCompressionLevel);
  // Thrown rather than returned because this helper has no Result; insert_canonical_rows catches
  // it and turns it into a failure.
  if (ZSTD_isError(size)) throw std::runtime_error("a parsed document could not be compressed");
  // This bind copies the bytes into SQLite, which is needed because `packed` is gone by the time
  // the caller executes the statement.
  insert.bind(index, packed.data(), static_cast<int>(size));
}

// The stored parsed document: compressed, or plain text as an older build (or one with a
// visual manifest) wrote it.
Result<std::string> column_canonical_json(SQLite::Statement& row, int index) {
  // The type has to be looked at before the value is read as text, because asking SQLite for the
  // text of a blob would hand back the compressed bytes.
  const SQLite::Column column = row.getColumn(index);
  if (column.getType() != SQLITE_BLOB) return column_text(row, index);
  // The pointer belongs to SQLite and holds only while the statement stays on this row, so the
  // frame is unpacked into a string of our own before returning.
  const void* packed = column.getBlob();
  const auto packed_size = static_cast<std::size_t>(column.getBytes());
  const unsigned long long size = ZSTD_getFrameContentSize(packed, packed_size);
  // The size in the frame's header decides how much memory is taken below, so it is checked first.
  // Frames written by bind_canonical_json carry their size, and a missing or unreadable one means
  // damage. The bound of 2 GiB (1 << 31 bytes) keeps a corrupt header from causing a huge
  // allocation.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (1ull << 31)) {
    return fail("a stored parsed document is damaged; rebuild the knowledge index");
  }
  std::string json(static_cast<std::size_t>(size), '\0');
  const std::size_t read = ZSTD_decompress(json.data(), json.size(), packed, packed_size);
  // A frame that unpacks without an error but to another length than its header gave is refused
  // too, otherwise the string would end in zero bytes.
  if (ZSTD_isError(read) || read != json.size()) {
    return fail("a stored parsed document is damaged; rebuild the knowledge index");
  }
  return json;
}

// Expects a fresh query whose column 0 is canonical_json, and reads at most one row. No row is a
// success with an empty optional, a cache miss; a row that cannot be unpacked or parsed is a
// failure, so callers can tell the two apart.
Result<std::optional<document_parse::CanonicalDocument>> read_cached_json(SQLite::Statement& query) {
  if (!query.executeStep()) return std::optional<document_parse::CanonicalDocument>();
  auto text = column_canonical_json(query, 0);
  if (!text) return fail(text.error());
  auto document = document_parse::read_canonical_document_text(*text);
  if (!document) return fail(document.error());
  return std::optional<document_parse::CanonicalDocument>(std::move(*document));
}

// A member of a JSON object when it is a text.
std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Takes only numbers written as integers: 3 is read, while 3.0 and "3" give nothing, as a missing
// key does.
std::optional<std::int64_t> integer_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(found->get<std::uint64_t>());
  }
  return std::nullopt;
}

// Returns a reference so that long lists are not copied. It points into `object`, which must
// outlive its use, or to one shared empty list when the member is missing or not an array, so
// callers can loop without a check.
const Json& list_member(const Json& object, const char* key) {
  static const Json empty = Json::array();
  if (!object.is_object()) return empty;
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : empty;
}

// dump() throws when a string holds invalid UTF-8. Catching it here costs one field instead of the
// whole sync: the bounding box becomes NULL, and a unit's manifest is stored as "{}".
std::optional<std::string> json_text(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Resolves links and relative parts so that two spellings of one file compare equal. That needs
// the file to exist; when it cannot be resolved, the path is used as given, and two spellings then
// count as two files.
std::string canonical_path_text(const std::string& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

// The decision rests on the wording of the warning: "Request failed: timeout" is lowered and
// matches the first marker. The markers must stay lower case, and a change to the text where such
// warnings are made has to be carried over here, or those units end as "metadata_only" and get no
// retry time.
bool is_retryable_warning(const std::string& warning) {
  const std::string lower = ascii_lower(warning);
  for (const char* marker : {"request failed", "response did not contain", "non-object", "payload preparation failed"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

// `b` must not be negative, or the subtraction in the test would itself overflow. The calls here
// pass 1 or a retry delay, both positive. At the limit the sum stays at the largest value instead
// of wrapping to a negative count or time.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// Chooses one of three states. Output from the model makes the unit "indexed", whatever warnings
// came with it; otherwise a retryable warning makes it "failed" with a time for the next try;
// anything else is "metadata_only". `manifest` must be an object, which sync_visual_rows checks
// first.
VisualUnitIndexState unit_state(const Json& manifest, const std::string& unit_id, const std::string& updated_at,
                                const PreviousVisualStates& previous) {
  VisualUnitIndexState state;
  state.last_attempted_at = now_iso();
  state.schema_version = text_member(manifest, "schemaVersion");
  const Json* analysis = nullptr;
  if (auto found = manifest.find("analysis"); found != manifest.end() && found->is_object()) analysis = &*found;
  std::optional<std::string> warning;
  bool model_made = false;
  if (analysis) {
    model_made = text_member(*analysis, "processingMode") == "visual_llm";
    // Only the first text among the warnings counts. With a harmless warning first and "request
    // failed" second, the unit becomes "metadata_only" and is not tried again.
    for (const Json& item : list_member(*analysis, "warnings")) {
      if (item.is_string()) {
        warning = item.get<std::string>();
        break;
      }
    }
    state.provider = text_member(*analysis, "provider");
    state.model = text_member(*analysis, "model");
    state.prompt_version = text_member(*analysis, "promptVersion");
    state.config_signature = text_member(*analysis, "configSignature");
    state.payload_policy_version = text_member(*analysis, "payloadPolicyVersion");
  }
  if (model_made) {
    state.status = "indexed";
    state.indexed_at = updated_at;
  } else if (warning && is_retryable_warning(*warning)) {
    // The count continues from the row stored before this write. A unit unknown until now gets 1
    // and waits 300000 ms; one stored with 2 gets 3 and waits 3600000 ms.
    auto earlier = previous.find(unit_id);
    const std::int64_t count = earlier == previous.end() ? 1 : saturating_add(earlier->second, 1);
    state.status = "failed";
    state.retry_count = count;
    state.last_error = *warning;
    // The time is kept as decimal text, which is why the queries on next_retry_at cast it to an
    // integer before comparing.
    state.next_retry_at = std::to_string(saturating_add(now_i64(), visual_retry_delay_ms(count)));
  } else {
    state.status = "metadata_only";
  }
  return state;
}

// Physical identity of a unit: the same file or page with the same content is written once.
std::string physical_key(const std::string& absolute_path, const std::string& unit_kind,
                         const std::optional<std::int64_t>& page_number, const std::string& content_hash,
                         const std::optional<std::string>& rendered_image_hash) {
  // A unit without a page number gets "-", so a whole file cannot be taken for one of its pages.
  // An image gives for example "/a/b.png|image_file|-|h1|", the last part staying empty when there
  // is no rendered image.
  return fmt::format("{}|{}|{}|{}|{}", canonical_path_text(absolute_path), unit_kind,
                     page_number ? std::to_string(*page_number) : std::string("-"), content_hash,
                     rendered_image_hash.value_or(""));
}

// Writes one row for each fact block that has a text id; blocks without one are passed over, since
// the row's own id is built from it. `insert` is prepared once by the caller and reused for all
// units.
void write_evidence(SQLite::Statement& insert, const Json& unit_manifest, const std::string& unit_id,
                    const std::string& source_document_id, const std::string& document_id,
                    const std::optional<std::int64_t>& page_number, const std::string& updated_at) {
  const Json& projections = list_member(unit_manifest, "retrievalProjection");
  for (const Json& fact : list_member(unit_manifest, "factBlocks")) {
    auto fact_id = text_member(fact, "id");
    if (!fact_id) continue;
    std::optional<std::string> projection_id;
    // Links the fact to the first projection, in manifest order, that lists its id as evidence. A
    // fact cited by two projections keeps the first, and one cited by none is stored with a NULL
    // projection_id.
    for (const Json& projection : projections) {
      auto id = text_member(projection, "id");
      if (!id) continue;
      bool cites = false;
      for (const Json& evidence : list_member(projection, "evidenceIds")) {
        if (evidence.is_string() && evidence.get<std::string>() == *fact_id) cites = true;
      }
      if (cites) {
        projection_id = id;
        break;
      }
    }
    // Only a missing bbox stays NULL in the catalog. One that is present but null is stored as the
    // text "null".
    std::optional<std::string> bbox;
    if (auto found = fact.find("bbox"); found != fact.end()) bbox = json_text(*found);
    std::optional<std::string> label;
    // The presence of a title decides, not its type: a title that is not a text leaves the label
    // NULL and does not fall back to the kind.
    if (fact.contains("title")) {
      label = text_member(fact, "title");
    } else {
      label = text_member(fact, "kind");
    }
    // SQLite keeps bound values across a reset. Clearing them makes sure that a parameter left
    // unbound is NULL and not the value of the previous fact.
    insert.reset();
    insert.clearBindings();
    // Fact ids need to be unique only within their unit; the prefix sets them apart across the
    // catalog, so fact "f2" of unit "u1" becomes "u1:f2".
    insert.bind(1, unit_id + ":" + *fact_id);
    insert.bind(2, unit_id);
    insert.bind(3, source_document_id);
    insert.bind(4, document_id);
    bind_optional_value(insert, 5, projection_id);
    bind_optional_value(insert, 6, page_number);
    bind_optional_value(insert, 7, bbox);
    bind_optional_value(insert, 8, label);
    insert.bind(9, text_member(fact, "text").value_or(""));
    insert.bind(10, updated_at);
    insert.exec();
  }
}

}  // namespace

// Waits of 5 minutes, 15 minutes, 1 hour, and 6 hours from the fourth failure on. A count of zero
// or less is treated as the first failure.
std::int64_t visual_retry_delay_ms(std::int64_t retry_count) {
  if (retry_count <= 1) return 300000;
  if (retry_count == 2) return 900000;
  if (retry_count == 3) return 3600000;
  return 21600000;
}

// Opens no transaction of its own: when a row fails, the rows before it stay written unless the
// caller rolls back. One statement serves all rows, so it is reset and cleared before each.
Result<void> insert_canonical_rows(SQLite::Database& db, const std::vector<CanonicalDocumentRow>& rows) {
  try {
    SQLite::Statement insert(db, fmt::format("INSERT OR REPLACE INTO knowledge_canonical_documents ({}) VALUES "
                                             "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                                             "?16, ?17, ?18, ?19, ?20, ?21, ?22)",
                                             kDocumentColumns));
    for (const auto& row : rows) {
      insert.reset();
      insert.clearBindings();
      insert.bind(1, row.document_id);
      insert.bind(2, row.source_id);
      insert.bind(3, row.absolute_path);
      insert.bind(4, row.relative_path);
      bind_optional_value(insert, 5, row.file_extension);
      insert.bind(6, row.source_type);
      insert.bind(7, row.content_hash);
      insert.bind(8, row.parser_name);
      insert.bind(9, row.parser_version);
      bind_optional_value(insert, 10, row.language);
      bind_optional_value(insert, 11, row.title);
      insert.bind(12, row.content_origin);
      bind_optional_value(insert, 13, row.ocr_average_confidence);
      bind_optional_value(insert, 14, row.jurisdiction);
      bind_optional_value(insert, 15, row.authority);
      bind_optional_value(insert, 16, row.authority_level);
      bind_optional_value(insert, 17, row.effective_date);
      bind_optional_value(insert, 18, row.expiry_date);
      bind_optional_value(insert, 19, row.document_type);
      insert.bind(20, row.is_superseded ? 1 : 0);
      bind_canonical_json(insert, 21, row.canonical_json);
      insert.bind(22, row.updated_at);
      insert.exec();
    }
    return {};
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// The statement must stand on a row selected with kDocumentColumns. Each read takes the next
// position through the shared `index`, so the order of the statements below is the column order;
// this is why fields of one kind are split over several loops. The first column that cannot be
// read ends the whole row with its error.
Result<CanonicalDocumentRow> row_to_canonical_document_row(SQLite::Statement& row) {
  CanonicalDocumentRow out;
  int index = 0;
  auto text = [&](std::string& member) -> Result<void> {
    auto value = column_text(row, index++);
    if (!value) return fail(value.error());
    member = std::move(*value);
    return {};
  };
  auto optional_text = [&](std::optional<std::string>& member) -> Result<void> {
    auto value = column_optional_text(row, index++);
    if (!value) return fail(value.error());
    member = std::move(*value);
    return {};
  };
  for (auto* member : {&out.document_id, &out.source_id, &out.absolute_path, &out.relative_path}) {
    if (auto read = text(*member); !read) return fail(read.error());
  }
  if (auto read = optional_text(out.file_extension); !read) return fail(read.error());
  for (auto* member : {&out.source_type, &out.content_hash, &out.parser_name, &out.parser_version}) {
    if (auto read = text(*member); !read) return fail(read.error());
  }
  for (auto* member : {&out.language, &out.title}) {
    if (auto read = optional_text(*member); !read) return fail(read.error());
  }
  if (auto read = text(out.content_origin); !read) return fail(read.error());
  auto confidence = column_optional_number(row, index++);
  if (!confidence) return fail(confidence.error());
  out.ocr_average_confidence = *confidence;
  for (auto* member : {&out.jurisdiction, &out.authority}) {
    if (auto read = optional_text(*member); !read) return fail(read.error());
  }
  auto level = column_optional_int(row, index++);
  if (!level) return fail(level.error());
  out.authority_level = *level;
  for (auto* member : {&out.effective_date, &out.expiry_date, &out.document_type}) {
    if (auto read = optional_text(*member); !read) return fail(read.error());
  }
  auto superseded = column_int(row, index++);
  if (!superseded) return fail(superseded.error());
  out.is_superseded = *superseded != 0;
  auto canonical = column_canonical_json(row, index++);
  if (!canonical) return fail(canonical.error());
  out.canonical_json = std::move(*canonical);
  if (auto read = text(out.updated_at); !read) return fail(read.error());
  return out;
}

// Has to run before the visual rows are deleted, as those rows are the only place the counts are
// kept. Units of all states are included, not only the failed ones.
Result<PreviousVisualStates> load_previous_visual_states(SQLite::Database& db) {
  try {
    SQLite::Statement query(db, "SELECT unit_id, retry_count FROM knowledge_visual_units");
    PreviousVisualStates states;
    while (query.executeStep()) {
      auto id = column_text(query, 0);
      if (!id) return fail(id.error());
      states[*id] = query.getColumn(1).getInt64();
    }
    return states;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Only inserts: rows that no longer apply must have been removed by the caller, and `previous`
// read before that. A document that does not parse or has no visual manifest is skipped without an
// error, so its canonical row still stands.
Result<void> sync_visual_rows(SQLite::Database& db, const std::vector<CanonicalDocumentRow>& rows,
                              const PreviousVisualStates& previous) {
  try {
    SQLite::Statement unit_insert(db, kUnitInsertSql);
    SQLite::Statement evidence_insert(db, kEvidenceInsertSql);
    // Covers all documents of this call, so a file reached through two sources is written once,
    // for whichever row comes first. Rows already in the catalog from earlier calls are not
    // compared.
    std::set<std::string> seen_keys;
    for (const auto& row : rows) {
      auto document = document_parse::read_canonical_document_text(row.canonical_json);
      if (!document || !document->visual_manifest) continue;
      const Json& manifest = *document->visual_manifest;
      // The pointers refer into `document`, which lives until the end of this pass of the loop. A
      // manifest with a "pages" array stands for one unit per page; without one it is itself the
      // single unit. An empty array therefore yields no unit at all.
      std::vector<const Json*> units;
      if (manifest.is_object() && manifest.contains("pages") && manifest["pages"].is_array()) {
        for (const Json& page : manifest["pages"]) units.push_back(&page);
      } else {
        units.push_back(&manifest);
      }
      for (const Json* unit_manifest : units) {
        if (!unit_manifest->is_object()) continue;
        auto source_found = unit_manifest->find("source");
        if (source_found == unit_manifest->end() || !source_found->is_object()) continue;
        const Json& source = *source_found;
        auto unit_id = text_member(source, "unitId");
        if (!unit_id) continue;
        // What the manifest says of its source comes before the document's own columns, so a unit
        // may carry another document_id or path than the row it came from.
        const std::string document_id = text_member(source, "documentId").value_or(row.document_id);
        const std::string source_document_id = text_member(source, "sourceDocumentId").value_or(row.document_id);
        const std::string relative_path = text_member(source, "relativePath").value_or(row.relative_path);
        const std::string absolute_path = text_member(source, "absolutePath").value_or(row.absolute_path);
        const std::string unit_kind = text_member(source, "unitKind").value_or("image_file");
        const auto page_number = integer_member(source, "pageNumber");
        const auto page_count = integer_member(source, "pageCount");
        const auto mime_type = text_member(source, "mimeType");
        const std::string content_hash = text_member(source, "contentHash").value_or("");
        const auto rendered_hash = text_member(source, "renderedImageHash");

        const std::string key = physical_key(absolute_path, unit_kind, page_number, content_hash, rendered_hash);
        // A duplicate is left before anything is written for it, so its facts are not stored
        // either, even if they differ from those of the first unit.
        if (!seen_keys.insert(key).second) {
          append_debug_trace_global(fmt::format("[visual-index] skipped_duplicate_unit physicalKey={}", key));
          continue;
        }
        const VisualUnitIndexState state = unit_state(*unit_manifest, *unit_id, row.updated_at, previous);

        unit_insert.reset();
        unit_insert.clearBindings();
        unit_insert.bind(1, *unit_id);
        unit_insert.bind(2, document_id);
        unit_insert.bind(3, source_document_id);
        unit_insert.bind(4, row.source_id);
        unit_insert.bind(5, relative_path);
        unit_insert.bind(6, absolute_path);
        unit_insert.bind(7, unit_kind);
        bind_optional_value(unit_insert, 8, page_number);
        bind_optional_value(unit_insert, 9, page_count);
        bind_optional_value(unit_insert, 10, mime_type);
        unit_insert.bind(11, content_hash);
        bind_optional_value(unit_insert, 12, rendered_hash);
        unit_insert.bind(13, json_text(*unit_manifest).value_or("{}"));
        unit_insert.bind(14, state.status);
        unit_insert.bind(15, state.retry_count);
        bind_optional_value(unit_insert, 16, state.last_error);
        bind_optional_value(unit_insert, 17, state.next_retry_at);
        bind_optional_value(unit_insert, 18, state.schema_version);
        bind_optional_value(unit_insert, 19, state.provider);
        bind_optional_value(unit_insert, 20, state.model);
        bind_optional_value(unit_insert, 21, state.prompt_version);
        bind_optional_value(unit_insert, 22, state.config_signature);
        bind_optional_value(unit_insert, 23, state.payload_policy_version);
        bind_optional_value(unit_insert, 24, state.indexed_at);
        unit_insert.bind(25, state.last_attempted_at);
        unit_insert.bind(26, row.updated_at);
        unit_insert.exec();

        write_evidence(evidence_insert, *unit_manifest, *unit_id, source_document_id, document_id, page_number,
                       row.updated_at);
      }
    }
    return {};
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// An empty list returns before the catalog is opened and changes nothing, unlike
// replace_documents, where it empties the tables.
Result<void> upsert_documents(const AppState& state, const std::vector<CanonicalDocumentRow>& rows) {
  if (rows.empty()) return {};
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  // Read before the deletes below. Afterwards the counts would be gone, and each further failure
  // would be taken for the first and retried after 5 minutes.
  auto previous = load_previous_visual_states(**db);
  if (!previous) return fail(previous.error());
  return in_immediate_transaction(**db, [&]() -> Result<void> {
    for (const auto& row : rows) {
      // Evidence goes first because it is found through the unit rows; with the units deleted, the
      // subquery would match nothing and leave the evidence behind. The canonical rows are not
      // deleted here but replaced by the insert that follows.
      for (const char* sql :
           {"DELETE FROM knowledge_visual_evidence WHERE unit_id IN (SELECT unit_id FROM knowledge_visual_units "
            "WHERE source_id = ?1 AND absolute_path = ?2)",
            "DELETE FROM knowledge_visual_units WHERE source_id = ?1 AND absolute_path = ?2"}) {
        SQLite::Statement remove(**db, sql);
        remove.bind(1, row.source_id);
        remove.bind(2, row.absolute_path);
        remove.exec();
      }
    }
    if (auto inserted = insert_canonical_rows(**db, rows); !inserted) return inserted;
    return sync_visual_rows(**db, rows, *previous);
  });
}

// Empties all three tables before it writes, so it must run inside the caller's transaction, or a
// failure halfway would leave the catalog without its documents. The exec calls report errors by
// throwing, the other steps by their Result, and a caller has to handle both.
Result<void> replace_documents_in(SQLite::Database& db, const std::vector<CanonicalDocumentRow>& rows) {
  auto previous = load_previous_visual_states(db);
  if (!previous) return fail(previous.error());
  db.exec("DELETE FROM knowledge_visual_evidence");
  db.exec("DELETE FROM knowledge_visual_units");
  db.exec("DELETE FROM knowledge_canonical_documents");
  if (auto inserted = insert_canonical_rows(db, rows); !inserted) return inserted;
  return sync_visual_rows(db, rows, *previous);
}

Result<void> replace_documents(const AppState& state, const std::vector<CanonicalDocumentRow>& rows) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&] { return replace_documents_in(**db, rows); });
}

// Without a source id, the documents of all sources are returned. Every canonical JSON is unpacked
// into memory, and a single unreadable row fails the whole load.
Result<std::vector<CanonicalDocumentRow>> load_document_rows(const AppState& state,
                                                             const std::optional<std::string>& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db, fmt::format("SELECT {} FROM knowledge_canonical_documents{} ORDER BY "
                                              "source_id ASC, relative_path ASC",
                                              kDocumentColumns, source_id ? " WHERE source_id = ?1" : ""));
    // Bound only when the WHERE clause is there, since binding a parameter the statement lacks
    // throws.
    if (source_id) query.bind(1, *source_id);
    std::vector<CanonicalDocumentRow> rows;
    while (query.executeStep()) {
      auto row = row_to_canonical_document_row(query);
      if (!row) return fail(row.error());
      rows.push_back(std::move(*row));
    }
    return rows;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// A hit needs the same path, the same content and the present parser's name and version, so a new
// parser version causes a new parse. A cache that is not current is a miss, not an error.
Result<std::optional<document_parse::CanonicalDocument>> load_cached_document(const AppState& state,
                                                                              const std::string& absolute_path,
                                                                              const std::string& content_hash) {
  auto current = migration::canonical_cache_is_current(state);
  if (!current) return fail(current.error());
  if (!*current) return std::optional<document_parse::CanonicalDocument>();
  // Read once per file of a build: the thread's pooled connection.
  auto db = pooled_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db,
                            "SELECT canonical_json FROM knowledge_canonical_documents WHERE absolute_path = ?1 "
                            "AND content_hash = ?2 AND parser_name = ?3 AND parser_version = ?4 LIMIT 1");
    query.bind(1, absolute_path);
    query.bind(2, content_hash);
    query.bind(3, std::string(document_parse::kParserName));
    query.bind(4, std::string(document_parse::kParserVersion));
    return read_cached_json(query);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Leaves out the parser and cache checks of load_cached_document, so the result may come from an
// earlier parser version. Several versions can then match, and the most recently updated one is
// taken.
Result<std::optional<document_parse::CanonicalDocument>> load_unchanged_cached_document(
    const AppState& state, const std::string& absolute_path, const std::string& content_hash) {
  auto db = pooled_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db,
                            "SELECT canonical_json FROM knowledge_canonical_documents WHERE absolute_path = ?1 "
                            "AND content_hash = ?2 ORDER BY updated_at DESC LIMIT 1");
    query.bind(1, absolute_path);
    query.bind(2, content_hash);
    return read_cached_json(query);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Lets a build skip the lookups for each file when none could hit. With `cache_policy` set, a
// cache that is not current answers false even if documents are stored, just as
// load_cached_document would miss on each of them. True only means that some document exists, not
// that one fits.
Result<bool> may_hold_cached_documents(const AppState& state, bool cache_policy) {
  // Asked once per build, on the build's own thread: a connection of its own that
  // closes with the call, not one this thread would keep open past the build.
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  if (cache_policy) {
    auto current = migration::canonical_cache_is_current(**db);
    if (!current) return fail(current.error());
    if (!*current) return false;
  }
  try {
    SQLite::Statement any(**db, "SELECT 1 FROM knowledge_canonical_documents LIMIT 1");
    return any.executeStep();
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Evidence is matched by its own document_id and also through its units. The units are deleted
// only after that, since the subquery still needs them.
Result<void> delete_documents_by_ids(const AppState& state, const std::vector<std::string>& document_ids) {
  if (document_ids.empty()) return {};
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&]() -> Result<void> {
    for (const auto& id : document_ids) {
      for (const char* sql :
           {"DELETE FROM knowledge_visual_evidence WHERE document_id = ?1 OR unit_id IN "
            "(SELECT unit_id FROM knowledge_visual_units WHERE document_id = ?1)",
            "DELETE FROM knowledge_visual_units WHERE document_id = ?1",
            "DELETE FROM knowledge_canonical_documents WHERE document_id = ?1"}) {
        SQLite::Statement remove(**db, sql);
        remove.bind(1, id);
        remove.exec();
      }
    }
    return {};
  });
}

Result<void> delete_documents_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_immediate_transaction(**db, [&]() -> Result<void> {
    delete_documents_for_source_in(**db, source_id);
    return {};
  });
}

// Runs in the caller's transaction and reports errors by throwing, having no Result. The three
// deletes depend on their order: evidence has no source id in its insert and is reached through
// the units.
void delete_documents_for_source_in(SQLite::Database& db, const std::string& source_id) {
  for (const char* sql :
       {"DELETE FROM knowledge_visual_evidence WHERE unit_id IN "
        "(SELECT unit_id FROM knowledge_visual_units WHERE source_id = ?1)",
        "DELETE FROM knowledge_visual_units WHERE source_id = ?1",
        "DELETE FROM knowledge_canonical_documents WHERE source_id = ?1"}) {
    SQLite::Statement remove(db, sql);
    remove.bind(1, source_id);
    remove.exec();
  }
}

// The time may already have passed, as units that are due are not filtered out. Blank texts are
// excluded because they would cast to 0 and win the MIN.
Result<std::optional<std::int64_t>> next_visual_retry_at(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db,
                            "SELECT MIN(CAST(next_retry_at AS INTEGER)) FROM knowledge_visual_units WHERE status = "
                            "'failed' AND next_retry_at IS NOT NULL AND TRIM(next_retry_at) != ''");
    // An aggregate without GROUP BY yields exactly one row, so the step needs no check. With no
    // unit waiting, that row holds NULL and the answer is an empty optional.
    query.executeStep();
    return column_optional_int(query, 0);
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

// Returns units of every status, so a caller must look at the gate's status before it gives the
// retry time any meaning. The config signature is the one stored with the unit's last analysis.
Result<std::map<std::string, VisualRetryGate>> load_visual_retry_gates(const AppState& state) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db,
                            "SELECT unit_id, status, next_retry_at, config_signature FROM knowledge_visual_units");
    std::map<std::string, VisualRetryGate> gates;
    while (query.executeStep()) {
      auto id = column_text(query, 0);
      if (!id) return fail(id.error());
      VisualRetryGate gate;
      auto status = column_text(query, 1);
      if (!status) return fail(status.error());
      gate.status = std::move(*status);
      auto due = column_optional_text(query, 2);
      if (!due) return fail(due.error());
      gate.next_retry_at = std::move(*due);
      auto signature = column_optional_text(query, 3);
      if (!signature) return fail(signature.error());
      gate.config_signature = std::move(*signature);
      gates[*id] = std::move(gate);
    }
    return gates;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

Result<VisualIndexUnitStatusSummary> visual_status_summary(const AppState& state) {
  auto db = reused_catalog_connection(state);
  if (!db) return fail(db.error());
  try {
    SQLite::Statement query(**db, kVisualStatusSql);
    // One reading of the clock serves both comparisons in the query, so no unit can be counted as
    // deferred and ready at once.
    query.bind(1, now_i64());
    query.executeStep();
    VisualIndexUnitStatusSummary summary;
    summary.total_units = query.getColumn(0).getInt64();
    summary.indexed_units = query.getColumn(1).getInt64();
    summary.metadata_only_units = query.getColumn(2).getInt64();
    summary.failed_units = query.getColumn(3).getInt64();
    summary.retry_deferred_units = query.getColumn(4).getInt64();
    summary.retry_ready_units = query.getColumn(5).getInt64();
    // MAX gives NULL for an empty table, so the time stays unset while all the counts are 0.
    auto last = column_optional_text(query, 6);
    if (!last) return fail(last.error());
    summary.last_attempted_at = std::move(*last);
    return summary;
  } catch (const std::exception& failure) {
    return fail(database_error_text(failure));
  }
}

}  // namespace vantor::knowledge_index::canonical_store
