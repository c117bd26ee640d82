// The knowledge search's hit builder: `build_hit_payloads_and_evidence_pack` for 100 hits
// (every tenth a visual block with evidence) over a catalog of 50,000 citation anchors,
// against the same anchor and visual-evidence queries, with their rows read, run on one
// connection that is already open with its statements prepared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/block_search.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/schema.h"
#include "state/app_state.h"
#include "knowledge_index/query/source_search.h"

namespace {

using namespace vantor;
namespace anchors = vantor::knowledge_index::citation_anchors;
using knowledge_index::document_blocks::DocumentBlockHit;

// With these sizes a hit falls on each fiftieth block (5000 / 100). The division is in integers,
// so keep kBlocks at or above kHits: below that the step becomes 0 and all hits would name blk-0.
constexpr int kBlocks = 5000;
constexpr int kAnchorsPerBlock = 10;  // 50,000 anchors
constexpr int kHits = 100;
const std::string kQuery = "Contract";

// Both benchmarks read this one world, and neither changes its hits. The constructor has an order
// to keep: the state must exist before anchors are written through it, and the evidence rows must
// use the same unit ids that the visual hits carry later.
struct HitBenchWorld {
  std::filesystem::path root;
  std::unique_ptr<AppState> state;
  std::vector<DocumentBlockHit> hits;

  HitBenchWorld() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/hit-builder-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(root / "Vantor" / "vantor-state.json", std::move(store));

    const char* quotes[] = {"The contract ends on notice.", "Payment is due in thirty days.",
                            "Either party may end the contract.", "Delivery terms follow the annex.",
                            "Damages are limited to the contract price."};
    std::vector<anchors::CitationAnchorRecord> records;
    records.reserve(kBlocks * kAnchorsPerBlock);
    for (int block = 0; block < kBlocks; ++block) {
      for (int i = 0; i < kAnchorsPerBlock; ++i) {
        anchors::CitationAnchorRecord record;
        record.block_id = "blk-" + std::to_string(block);
        // The offset makes the id unique within its block: block 7 with i = 3 gives blk-7@120,
        // covering characters 120 to 159.
        record.anchor_id = record.block_id + "@" + std::to_string(i * 40);
        record.document_id = "doc-" + std::to_string(block / 10);
        record.source_id = "src-1";
        record.root_path = "/r";
        record.relative_path = "docs/" + record.document_id + ".md";
        record.absolute_path = "/r/" + record.relative_path;
        record.file_extension = "md";
        record.block_type = "paragraph";
        record.section_path_json = R"(["Terms"])";
        record.char_start = i * 40;
        record.char_end = i * 40 + 39;
        // Ten anchors cycle through five quotes, so a block holds each quote twice wherever the
        // cycle starts. Three quotes contain "contract", which gives six candidates per block,
        // more than the baseline's LIMIT of 3.
        record.quote_text = quotes[(block + i) % std::size(quotes)];
        record.normalized_quote_text = anchors::normalize_text(record.quote_text);
        records.push_back(std::move(record));
      }
    }
    if (auto done = anchors::replace_anchors(*state, records); !done) std::abort();
    auto db = knowledge_index::open_catalog_connection(*state);
    if (!db) std::abort();
    SQLite::Statement insert(**db,
                             "INSERT INTO knowledge_visual_evidence (evidence_id, unit_id, source_document_id,"
                             " document_id, page_number, bbox_json, label, text) VALUES (?1, ?2, 'd', 'd', 1,"
                             " '[1,2,3,4]', 'chart', 'bar values')");
    // Ten visual units (0, 10, ... 90) get four rows each, 40 in all. The step of 10 must agree
    // with the i % 10 test that builds the hits, or visual hits would look up units with no
    // evidence.
    for (int unit = 0; unit < kHits; unit += 10) {
      for (int i = 0; i < 4; ++i) {
        insert.bind(1, "unit-" + std::to_string(unit) + ":ev-" + std::to_string(i));
        insert.bind(2, "unit-" + std::to_string(unit));
        insert.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
      }
    }

    for (int i = 0; i < kHits; ++i) {
      DocumentBlockHit hit;
      hit.block_id = "blk-" + std::to_string(i * (kBlocks / kHits));
      hit.document_id = "doc-" + std::to_string(i);
      hit.source_id = "src-1";
      hit.source_name = "Docs";
      hit.root_path = "/r";
      hit.relative_path = "docs/doc.md";
      hit.absolute_path = "/r/docs/doc.md";
      hit.content_origin = i % 10 == 0 ? "visual_llm" : "native";
      // The other ninety hits leave this optional empty, and the baseline uses that to skip its
      // evidence query.
      if (i % 10 == 0) hit.visual_unit_id = "unit-" + std::to_string(i);
      hit.evidence_refs_json = "[]";
      hit.block_type = "paragraph";
      hit.section_path = {"Terms"};
      hit.snippet = "Either party may end the contract.";
      hit.retrieval_lanes = {"lexical", "semantic"};
      hit.total_score = 1.0 / (i + 1);
      hits.push_back(std::move(hit));
    }
  }
  ~HitBenchWorld() {
    // Members are destroyed only after this body ends, so the state is released by hand before its
    // folder is deleted. The error_code overload keeps a failed removal from throwing out of a
    // destructor.
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// Built on the first call and kept until exit. Both benchmarks call it ahead of their loops, so
// the seeding is not timed.
HitBenchWorld& world() {
  static HitBenchWorld instance;
  return instance;
}

void BM_HitBuilder(benchmark::State& state) {
  auto& w = world();
  const auto profile = knowledge_index::query_profile::build_query_profile(kQuery);
  std::size_t anchors_found = 0;
  for (auto _ : state) {
    auto built = knowledge_index::query::build_hit_payloads_and_evidence_pack(*w.state, w.hits, kQuery, true, profile);
    if (!built) {
      state.SkipWithError(built.error().message().c_str());
      break;
    }
    // Cleared in each iteration so that the counter reports the anchors of one build, not a sum
    // that grows with the iteration count.
    anchors_found = 0;
    for (const auto& payload : built->first) anchors_found += payload["anchorIds"].size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["anchors"] = static_cast<double>(anchors_found);
}

// Shows what the queries cost without the builder's other work. Connection and statements are made
// before the loop, and the statements are declared after the connection so that they are finalized
// before it closes.
void BM_HitBuilderBaselineOpenConnection(benchmark::State& state) {
  auto& w = world();
  auto db = knowledge_index::open_catalog_connection(*w.state);
  if (!db) std::abort();
  SQLite::Statement anchor_query(**db,
                                 "SELECT anchor_id, block_id, document_id, source_id, source_name, root_path,"
                                 " absolute_path, relative_path, file_extension, title, language, page, block_type,"
                                 " section_path_json, char_start, char_end, line_start, line_end, quote_text"
                                 " FROM knowledge_citation_anchors WHERE block_id = ?1 AND normalized_quote_text"
                                 " LIKE ?2 ORDER BY char_start ASC LIMIT 3");
  SQLite::Statement evidence_query(**db,
                                   "SELECT evidence_id, unit_id, source_document_id, document_id, block_id,"
                                   " projection_id, page_number, bbox_json, label, text FROM knowledge_visual_evidence"
                                   " WHERE unit_id = ?1 ORDER BY evidence_id ASC");
  // The wildcards match the normalized query anywhere in a quote. If normalization keeps the word,
  // each hit yields three rows and the counter shows 300, a figure to hold against the builder's
  // own.
  const std::string like = "%" + anchors::normalize_text(kQuery) + "%";
  std::size_t anchors_found = 0;
  for (auto _ : state) {
    anchors_found = 0;
    // Bindings survive a reset, so the pattern is bound once per iteration and only the block id
    // changes per hit.
    anchor_query.bind(2, like);
    for (const auto& hit : w.hits) {
      anchor_query.bind(1, hit.block_id);
      while (anchor_query.executeStep()) {
        auto anchor = anchors::row_to_anchor(anchor_query);
        benchmark::DoNotOptimize(anchor);
        ++anchors_found;
      }
      // This has to come before the continue below: a hit without a visual unit would otherwise
      // leave the statement stepped, and the next bind would fail.
      anchor_query.reset();
      if (!hit.visual_unit_id) continue;
      evidence_query.bind(1, *hit.visual_unit_id);
      while (evidence_query.executeStep()) {
        // Columns count from zero, so 9 is text, the last of the ten selected.
        std::string text = evidence_query.getColumn(9).getString();
        benchmark::DoNotOptimize(text);
      }
      evidence_query.reset();
    }
  }
  state.counters["anchors"] = static_cast<double>(anchors_found);
}

// The machine is shared: with repetitions, the minimum is the figure least disturbed by
// other work.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// The extra statistic is computed across repetitions, so it appears only when the run asks for
// more than one.
BENCHMARK(BM_HitBuilder)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_HitBuilderBaselineOpenConnection)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
