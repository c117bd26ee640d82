// src/document_parse/pdf_pages.cpp
#include "document_parse/pdf_pages.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "document_parse/library_modules.h"
#include "document_parse/mod.h"
#include "platform/process.h"

namespace vantor::document_parse::pdf_pages {

namespace fs = std::filesystem;

namespace {

// Gets a PDF's text and its page images by running outside programs, each with a time limit and
// with paths made absolute where possible. The text reader's standard output is split into pages
// and the last one is cut to the byte budget. Page images are written by another run into a folder
// and found afterwards by listing that folder. When that folder belongs to a RenderFolder, the
// listed paths are good only while the object lives, because its destructor deletes them.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// The reader's output (pdf_text_main.cpp): "page N" lines each followed by N bytes of
// text, then "end" or "truncated".
Result<PageTexts> read_reader_output(std::string_view output) {
  PageTexts texts;
  constexpr std::string_view kPage = "page ";
  // Every break leads to the one failure below, so pages already gathered are dropped when the
  // closing line is missing, as when a reader dies midway.
  for (;;) {
    const std::size_t line_end = output.find('\n');
    if (line_end == std::string_view::npos) break;
    const std::string_view line = output.substr(0, line_end);
    output.remove_prefix(line_end + 1);
    if (line == "end" || line == "truncated") {
      if (!output.empty()) break;
      texts.truncated = line == "truncated";
      return texts;
    }
    if (!line.starts_with(kPage)) break;
    std::size_t size = 0;
    const std::string_view number = line.substr(kPage.size());
    auto [end, parsed] = std::from_chars(number.data(), number.data() + number.size(), size);
    // The size must be digits to the end of the line and fit what is left, since removing more
    // than the view holds is undefined. No line break follows a page: "page 5\nhelloend\n" gives
    // the page "hello" and leaves "end\n" for the next round.
    if (parsed != std::errc() || end != number.data() + number.size() || size > output.size()) break;
    texts.pages.emplace_back(output.substr(0, size));
    output.remove_prefix(size);
  }
  return fail("the PDF text reader gave an answer that cannot be read");
}

// The variable can only shorten the limit. With a fallback of 60000 ms, "5000" gives 5000 and
// "90000" stays at 60000; "5s", "0" and "-1" are refused and give the fallback.
std::chrono::milliseconds parse_time_limit_override(std::chrono::milliseconds fallback) {
  const char* value = std::getenv("VANTOR_PDF_TEXT_TIME_LIMIT_MS");
  if (value == nullptr) return fallback;
  std::string_view text(value);
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number <= 0) return fallback;
  return std::min(std::chrono::milliseconds(number), fallback);
}

}  // namespace

Result<PageTexts> extract_page_texts(const fs::path& pdf_path, std::uint64_t budget,
                                     std::chrono::milliseconds time_limit) {
  auto program = library_modules::pdf_text_program();
  if (!program) return fail(program.error());
  platform::process::ProcessOptions options;
  // An absolute path, so a file name that begins with "-" is never read as an option.
  std::error_code error;
  fs::path input = fs::absolute(pdf_path, error);
  if (error) input = pdf_path;
  options.argv = {path_text(*program), path_text(input), std::to_string(budget)};
  options.timeout = time_limit;
  // A reader left running by a program that crashed would go on for as long as the page
  // takes.
  options.end_with_program = true;
  auto output = platform::process::run_process(options);
  if (!output) return fail(output.error());
  // The time limit and the shutdown are told apart before the exit status is looked at, because
  // each has an error kind of its own that a plain reader failure must not hide.
  if (output->timed_out) {
    return fail(ErrorKind::incomplete,
                fmt::format("PDF 文本层读取超过 {} 秒的时间上限，已停止，文件未被索引",
                            std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
  }
  if (output->stopped) return fail(ErrorKind::cancelled, "程序正在退出，PDF 文本层的读取已停止");
  if (!output->status.success()) {
    // The reader's standard error becomes the error text, so a reason such as "the PDF is
    // encrypted" reaches the caller.
    const std::string reason(trim_text(output->stderr_text));
    return fail(reason.empty() ? std::string("the PDF text reader failed") : reason);
  }
  auto texts = read_reader_output(output->stdout_text);
  if (!texts || !texts->truncated || texts->pages.empty()) return texts;
  // The page that reached the budget comes whole; it is cut here.
  std::uint64_t before = 0;
  // The reader stops at the first page that takes the sum past the budget, so the earlier pages
  // never exceed it and the subtraction cannot wrap. With a budget of 100 and pages of 60 and 70
  // bytes, the last is cut to at most 40.
  for (std::size_t i = 0; i + 1 < texts->pages.size(); ++i) before += texts->pages[i].size();
  std::string& last = texts->pages.back();
  last.resize(utf8_prefix_length(last, static_cast<std::size_t>(budget - before)));
  return texts;
}

Result<RenderFolder> RenderFolder::create() {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) return fail(os_error(error));
  std::string pattern = (temp / "vantor-visual-pdf-XXXXXX").native();
  // mkdtemp writes the random suffix over the X's in place, so the pattern has to be a writable
  // string and holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) return fail(last_os_error());
  return RenderFolder(fs::path(pattern));
}

RenderFolder::RenderFolder(RenderFolder&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has no promised value. Clearing it leaves one owner, so the old object's
  // destructor does not delete the folder still in use.
  other.path_.clear();
}

RenderFolder::~RenderFolder() {
  if (path_.empty()) return;
  // With an error code, a failed removal is dropped instead of thrown out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

RenderRequest render_request(std::uint64_t pdf_max_pages, std::uint32_t pdf_render_dpi) {
  // Out-of-range settings are moved to the nearest bound, not refused: 0 pages becomes 1, and 600
  // dpi becomes 300.
  return RenderRequest{std::clamp<std::uint64_t>(pdf_max_pages, 1, 200),
                       std::clamp<std::uint32_t>(pdf_render_dpi, 72, 300)};
}

std::chrono::milliseconds text_time_limit() {
  // The environment is read at the first call only; a later change of the variable has no effect
  // in this process.
  static const std::chrono::milliseconds limit = parse_time_limit_override(std::chrono::minutes(1));
  return limit;
}

std::chrono::milliseconds render_time_limit(std::uint64_t last_page) {
  // 12 pages give 120 + 24 = 144 seconds.
  return std::chrono::seconds(120) + std::chrono::seconds(2) * static_cast<std::int64_t>(last_page);
}

Result<RenderStatus> render_pages(const fs::path& program, const fs::path& pdf_path, const fs::path& folder,
                                  const RenderRequest& request, std::chrono::milliseconds time_limit) {
  platform::process::ProcessOptions options;
  // An absolute path, so a file name that begins with "-" is never read as an option.
  std::error_code error;
  fs::path input = fs::absolute(pdf_path, error);
  if (error) input = pdf_path;
  options.argv = {path_text(program),
                  "-png",
                  "-r",
                  std::to_string(request.dpi),
                  "-f",
                  "1",
                  "-l",
                  std::to_string(request.last_page),
                  path_text(input),
                  path_text(folder / "page")};
  options.timeout = time_limit;
  auto output = platform::process::run_process(options);
  if (!output) return fail(output.error());
  if (output->timed_out) {
    return fail(fmt::format("pdftoppm was stopped after running longer than {} s",
                            std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
  }
  return output->status.success() ? RenderStatus::rendered : RenderStatus::failed;
}

Result<std::vector<fs::path>> list_rendered_pages(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail(os_error(error));
  std::vector<fs::path> pages;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    if (path.extension() == ".png") pages.push_back(path);
  }
  // Directory order is unspecified. Sorting by name gives page order because pdftoppm pads its
  // numbers to one width, as in "page-02" before "page-10".
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::optional<std::string> cleanup_rendered_pages(const std::vector<fs::path>& pages) {
  if (pages.empty()) return std::nullopt;
  std::error_code error;
  // The whole parent folder goes, so the images must lie in a folder that holds nothing else worth
  // keeping. A folder already gone is not an error, so this and RenderFolder's destructor can both
  // run.
  fs::remove_all(pages.front().parent_path(), error);
  if (error) return io_error_text(error);
  return std::nullopt;
}

}  // namespace vantor::document_parse::pdf_pages
