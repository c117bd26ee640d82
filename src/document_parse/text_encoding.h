// src/document_parse/text_encoding.h
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::document_parse {

// A text file's content as UTF-8 and the encoding it was read in ("UTF-8", "UTF-16LE",
// "GB18030", "WINDOWS-1252" ...).
struct DecodedText {
  std::string text;
  std::string encoding;
};

// Reads a text file's bytes in their real encoding: a byte order mark decides (UTF-8,
// UTF-16 and UTF-32 in either order, GB18030) and is dropped; otherwise valid UTF-8 is
// taken as it is, UTF-16 without a mark is told by its zero bytes and by which byte
// order reads as text, and other encodings are detected from the bytes, legacy Chinese
// (GBK, GB18030) first among the guesses a short text leaves open. `cut_short` says the bytes are only the start of
// the file, so a character cut at their end is dropped rather than refused. The error,
// of kind `unsupported`, is the reason, in the user's language, that the bytes are no
// readable text.
Result<DecodedText> decode_text_bytes(std::string_view bytes, bool cut_short = false);

// The length of the longest prefix that does not end inside a UTF-8 sequence (invalid
// bytes are left for the validity check).
std::size_t complete_utf8_length(std::string_view bytes);

}  // namespace vantor::document_parse
