#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vantor {

// A value together with its compact JSON text, written once. A large part that many
// answers carry unchanged (a server's capability snapshot) is kept this way, so each
// answer copies its text instead of building and writing the value again.
struct WrittenJson {
  explicit WrittenJson(Json written_value);

  Json value;
  std::string text;  // what append_json_text writes for `value`
};

// An answer: a JSON value, or an object some of whose members are held as WrittenJson.
// Read as a value it is the object with those members in it, built on the first read;
// written as text it is byte for byte the compact text of that value, without building
// it. Like a Json value it is used by one thread at a time.
class JsonAnswer {
 public:
  using WrittenMember = std::pair<std::string, std::shared_ptr<const WrittenJson>>;

  // A member held only as its compact text, in pieces that members of one answer may
  // share: a saved manuscript's text, escaped once, is both the answer's content and its
  // script's body. An answer written out as a line never needs the value; a read builds
  // it from the text. The pieces must join to what append_json_text writes for a value
  // whose strings are all valid UTF-8 (so that reading the text back gives that value).
  struct TextMember {
    std::string key;
    std::vector<std::shared_ptr<const std::string>> pieces;
  };

  // Every plain value is an answer.
  JsonAnswer(Json value = nullptr) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // The object `object` with the `written` members added; a written member takes the
  // place of a plain member of the same key. A value that is not an object takes none.
  JsonAnswer(Json object, std::vector<WrittenMember> written);
  // The same with members held as text too; of a written and a text member with one
  // key, the text member stands.
  JsonAnswer(Json object, std::vector<WrittenMember> written, std::vector<TextMember> text);

  // A whole answer held only as its compact text, which must be what append_json_text
  // writes for a value whose strings are all valid UTF-8: a long list written out record
  // by record, never built as one value (whose nodes cost several times the text and
  // leave the heap scattered once freed). A read builds the value from the text.
  static JsonAnswer from_text(std::string text);

  // The whole value.
  const Json& value() const;
  Json into_value() &&;

  // Appends the compact JSON text of the whole value.
  void append_text(std::string& out) const;

  friend bool operator==(const JsonAnswer& answer, const Json& other) { return answer.value() == other; }

 private:
  struct Member {
    std::string key;
    std::shared_ptr<const WrittenJson> written;             // or, when null:
    std::vector<std::shared_ptr<const std::string>> pieces;  // the text in pieces
  };

  mutable Json value_;
  mutable std::shared_ptr<const std::string> whole_text_;  // the whole answer, when held as text
  mutable std::vector<Member> members_;  // sorted by key, merged into value_ on the first read
};

}  // namespace vantor
