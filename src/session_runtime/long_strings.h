#pragma once

// The long strings of a message written to the runtime files: a long answer goes into
// the bundle and the transcript (and the store save writes it twice more), and is
// escaped once for all of them (persistence/shared_texts.h). The value is written with
// stand-ins in place of its long strings, and their escaped texts are put in after.

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

namespace vantor::session_runtime {

class LongStrings {
 public:
  // Takes the long strings out of `value`, stand-ins in their place.
  explicit LongStrings(Json& value);
  ~LongStrings() { restore(); }
  LongStrings(const LongStrings&) = delete;
  LongStrings& operator=(const LongStrings&) = delete;

  bool any() const { return !strings_.empty(); }
  // Puts the strings back; the value is as it was.
  void restore();
  // Replaces the stand-ins in what was written of the value into `out` past `start` by
  // the escaped strings; false, and `out` untouched, when that is not certain (a
  // stand-in not found exactly once).
  bool splice(std::string& out, std::size_t start) const;

 private:
  std::vector<Json*> strings_;
  std::vector<std::string> held_;
  std::vector<std::shared_ptr<const std::string>> escaped_;
};

// Appends `value` as `append_json_text` writes it with `indent`, its long strings
// escaped once for the process.
void append_json_text_sharing_long_strings(std::string& out, Json& value, int indent = -1);

}  // namespace vantor::session_runtime
