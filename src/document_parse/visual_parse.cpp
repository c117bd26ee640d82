// src/document_parse/visual_parse.cpp
#include "document_parse/visual_parse.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/pdf_pages.h"
#include "document_parse/visual_manifest.h"
#include "platform/desktop_session.h"

namespace vantor::document_parse {

namespace fs = std::filesystem;

namespace {

// One page for a worker, and what the worker hands back: the page's manifest, or that
// it ended by an exception.
struct PageWork {
  std::int64_t page_number = 0;
  fs::path image_path;
  std::optional<Json> manifest;
  bool aborted = false;
};

void analyze_page(PageWork& work, std::string source_id, std::string relative_path, fs::path pdf_path,
                  std::int64_t page_count, VisualIndexConfig config) {
  try {
    VisualSourceUnit unit = VisualSourceUnit::pdf_page(source_id, relative_path, pdf_path, work.image_path,
                                                       work.page_number, page_count);
    work.manifest = analyze_visual_source(work.image_path, unit, config);
  } catch (...) {
    work.aborted = true;
  }
}

// Runs the pages `concurrency` at a time, each batch joined in page order before the
// next starts. The first failure ends the run once its batch has finished, so no
// worker outlives the page images it reads.
Result<std::vector<Json>> analyze_pages(std::string_view source_id, std::string_view relative_path,
                                        const fs::path& pdf_path, const std::vector<fs::path>& images,
                                        const VisualIndexConfig& config) {
  const auto page_count = static_cast<std::int64_t>(images.size());
  const std::size_t batch_size = static_cast<std::size_t>(std::max<std::uint64_t>(config.concurrency, 1));
  std::vector<PageWork> works(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    works[i].page_number = static_cast<std::int64_t>(i + 1);
    works[i].image_path = images[i];
  }
  std::vector<Json> manifests;
  for (std::size_t start = 0; start < works.size(); start += batch_size) {
    const std::size_t end = std::min(works.size(), start + batch_size);
    std::vector<std::thread> workers;
    for (std::size_t i = start; i < end; ++i) {
      workers.emplace_back(analyze_page, std::ref(works[i]), std::string(source_id), std::string(relative_path),
                           pdf_path, page_count, config);
    }
    for (std::thread& worker : workers) worker.join();
    for (std::size_t i = start; i < end; ++i) {
      if (works[i].aborted) return fail("visual PDF page analysis thread panicked");
      manifests.push_back(std::move(*works[i].manifest));
    }
  }
  return manifests;
}

}  // namespace

ParseOutcome parse_pdf_visual_or_native(std::string_view source_id, std::string_view relative_path,
                                        const fs::path& path, const VisualIndexConfig& config) {
  // Each page of the text layer is a section of its own, so a hit cites its page.
  auto text = pdf_pages::extract_page_texts(path, extracted_text_limit(), pdf_pages::text_time_limit());
  // A reading stopped at its time limit is the file's failure: rendering the same pages
  // would take as long again, and the file would then pass for a scan.
  if (!text && (text.error().is(ErrorKind::incomplete) || text.error().is(ErrorKind::cancelled))) {
    return fail(text.error());
  }
  if (text) {
    std::vector<ParsedSection> sections;
    for (std::size_t index = 0; index < text->pages.size(); ++index) {
      std::string& page_text = text->pages[index];
      if (is_blank(page_text)) continue;
      const auto number = static_cast<std::int64_t>(index + 1);
      ParsedSection section;
      section.page = number;
      section.strategy = std::string(pdf_pages::kTextLayerStrategy);
      section.block_type = "pdf-page";
      section.section_path = {"page", std::to_string(number)};
      section.language = detect_language(page_text);
      section.text = std::move(page_text);
      section.content_origin = "native";
      sections.push_back(std::move(section));
    }
    if (!sections.empty()) {
      sections.back().truncated = text->truncated;
      return NativeParse{std::move(sections), std::nullopt};
    }
  }
  return parse_scanned_pdf_visual_manifest(source_id, relative_path, path, config);
}

ParseOutcome parse_scanned_pdf_visual_manifest(std::string_view source_id, std::string_view relative_path,
                                               const fs::path& path, const VisualIndexConfig& config) {
  auto program = platform::desktop_session::find_program("pdftoppm");
  if (!program) return fail("pdftoppm is not available");

  auto folder = pdf_pages::RenderFolder::create();
  if (!folder) return fail(folder.error());

  const pdf_pages::RenderRequest request = pdf_pages::render_request(config.pdf_max_pages, config.pdf_render_dpi);
  auto rendered = pdf_pages::render_pages(*program, path, folder->path(), request,
                                          pdf_pages::render_time_limit(request.last_page));
  if (!rendered) return fail(rendered.error());
  // No text layer could be read and the pages do not render: the file is damaged (or
  // not a PDF), which the build lists as a failure rather than as an empty document.
  if (*rendered == pdf_pages::RenderStatus::failed) return fail("PDF 无法读取：没有可读的文本层，页面也无法渲染");

  auto images = pdf_pages::list_rendered_pages(folder->path());
  if (!images) return fail(images.error());
  if (images->empty()) return NativeParse{};

  auto manifests = analyze_pages(source_id, relative_path, path, *images, config);
  if (!manifests) return fail(manifests.error());

  std::vector<ParsedSection> sections;
  for (std::size_t i = 0; i < manifests->size(); ++i) {
    auto page_sections =
        visual_manifest::sections_from_manifest((*manifests)[i], static_cast<std::int64_t>(i + 1));
    if (!page_sections) continue;
    for (ParsedSection& section : *page_sections) sections.push_back(std::move(section));
  }
  // The guard removes the folder on every other way out.
  (void)pdf_pages::cleanup_rendered_pages(*images);

  NativeParse outcome;
  if (!sections.empty()) outcome.sections = std::move(sections);
  outcome.visual_manifest = Json{{"pages", std::move(*manifests)}};
  return outcome;
}

ParseOutcome parse_image_visual_manifest(std::string_view source_id, std::string_view relative_path,
                                         const fs::path& path, const VisualIndexConfig& config) {
  VisualSourceUnit unit = VisualSourceUnit::image_file(source_id, relative_path, path);
  Json manifest = analyze_visual_source(path, unit, config);
  NativeParse outcome;
  outcome.sections = visual_manifest::sections_from_manifest(manifest, std::nullopt);
  outcome.visual_manifest = std::move(manifest);
  return outcome;
}

}  // namespace vantor::document_parse
