// vantor-pdf-text: reads a PDF's text layer with poppler and writes it page by page on
// standard output. It runs as a child of the program (pdf_pages.h) because poppler
// cannot be interrupted: one page of a few hundred kilobytes of drawing operators can
// keep its text extraction busy for minutes and hundreds of megabytes, and only a
// process of its own can be stopped at a time limit. It also keeps poppler, with its
// font, image and NSS libraries, out of the program's own memory.
//
//   vantor-pdf-text PDF BUDGET
//
// For each page read, a line "page N" and then the page's N bytes of UTF-8 text; after
// the last one, a line "end", or "truncated" when the page before it brought the text to
// BUDGET bytes in all (that page comes whole, the pages after it are not read). A file
// poppler cannot read gives the reason on standard error and exit status 3.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

namespace {

constexpr int kUnreadable = 3;
constexpr int kUsage = 2;

int refuse(const char* reason, int status) {
  std::fprintf(stderr, "%s\n", reason);
  return status;
}

bool write_all(std::string_view bytes) { return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return refuse("usage: vantor-pdf-text PDF BUDGET", kUsage);
  char* end = nullptr;
  const unsigned long long budget = std::strtoull(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0') return refuse("the text budget is not a number", kUsage);

  // Poppler reports every oddity of a damaged file on standard error; a file it cannot
  // read simply goes the visual way, so those messages are noise.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(argv[1]));
  if (!document) return refuse("the PDF cannot be opened", kUnreadable);
  if (document->is_locked()) return refuse("the PDF is encrypted", kUnreadable);

  std::uint64_t total = 0;
  bool truncated = false;
  for (int index = 0; index < document->pages(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    std::string text;
    if (page) {
      poppler::byte_array utf8 = page->text().to_utf8();
      text.assign(utf8.begin(), utf8.end());
    }
    // Each page goes out as soon as it is read, so the reader's wait is for poppler alone.
    if (!write_all("page " + std::to_string(text.size()) + "\n") || !write_all(text) || std::fflush(stdout) != 0) {
      return refuse("the text could not be written", kUsage);
    }
    if (total + text.size() > budget) {
      truncated = true;
      break;
    }
    total += text.size();
  }
  if (!write_all(truncated ? "truncated\n" : "end\n") || std::fflush(stdout) != 0) {
    return refuse("the text could not be written", kUsage);
  }
  return 0;
}
