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

  // Every plain value is an answer.
  JsonAnswer(Json value = nullptr) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // The object `object` with the `written` members added; a written member takes the
  // place of a plain member of the same key. A value that is not an object takes none.
  JsonAnswer(Json object, std::vector<WrittenMember> written);

  // The whole value.
  const Json& value() const;
  Json into_value() &&;

  // Appends the compact JSON text of the whole value.
  void append_text(std::string& out) const;

  friend bool operator==(const JsonAnswer& answer, const Json& other) { return answer.value() == other; }

 private:
  mutable Json value_;
  mutable std::vector<WrittenMember> written_;  // sorted by key, merged into value_ on the first read
};

}  // namespace vantor
