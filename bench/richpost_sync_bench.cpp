// The rich-post sync after one edit of a 300-block Chinese post with two bound card
// images on the built-in theme (content blocks against the previous content map,
// content map, default page plan, normalisation, scaffold, every page and the preview,
// manifest stamp and the package state), against cmark-gfm turning the same Markdown
// into HTML plus bare writes of the same bytes the sync leaves in the package. Also the
// block matching of a 2,000-block text against a 2,000-block content map.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manuscript_package/package.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/html_sync.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kBlocks = 300;
constexpr int kMatchBlocks = 2000;

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_whole(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A Chinese paragraph of about 120 characters; `variant` changes its words.
std::string cjk_paragraph(int index, int variant) {
  static const char* kPhrases[] = {"清晨的山路被薄雾轻轻笼罩，", "我们沿着溪水慢慢向上走，", "路边的野花在风里摇晃。",
                                   "远处传来寺院的钟声，", "让人忘记了城市的喧嚣。", "午后在小镇喝了一杯热茶，",
                                   "老板讲起这里百年的故事。", "傍晚的天空染成了橘红色，"};
  std::string text = fmt::format("第{}段（{}）", index, variant);
  for (int i = 0; i < 9; ++i) text += kPhrases[(index + i + variant) % 8];
  return text;
}

// 300 blocks: a level-2 heading before every tenth block, paragraphs otherwise; the
// paragraph at `edited` carries `variant`.
std::string post_markdown(int blocks, int edited, int variant) {
  std::string markdown = "# 山城三日\n\n";
  for (int i = 1; i < blocks; ++i) {
    if (i % 10 == 0) {
      markdown += fmt::format("## 第{}站\n\n", i / 10);
    } else {
      markdown += cjk_paragraph(i, i == edited ? variant : 0) + "\n\n";
    }
  }
  return markdown;
}

// 1x1 PNG.
const std::string kPngBytes = [] {
  const unsigned char bytes[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

// cmark-gfm with the table and strikethrough extensions, the whole text to HTML.
std::string cmark_html(const std::string& markdown) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  std::string result(html);
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return result;
}

// A workspace in a temporary folder with one rich-post package "bench" holding the
// 300-block post and two bound card images; removed at exit.
class RichpostSyncBenchWorld {
 public:
  RichpostSyncBenchWorld() {
    char pattern[] = "/tmp/vantor-richpost-sync-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const fs::path workspace = root_ / "ws";
    fs::create_directories(workspace / "media");
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    for (int i = 1; i <= 2; ++i) {
      const fs::path image = workspace / "media" / fmt::format("card-{}.png", i);
      write_whole(image, kPngBytes);
      store::MediaAssetRecord asset;
      asset.id = fmt::format("img-{}", i);
      asset.source = "imported";
      asset.title = fmt::format("卡片图{}", i);
      asset.mime_type = "image/png";
      asset.absolute_path = image.string();
      asset.exists = true;
      asset.created_at = asset.updated_at = "1700000000000";
      store.media_assets.push_back(std::move(asset));
    }
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    package_ = workspace / "manuscripts" / "bench";
    if (!manuscript_package::create_manuscript_package(package_, post_markdown(kBlocks, 0, 0), "post", "山城三日")) {
      std::abort();
    }
    write_whole(package_ / "images.json",
                Json{{"items", Json::array({{{"assetId", "img-1"}}, {{"assetId", "img-2"}}})}}.dump(2));
    // A first sync installs the theme, the scaffold and the content map, so every
    // measured run is one edit after a previous save.
    if (!sync_after_edit()) std::abort();
    for (const char* file : {"content-map.json", "richpost-page-plan.json", "layout.html", "manifest.json",
                             "layout.tokens.json"}) {
      written_.emplace_back(file, read_whole(package_ / file));
    }
    for (const char* folder : {"pages", "masters"}) {
      for (const auto& entry : fs::directory_iterator(package_ / folder)) {
        if (entry.is_regular_file()) {
          written_.emplace_back(fs::path(folder) / entry.path().filename(), read_whole(entry.path()));
        }
      }
    }
    fs::create_directories(root_ / "bare" / "pages");
    fs::create_directories(root_ / "bare" / "masters");
  }
  ~RichpostSyncBenchWorld() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Edits the words of one paragraph in the middle and syncs with the new text.
  bool sync_after_edit() {
    markdown_ = post_markdown(kBlocks, kBlocks / 2 + 1, ++variant_);
    return manuscripts::sync_manuscript_package_html_assets(*state_, package_, "bench", markdown_).has_value();
  }

  // cmark-gfm on the same text, then the same bytes the sync leaves written out plainly.
  void bare_render_and_write() {
    benchmark::DoNotOptimize(cmark_html(markdown_));
    for (const auto& [file, bytes] : written_) write_whole(root_ / "bare" / file, bytes);
  }

  std::size_t page_count() const {
    std::size_t pages = 0;
    for (const auto& [file, bytes] : written_) pages += file.parent_path() == "pages" ? 1 : 0;
    return pages;
  }

 private:
  fs::path root_;
  fs::path package_;
  std::unique_ptr<AppState> state_;
  std::string markdown_;
  int variant_ = 0;
  std::vector<std::pair<fs::path, std::string>> written_;
};

RichpostSyncBenchWorld& world() {
  static RichpostSyncBenchWorld built;
  return built;
}

void BM_RichpostSyncAfterOneEdit(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    if (!w.sync_after_edit()) {
      state.SkipWithError("the sync failed");
      break;
    }
  }
  state.counters["pages"] = static_cast<double>(w.page_count());
}
BENCHMARK(BM_RichpostSyncAfterOneEdit)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_CmarkAndBareWrites(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) w.bare_render_and_write();
}
BENCHMARK(BM_CmarkAndBareWrites)->Unit(benchmark::kMillisecond)->MinTime(3);

// Both in every iteration, alternating which goes first, so that a busy machine slows
// both alike. "ratio" is the sync's time over the bare work's time.
void BM_SyncOverBareInterleaved(benchmark::State& state) {
  auto& w = world();
  std::chrono::steady_clock::duration sync{}, bare{};
  bool sync_first = true;
  for (auto _ : state) {
    auto run_bare = [&] {
      const auto start = std::chrono::steady_clock::now();
      w.bare_render_and_write();
      bare += std::chrono::steady_clock::now() - start;
    };
    if (!sync_first) run_bare();
    const auto start = std::chrono::steady_clock::now();
    const bool synced = w.sync_after_edit();
    sync += std::chrono::steady_clock::now() - start;
    if (sync_first) run_bare();
    sync_first = !sync_first;
    if (!synced) {
      state.SkipWithError("the sync failed");
      break;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["sync_ms"] = std::chrono::duration<double, std::milli>(sync).count() / iterations;
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(sync).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_SyncOverBareInterleaved)->Unit(benchmark::kMillisecond)->MinTime(10);

// 2,000 blocks matched against a content map of the same 2,000 blocks after one
// paragraph near the top was edited and one inserted before it; against cmark-gfm on
// the same text for scale.
class BlockMatchBenchWorld {
 public:
  BlockMatchBenchWorld() {
    char pattern[] = "/tmp/vantor-block-match-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    content_map_ = root_ / "content-map.json";
    Json blocks = Json::array();
    for (const auto& block :
         manuscripts::build_package_content_blocks(content_map_, post_markdown(kMatchBlocks, 0, 0))) {
      blocks.push_back(manuscripts::package_content_block_value(block));
    }
    write_whole(content_map_, Json{{"blocks", std::move(blocks)}, {"version", 1}}.dump(2));
    markdown_ = "新的开头段落。\n\n" + post_markdown(kMatchBlocks, 5, 1);
  }
  ~BlockMatchBenchWorld() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  fs::path content_map_;
  std::string markdown_;
};

BlockMatchBenchWorld& match_world() {
  static BlockMatchBenchWorld built;
  return built;
}

void BM_BlockMatching2kBy2k(benchmark::State& state) {
  auto& w = match_world();
  for (auto _ : state) {
    benchmark::DoNotOptimize(manuscripts::build_package_content_blocks(w.content_map_, w.markdown_));
  }
}
BENCHMARK(BM_BlockMatching2kBy2k)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Cmark2kBlocks(benchmark::State& state) {
  auto& w = match_world();
  for (auto _ : state) benchmark::DoNotOptimize(cmark_html(w.markdown_));
}
BENCHMARK(BM_Cmark2kBlocks)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
