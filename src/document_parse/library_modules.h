// src/document_parse/library_modules.h
//
// The readers whose libraries pull in dozens of others (the PDF text layer: poppler with
// its font, image and NSS libraries; MIME mail and HTML: GMime with GLib and GIO, and
// gumbo) are built as modules beside the program and opened the first time a document
// needs one, so a start that never reads such a document maps none of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "document_parse/mail_message.h"
#include "document_parse/pdf_pages.h"

namespace vantor::document_parse::library_modules {

// Bumped whenever a table below changes shape: a module from another build is refused
// rather than called through a table it does not have.
inline constexpr int kModuleInterfaceVersion = 1;

struct PdfTextModule {
  Result<pdf_pages::PageTexts> (*extract_page_texts)(const std::filesystem::path& pdf_path, std::uint64_t budget);
};

struct MailTextModule {
  Result<std::optional<MailText>> (*read_mail_message)(std::string_view bytes);
  std::string (*html_to_text)(std::string_view html);
};

inline constexpr const char* kPdfTextModuleFile = "vantor-pdf-text.so";
inline constexpr const char* kPdfTextModuleEntry = "vantor_pdf_text_module";
inline constexpr const char* kMailTextModuleFile = "vantor-mail-text.so";
inline constexpr const char* kMailTextModuleEntry = "vantor_mail_text_module";

// Each module's one exported function: its table, or null for another interface version.
using PdfTextModuleEntry = const PdfTextModule* (*)(int interface_version);
using MailTextModuleEntry = const MailTextModule* (*)(int interface_version);

// The table of the module, opened (once, kept open for the run) from the program's own
// folder, else from the build's output folder (where test programs find it). An error
// naming the module when it is missing or unusable.
Result<const PdfTextModule*> pdf_text_module();
Result<const MailTextModule*> mail_text_module();

}  // namespace vantor::document_parse::library_modules
