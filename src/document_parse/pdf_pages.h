// src/document_parse/pdf_pages.h
//
// The PDF side of the visual parse: the text layer, and page images rendered by the
// external `pdftoppm` program into a private temporary folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vantor::document_parse::pdf_pages {

// The name the text-layer sections carry as their strategy.
inline constexpr std::string_view kTextLayerStrategy = "poppler-text";

// The text layer page by page, held to `budget` bytes in all: the page that reaches it is
// cut at a character boundary and the pages after it are not read.
struct PageTexts {
  std::vector<std::string> pages;  // the first is page 1
  bool truncated = false;
};
// Read by the PDF text reader program (library_modules.h) in a process of its own, which
// is killed, with everything it started, when it runs past `time_limit`. An error when
// the file is not a PDF poppler can open (damaged, encrypted) or the reader cannot run;
// an error of kind `incomplete` when the reading ran past the time limit, and of kind
// `cancelled` when the program's shutdown ended it: those two are the file's failure,
// not a sign that it has no text layer.
Result<PageTexts> extract_page_texts(const std::filesystem::path& pdf_path, std::uint64_t budget,
                                     std::chrono::milliseconds time_limit);

// The longest reading the text layer may take: one minute, whatever the number of pages
// (a text layer at the text limit reads in seconds; the time goes to a page crammed with
// drawing operators). Tests shorten it with VANTOR_PDF_TEXT_TIME_LIMIT_MS; it is never
// made longer.
std::chrono::milliseconds text_time_limit();

// A folder of its own (mode 0700) in the temporary directory, named
// "vantor-visual-pdf-" and a random suffix, removed with everything in it when the
// object goes, so page images never outlive the parse that made them.
class RenderFolder {
 public:
  static Result<RenderFolder> create();
  RenderFolder(RenderFolder&& other) noexcept;
  RenderFolder& operator=(RenderFolder&&) = delete;
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
  ~RenderFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit RenderFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// How `pdftoppm` is asked to render: pages 1 to `last_page` at `dpi`.
struct RenderRequest {
  std::uint64_t last_page = 12;  // held to 1..200
  std::uint32_t dpi = 144;       // held to 72..300
};
RenderRequest render_request(std::uint64_t pdf_max_pages, std::uint32_t pdf_render_dpi);

// The longest a rendering may take: two minutes plus two seconds per page asked for.
std::chrono::milliseconds render_time_limit(std::uint64_t last_page);

// What a `pdftoppm` run gave.
enum class RenderStatus { rendered, failed };

// Runs `program` to write "page-N.png" files into the folder. `failed` when the
// program exits with another status than 0 or is killed by a signal; an error when it
// cannot be started or runs past `time_limit` (its process group is then killed).
Result<RenderStatus> render_pages(const std::filesystem::path& program, const std::filesystem::path& pdf_path,
                                  const std::filesystem::path& folder, const RenderRequest& request,
                                  std::chrono::milliseconds time_limit);

// The files of the folder whose extension is exactly "png", sorted by name.
Result<std::vector<std::filesystem::path>> list_rendered_pages(const std::filesystem::path& folder);

// Removes the folder holding the first page image, with everything in it; nothing to
// do for an empty list. The file system's error text when removal fails.
std::optional<std::string> cleanup_rendered_pages(const std::vector<std::filesystem::path>& pages);

}  // namespace vantor::document_parse::pdf_pages
