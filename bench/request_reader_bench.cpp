// A 16 MiB batch import body (64 entries, each with a large HTML body, tags, metadata and
// an unknown key the reader skips) read straight from its text into the batch request,
// against, in the same run, the JSON library parsing the same text into its own tree.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "document_ingest/batch_ingest.h"

namespace {

using namespace vantor;

constexpr int kEntries = 64;
constexpr std::size_t kBodyBytes = 16u << 20;

std::string build_batch_body() {
  // One paragraph of captured HTML as it appears inside a JSON string: escaped quotes,
  // escaped line breaks and Chinese text.
  const std::string paragraph =
      R"(<p class=\"note-text\" data-id=\"p\">今天去了一家很好吃的小店，环境安静，适合周末带朋友来。)"
      R"( The soup was rich and the noodles were hand-pulled; 价格也合理。</p>\n)";
  const std::size_t html_bytes = kBodyBytes / kEntries - 1024;
  std::string html;
  while (html.size() + paragraph.size() < html_bytes) html += paragraph;

  std::string body = R"({"entries":[)";
  for (int index = 0; index < kEntries; ++index) {
    if (index > 0) body += ',';
    body += fmt::format(
        R"({{"spaceId":"default","kind":"xhs-note","source":{{"appId":"ext","externalId":"n{0}",)"
        R"("sourceUrl":"https://www.example.com/explore/{0}","capturedAt":"2026-12-17T10:00:00Z"}},)"
        R"("captureTrace":{{"steps":[1,2,3],"ok":true}},)"
        R"("content":{{"title":"笔记 {0}","author":"作者","tags":["美食","周末"],"stats":{{"likes":{0},"collects":3}},)"
        R"("metadata":{{"lang":"zh","blocks":[{{"t":"p"}},{{"t":"img"}}]}},"html":"{1}"}},)"
        R"("assets":{{"imageUrls":["https://img.example.com/{0}/1.jpg","https://img.example.com/{0}/2.jpg"]}},)"
        R"("options":{{"dedupeKey":"n{0}","allowUpdate":true}}}})",
        index, html);
  }
  body += R"(],"documentSources":[],"mediaAssets":[]})";
  return body;
}

const std::string& batch_body() {
  static const std::string body = build_batch_body();
  return body;
}

void BM_BatchBodyReadFromText(benchmark::State& run) {
  const std::string& body = batch_body();
  for (auto _ : run) {
    auto request = document_ingest::batch_ingest_request_from_text(body);
    if (!request || request->entries.size() != kEntries) {
      run.SkipWithError(request ? "wrong entry count" : request.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(request);
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * body.size()));
}
BENCHMARK(BM_BatchBodyReadFromText)->Unit(benchmark::kMillisecond);

void BM_BatchBodyLibraryParse(benchmark::State& run) {
  const std::string& body = batch_body();
  for (auto _ : run) {
    nlohmann::json tree = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(tree);
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * body.size()));
}
BENCHMARK(BM_BatchBodyLibraryParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
