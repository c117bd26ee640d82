// src/document_parse/mail_readers.cpp
//
// The core's side of the mail and HTML readers: both run in the mail module, opened the
// first time a message or a page is read (see library_modules.h).
#include <stdexcept>

#include "document_parse/html_text.h"
#include "document_parse/library_modules.h"
#include "document_parse/mail_message.h"

namespace vantor::document_parse {

Result<std::optional<MailText>> read_mail_message(std::string_view bytes) {
  auto module = library_modules::mail_text_module();
  if (!module) return fail(module.error());
  return (*module)->read_mail_message(bytes);
}

std::string html_to_text(std::string_view html) {
  auto module = library_modules::mail_text_module();
  // No text can stand for the page without its reader; the caller's parse fails with
  // the reason rather than reading the page as empty.
  if (!module) throw std::runtime_error(module.error().message());
  return (*module)->html_to_text(html);
}

}  // namespace vantor::document_parse
