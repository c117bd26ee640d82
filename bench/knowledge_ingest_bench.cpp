// Two measures of putting knowledge into the index.
//
// One note captured (no media) into a workspace that already holds 5,000 note folders,
// through `ingest_entry` without an application handle: the space check, the store
// hydration, the duplicate lookups over every meta.json, the note folder with its
// meta.json and author profile, and the projection refresh. Against, in the same run,
// the floor any such write pays once: listing the note folders and parsing each
// meta.json with nlohmann.
//
// The index build of a tracked folder of 1,000 Markdown documents of about 3 KB: the
// first build (every file parsed), a rebuild with nothing changed, and one edited file
// made searchable the way the folder watcher does it. Against, in the same run, a bare
// FTS5 load of the same extracted texts plus the parse that extracted them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/glob.h"
#include "document_parse/mod.h"
#include "knowledge_index/block_search.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/index_config.h"
#include "knowledge_index/indexer.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "state/app_handle.h"
#include "store/video_source_records.h"
#include "knowledge/note_folder.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kNotes = 5000;

struct IngestBenchWorld {
  fs::path root;
  std::unique_ptr<AppState> state;

  IngestBenchWorld() {
    char pattern[] = "/tmp/vantor-ingest-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(root / "config" / "vantor-state.json", std::move(store));
    const fs::path redbook = root / "ws" / "knowledge" / "redbook";
    for (int index = 0; index < kNotes; ++index) {
      knowledge::NoteFolderMeta meta;
      meta.id = fmt::format("knowledge-bench-{}", index);
      meta.author = "作者";
      meta.capture_kind = "xhs-note";
      meta.type = "xhs-note";
      meta.title = fmt::format("笔记 {}", index);
      meta.created_at = std::to_string(1700000000000 + index);
      meta.updated_at = meta.created_at;
      meta.external_id = fmt::format("bench-{}", index);
      meta.source_link = fmt::format("https://example.com/notes/{}", index);
      meta.tags = {"旅行", "美食"};
      const fs::path folder = redbook / meta.id;
      fs::create_directories(folder);
      std::ofstream(folder / "meta.json") << knowledge::note_meta_json(meta).dump(2);
      std::ofstream(folder / "content.md") << "正文 " << index;
    }
  }

  ~IngestBenchWorld() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

IngestBenchWorld& world() {
  static IngestBenchWorld shared;
  return shared;
}

void BM_IngestEntryInto5000Notes(benchmark::State& run) {
  IngestBenchWorld& w = world();
  int sequence = 0;
  for (auto _ : run) {
    knowledge::KnowledgeEntryIngestRequest request;
    request.kind = "xhs-note";
    request.source.external_id = fmt::format("fresh-{}", sequence++);
    request.content.title = "新笔记";
    request.content.text = "一段正文 #旅行";
    auto answer = knowledge::ingest_entry(nullptr, *w.state, std::move(request));
    if (!answer) std::abort();
    run.PauseTiming();
    fs::remove_all(w.root / "ws" / "knowledge" / "redbook" / (*answer)["entryId"].get<std::string>());
    run.ResumeTiming();
  }
}
BENCHMARK(BM_IngestEntryInto5000Notes)->Unit(benchmark::kMillisecond);

void BM_ListAndParse5000Metas(benchmark::State& run) {
  IngestBenchWorld& w = world();
  const fs::path knowledge = w.root / "ws" / "knowledge";
  for (auto _ : run) {
    std::size_t parsed = 0;
    for (const char* entry_root : {"redbook", "zhihu", "wechat"}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(knowledge / entry_root, error)) {
        std::ifstream in(entry.path() / "meta.json", std::ios::binary);
        if (!in) continue;
        const Json meta = Json::parse(in, nullptr, false);
        parsed += meta.is_object() ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ListAndParse5000Metas)->Unit(benchmark::kMillisecond);

constexpr int kDocuments = 1000;
const std::string kDocsSourceId = "bench-docs";

class QuietHandle : public shell::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// About 3 KB of Markdown: a heading and paragraphs of mixed Chinese and English words.
std::string document_text(int index, int revision) {
  static const char* const words[] = {"合同", "违约", "责任", "条款", "付款", "交付", "争议", "解决",
                                      "contract", "breach", "party", "notice", "payment", "term",
                                      "clause", "delivery", "court", "liability", "damages", "law"};
  std::string text = fmt::format("# Document {} revision {}\n\n", index, revision);
  unsigned seed = static_cast<unsigned>(index * 7919 + revision * 104729 + 1);
  int paragraph = 0;
  while (text.size() < 3000) {
    text += fmt::format("Paragraph {} of doc{}r{}: ", paragraph++, index, revision);
    for (int word = 0; word < 60; ++word) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % std::size(words)];
      text += ' ';
    }
    text += "\n\n";
  }
  return text;
}

struct DocsBuildWorld {
  fs::path root;
  fs::path docs;
  std::unique_ptr<AppState> state;
  QuietHandle app;

  DocsBuildWorld() {
    char pattern[] = "/tmp/vantor-docs-build-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    docs = root / "docs";
    fs::create_directories(docs);
    for (int index = 0; index < kDocuments; ++index) {
      std::ofstream(docs / fmt::format("doc-{:04}.md", index), std::ios::binary) << document_text(index, 0);
    }
    DocumentKnowledgeSourceRecord source;
    source.id = kDocsSourceId;
    source.kind = "tracked-folder";
    source.name = "Bench docs";
    source.root_path = docs.string();
    source.file_count = kDocuments;
    source.sample_files = {"doc-0000.md", "doc-0001.md"};
    source.created_at = "1";
    source.updated_at = "2";
    const fs::path registry = root / "ws" / "knowledge" / "docs" / "sources.json";
    fs::create_directories(registry.parent_path());
    std::ofstream(registry) << Json{{"sources", Json::array({write_record_value(source)})}}.dump();
    AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    store.document_sources.push_back(source);
    state = std::make_unique<AppState>(root / "config" / "vantor-state.json", std::move(store));
    if (!knowledge_index::schema::ensure_catalog_ready(*state)) std::abort();
  }

  ~DocsBuildWorld() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void build() {
    auto built = knowledge_index::indexer::rebuild_catalog_with_cache_policy(app, *state, true);
    if (!built) {
      fmt::print(stderr, "build failed: {}\n", built.error());
      std::abort();
    }
  }

  // Waits until what the last build wrote is in the catalog's database file itself and
  // synced there: a write-ahead log still holding it is copied in first (or waited for
  // while the build's own copy runs). This is the end of the build as a crash sees it.
  void settle_catalog_file() {
    auto catalog = knowledge_index::catalog_root(*state);
    if (!catalog) std::abort();
    SQLite::Database db((*catalog / knowledge_index::kCatalogFileName).string(), SQLite::OPEN_READWRITE, 60000);
    db.exec("PRAGMA synchronous = FULL");
    // A copy another connection is running answers busy at once: it is waited for.
    for (int attempt = 0; attempt < 60000; ++attempt) {
      SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
      if (!checkpoint.executeStep()) std::abort();
      if (checkpoint.getColumn(0).getInt() == 0) return;
      checkpoint.reset();
      ::usleep(1000);
    }
    std::abort();
  }

  // Removes the catalog, so the next build parses every file again.
  void forget_index() {
    auto catalog = knowledge_index::catalog_root(*state);
    if (!catalog) std::abort();
    std::error_code ignored;
    fs::remove_all(*catalog, ignored);
    if (!knowledge_index::schema::ensure_catalog_ready(*state)) std::abort();
  }
};

DocsBuildWorld& docs_world() {
  static DocsBuildWorld shared;
  return shared;
}

void BM_FirstBuild1000Documents(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  for (auto _ : run) {
    run.PauseTiming();
    w.forget_index();
    run.ResumeTiming();
    w.build();
    w.settle_catalog_file();
  }
}
BENCHMARK(BM_FirstBuild1000Documents)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rebuild1000DocumentsUnchanged(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  w.build();
  for (auto _ : run) w.build();
}
BENCHMARK(BM_Rebuild1000DocumentsUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

// One file rewritten, then the work the folder watcher starts for it: that file's rows
// replaced, and the catalog refreshed.
void BM_OneEditedFileOf1000(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  w.build();
  int revision = 1;
  for (auto _ : run) {
    run.PauseTiming();
    const fs::path edited = w.docs / "doc-0500.md";
    std::ofstream(edited, std::ios::binary) << document_text(500, revision++);
    run.ResumeTiming();
    auto updated = knowledge_index::indexer::update_changed_files(w.app, *w.state, {edited});
    if (!updated || !*updated) std::abort();
  }
}
BENCHMARK(BM_OneEditedFileOf1000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The part of a build the full-text engine takes: its index of the same blocks written
// whole from the block table, nothing else.
void BM_EngineIndexOf1000Alone(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  w.build();
  for (auto _ : run) {
    if (!knowledge_index::document_blocks::rebuild_fulltext_from_db(*w.state)) std::abort();
  }
}
BENCHMARK(BM_EngineIndexOf1000Alone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: every file parsed by the same parser, and the texts of its blocks loaded
// into a bare FTS5 table of a fresh database file in one transaction (SQLite's default
// rollback journal, synced at the commit).
void BM_BareParseAndFts5Load1000(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  auto visual = knowledge_index::document_blocks::resolve_visual_index_config(*w.state);
  auto parser = knowledge_index::document_blocks::resolve_parser_provider_config(*w.state);
  if (!visual || !parser) std::abort();
  const fs::path file = w.root / "bare-fts5.sqlite";
  std::size_t rows = 0;
  for (auto _ : run) {
    run.PauseTiming();
    fs::remove(file);
    run.ResumeTiming();
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE VIRTUAL TABLE docs USING fts5(path, text)");
    db.exec("BEGIN");
    SQLite::Statement insert(db, "INSERT INTO docs (path, text) VALUES (?1, ?2)");
    rows = 0;
    for (const auto& entry : fs::directory_iterator(w.docs)) {
      auto parsed = document_parse::parse_path(kDocsSourceId, w.docs, entry.path(), *visual, *parser);
      if (!parsed || !*parsed) std::abort();
      for (const auto& block : (*parsed)->blocks) {
        insert.reset();
        insert.bind(1, entry.path().string());
        insert.bind(2, block.text);
        insert.exec();
        ++rows;
      }
    }
    db.exec("COMMIT");
  }
  run.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BareParseAndFts5Load1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The knowledge tool's lexical query over the built folder (limit 20, the answer cut to
// 220 characters a snippet), against, in the same run, the bare FTS5 table of the same
// block texts that the peer above loads, asked the same OR of the query's terms for its
// best 20 by bm25 on an open handle.
const std::string kFolderQuery = "breach of contract 违约责任";

void BM_LexicalQueryOf1000Documents(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  w.build();
  const auto pattern = *GlobPattern::compile("**");
  std::size_t hits = 0;
  for (auto _ : run) {
    auto found = knowledge_index::document_blocks::search_blocks(*w.state, kDocsSourceId, kFolderQuery, pattern, 20,
                                                                 220, false);
    if (!found) std::abort();
    hits = found->size();
    benchmark::DoNotOptimize(found);
  }
  run.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_LexicalQueryOf1000Documents)->Unit(benchmark::kMillisecond);

void BM_HybridQueryOf1000Documents(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  w.build();
  const auto pattern = *GlobPattern::compile("**");
  for (auto _ : run) {
    auto found = knowledge_index::document_blocks::search_blocks(*w.state, kDocsSourceId, kFolderQuery, pattern, 20,
                                                                 220, true);
    if (!found) std::abort();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HybridQueryOf1000Documents)->Unit(benchmark::kMillisecond);

void BM_BareFts5QueryOf1000Documents(benchmark::State& run) {
  DocsBuildWorld& w = docs_world();
  auto visual = knowledge_index::document_blocks::resolve_visual_index_config(*w.state);
  auto parser = knowledge_index::document_blocks::resolve_parser_provider_config(*w.state);
  if (!visual || !parser) std::abort();
  const fs::path file = w.root / "bare-fts5-query.sqlite";
  fs::remove(file);
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE VIRTUAL TABLE docs USING fts5(path, text)");
  db.exec("BEGIN");
  SQLite::Statement insert(db, "INSERT INTO docs (path, text) VALUES (?1, ?2)");
  for (const auto& entry : fs::directory_iterator(w.docs)) {
    auto parsed = document_parse::parse_path(kDocsSourceId, w.docs, entry.path(), *visual, *parser);
    if (!parsed || !*parsed) std::abort();
    for (const auto& block : (*parsed)->blocks) {
      insert.reset();
      insert.bind(1, entry.path().string());
      insert.bind(2, block.text);
      insert.exec();
    }
  }
  db.exec("COMMIT");
  namespace blocks = knowledge_index::document_blocks;
  const std::string expression = blocks::fts_match_expression(blocks::query_terms(blocks::normalize_text(kFolderQuery)));
  std::size_t rows = 0;
  for (auto _ : run) {
    SQLite::Statement query(db, "SELECT path, text FROM docs WHERE docs MATCH ?1 ORDER BY bm25(docs) LIMIT 20");
    query.bind(1, expression);
    rows = 0;
    while (query.executeStep()) {
      benchmark::DoNotOptimize(query.getColumn(1).getString());
      ++rows;
    }
  }
  run.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BareFts5QueryOf1000Documents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
