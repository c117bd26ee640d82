// src/document_parse/library_modules.h
//
// The readers whose libraries pull in dozens of others are kept out of the program's
// start: MIME mail and HTML (GMime with GLib and GIO, and gumbo) are a module beside the
// program, opened the first time a document needs it, so a start that never reads such a
// document maps none of them; the PDF text layer (poppler with its font, image and NSS
// libraries) is read by a program beside it, run for each PDF (pdf_pages.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "document_parse/mail_message.h"

namespace vantor::document_parse::library_modules {

// Bumped whenever a table below changes shape: a module from another build is refused
// rather than called through a table it does not have.
inline constexpr int kModuleInterfaceVersion = 1;

struct MailTextModule {
  Result<std::optional<MailText>> (*read_mail_message)(std::string_view bytes);
  std::string (*html_to_text)(std::string_view html);
};

inline constexpr const char* kPdfTextProgramFile = "vantor-pdf-text";
inline constexpr const char* kMailTextModuleFile = "vantor-mail-text.so";
inline constexpr const char* kMailTextModuleEntry = "vantor_mail_text_module";

// The module's one exported function: its table, or null for another interface version.
using MailTextModuleEntry = const MailTextModule* (*)(int interface_version);

// The table of the module, opened (once, kept open for the run) from the program's own
// folder, else from the build's output folder (where test programs find it). An error
// naming the module when it is missing or unusable.
Result<const MailTextModule*> mail_text_module();

// The PDF text reader program, looked for in the same folders and held to the same
// ownership rule as the modules (looked up once for the run). An error naming it when it
// is missing or unusable.
Result<std::filesystem::path> pdf_text_program();

}  // namespace vantor::document_parse::library_modules
