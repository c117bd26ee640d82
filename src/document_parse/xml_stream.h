// src/document_parse/xml_stream.h
//
// A forward-only XML reader fed piece by piece, for document parts that may inflate to
// far more than should be held: it keeps one tag at a time, never a tree, so a caller
// that stops early has paid only for what it read. It reads what Office files hold
// (elements, attributes, character data, CDATA, the predefined and numeric character
// references); comments, processing instructions and document type declarations are
// skipped, and no entity declared in a document is ever expanded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::document_parse {

// The local part of an element or attribute name ("w:t" gives "t").
std::string_view xml_local_name(std::string_view name);

// Replaces the predefined and numeric character references of `text` by the characters
// they stand for; an unknown or malformed reference stays as written.
std::string decode_xml_references(std::string_view text);

struct XmlAttribute {
  std::string name;   // as written, prefix included
  std::string value;  // references decoded
};

// What the reader reports. Each callback returns false to stop the reading. A tag
// written as "<a/>" is reported as a start followed by an end.
struct XmlHandlers {
  std::function<bool(std::string_view name, const std::vector<XmlAttribute>& attributes)> start;
  std::function<bool(std::string_view name)> end;
  // Character data with references decoded, possibly in several pieces.
  std::function<bool(std::string_view text)> text;
};

class XmlStreamReader {
 public:
  explicit XmlStreamReader(XmlHandlers handlers) : handlers_(std::move(handlers)) {}

  // Reads the next piece of the document. False once a handler asked to stop or the
  // markup cannot be read on (a tag longer than kMaxTagBytes); `failed()` tells which.
  bool feed(std::string_view piece);
  // Reports character data still held after the last piece.
  bool finish();
  // True when the reader stopped because the markup was unreadable.
  bool failed() const { return failed_; }

  // The longest tag (name and attributes) held; real documents stay far below it.
  static constexpr std::size_t kMaxTagBytes = 1u << 20;

 private:
  enum class Mode { text, reference, markup, comment, cdata, declaration, instruction };

  bool flush_text();
  bool finish_tag();

  XmlHandlers handlers_;
  Mode mode_ = Mode::text;
  std::string text_;       // character data not yet reported
  std::string reference_;  // a character reference being read, "&" included
  std::string tag_;        // the markup after "<" read so far
  char quote_ = 0;         // the quote of the attribute value the tag is inside, if any
  std::size_t tail_ = 0;   // characters of a closing sequence ("-->", "]]>", "?>") seen
  int brackets_ = 0;       // "[" open inside a document type declaration
  bool stopped_ = false;
  bool failed_ = false;
};

}  // namespace vantor::document_parse
