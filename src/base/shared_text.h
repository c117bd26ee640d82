#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vantor {

// A text whose copies share one buffer. A chat answer stands in its message, in its
// transcript record, in the run state and in what the last save found; held as a
// `SharedText` it is in memory once however many records hold it. The text never
// changes under another holder: a change gives the changed holder a buffer of its own
// (or changes the buffer in place when no one else holds it).
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(text.empty() ? nullptr : std::make_shared<std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  SharedText& operator=(std::string text) {
    if (text.empty()) {
      text_.reset();
    } else if (text_ && text_.use_count() == 1) {
      *text_ = std::move(text);
    } else {
      text_ = std::make_shared<std::string>(std::move(text));
    }
    return *this;
  }
  SharedText& operator=(std::string_view text) { return *this = std::string(text); }
  SharedText& operator=(const char* text) { return *this = std::string(text); }

  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }

  std::size_t size() const { return str().size(); }
  std::size_t length() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char operator[](std::size_t i) const { return str()[i]; }
  char front() const { return str().front(); }
  char back() const { return str().back(); }
  std::size_t find(std::string_view what, std::size_t from = 0) const { return str().find(what, from); }
  std::size_t find(char what, std::size_t from = 0) const { return str().find(what, from); }
  std::size_t rfind(std::string_view what, std::size_t from = std::string::npos) const {
    return str().rfind(what, from);
  }
  std::string substr(std::size_t from, std::size_t count = std::string::npos) const {
    return str().substr(from, count);
  }
  bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return str().ends_with(suffix); }
  int compare(std::string_view other) const { return str().compare(other); }

  // Appends in place when this is the only holder, else into a buffer of its own.
  SharedText& append(std::string_view more) {
    if (more.empty()) return *this;
    own().append(more);
    return *this;
  }
  SharedText& operator+=(std::string_view more) { return append(more); }
  void clear() { text_.reset(); }

  // The text as a string of the caller's: moved out when this is its only holder.
  std::string take() && {
    if (!text_) return {};
    std::string out = text_.use_count() == 1 ? std::move(*text_) : *text_;
    text_.reset();
    return out;
  }

  // Whether both hold the very same buffer (or are both empty).
  bool shares_buffer_with(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
    return a.str().compare(b.str()) <=> 0;
  }
  friend std::string operator+(const SharedText& a, std::string_view b) {
    std::string out = a.str();
    out.append(b);
    return out;
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    std::string out(a);
    out.append(b.str());
    return out;
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

 private:
  static const std::string& empty_text() {
    static const std::string empty;
    return empty;
  }
  std::string& own() {
    if (!text_) {
      text_ = std::make_shared<std::string>();
    } else if (text_.use_count() != 1) {
      text_ = std::make_shared<std::string>(*text_);
    }
    return *text_;
  }

  std::shared_ptr<std::string> text_;
};

// As a JSON value it is the text.
template <class BasicJson>
void to_json(BasicJson& value, const SharedText& text) {
  value = text.str();
}
template <class BasicJson>
void from_json(const BasicJson& value, SharedText& text) {
  text = value.template get<std::string>();
}

}  // namespace vantor

template <>
struct std::hash<vantor::SharedText> {
  std::size_t operator()(const vantor::SharedText& text) const { return std::hash<std::string>{}(text.str()); }
};
