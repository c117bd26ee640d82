// src/document_parse/pdf_text_module.cpp
//
// The PDF module (built on its own, not part of the core library): the text layer read
// with poppler, which the program opens at the first PDF it reads.
#include <algorithm>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "document_parse/library_modules.h"

namespace vantor::document_parse::pdf_text_module {

namespace fs = std::filesystem;
using pdf_pages::PageTexts;

namespace {

// Poppler reports every oddity of a damaged file on standard error; a file it cannot
// read simply goes the visual way, so those messages are noise.
void quiet_poppler_once() {
  static std::once_flag quieted;
  std::call_once(quieted, [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  });
}

}  // namespace

Result<PageTexts> extract_page_texts(const fs::path& pdf_path, std::uint64_t budget) {
  quiet_poppler_once();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf_path.native()));
  if (!document) return fail("the PDF cannot be opened");
  if (document->is_locked()) return fail("the PDF is encrypted");
  PageTexts out;
  std::uint64_t total = 0;
  for (int index = 0; index < document->pages(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    std::string text;
    if (page) {
      poppler::byte_array utf8 = page->text().to_utf8();
      text.assign(utf8.begin(), utf8.end());
    }
    if (total + text.size() > budget) {
      // The caller cuts this page at a character boundary.
      out.pages.push_back(std::move(text));
      out.truncated = true;
      break;
    }
    total += text.size();
    out.pages.push_back(std::move(text));
  }
  return out;
}

}  // namespace vantor::document_parse::pdf_text_module

extern "C" __attribute__((visibility("default"))) const vantor::document_parse::library_modules::PdfTextModule*
vantor_pdf_text_module(int interface_version) {
  using namespace vantor::document_parse;
  static const library_modules::PdfTextModule table{&pdf_text_module::extract_page_texts};
  return interface_version == library_modules::kModuleInterfaceVersion ? &table : nullptr;
}
