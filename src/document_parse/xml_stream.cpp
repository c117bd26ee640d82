// src/document_parse/xml_stream.cpp
#include "document_parse/xml_stream.h"

#include <charconv>
#include <cstdint>

namespace vantor::document_parse {

namespace {

// Character data is handed on in pieces of about this size, so a long run of text is
// never held whole.
constexpr std::size_t kTextPiece = 64 * 1024;
// "&#x10FFFF;" is the longest reference that can stand for a character.
constexpr std::size_t kMaxReference = 12;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A zero code, a surrogate or a code past 0x10FFFF becomes U+FFFD, so a numeric reference can
// never put invalid UTF-8 into the output. Example: 0x20AC takes the three-byte branch and gives
// E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The character of one reference written "&...;"; false when it is none this reader knows.
bool decode_reference(std::string_view reference, std::string& out) {
  if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') return false;
  std::string_view body = reference.substr(1, reference.size() - 2);
  if (body == "amp") out.push_back('&');
  else if (body == "lt") out.push_back('<');
  else if (body == "gt") out.push_back('>');
  else if (body == "quot") out.push_back('"');
  else if (body == "apos") out.push_back('\'');
  else if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    // For "&#x41;" the body is "#x41", the digits are "41" and base 16 gives 65, "A". All digits
    // must be consumed, so "&#x;" and "&#12z;" are refused, as is a number too big for 32 bits.
    std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return false;
    append_utf8(out, code);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string_view xml_local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// One pass, and the output is not scanned again: "&amp;lt;" gives "&lt;", not "<".
std::string decode_xml_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    const std::size_t semicolon = text.find(';', amp);
    if (semicolon != std::string_view::npos && semicolon - amp < kMaxReference &&
        decode_reference(text.substr(amp, semicolon - amp + 1), out)) {
      pos = semicolon + 1;
    } else {
      // Only the ampersand is passed over, so a real reference further on is still found: in "AT&T
      // &lt;" the first try takes "&T &lt;" and fails, and the second "&" decodes to "<".
      out.push_back('&');
      pos = amp + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// Without a text handler the text is dropped and reading goes on. The view given to the handler
// points into text_, which is cleared right after, so a handler must copy what it wants to keep.
bool XmlStreamReader::flush_text() {
  if (text_.empty()) return true;
  const bool go_on = !handlers_.text || handlers_.text(text_);
  text_.clear();
  return go_on;
}

bool XmlStreamReader::finish() {
  if (stopped_) return false;
  // Input that ends inside a reference, such as "a&am", reports those characters as plain text.
  if (mode_ == Mode::reference) text_ += reference_;
  mode_ = Mode::text;
  if (!flush_text()) stopped_ = true;
  return !stopped_;
}

// Splits the gathered tag into name and attributes and calls the handlers. The names are views
// into tag_, which is cleared only at the next "<", so they hold during the calls.
bool XmlStreamReader::finish_tag() {
  std::string_view tag = tag_;
  if (tag.starts_with('/')) {
    tag.remove_prefix(1);
    std::size_t end = 0;
    while (end < tag.size() && !is_space(tag[end])) ++end;
    return !handlers_.end || handlers_.end(tag.substr(0, end));
  }
  while (!tag.empty() && is_space(tag.back())) tag.remove_suffix(1);
  // Trailing spaces are gone by now, so the slash is last even in "<a / >". It must come off
  // before the attributes are read, or it would end up in an attribute.
  const bool empty_element = tag.ends_with('/');
  if (empty_element) tag.remove_suffix(1);
  std::size_t pos = 0;
  while (pos < tag.size() && !is_space(tag[pos]) && tag[pos] != '/') ++pos;
  const std::string_view name = tag.substr(0, pos);
  if (name.empty()) return true;  // "<>" or "< a>": not a tag, nothing to report
  std::vector<XmlAttribute> attributes;
  // Each turn moves pos forward, even at a stray "=", whose value is read and then dropped because
  // it has no name. An attribute without "=" is kept with an empty value.
  while (pos < tag.size()) {
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    const std::size_t name_start = pos;
    while (pos < tag.size() && !is_space(tag[pos]) && tag[pos] != '=') ++pos;
    XmlAttribute attribute;
    attribute.name = std::string(tag.substr(name_start, pos - name_start));
    while (pos < tag.size() && is_space(tag[pos])) ++pos;
    if (pos < tag.size() && tag[pos] == '=') {
      ++pos;
      while (pos < tag.size() && is_space(tag[pos])) ++pos;
      std::size_t value_start = pos;
      std::size_t value_end = pos;
      if (pos < tag.size() && (tag[pos] == '"' || tag[pos] == '\'')) {
        const char quote = tag[pos];
        value_start = pos + 1;
        value_end = tag.find(quote, value_start);
        if (value_end == std::string_view::npos) value_end = tag.size();
        pos = value_end < tag.size() ? value_end + 1 : value_end;
      } else {
        while (pos < tag.size() && !is_space(tag[pos])) ++pos;
        value_end = pos;
      }
      // References are decoded after the closing quote is found, so a "&quot;" inside the value
      // cannot end it early.
      attribute.value = decode_xml_references(tag.substr(value_start, value_end - value_start));
    }
    if (!attribute.name.empty()) attributes.push_back(std::move(attribute));
  }
  if (handlers_.start && !handlers_.start(name, attributes)) return false;
  return !empty_element || !handlers_.end || handlers_.end(name);
}

// Runs a state machine over the characters. The mode and all partial input live in members, so a
// piece may end anywhere, even inside a tag or a reference. A branch that leaves i alone has the
// same character read again in the new mode. "!(stopped_ = true)" records the stop and returns
// false, and later calls then return false at once.
bool XmlStreamReader::feed(std::string_view piece) {
  if (stopped_) return false;
  std::size_t i = 0;
  while (i < piece.size()) {
    const char c = piece[i];
    switch (mode_) {
      case Mode::text: {
        // The run up to the next markup or reference in one step.
        std::size_t stop = i;
        while (stop < piece.size() && piece[stop] != '<' && piece[stop] != '&') ++stop;
        text_.append(piece.substr(i, stop - i));
        i = stop;
        if (text_.size() >= kTextPiece && !flush_text()) return !(stopped_ = true);
        if (i == piece.size()) continue;
        if (piece[i] == '&') {
          reference_ = "&";
          mode_ = Mode::reference;
        } else {
          // Text before the markup goes out first, so handlers see text and tags in document
          // order. A comment therefore also splits a run: "a<!-- x -->b" arrives as "a" and "b".
          if (!flush_text()) return !(stopped_ = true);
          tag_.clear();
          quote_ = 0;
          mode_ = Mode::markup;
        }
        ++i;
        continue;
      }
      case Mode::reference:
        if (c == ';') {
          reference_.push_back(c);
          if (!decode_reference(reference_, text_)) text_ += reference_;
          mode_ = Mode::text;
          ++i;
        } else if (c == '<' || c == '&' || is_space(c) || reference_.size() >= kMaxReference) {
          // Not a reference: the ampersand and what followed it are plain text, and
          // this character is read again as text.
          text_ += reference_;
          mode_ = Mode::text;
        } else {
          reference_.push_back(c);
          ++i;
        }
        continue;
      case Mode::markup:
        ++i;
        if (tag_.empty() && c == '?') {
          tail_ = 0;
          mode_ = Mode::instruction;
          continue;
        }
        // After "<!" characters are gathered until they spell a comment or CDATA opening, or can
        // no longer become either: "!-" waits, while "!D" is taken as a declaration.
        if (!tag_.empty() && tag_[0] == '!') {
          tag_.push_back(c);
          if (tag_ == "!--") {
            // Starting from 0 keeps the opening dashes from counting towards the closing "-->".
            tail_ = 0;
            mode_ = Mode::comment;
          } else if (tag_ == "![CDATA[") {
            tail_ = 0;
            mode_ = Mode::cdata;
          } else if (!std::string_view("!--").starts_with(tag_) &&
                     !std::string_view("![CDATA[").starts_with(tag_)) {
            brackets_ = 0;
            // Brackets already gathered must be counted, since declaration mode sees only what
            // follows. For "<![x[" the text so far is "![x", which gives 1, and the next "[" makes
            // it 2.
            for (char seen : tag_) brackets_ += seen == '[' ? 1 : seen == ']' ? -1 : 0;
            mode_ = c == '>' && brackets_ <= 0 ? Mode::text : Mode::declaration;
          }
          continue;
        }
        // A ">" inside quotes belongs to the value, as in a="x>y", and does not end the tag. The
        // quotes themselves stay in tag_ for finish_tag to use.
        if (quote_ != 0) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '>') {
          mode_ = Mode::text;
          if (!finish_tag()) return !(stopped_ = true);
          continue;
        }
        tag_.push_back(c);
        // Bounds the memory a tag that never closes can take. failed_ sets this stop apart from
        // one a handler asked for.
        if (tag_.size() > kMaxTagBytes) {
          failed_ = true;
          return !(stopped_ = true);
        }
        continue;
      case Mode::comment:
        ++i;
        // The count stays at 2 for further dashes, so "--->" also closes the comment.
        if (c == '-') tail_ = tail_ < 2 ? tail_ + 1 : 2;
        else if (c == '>' && tail_ == 2) mode_ = Mode::text;
        else tail_ = 0;
        continue;
      case Mode::cdata:
        ++i;
        // Up to two "]" are held back as a count, since they may begin "]]>", even one split
        // between pieces. A third releases one as text: "]]]>" yields "]" and closes.
        if (c == ']') {
          if (tail_ == 2) text_.push_back(']');
          else ++tail_;
        } else if (c == '>' && tail_ == 2) {
          mode_ = Mode::text;
        } else {
          // The brackets held back were content after all and go in ahead of this character, so
          // "a]b" stays "a]b". An "&" is not decoded here, because CDATA is literal.
          text_.append(tail_, ']');
          tail_ = 0;
          text_.push_back(c);
        }
        // One section may be very long, so it is handed on in pieces as well; the mode stays cdata
        // between them.
        if (text_.size() >= kTextPiece && !flush_text()) return !(stopped_ = true);
        continue;
      case Mode::instruction:
        ++i;
        if (c == '?') tail_ = 1;
        else if (c == '>' && tail_ == 1) mode_ = Mode::text;
        else tail_ = 0;
        continue;
      case Mode::declaration:
        ++i;
        // A ">" ends the declaration only outside brackets: in "<!DOCTYPE a [<!ENTITY b 'c'>]>"
        // the first ">" is met at depth 1 and skipped.
        if (c == '[') ++brackets_;
        else if (c == ']') --brackets_;
        else if (c == '>' && brackets_ <= 0) mode_ = Mode::text;
        continue;
    }
  }
  return true;
}

}  // namespace vantor::document_parse
