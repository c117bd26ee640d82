#include "session_runtime/long_strings.h"

#include "base/json_text.h"
#include "persistence/shared_texts.h"

namespace vantor::session_runtime {

namespace {

void collect_long_strings(Json& value, std::vector<Json*>& found) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().size() >= persistence::SharedTexts::kShortestShared) found.push_back(&value);
  } else if (value.is_structured()) {
    for (Json& item : value) collect_long_strings(item, found);
  }
}

}  // namespace

LongStrings::LongStrings(Json& value) {
  collect_long_strings(value, strings_);
  held_.reserve(strings_.size());
  escaped_.reserve(strings_.size());
  try {
    for (std::size_t i = 0; i < strings_.size(); ++i) {
      std::string& text = strings_[i]->get_ref<std::string&>();
      escaped_.push_back(persistence::escaped_long_text(text));
      held_.push_back(std::move(text));
      text = persistence::long_text_stand_in(i);
    }
  } catch (...) {
    restore();
    throw;
  }
}

void LongStrings::restore() {
  for (std::size_t i = 0; i < held_.size(); ++i) strings_[i]->get_ref<std::string&>() = std::move(held_[i]);
  held_.clear();
}

bool LongStrings::splice(std::string& out, std::size_t start) const {
  std::vector<const std::string*> texts;
  texts.reserve(escaped_.size());
  for (const auto& text : escaped_) texts.push_back(text.get());
  return persistence::splice_long_texts(out, start, texts);
}

void append_json_text_sharing_long_strings(std::string& out, Json& value, int indent) {
  LongStrings strings(value);
  if (!strings.any()) {
    append_json_text(out, value, indent);
    return;
  }
  const std::size_t start = out.size();
  append_json_text(out, value, indent);
  const bool spliced = strings.splice(out, start);
  strings.restore();
  if (!spliced) {
    out.resize(start);
    append_json_text(out, value, indent);
  }
}

}  // namespace vantor::session_runtime
