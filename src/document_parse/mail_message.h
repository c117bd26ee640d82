// src/document_parse/mail_message.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::document_parse {

// What a mail reader shows of a message: its headers decoded, the text of its body
// parts, and the names of its attachments (whose contents are never read as text).
struct MailText {
  std::optional<std::string> subject;  // absent when the message has no Subject header
  // "Subject: …", "From: …", "To: …", "Cc: …", "Date: …", those the message has.
  std::vector<std::string> header_lines;
  // The text/plain parts and the text/html parts as text, transfer encodings and
  // character sets decoded, one after another; of alternatives only the plain text.
  std::string body;
  std::vector<std::string> attachment_names;  // in message order; unnamed ones left out
};

// Reads a message (RFC 5322 with MIME parts) from its bytes. Nothing when the bytes are
// no message; an error for a message nested too deeply to be read safely. Every text
// is UTF-8.
Result<std::optional<MailText>> read_mail_message(std::string_view bytes);

}  // namespace vantor::document_parse
