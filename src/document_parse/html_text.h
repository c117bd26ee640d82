// src/document_parse/html_text.h
#pragma once

#include <string>
#include <string_view>

namespace vantor::document_parse {

// The text of an HTML document as a browser shows it, read by an HTML5 parser: character
// references decoded, scripts, styles and templates left out, white space collapsed
// outside preformatted text, and every block (paragraph, heading, list item, table row,
// line break) on a line of its own; table cells are separated by a tab. Input that is
// not UTF-8 is read with replacement characters.
std::string html_to_text(std::string_view html);

}  // namespace vantor::document_parse
