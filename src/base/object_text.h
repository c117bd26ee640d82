#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_text.h"

namespace vantor {

// Writes one object's text member by member, as `append_json_text` writes the object:
// the keys are given in the order an object sorts them. For answers made mostly of such
// objects (a knowledge search's, tens of kilobytes of them), written once and sent as
// they are, without building a value first.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectText() { out_ += '}'; }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  // The names are the callers' own, none with a byte that JSON escapes: they are copied
  // as they are.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  ObjectText& text(std::string_view name, std::string_view value) {
    append_json_string(key(name), value);
    return *this;
  }
  ObjectText& optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) return text(name, *value);
    key(name) += "null";
    return *this;
  }
  ObjectText& integer(std::string_view name, std::int64_t value) {
    key(name) += std::to_string(value);
    return *this;
  }
  ObjectText& optional_integer(std::string_view name, const std::optional<std::int64_t>& value) {
    if (value) return integer(name, *value);
    key(name) += "null";
    return *this;
  }
  ObjectText& boolean(std::string_view name, bool value) {
    key(name) += value ? "true" : "false";
    return *this;
  }
  ObjectText& texts(std::string_view name, const std::vector<std::string>& values) {
    append_json_strings(key(name), values);
    return *this;
  }
  ObjectText& value(std::string_view name, const Json& value) {
    append_json_text(key(name), value);
    return *this;
  }
  // A member whose value's text is written already.
  ObjectText& written(std::string_view name, std::string_view text) {
    key(name) += text;
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace vantor
