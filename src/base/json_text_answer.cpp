#include "base/json_text_answer.h"

#include <algorithm>

#include "base/json_text.h"

namespace vantor {

WrittenJson::WrittenJson(Json written_value) : value(std::move(written_value)) { append_json_text(text, value); }

JsonAnswer::JsonAnswer(Json object, std::vector<WrittenMember> written) : value_(std::move(object)) {
  if (!value_.is_object()) return;
  std::erase_if(written, [](const WrittenMember& member) { return member.second == nullptr; });
  std::ranges::stable_sort(written, {}, &WrittenMember::first);
  // Of two written members with one key, the last given stands, as with assignment.
  for (std::size_t i = written.size(); i-- > 1;) {
    if (written[i - 1].first == written[i].first) written.erase(written.begin() + static_cast<std::ptrdiff_t>(i - 1));
  }
  for (const WrittenMember& member : written) value_.erase(member.first);
  written_ = std::move(written);
}

const Json& JsonAnswer::value() const {
  for (WrittenMember& member : written_) value_[member.first] = member.second->value;
  written_.clear();
  return value_;
}

Json JsonAnswer::into_value() && {
  value();
  return std::move(value_);
}

void JsonAnswer::append_text(std::string& out) const {
  if (written_.empty()) {
    append_json_text(out, value_);
    return;
  }
  // Both lists are in key order (the object's keys as a sorted map keeps them), so the
  // members are merged as the whole object would list them.
  const auto& plain = value_.get_ref<const Json::object_t&>();
  // Room for the written members at once: they can be megabytes each (a saved text),
  // and growing the line for each in turn would copy what came before every time.
  std::size_t room = out.size() + 2 + plain.size() * 32;
  for (const WrittenMember& member : written_) room += member.first.size() + 4 + member.second->text.size();
  out.reserve(room);
  auto next_plain = plain.begin();
  auto next_written = written_.begin();
  out.push_back('{');
  bool first = true;
  while (next_plain != plain.end() || next_written != written_.end()) {
    if (!first) out.push_back(',');
    first = false;
    if (next_written == written_.end() || (next_plain != plain.end() && next_plain->first < next_written->first)) {
      append_json_string(out, next_plain->first);
      out.push_back(':');
      append_json_text(out, next_plain->second);
      ++next_plain;
    } else {
      append_json_string(out, next_written->first);
      out.push_back(':');
      out += next_written->second->text;
      ++next_written;
    }
  }
  out.push_back('}');
}

}  // namespace vantor
