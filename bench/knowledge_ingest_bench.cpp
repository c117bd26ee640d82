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
//
// The knowledge tool's lexical and hybrid queries over that folder, and over a second
// folder of 1,000 documents of the same size whose words are drawn from a broad
// vocabulary, so that the query's terms occur in a few percent of them as in real notes;
// each against the bare FTS5 query of the same block texts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <random>
#include <string>
#include <vector>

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
#include "knowledge_index/fulltext_index.h"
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
    store::AppStore store;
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

class QuietHandle : public state::AppHandle {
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
  std::string source_id;
  std::unique_ptr<AppState> state;
  QuietHandle app;

  // A workspace of its own whose one tracked folder holds the documents `text` writes.
  DocsBuildWorld(std::string id, const std::function<std::string(int index, int revision)>& text)
      : source_id(std::move(id)) {
    char pattern[] = "/tmp/vantor-docs-build-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    docs = root / "docs";
    fs::create_directories(docs);
    for (int index = 0; index < kDocuments; ++index) {
      std::ofstream(docs / fmt::format("doc-{:04}.md", index), std::ios::binary) << text(index, 0);
    }
    store::DocumentKnowledgeSourceRecord source;
    source.id = source_id;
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
    store::AppStore store;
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
  static DocsBuildWorld shared(kDocsSourceId, document_text);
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

// The knowledge tool's lexical query over a built folder (limit 20, the answer cut to
// 220 characters a snippet), against, in the same run, the bare FTS5 table of the same
// block texts that the peer above loads, asked the same OR of the query's terms for its
// best 20 by bm25 on an open handle.
const std::string kFolderQuery = "breach of contract 违约责任";

void knowledge_query(benchmark::State& run, DocsBuildWorld& w, bool hybrid) {
  w.build();
  // The build's copy of the catalog's log into its file runs on after the build answers;
  // the queries are timed after it, not beside it.
  w.settle_catalog_file();
  const auto pattern = *GlobPattern::compile("**");
  std::size_t hits = 0;
  for (auto _ : run) {
    auto found = knowledge_index::document_blocks::search_blocks(*w.state, w.source_id, kFolderQuery, pattern, 20,
                                                                 220, hybrid);
    if (!found) std::abort();
    hits = found->size();
    benchmark::DoNotOptimize(found);
  }
  run.counters["hits"] = static_cast<double>(hits);
}

// Also counts, outside the timing, how many blocks and documents the expression matches.
void bare_fts5_query(benchmark::State& run, DocsBuildWorld& w) {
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
    auto parsed = document_parse::parse_path(w.source_id, w.docs, entry.path(), *visual, *parser);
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
  {
    SQLite::Statement all(db, "SELECT count(*) FROM docs");
    SQLite::Statement matching(db, "SELECT count(*), count(DISTINCT path) FROM docs WHERE docs MATCH ?1");
    matching.bind(1, expression);
    if (!all.executeStep() || !matching.executeStep()) std::abort();
    run.counters["blocks"] = all.getColumn(0).getDouble();
    run.counters["matching_blocks"] = matching.getColumn(0).getDouble();
    run.counters["matching_docs"] = matching.getColumn(1).getDouble();
  }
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

void BM_LexicalQueryOf1000Documents(benchmark::State& run) { knowledge_query(run, docs_world(), false); }
BENCHMARK(BM_LexicalQueryOf1000Documents)->Unit(benchmark::kMillisecond);

void BM_HybridQueryOf1000Documents(benchmark::State& run) { knowledge_query(run, docs_world(), true); }
BENCHMARK(BM_HybridQueryOf1000Documents)->Unit(benchmark::kMillisecond);

void BM_BareFts5QueryOf1000Documents(benchmark::State& run) { bare_fts5_query(run, docs_world()); }
BENCHMARK(BM_BareFts5QueryOf1000Documents)->Unit(benchmark::kMillisecond);

// The folder above draws every word from about 20, so the query matches nearly every
// block and the bare FTS5 query alone ranks them all (several milliseconds). The issue
// that set the query aims measured its bare FTS5 query at 0.6-1.1 ms on 1,000 generated
// documents of about 3 KB, which is a corpus where the query's terms are rare. This folder
// reproduces that: 1,000 Markdown documents of about 3 KB, mixed Chinese and English
// words drawn with a Zipf-like frequency from a vocabulary of a few thousand generated
// words, with a fixed seed. The query's words (its short "of" as well) and the glossary
// words a hybrid query adds are words of that vocabulary placed where each of them comes
// up in a few percent of the documents; no other word holds any of them.
class VariedVocabulary {
 public:
  VariedVocabulary() {
    std::mt19937 random(20241);
    // Generated English words: consonant-vowel syllables, with no "f", so that the query's
    // "of" is found nowhere but in its own word.
    const std::string consonants = "bdgklmnprstvz";
    const std::string vowels = "aeiou";
    std::vector<std::string> english;
    while (english.size() < kGeneratedEach) {
      std::string word;
      const unsigned syllables = 2 + random() % 3;
      for (unsigned i = 0; i < syllables; ++i) {
        word += consonants[random() % consonants.size()];
        word += vowels[random() % vowels.size()];
      }
      if (random() % 4 == 0) word += 'n';
      if (std::find(english.begin(), english.end(), word) == english.end()) english.push_back(word);
    }
    // Generated Chinese words of two or three ideographs, none of the query's or the
    // glossary's: every ideograph here is three bytes of UTF-8.
    const std::string ideographs =
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动工也能下过子说产种面而"
        "方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好"
        "应开它因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命"
        "此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件长"
        "求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则取据处队南给色";
    std::vector<std::string> chinese;
    const std::size_t count = ideographs.size() / 3;
    while (chinese.size() < kGeneratedEach) {
      std::string word;
      const unsigned length = random() % 5 == 0 ? 3 : 2;
      for (unsigned i = 0; i < length; ++i) word += ideographs.substr((random() % count) * 3, 3);
      if (std::find(chinese.begin(), chinese.end(), word) == chinese.end()) chinese.push_back(word);
    }
    words_ = std::move(english);
    words_.insert(words_.end(), chinese.begin(), chinese.end());
    for (std::size_t i = words_.size(); i > 1; --i) std::swap(words_[i - 1], words_[random() % i]);
    // Each placed word at its frequency rank, the lower the more common.
    const std::pair<std::size_t, const char*> placed[] = {{250, "责任"}, {300, "合同"}, {350, "contract"},
                                                          {400, "违约"}, {450, "breach"}, {500, "协议"},
                                                          {550, "of"},   {700, "违约责任"}};
    for (const auto& [rank, word] : placed) words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(rank), word);
    double total = 0;
    for (std::size_t rank = 0; rank < words_.size(); ++rank) {
      total += 1.0 / static_cast<double>(rank + 2);
      cumulative_.push_back(total);
    }
  }

  const std::string& draw(std::mt19937& random) const {
    const double at = static_cast<double>(random()) / 4294967296.0 * cumulative_.back();
    auto found = std::upper_bound(cumulative_.begin(), cumulative_.end(), at);
    if (found == cumulative_.end()) --found;
    return words_[static_cast<std::size_t>(found - cumulative_.begin())];
  }

 private:
  static constexpr std::size_t kGeneratedEach = 1500;
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

// About 3 KB of Markdown: a heading of a few words, then paragraphs of 30 to 90 words.
std::string varied_document_text(int index, int revision) {
  static const VariedVocabulary vocabulary;
  std::mt19937 random(static_cast<unsigned>(index * 7919 + revision * 104729 + 1));
  std::string text = "# ";
  for (unsigned word = 0, words = 2 + random() % 4; word < words; ++word) {
    if (word > 0) text += ' ';
    text += vocabulary.draw(random);
  }
  text += "\n\n";
  while (text.size() < 3000) {
    for (unsigned word = 0, words = 30 + random() % 61; word < words; ++word) {
      if (word > 0) text += ' ';
      text += vocabulary.draw(random);
    }
    text += "\n\n";
  }
  return text;
}

DocsBuildWorld& varied_docs_world() {
  static DocsBuildWorld shared("bench-varied-docs", varied_document_text);
  return shared;
}

void BM_LexicalQueryOf1000VariedDocuments(benchmark::State& run) { knowledge_query(run, varied_docs_world(), false); }
BENCHMARK(BM_LexicalQueryOf1000VariedDocuments)->Unit(benchmark::kMillisecond);

void BM_HybridQueryOf1000VariedDocuments(benchmark::State& run) { knowledge_query(run, varied_docs_world(), true); }
BENCHMARK(BM_HybridQueryOf1000VariedDocuments)->Unit(benchmark::kMillisecond);

void BM_BareFts5QueryOf1000VariedDocuments(benchmark::State& run) { bare_fts5_query(run, varied_docs_world()); }
BENCHMARK(BM_BareFts5QueryOf1000VariedDocuments)->Unit(benchmark::kMillisecond);

// The full-text engine's part of the lexical query alone: the search asks it on a pool
// worker beside its own table reads, so it bounds the query from below.
void BM_EngineBlockIdsOf1000VariedDocuments(benchmark::State& run) {
  auto& w = varied_docs_world();
  w.build();
  std::size_t hits = 0;
  for (auto _ : run) {
    auto found = knowledge_index::fulltext_index::search_block_ids(*w.state, w.source_id, kFolderQuery, 480);
    if (!found) std::abort();
    hits = found->size();
    benchmark::DoNotOptimize(found);
  }
  run.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_EngineBlockIdsOf1000VariedDocuments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
