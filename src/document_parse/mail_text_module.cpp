// src/document_parse/mail_text_module.cpp
//
// The mail module's entry (built on its own with mail_message.cpp and html_text.cpp,
// not part of the core library): MIME messages read with GMime, HTML with gumbo.
#include "document_parse/html_text.h"
#include "document_parse/library_modules.h"
#include "document_parse/mail_message.h"

extern "C" __attribute__((visibility("default"))) const vantor::document_parse::library_modules::MailTextModule*
vantor_mail_text_module(int interface_version) {
  using namespace vantor::document_parse;
  static const library_modules::MailTextModule table{&read_mail_message, &html_to_text};
  return interface_version == library_modules::kModuleInterfaceVersion ? &table : nullptr;
}
