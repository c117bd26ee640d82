// The knowledge tool's block search over 50,000 blocks in 10 sources: `search_blocks`
// (limit 20, so 480 candidates per statement) in lexical and hybrid mode (hybrid also
// right after a catalog change, before any vector's numbers are kept), against the
// bare FTS5 statement alone and with the bare full-text engine query of the same search,
// on open handles. Also the whole-block rebuild (`replace_blocks`: block table, FTS5 mirror and
// engine index) against bare INSERTs of the same rows plus one engine commit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <xapian.h>

#include "base/glob.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/hybrid.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/stored_vectors.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace kb = vantor::knowledge_index;

// Blocks are dealt out in turn, so each source gets 50,000 / 10 = 5,000 of them, and a search
// limited to one source works on a tenth of the tables.
constexpr int kBlocks = 50000;
constexpr int kSources = 10;
constexpr std::size_t kLimit = 20;
// Must be one of the ids `make_blocks` writes, `source-0` to `source-9`. This one owns the blocks
// whose number ends in 3.
const std::string kSource = "source-3";
// Built from words of the `make_blocks` vocabulary. A block draws 40 words out of 22, so the
// chance that it holds none of the four in this query is (18/22)^40, about 0.03%: nearly all of
// the source's blocks contain at least one.
const std::string kQuery = "合同 违约责任 breach";

struct SearchBenchWorld {
  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  std::filesystem::path catalog_file;
  std::vector<kb::DocumentBlockRecord> blocks;

  // The body runs before the members are destroyed, so the folder is removed while `state` still
  // exists. The error code overload keeps a failed removal from throwing out of the destructor,
  // and the check skips a world whose root was never set.
  ~SearchBenchWorld() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

std::vector<kb::DocumentBlockRecord> make_blocks() {
  const std::vector<std::string> words = {"合同", "违约", "责任", "条款", "付款", "交付", "争议", "解决", "法院",
                                          "contract", "breach", "party", "notice", "payment", "term", "clause",
                                          "delivery", "court", "liability", "damages", "agreement", "law"};
  // A fixed seed gives the same blocks in every process, so runs can be compared.
  std::mt19937 random(7);
  std::vector<kb::DocumentBlockRecord> blocks;
  blocks.reserve(kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    kb::DocumentBlockRecord b;
    const int source = i % kSources;
    // 200 consecutive blocks share a document number, which is 20 for each source and 250
    // documents a source. Block 4217 goes to source 7 and document 4217 / 200 = 21, with the id
    // `source-7:docs/file-21.md#4217`.
    const int document = i / (kSources * 20);
    b.source_id = "source-" + std::to_string(source);
    b.source_name = "Source " + std::to_string(source);
    b.root_path = "/root/" + b.source_id;
    b.relative_path = "docs/file-" + std::to_string(document) + ".md";
    b.absolute_path = b.root_path + "/" + b.relative_path;
    b.document_id = b.source_id + ":" + b.relative_path;
    // The index counts over the whole set, not within the document. It also ends the block id,
    // which keeps every id unique, as the join between the FTS5 mirror and the block table needs.
    b.block_index = i;
    b.block_id = b.document_id + "#" + std::to_string(i);
    b.block_type = "paragraph";
    b.title = "Document " + std::to_string(document);
    b.language = (i % 3 == 0) ? "en" : "zh";
    // Only even positions are followed by a space, so each odd word runs into the next one: "w0
    // w1w2 w3w4" and so on up to "w37w38 w39". These joins put 违约责任 into the text as one run, and
    // create ideograph pairs that cross a word boundary.
    for (int w = 0; w < 40; ++w) {
      b.text += words[random() % words.size()];
      b.text += (w % 2 == 0) ? " " : "";
    }
    // Both derived fields are computed from the finished text, so they have to come after the word
    // loop. Queries in this bench go through the same `normalize_text` before their terms are
    // taken.
    b.normalized_text = kb::document_blocks::normalize_text(b.text);
    b.semantic_vector_json = kb::hybrid::semantic_vector_json(b.text);
    b.updated_at = "1";
    blocks.push_back(std::move(b));
  }
  return blocks;
}

void set_up(SearchBenchWorld& w) {
  // `mkdtemp` writes the chosen name over the X characters, so the pattern has to be a writable
  // array and not a string literal.
  char pattern[] = "/tmp/vantor-search-bench-XXXXXX";
  w.root = ::mkdtemp(pattern);
  store::AppStore store;
  store.settings = Json{{"workspace_dir", (w.root / "ws").string()}};
  store.active_space_id = "space-a";
  w.state = std::make_unique<AppState>(w.root / "config" / "vantor-state.json", std::move(store));
  // The catalog must exist before its path is used: the bare benchmarks open `catalog_file`
  // directly, two of them read-only, which cannot create it.
  if (!kb::schema::ensure_catalog_ready(*w.state)) std::abort();
  w.catalog_file = *kb::catalog_root(*w.state) / "knowledge_catalog.sqlite";
  // The blocks stay in memory for the life of the world, because the write benchmarks store these
  // same rows again and so leave the search data as it was.
  w.blocks = make_blocks();
}

SearchBenchWorld& world() {
  // `w` is constructed once and `ready` fills it once, on the first call. Each benchmark calls
  // this ahead of its timing loop, so generating and storing the blocks is not measured, and later
  // benchmarks and repeated calls reuse the same catalog.
  static SearchBenchWorld w;
  static const bool ready = [] {
    set_up(w);
    return static_cast<bool>(kb::document_blocks::replace_blocks(*w.state, w.blocks));
  }();
  if (!ready) std::abort();
  return w;
}

void search_blocks(benchmark::State& bench, bool hybrid) {
  auto& w = world();
  // Compiled ahead of the loop, so that only the search itself is timed.
  const auto pattern = *GlobPattern::compile("**");
  std::size_t hits = 0;
  for (auto _ : bench) {
    auto result = kb::document_blocks::search_blocks(*w.state, kSource, kQuery, pattern, kLimit, 220, hybrid);
    if (!result) std::abort();
    hits = result->size();
    benchmark::DoNotOptimize(result);
  }
  bench.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchBlocksLexical(benchmark::State& bench) { search_blocks(bench, false); }

// A pair of ideographs that spans two words, which the word index never holds: every
// candidate comes from the substring lookup.
void BM_SearchBlocksSubstringOnly(benchmark::State& bench) {
  auto& w = world();
  const auto pattern = *GlobPattern::compile("**");
  std::size_t hits = 0;
  for (auto _ : bench) {
    // 同违 arises where 合同 runs straight into 违约. A block has 19 joined pairs, each with a chance of
    // 1/484, so about 4% of blocks hold it, or roughly 200 of the source's 5,000.
    auto result = kb::document_blocks::search_blocks(*w.state, kSource, "同违", pattern, kLimit, 220, false);
    if (!result) std::abort();
    hits = result->size();
    benchmark::DoNotOptimize(result);
  }
  bench.counters["hits"] = static_cast<double>(hits);
}
void BM_SearchBlocksHybrid(benchmark::State& bench) { search_blocks(bench, true); }
// The first hybrid search after the catalog changed, which reads every vector's numbers
// anew instead of taking those kept.
void BM_SearchBlocksHybridAfterChange(benchmark::State& bench) {
  auto& w = world();
  const auto pattern = *GlobPattern::compile("**");
  std::size_t hits = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    // No row changes here; the notice alone is given. It has to be repeated in every iteration,
    // since the search before it would otherwise leave numbers for the next one to reuse, and it
    // sits in the pause so its own cost is left out.
    kb::stored_vectors::catalog_changed();
    bench.ResumeTiming();
    auto result = kb::document_blocks::search_blocks(*w.state, kSource, kQuery, pattern, kLimit, 220, true);
    if (!result) std::abort();
    hits = result->size();
    benchmark::DoNotOptimize(result);
  }
  bench.counters["hits"] = static_cast<double>(hits);
}

// The same FTS5 statement and engine query the search runs, each on an open handle,
// rows stepped and ids read, nothing else.
void BM_BareFts5AndEngineQuery(benchmark::State& bench) {
  auto& w = world();
  // `world()` has to come first, as it creates the files opened here. The handles are opened
  // outside the loop, so opening is not timed.
  SQLite::Database db(w.catalog_file.string(), SQLite::OPEN_READONLY);
  Xapian::Database engine((*kb::catalog_root(*w.state) / kb::fulltext_index::kIndexFolderName).string());
  // The query is turned into an FTS5 expression once, outside the timing, while `search_blocks` is
  // handed the raw query each time.
  const std::string expression = kb::document_blocks::fts_match_expression(
      kb::document_blocks::query_terms(kb::document_blocks::normalize_text(kQuery)));
  std::size_t rows = 0;
  for (auto _ : bench) {
    // The statement is prepared anew in every iteration, so preparation is part of the time.
    // FTS5's bm25 gives better matches lower values, hence the ascending order. MATCH finds blocks
    // of all ten sources, and the `source_id` condition then drops the other nine.
    SQLite::Statement fts(db, std::string("SELECT b.block_id, b.text, bm25(knowledge_document_blocks_fts) AS r"
                                          " FROM knowledge_document_blocks_fts JOIN knowledge_document_blocks b"
                                          " ON b.block_id = knowledge_document_blocks_fts.block_id"
                                          " WHERE knowledge_document_blocks_fts MATCH ?1"
                                          " AND knowledge_document_blocks_fts.source_id = ?2 ORDER BY r ASC LIMIT ?3"));
    fts.bind(1, expression);
    fts.bind(2, kSource);
    // 20 * 24 = 480 rows, the same count the engine query below asks for. The cast picks the
    // signed 64-bit `bind` overload, since `std::size_t` has none of its own.
    fts.bind(3, static_cast<std::int64_t>(kLimit * 24));
    rows = 0;
    while (fts.executeStep()) {
      benchmark::DoNotOptimize(fts.getColumn(0).getString());
      ++rows;
    }
    Xapian::QueryParser parser;
    parser.set_database(engine);
    parser.set_default_op(Xapian::Query::OP_OR);
    // Giving several prefixes to the empty field name makes each plain query word look in title,
    // path, text and normalized text. They are the prefixes `BM_BareInsertsAndEngineCommit`
    // indexes under.
    for (const char* prefix : {"S", "P", "XT", "XN"}) parser.add_prefix("", prefix);
    // OP_FILTER limits the matches to the source's boolean term without adding to their weight, so
    // only the parsed words decide the ranking.
    Xapian::Query query(Xapian::Query::OP_FILTER,
                        parser.parse_query(kQuery, Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_CJK_NGRAM),
                        Xapian::Query("XS" + kSource));
    Xapian::Enquire enquire(engine);
    enquire.set_query(query);
    auto matches = enquire.get_mset(0, kLimit * 24);
    for (auto match = matches.begin(); match != matches.end(); ++match) benchmark::DoNotOptimize(match.get_document().get_data());
  }
  bench.counters["fts_rows"] = static_cast<double>(rows);
}

// The bare FTS5 peer alone: the search's FTS5 statement on an open handle, rows stepped
// and ids read, the yardstick for the lexical search.
void BM_BareFts5Query(benchmark::State& bench) {
  auto& w = world();
  SQLite::Database db(w.catalog_file.string(), SQLite::OPEN_READONLY);
  const std::string expression = kb::document_blocks::fts_match_expression(
      kb::document_blocks::query_terms(kb::document_blocks::normalize_text(kQuery)));
  std::size_t rows = 0;
  for (auto _ : bench) {
    // Keep this statement and its limit equal to the one in `BM_BareFts5AndEngineQuery`; only then
    // does the difference between the two times show the engine's share.
    SQLite::Statement fts(db, std::string("SELECT b.block_id, b.text, bm25(knowledge_document_blocks_fts) AS r"
                                          " FROM knowledge_document_blocks_fts JOIN knowledge_document_blocks b"
                                          " ON b.block_id = knowledge_document_blocks_fts.block_id"
                                          " WHERE knowledge_document_blocks_fts MATCH ?1"
                                          " AND knowledge_document_blocks_fts.source_id = ?2 ORDER BY r ASC LIMIT ?3"));
    fts.bind(1, expression);
    fts.bind(2, kSource);
    fts.bind(3, static_cast<std::int64_t>(kLimit * 24));
    rows = 0;
    while (fts.executeStep()) {
      benchmark::DoNotOptimize(fts.getColumn(0).getString());
      ++rows;
    }
  }
  bench.counters["fts_rows"] = static_cast<double>(rows);
}

void BM_ReplaceBlocks(benchmark::State& bench) {
  // The catalog is already full when timing starts, so even the first iteration measures replacing
  // 50,000 blocks and not a load into empty tables.
  auto& w = world();
  for (auto _ : bench) {
    if (!kb::document_blocks::replace_blocks(*w.state, w.blocks)) std::abort();
  }
}

// The engine part of a rebuild alone: the whole index written from the blocks in memory.
void BM_EngineRebuildOnly(benchmark::State& bench) {
  auto& w = world();
  for (auto _ : bench) {
    if (!kb::fulltext_index::rebuild_index(*w.state, w.blocks)) std::abort();
  }
}

// The same rows written with plain INSERTs in one transaction, and one engine index of
// the same documents and terms committed once.
void BM_BareInsertsAndEngineCommit(benchmark::State& bench) {
  auto& w = world();
  // A folder of its own keeps the catalog's engine index untouched. It lies under the bench root,
  // so it is removed with it.
  const auto folder = w.root / "bare-engine";
  double sqlite_seconds = 0;
  double engine_seconds = 0;
  for (auto _ : bench) {
    const auto started = std::chrono::steady_clock::now();
    SQLite::Database db(w.catalog_file.string(), SQLite::OPEN_READWRITE);
    db.exec("BEGIN");
    // The rows go into the catalog's real tables, so they meet the same schema as a rebuild.
    // Clearing them is part of the transaction and of the measured time.
    db.exec("DELETE FROM knowledge_document_blocks");
    db.exec("DELETE FROM knowledge_document_blocks_fts");
    std::string placeholders;
    // Builds "?1, ?2, ... ?32", one for each value bound below. The binds follow the order of
    // `kBlockInsertColumns`, so a column added there needs a placeholder here and a bind at the
    // same position.
    for (int i = 1; i <= 32; ++i) placeholders += (i > 1 ? ", ?" : "?") + std::to_string(i);
    SQLite::Statement insert(db, std::string("INSERT INTO knowledge_document_blocks (") +
                                     kb::document_blocks::kBlockInsertColumns + ") VALUES (" + placeholders + ")");
    SQLite::Statement mirror(db, "INSERT INTO knowledge_document_blocks_fts (block_id, source_id, title, text,"
                                 " normalized_text, relative_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const auto& b : w.blocks) {
      // A statement that has run must be reset before it can be bound again. Bindings survive a
      // reset, so every position is bound anew for each block.
      insert.reset();
      int c = 1;
      insert.bind(c++, b.block_id);
      insert.bind(c++, b.document_id);
      insert.bind(c++, b.source_id);
      insert.bind(c++, b.source_name);
      insert.bind(c++, b.root_path);
      insert.bind(c++, b.absolute_path);
      insert.bind(c++, b.relative_path);
      // `bind` with only an index stores NULL. Skipping a position instead would shift all later
      // values into the wrong columns, because `c` counts them.
      insert.bind(c++);
      insert.bind(c++, *b.title);
      insert.bind(c++, *b.language);
      insert.bind(c++, b.content_origin);
      for (int k = 0; k < 3; ++k) insert.bind(c++);  // ocr_confidence, visual_unit_id, source_document_id
      insert.bind(c++, b.evidence_refs_json);
      for (int k = 0; k < 6; ++k) insert.bind(c++);  // jurisdiction .. document_type
      insert.bind(c++, 0);
      insert.bind(c++);
      insert.bind(c++, b.block_type);
      insert.bind(c++, b.section_path_json);
      insert.bind(c++, b.block_index);
      insert.bind(c++, b.line_start);
      insert.bind(c++, b.line_end);
      insert.bind(c++, b.text);
      insert.bind(c++, b.normalized_text);
      insert.bind(c++, b.semantic_vector_json);
      insert.bind(c++, b.updated_at);
      insert.exec();
      mirror.reset();
      mirror.bind(1, b.block_id);
      mirror.bind(2, b.source_id);
      mirror.bind(3, *b.title);
      mirror.bind(4, b.text);
      mirror.bind(5, b.normalized_text);
      mirror.bind(6, b.relative_path);
      mirror.exec();
    }
    db.exec("COMMIT");
    // One time point ends the SQLite share, commit included, and starts the engine's.
    const auto written = std::chrono::steady_clock::now();
    sqlite_seconds += std::chrono::duration<double>(written - started).count();

    // Overwriting starts each iteration with an empty index; otherwise the second would add
    // another 50,000 documents to the first's.
    Xapian::WritableDatabase engine(folder.string(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    Xapian::TermGenerator words;
    words.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    for (const auto& b : w.blocks) {
      Xapian::Document document;
      // A Xapian document is a shared handle, so the terms the generator adds end up in `document`
      // itself.
      words.set_document(document);
      document.add_boolean_term("Q" + b.block_id);
      document.add_boolean_term("XS" + b.source_id);
      words.index_text(*b.title, 1, "S");
      words.index_text(b.relative_path, 1, "P");
      words.index_text(b.text, 1, "XT");
      words.index_text(b.normalized_text, 1, "XN");
      document.set_data(Json{{"block_id", {b.block_id}}, {"source_id", {b.source_id}}, {"title", {*b.title}},
                              {"relative_path", {b.relative_path}}, {"text", {b.text}},
                              {"normalized_text", {b.normalized_text}}}
                             .dump());
      engine.add_document(document);
    }
    // Committed explicitly so that the flush falls inside the engine's time and is not left to the
    // destructor, which runs after the clock is read.
    engine.commit();
    engine_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
  }
  // Summed seconds become mean milliseconds per iteration: 4.5 s over 3 iterations gives 1500.
  bench.counters["sqlite_ms"] = sqlite_seconds * 1000 / static_cast<double>(bench.iterations());
  bench.counters["engine_ms"] = engine_seconds * 1000 / static_cast<double>(bench.iterations());
  // Leave the catalog with the blocks the search benchmarks expect.
  if (!kb::document_blocks::replace_blocks(*w.state, w.blocks)) std::abort();
}

}  // namespace

BENCHMARK(BM_SearchBlocksLexical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBlocksHybrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBlocksHybridAfterChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBlocksSubstringOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFts5AndEngineQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFts5Query)->Unit(benchmark::kMillisecond);
// Each iteration rewrites the whole set, so the count is fixed at three instead of letting the
// library repeat it to fill its minimum time.
BENCHMARK(BM_ReplaceBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineRebuildOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareInsertsAndEngineCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
